/*
 * Turns the engine's file list into a Modrinth pack archive. The caller plans the files first and
 * puts them into an FtbPlanInput; build_ftb_plan_pack then renders the index, zips it as the sole
 * entry in a temporary directory and passes both to the common pack validation. The target finders
 * pick out the game and loader entries that fill the rest of that input.
 */
#include "game/ftb/plan_pack.h"

#include <fcntl.h>

#include <filesystem>
#include <system_error>

#include "game/modpack/pack_paths.h"
#include "game/modpack/pack_validation.h"
#include "game/zip_writer.h"
#include "platform/files.h"
#include "records/json_writer.h"

namespace vantor::game::ftb {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPackFileName = "pack.mrpack";
constexpr std::string_view kIndexEntryName = "modrinth.index.json";

// Gives the key under which a Modrinth index names the loader. Vanilla yields an empty key, so the
// caller must branch on it first, or an empty dependency name would reach the index.
std::string_view loader_dependency(modpack::Loader loader) {
  switch (loader) {
    case modpack::Loader::Fabric:
      return "fabric-loader";
    case modpack::Loader::Forge:
      return "forge";
    case modpack::Loader::NeoForge:
      return "neoforge";
    case modpack::Loader::Vanilla:
      break;
  }
  return {};
}

}  // namespace

// The first match wins. The pointer leads into the caller's vector, so it holds only while that
// vector lives unchanged.
const Target* find_minecraft_target(const std::vector<Target>& targets) {
  for (const Target& t : targets)
    if (t.type == "game" && t.name == "minecraft") return &t;
  return nullptr;
}

// Accepts a modloader of whatever name; whether it is supported is decided by the caller.
const Target* find_modloader_target(const std::vector<Target>& targets) {
  for (const Target& t : targets)
    if (t.type == "modloader") return &t;
  return nullptr;
}

// Keeps the input order, and a single file without a URL fails the whole plan, so a partial list
// is never returned.
Result<std::vector<FtbPlanFile>> plan_ftb_files(const std::vector<EngineFile>& files) {
  std::vector<FtbPlanFile> planned;
  planned.reserve(files.size());
  for (const EngineFile& file : files) {
    FtbPlanFile plan;
    // A missing digest leaves its key out instead of storing an empty string, which would read as
    // a digest.
    if (file.sha1) plan.hashes["sha1"] = *file.sha1;
    if (file.sha256) plan.hashes["sha256"] = *file.sha256;
    if (file.sha512) plan.hashes["sha512"] = *file.sha512;
    // No URL is ever made up for a file its publisher keeps off public downloads.
    if (!file.url) return fail("FTB file is restricted");
    plan.path = file.path;
    plan.downloads = {*file.url};
    plan.size = file.size;
    plan.optional = file.optional;
    planned.push_back(std::move(plan));
  }
  return planned;
}

Result<std::string> ftb_plan_index_text(const FtbPlanInput& input) {
  // The IDs do not appear in the index, but they become the pack's origin later, so bad ones are
  // refused before any work on disk.
  VANTOR_TRY_VOID(modpack::validate_modrinth_id(input.pack_id));
  VANTOR_TRY_VOID(modpack::validate_modrinth_id(input.version_id));
  // A sorted map fixes the key order, "fabric-loader" before "minecraft" before "neoforge", so
  // equal input gives equal text.
  std::map<std::string, std::string> dependencies{{"minecraft", input.minecraft}};
  if (input.loader == modpack::Loader::Vanilla) {
    if (!input.loader_version.empty()) return fail("Vanilla packs cannot declare a loader build");
  } else {
    dependencies[std::string(loader_dependency(input.loader))] = input.loader_version;
  }
  records::JsonWriter w(records::JsonWriter::Layout::Compact);
  w.begin_object();
  w.key("formatVersion");
  w.unsigned_integer(1);
  w.key("game");
  w.string("minecraft");
  w.key("versionId");
  w.string(input.version_name);
  w.key("name");
  w.string(input.title);
  w.key("summary");
  w.string(input.summary);
  w.key("dependencies");
  w.begin_object();
  for (const auto& [key, value] : dependencies) {
    w.key(key);
    w.string(value);
  }
  w.end_object();
  w.key("files");
  w.begin_array();
  for (const FtbPlanFile& file : input.files) {
    w.begin_object();
    w.key("path");
    w.string(file.path);
    w.key("fileSize");
    w.unsigned_integer(file.size);
    w.key("downloads");
    w.begin_array();
    for (const std::string& url : file.downloads) w.string(url);
    w.end_array();
    w.key("hashes");
    w.begin_object();
    for (const auto& [name, hex] : file.hashes) {
      w.key(name);
      w.string(hex);
    }
    w.end_object();
    w.key("env");
    w.begin_object();
    w.key("client");
    w.string(file.optional ? "optional" : "required");
    w.key("server");
    w.string("unsupported");
    w.end_object();
    w.end_object();
  }
  w.end_array();
  w.end_object();
  // The limit is inclusive: 8388608 bytes pass and one more fails.
  if (w.bytes().size() > kMaxFtbPlanIndexBytes) return fail("FTB manifest exceeds 8 MiB");
  return w.bytes();
}

Result<modpack::PreparedPack> build_ftb_plan_pack(FtbPlanInput input,
                                                  const SharedCancelFlag& cancel) {
  // Rendered before the temporary directory is made, so a refused plan leaves nothing behind.
  VANTOR_TRY(std::string index, ftb_plan_index_text(input));
  std::error_code ec;
  const fs::path temp_root = fs::temp_directory_path(ec);
  if (ec) return fail_os(ec.value());
  // Plan packs of crashed runs go before a new one is made.
  platform::remove_stale_temporaries(temp_root, kFtbPlanTempPrefix, platform::TempKind::Directory);
  VANTOR_TRY(platform::TempDir dir,
             platform::TempDir::create(temp_root, kFtbPlanTempPrefix, kFtbPlanDirMode));
  const fs::path archive = dir.path() / kPackFileName;
  {
    // The inner scope closes the descriptor before validation gets the archive by path. Within it,
    // finish must precede the flush, because a ZIP's central directory is written last and the
    // archive cannot be read without it.
    VANTOR_TRY(platform::UniqueFd out,
               platform::open_nofollow(archive, O_WRONLY | O_CREAT | O_TRUNC, 0644));
    VANTOR_TRY(ZipWriter zip, ZipWriter::start(out.get()));
    VANTOR_TRY_VOID(zip.begin_entry(kIndexEntryName, ZipMethod::Deflated, 6));
    VANTOR_TRY_VOID(zip.write(std::string_view(index)));
    VANTOR_TRY_VOID(zip.end_entry());
    VANTOR_TRY_VOID(zip.finish());
    VANTOR_TRY_VOID(platform::fsync_fd(out.get()));
  }
  // The archive path is a copy of its own, so it stays usable although the directory object is
  // moved away in the same call.
  return modpack::validate_mrpack_archive(
      std::move(dir), archive,
      modpack::RemoteOrigin{"ftb", std::move(input.pack_id), std::move(input.version_id)}, true,
      cancel);
}

}  // namespace vantor::game::ftb
