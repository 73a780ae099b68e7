#include "support/companion_programs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "companion_fake_paths.h"
#include "game/download/verified_download.h"
#include "game/norvale_lumwing/mixin.h"
#include "records/json_value.h"
#include "support/temp_dir.h"

namespace vantor::test {

namespace fs = std::filesystem;

fs::path companion_program(std::string_view name) {
  return fs::path(VANTOR_COMPANION_FAKE_DIR) / name;
}

const std::string& companion_program_bytes() {
  // Read once, on the first call, and kept for the life of the process; later calls return the
  // same string.
  static const std::string bytes = read_file(companion_program("norvale-prepare"));
  return bytes;
}

fs::path install_companion_programs(const fs::path& dir, const std::vector<std::string_view>& names,
                                    std::string_view script) {
  fs::create_directories(dir);
  for (auto name : names) {
    fs::path to = dir / name;
    fs::copy_file(companion_program(name), to, fs::copy_options::overwrite_existing);
    // Sets the mode outright, so the copy is runnable whatever mode the source file carried.
    fs::permissions(to, fs::perms(0755));
  }
  // An empty script writes nothing and removes nothing, so one left by an earlier install into the
  // same directory stays there.
  if (!script.empty()) std::ofstream(dir / kCompanionScript, std::ios::binary) << script;
  return dir;
}

std::string companion_zip_prefix(ZipDepth depth) {
  switch (depth) {
    case ZipDepth::Root:
      return "";
    case ZipDepth::OneFolder:
      return "norvale/";
    case ZipDepth::TwoFolders:
      return "norvale/build/";
  }
  return "";
}

std::string companion_zip(ZipDepth depth, const std::vector<std::string_view>& names,
                          std::string_view script, std::vector<ZipEntry> extra) {
  const std::string prefix = companion_zip_prefix(depth);
  std::vector<ZipEntry> entries;
  // Folder entries first, as archivers write them.
  for (size_t slash = prefix.find('/'); slash != std::string::npos;
       slash = prefix.find('/', slash + 1)) {
    // For "norvale/build/" the slashes at 7 and 13 give "norvale/" and then "norvale/build/",
    // parent before child; an empty prefix has no slash and adds no entry.
    entries.emplace_back(prefix.substr(0, slash + 1), "");
  }
  for (auto name : names)
    entries.emplace_back(prefix + std::string(name), companion_program_bytes(), true);
  if (!script.empty())
    entries.emplace_back(prefix + std::string(kCompanionScript), std::string(script));
  for (auto& e : extra) {
    e.name = prefix + e.name;
    entries.push_back(std::move(e));
  }
  return make_zip(entries);
}

std::string companion_sha256(std::string_view bytes) {
  auto digest = game::download::RunningDigest::start(game::download::DigestKind::Sha256);
  game::download::update_digest(digest, bytes);
  return game::download::finish_digest_hex(digest);
}

std::vector<CompanionTreeFile> sorted_tree(std::vector<CompanionTreeFile> tree) {
  std::ranges::sort(tree, {}, &CompanionTreeFile::path);
  return tree;
}

std::vector<CompanionTreeFile> lumwing_mixin_tree() {
  std::vector<CompanionTreeFile> tree;
  for (const auto& file : game::norvale_lumwing::lumwing_mixin_files())
    tree.push_back({"vantor_lumwing/" + std::string(file.name), file.text.size(),
                    companion_sha256(file.text)});
  return sorted_tree(std::move(tree));
}

std::vector<CompanionRun> read_companion_journal(const fs::path& journal) {
  std::vector<CompanionRun> runs;
  std::ifstream in(journal);
  std::string line;
  while (std::getline(in, line)) {
    auto entry = records::read_json_value(line);
    if (!entry) {
      // Fails the test but carries on, so the remaining lines are still read and returned.
      ADD_FAILURE() << "unreadable journal line: " << line;
      continue;
    }
    CompanionRun run;
    // A missing field and one that is not a string both come out as an empty string, without
    // failing the test.
    auto text = [](const records::JsonValue* v) {
      return v && v->as_string() ? *v->as_string() : std::string();
    };
    run.program = text(entry->find("program"));
    run.cwd = text(entry->find("cwd"));
    if (const auto* args = entry->find("args"); args && args->as_array()) {
      for (const auto& a : *args->as_array()) run.args.push_back(text(&a));
    }
    if (const auto* env = entry->find("env"); env && env->as_object()) {
      for (const auto& [k, v] : env->as_object()->members()) run.env[k] = text(&v);
    }
    if (const auto* trees = entry->find("trees"); trees && trees->as_object()) {
      for (const auto& [dir, files] : trees->as_object()->members()) {
        // Indexing before the array check keeps the directory as a key with no files when its
        // value is not an array.
        auto& out = run.trees[dir];
        if (!files.as_array()) continue;
        for (const auto& f : *files.as_array()) {
          out.push_back({text(f.find("path")),
                         f.find("size") ? f.find("size")->as_u64().value_or(0) : 0,
                         text(f.find("sha256"))});
        }
      }
    }
    runs.push_back(std::move(run));
  }
  return runs;
}

}  // namespace vantor::test
