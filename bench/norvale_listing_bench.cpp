// Listing the mods of a companion instance, 500 unchanged packages over a warm metadata cache,
// against `find DIR -printf '%s\n'` over the same two folders. Every content page opens with
// this listing, so once the cache is warm it should cost little more than reading the
// folders' metadata. Ours runs in process (a page pays no process start), the reference as its
// own process with its output thrown away; the pairs alternate which side goes first.
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "game/norvale_content/listing.h"
#include "paired_runs.h"
#include "support/test_zip.h"

namespace fs = std::filesystem;
using namespace vantor;

namespace {

constexpr int kItems = 500;
constexpr int kNativeEvery = 5;  // one package in five is a native mod
constexpr int kPairs = 11;
constexpr uint64_t kInstance = 1;

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

void build_instance(const fs::path& data) {
  const fs::path game = data / "instances/1/game";
  write(data / "instances/1/norvale-instance.json", "{}");
  std::string states;
  for (int i = 0; i < kItems; ++i) {
    const std::string id = fmt::format("mod_{}", i);
    const std::string filler(2048 + i % 700, 'x');
    if (i % kNativeEvery == 0) {
      write(
          game / "norvale-native-mods" / (id + ".nvnmod"),
          test::make_zip({{"norvale-native.json",
                           fmt::format(R"({{"id":"{}","name":"Native {}","version":"1"}})", id, i)},
                          {"lib/native.bin", filler}}));
    } else {
      write(game / "norvale-mods" / (id + ".nvmod"),
            test::make_zip({{"norvale-mod.toml",
                             fmt::format("id = \"{}\"\nname = \"Mod {}\"\nversion = \"1.{}\"\n"
                                         "api = \"0.3\"\n",
                                         id, i, i)},
                            {"classes/main.bin", filler}}));
    }
    states += "mod." + id + ":true\n";
  }
  write(game / "norvale-mods.txt", states);
}

void list_ours(const fs::path& data) {
  auto items = game::norvale_content::list_norvale_content(data, kInstance, game::ContentKind::Mod);
  if (!items || items->size() != static_cast<size_t>(kItems)) {
    fmt::print(stderr, "listing failed: {}\n",
               items ? fmt::format("{} items", items->size()) : items.error().full_text());
    std::exit(1);
  }
}

void run_find(const std::vector<std::string>& folders) {
  std::vector<std::string> args{"find"};
  args.insert(args.end(), folders.begin(), folders.end());
  args.insert(args.end(), {"-printf", "%s\\n"});
  auto run = bench::run_process(args);
  if (run.status != 0) {
    fmt::print(stderr, "find failed\n");
    std::exit(1);
  }
}

void list_find(const fs::path& game) {
  run_find({(game / "norvale-mods").string(), (game / "norvale-native-mods").string()});
}

}  // namespace

int main() {
  char templ[] = "/tmp/vantor-norvale-listing-bench-XXXXXX";
  if (!mkdtemp(templ)) return 1;
  const fs::path data = templ;
  const fs::path game = data / "instances/1/game";
  build_instance(data);
  // The first listing fills the caches; both sides then read warm metadata.
  list_ours(data);
  list_find(game);

  bench::PairedRuns runs(fmt::format("companion mod listing of {} unchanged items", kItems), "ours",
                         "find");
  for (int i = 0; i < kPairs; ++i) {
    bench::Sample ours, reference;
    auto time_ours = [&] {
      bench::Stopwatch watch;
      list_ours(data);
      ours = watch.read();
    };
    auto time_find = [&] {
      bench::Stopwatch watch;
      list_find(game);
      reference = watch.read();
    };
    if (i % 2 == 0) {
      time_ours();
      time_find();
    } else {
      time_find();
      time_ours();
    }
    runs.add(ours, reference);
  }
  // find pays a process start that the listing, run inside the launcher, does not: its share
  // of the reference is shown apart.
  std::vector<double> empty;
  fs::create_directory(data / "empty");
  for (int i = 0; i < kPairs; ++i) {
    bench::Stopwatch watch;
    run_find({(data / "empty").string()});
    empty.push_back(watch.read().wall);
  }
  std::printf("find over an empty folder (its process start): median %.4f s\n",
              bench::spread(empty).median);
  runs.summary("<= 4.0");
  fs::remove_all(data);
  return 0;
}
