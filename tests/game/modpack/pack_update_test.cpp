#include "game/modpack/update/pack_update.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "game/content_install/index.h"
#include "game/content_install/lock.h"
#include "game/modpack/pack_import.h"
#include "game/modpack/pack_receipt.h"
#include "game/modpack/pack_validation.h"
#include "game/modpack/update/update_publish.h"
#include "pack_test_support.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "records/json.h"
#include "support/content_tree.h"
#include "support/crash_harness.h"
#include "support/fake_ftb.h"
#include "support/probe_run.h"
#include "support/temp_dir.h"
#include "support/test_zip.h"

namespace vantor::game::modpack {
namespace {

namespace fs = std::filesystem;
using testing::PackFake;
using testing::sha1_hex;
using testing::sha512_hex;

struct Download {
  std::string path;
  std::string project;  // 8 characters
  std::string bytes;
};

std::string error_of(const Status& s) { return s ? "ok" : s.error().full_text(); }

// Every path below the instance with each file's bytes.
std::string tree_state(const fs::path& root) {
  std::vector<std::string> lines;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    lines.push_back(e.is_regular_file() ? rel + "=" + test::read_file(e.path()) : rel + "/");
  }
  std::sort(lines.begin(), lines.end());
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  return all;
}

struct Packs {
  test::TempDir dir;
  PackFake fake;
  fs::path data = dir / "data";
  fs::path instance = data / "instances/1";

  // The .mrpack bytes of a release, its files served by the fake.
  std::string archive(const std::string& version, const std::vector<Download>& downloads,
                      const std::vector<std::pair<std::string, std::string>>& overrides) {
    Index index;
    index.format_version = 1;
    index.game = "minecraft";
    index.version_id = version;
    index.name = "Pack";
    index.dependencies = {{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.0"}};
    for (const Download& d : downloads) {
      // The catalog serves one file version under one URL, whichever release lists it.
      const std::string url_path = "/data/" + d.project + "/versions/" + d.project + "/" +
                                   d.path.substr(d.path.find('/') + 1);
      fake.serve(url_path, d.bytes);
      index.files.push_back(
          IndexFile{d.path,
                    {{"sha1", sha1_hex(d.bytes)}, {"sha512", sha512_hex(d.bytes)}},
                    std::nullopt,
                    {"https://cdn.modrinth.com" + url_path},
                    d.bytes.size()});
    }
    test::RawZip zip;
    zip.entries.push_back(
        {.name = "modrinth.index.json", .data = records::write_json_pretty(index)});
    for (const auto& [path, bytes] : overrides)
      zip.entries.push_back({.name = "overrides/" + path, .data = bytes});
    return test::build_zip(zip);
  }

  PreparedPack release(const std::string& project, const std::string& version,
                       const std::vector<Download>& downloads,
                       const std::vector<std::pair<std::string, std::string>>& overrides,
                       bool ftb = false) {
    auto temp = platform::TempDir::create(dir.path(), "vantor-mrpack-");
    if (!temp) throw std::runtime_error("temp");
    const fs::path path = temp->path() / "pack.mrpack";
    std::ofstream(path, std::ios::binary) << archive(version, downloads, overrides);
    auto validated = validate_mrpack_archive(
        std::move(*temp), path, RemoteOrigin{ftb ? "ftb" : "modrinth", project, version}, ftb,
        make_cancel_flag());
    if (!validated) throw std::runtime_error(validated.error().full_text());
    return std::move(*validated);
  }

  Status install(const PreparedPack& pack) {
    const bool ftb = pack.snapshot && pack.snapshot->ftb_pack;
    return import_prepared_pack(pack, data, 1, {}, make_cancel_flag(), {},
                                PackDownloadContext{fake.client(ftb), {}});
  }
  // Rewrites the installed receipt through the receipt's own writer.
  void edit_receipt(const std::function<void(ReceiptHints&)>& edit) {
    auto receipt = read_pack_receipt(data, 1);
    if (!receipt || !*receipt) throw std::runtime_error("no receipt");
    edit(**receipt);
    records::JsonWriter w(records::JsonWriter::Layout::Pretty);
    write_receipt_hints(w, **receipt);
    dir.write("data/instances/1/pack-receipt.json", w.take());
  }
  // The whole operation: its own client, the link check, then the update.
  Status run(const PreparedPack& pack) {
    return run_modpack_update(pack, data, 1, {}, make_cancel_flag(), {},
                              PackUpdateOptions{fake.options(), {}});
  }
  // The catalog's answers for release BBBBBBBB of project PROJaaaa, with the archive's bytes.
  void serve_catalog_release(const std::string& bytes) {
    fake.serve("/data/PROJaaaa/versions/BBBBBBBB/b.mrpack", bytes);
    const auto answer = [this](const std::string& path, std::string body) {
      fake.on(path, [body](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/json");
      });
    };
    answer("/v2/project/PROJaaaa", R"({"id":"PROJaaaa","project_type":"modpack","title":"T"})");
    answer("/v2/version/BBBBBBBB",
           fmt::format(
               R"({{"id":"BBBBBBBB","project_id":"PROJaaaa","name":"B","files":[)"
               R"({{"url":"https://cdn.modrinth.com/data/PROJaaaa/versions/BBBBBBBB/b.mrpack",)"
               R"("filename":"b.mrpack","primary":true,"size":{},"hashes":{{"sha512":"{}"}}}}]}})",
               bytes.size(), sha512_hex(bytes)));
  }
  Status update(const PreparedPack& pack, FtbOwners owners = {}) {
    return apply_modpack_update(pack, data, 1, {}, make_cancel_flag(), {}, fake.client(), owners);
  }
};

const std::vector<Download> kReleaseA = {
    {"mods/keep.jar", "KEEPaaaa", "keep"},
    {"mods/swap-1.jar", "SWAPaaaa", "swap one"},
    {"mods/drop.jar", "DROPaaaa", "drop"},
    {"mods/off-1.jar", "OFFaaaaa", "off one"},
};
const std::vector<Download> kReleaseB = {
    {"mods/keep.jar", "KEEPaaaa", "keep"},
    {"mods/swap-2.jar", "SWAPaaaa", "swap two"},
    {"mods/off-2.jar", "OFFaaaaa", "off two"},
    {"mods/new.jar", "NEWaaaaa", "new"},
};

TEST(PackUpdate, MovesToTheNextReleaseKeepingWhatThePlayerChanged) {
  Packs p;
  ASSERT_EQ(error_of(p.install(p.release("PROJaaaa", "AAAAAAAA", kReleaseA,
                                         {{"options.txt", "A opts"}, {"config/x.toml", "x one"}}))),
            "ok");
  fs::rename(p.instance / "game/mods/off-1.jar", p.instance / "game/mods/off-1.jar.disabled");
  p.dir.write("data/instances/1/game/config/x.toml", "mine");
  const size_t fetched_before = p.fake.requests().size();

  const PreparedPack b = p.release("PROJaaaa", "BBBBBBBB", kReleaseB,
                                   {{"options.txt", "B opts"}, {"config/x.toml", "x two"}});
  ASSERT_EQ(error_of(p.run(b)), "ok");
  const std::string tree = tree_state(p.instance / "game");
  EXPECT_EQ(tree,
            "config/\nconfig/x.toml=mine\nmods/\nmods/keep.jar=keep\nmods/new.jar=new\n"
            "mods/off-2.jar.disabled=off two\nmods/swap-2.jar=swap two\noptions.txt=A opts\n");
  // The unchanged mod came from the instance, the new and changed ones from the catalog.
  const auto all = p.fake.requests();
  std::vector<std::string> fetched(all.begin() + static_cast<std::ptrdiff_t>(fetched_before),
                                   all.end());
  std::sort(fetched.begin(), fetched.end());
  EXPECT_EQ(fetched, (std::vector<std::string>{
                         "cdn.modrinth.com/data/NEWaaaaa/versions/NEWaaaaa/new.jar",
                         "cdn.modrinth.com/data/OFFaaaaa/versions/OFFaaaaa/off-2.jar",
                         "cdn.modrinth.com/data/SWAPaaaa/versions/SWAPaaaa/swap-2.jar"}));

  auto receipt = read_pack_receipt(p.data, 1);
  ASSERT_TRUE(receipt && *receipt);
  EXPECT_EQ((*receipt)->origin, (RemoteOrigin{"modrinth", "PROJaaaa", "BBBBBBBB"}));
  std::vector<std::string> paths;
  for (const auto& f : (*receipt)->files) paths.push_back(f.path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"config/x.toml", "mods/keep.jar", "mods/new.jar",
                                             "mods/off-2.jar.disabled", "mods/swap-2.jar",
                                             "options.txt"}));
  // The edit stays, but the receipt records the release's file, so the next update still
  // sees it as changed.
  for (const auto& f : (*receipt)->files) {
    if (f.path == "config/x.toml") {
      EXPECT_EQ(f.sha512, sha512_hex("x two"));
    }
  }
  auto index = content_install::load_content_index(p.data, 1);
  ASSERT_TRUE(index);
  std::vector<std::string> names;
  for (const auto& e : index->entries) names.push_back(e.filename + (e.enabled ? "" : " off"));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"keep.jar", "new.jar", "off-2.jar off", "swap-2.jar"}));
  for (const auto& e : fs::directory_iterator(p.instance))
    EXPECT_FALSE(e.path().filename().string().starts_with(".vantor-pack-update-")) << e.path();
  EXPECT_FALSE(fs::exists(p.instance / ".content.lock"));
}

// A release that drops every file leaves the disabled mod's project remembered in the receipt;
// the release that brings it back installs it disabled, and the memory goes with it.
TEST(PackUpdate, ADisabledProjectStaysDisabledAcrossAReleaseWithoutIt) {
  Packs p;
  ASSERT_EQ(error_of(p.install(p.release("PROJaaaa", "AAAAAAAA", kReleaseA, {}))), "ok");
  fs::rename(p.instance / "game/mods/off-1.jar", p.instance / "game/mods/off-1.jar.disabled");

  ASSERT_EQ(error_of(p.run(p.release("PROJaaaa", "EEEEEEEE", {}, {}))), "ok");
  EXPECT_EQ(tree_state(p.instance / "game"), "mods/\n");
  auto empty = read_pack_receipt(p.data, 1);
  ASSERT_TRUE(empty && *empty);
  EXPECT_TRUE((*empty)->files.empty());
  EXPECT_EQ((*empty)->disabled_projects,
            (std::vector<DisabledProject>{{ContentKind::Mod, "OFFaaaaa"}}));

  ASSERT_EQ(error_of(p.run(p.release("PROJaaaa", "BBBBBBBB", kReleaseB, {}))), "ok");
  EXPECT_EQ(tree_state(p.instance / "game"),
            "mods/\nmods/keep.jar=keep\nmods/new.jar=new\nmods/off-2.jar.disabled=off two\n"
            "mods/swap-2.jar=swap two\n");
  auto back = read_pack_receipt(p.data, 1);
  ASSERT_TRUE(back && *back);
  EXPECT_TRUE((*back)->disabled_projects.empty());
  // Nothing of either update is left beside the instance's own files.
  for (const auto& e : fs::directory_iterator(p.instance))
    EXPECT_FALSE(e.path().filename().string().starts_with(".vantor-pack-update-")) << e.path();
  EXPECT_FALSE(fs::exists(p.instance / ".content.lock"));
}

// Unchanged files are neither fetched nor copied: when the plan is published the update holds
// only what the plan moves into the instance (the new files as they were fetched, a private
// copy of a moved one; an override the instance already holds as it is has been dropped), and
// the installed copy of an unchanged mod is the same file afterwards. A file that the release
// moves to another path takes its bytes from the installed copy.
TEST(PackUpdate, UnchangedFilesStayWhereTheyAre) {
  Packs p;
  std::vector<Download> a = kReleaseA, b = kReleaseB;
  a.push_back({"resources/moved.dat", "MOVEaaaa", "moved"});
  b.push_back({"extra/moved.dat", "MOVEaaaa", "moved"});
  ASSERT_EQ(error_of(p.install(p.release("PROJaaaa", "AAAAAAAA", a, {{"config/same.toml", "s"}}))),
            "ok");
  struct stat before {};
  ASSERT_EQ(::lstat((p.instance / "game/mods/keep.jar").c_str(), &before), 0);
  const size_t fetched_before = p.fake.requests().size();

  std::vector<std::string> staged, fetched;
  const ProgressSink sink = [&](ProgressEvent e) {
    if (e.label != kApplyingPackRelease || !staged.empty()) return;
    for (const auto& update : fs::directory_iterator(p.instance)) {
      const fs::path game = update.path() / "release/instances/1/game";
      if (!fs::is_directory(game)) continue;
      for (const auto& f : fs::recursive_directory_iterator(game))
        if (f.is_regular_file()) staged.push_back(fs::relative(f.path(), game).string());
      for (const auto& f : fs::directory_iterator(update.path() / "fetched"))
        fetched.push_back(test::read_file(f.path()));
    }
  };
  const PreparedPack next = p.release("PROJaaaa", "BBBBBBBB", b, {{"config/same.toml", "s"}});
  ASSERT_EQ(error_of(apply_modpack_update(next, p.data, 1, {}, make_cancel_flag(), sink,
                                          p.fake.client(), {})),
            "ok");
  std::sort(fetched.begin(), fetched.end());
  EXPECT_EQ(staged, (std::vector<std::string>{"extra/moved.dat"}));
  EXPECT_EQ(fetched, (std::vector<std::string>{"new", "off two", "swap two"}));
  struct stat after {};
  ASSERT_EQ(::lstat((p.instance / "game/mods/keep.jar").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(test::read_file(p.instance / "game/extra/moved.dat"), "moved");
  EXPECT_FALSE(fs::exists(p.instance / "game/resources/moved.dat"));
  const auto all = p.fake.requests();
  EXPECT_EQ(all.size() - fetched_before, 3u);
  for (size_t i = fetched_before; i < all.size(); ++i)
    EXPECT_EQ(all[i].find("MOVEaaaa"), std::string::npos) << all[i];
}

// What no installed file can stand in for is fetched while the installed files are read: by
// the time the release is staged every new file has been fetched, each once, and a file that
// cannot be fetched ahead is fetched by the staging as usual.
TEST(PackUpdate, FetchesTheNewFilesWhileReadingTheInstalledOnes) {
  for (const bool first_fetch_fails : {false, true}) {
    Packs p;
    ASSERT_EQ(error_of(p.install(p.release("PROJaaaa", "AAAAAAAA", kReleaseA, {}))), "ok");
    const size_t before = p.fake.requests().size();
    const std::string swap_url = "/data/SWAPaaaa/versions/SWAPaaaa/swap-2.jar";
    std::vector<std::string> at_staging;
    const ProgressSink sink = [&](ProgressEvent e) {
      if (e.label != "Preparing the selected modpack release") return;
      const auto all = p.fake.requests();
      at_staging.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    };
    const PreparedPack b = p.release("PROJaaaa", "BBBBBBBB", kReleaseB, {});
    // The first answer for the changed mod has one wrong byte.
    auto answers = std::make_shared<int>(0);
    if (first_fetch_fails)
      p.fake.on(swap_url, [answers](const httplib::Request&, httplib::Response& res) {
        res.set_content(++*answers == 1 ? "swap twx" : "swap two", "application/octet-stream");
      });
    ASSERT_EQ(error_of(apply_modpack_update(b, p.data, 1, {}, make_cancel_flag(), sink,
                                            p.fake.client(), {})),
              "ok");
    std::sort(at_staging.begin(), at_staging.end());
    EXPECT_EQ(at_staging, (std::vector<std::string>{
                              "cdn.modrinth.com/data/NEWaaaaa/versions/NEWaaaaa/new.jar",
                              "cdn.modrinth.com/data/OFFaaaaa/versions/OFFaaaaa/off-2.jar",
                              "cdn.modrinth.com" + swap_url}));
    EXPECT_EQ(p.fake.requests().size() - before, first_fetch_fails ? 4u : 3u);
    EXPECT_EQ(test::read_file(p.instance / "game/mods/swap-2.jar"), "swap two");
  }
}

TEST(PackUpdate, RefusalsLeaveTheInstanceAsItWas) {
  Packs p;
  const PreparedPack a = p.release("PROJaaaa", "AAAAAAAA", kReleaseA, {{"options.txt", "A"}});
  ASSERT_EQ(error_of(p.install(a)), "ok");
  const PreparedPack b = p.release("PROJaaaa", "BBBBBBBB", kReleaseB, {});
  const PreparedPack other = p.release("OTHERaaa", "CCCCCCCC", kReleaseB, {});
  // The lock of another operation that is still running.
  std::optional<content_install::ContentLock> held;
  struct Row {
    std::function<void()> setup;
    const PreparedPack* release;
    std::string expected;
  };
  const Row rows[] = {
      {{}, &a, "This release is already installed"},
      {{}, &other, "The selected release belongs to a different modpack"},
      {[&] {
         auto lock = content_install::ContentLock::acquire(
             p.instance, content_install::ContentLockForm::Adoption);
         ASSERT_TRUE(lock) << lock.error().full_text();
         held.emplace(std::move(*lock));
       },
       &b, "Another content operation is active"},
      {[&] {
         held.reset();
         p.dir.write("data/instances/1/game/mods/swap-1.jar", "edited");
       },
       &b, "A locally modified pack file conflicts with this release: mods/swap-2.jar"},
      {[&] {
         p.dir.write("data/instances/1/game/mods/swap-1.jar", "swap one");
         p.dir.write("data/instances/1/game/mods/keep.jar.disabled", "keep");
       },
       &b, "Both enabled and disabled copies exist: mods/keep.jar"},
      {[&] {
         fs::remove(p.instance / "game/mods/keep.jar.disabled");
         p.edit_receipt([](ReceiptHints& r) {
           ReceiptFile twin = r.files.front();
           twin.path += ".disabled";
           r.files.push_back(twin);
         });
       },
       &b, "Duplicate installed pack file"},
      {[&] {
         p.edit_receipt([](ReceiptHints& r) { r.files.pop_back(); });
         // A mod of the project that B adds, installed apart from the pack.
         auto index = content_install::load_content_index(p.data, 1);
         ASSERT_TRUE(index && !index->entries.empty());
         content_install::InstalledContent separate = index->entries.front();
         separate.project_id = "NEWaaaaa";
         separate.filename = "separate.jar";
         separate.sha512 = sha512_hex("separate");
         index->entries.push_back(separate);
         ASSERT_TRUE(content_install::save_content_index(p.instance, *index));
         p.dir.write("data/instances/1/game/mods/separate.jar", "separate");
       },
       &b, "Pack release conflicts with the separately installed project NEWaaaaa"},
  };
  for (const Row& r : rows) {
    if (r.setup) r.setup();
    const std::string before = tree_state(p.instance);
    const std::string got = error_of(p.update(*r.release));
    EXPECT_TRUE(got.starts_with(r.expected)) << got;
    EXPECT_EQ(tree_state(p.instance), before) << r.expected;
  }
}

// The owners only sharpen the conflict checks: an FTB pack is updated whether they come from
// the caller, from the FTB catalog (the default), or not at all.
TEST(PackUpdate, AnFtbPackIsUpdatedWithOrWithoutItsOwners) {
  test::FtbFake catalog;
  catalog.document("/modpack/79/11425", test::ftb_success(R"("files":[
      {"path":"mods/","name":"keep.jar","curseforge":{"project":310}}])"));
  catalog.document("/modpack/79/11426", R"({"status":"error","message":"gone"})", 500);
  struct Row {
    std::string installed;
    bool from_caller;
  };
  const Row rows[] = {{"11424", true}, {"11425", false}, {"11426", false}};
  for (const Row& r : rows) {
    Packs p;
    ASSERT_EQ(error_of(p.install(p.release("79", r.installed, kReleaseA, {}, true))), "ok");
    std::vector<std::string> asked;
    FtbOwnersFetch fetch;
    if (r.from_caller) {
      fetch = [&](std::string_view project, std::string_view version,
                  const SharedCancelFlag&) -> Result<FtbOwners> {
        asked.push_back(std::string(project) + " " + std::string(version));
        return fail("FTB API request failed: HTTP 500");
      };
    }
    // One set of test options reaches both fakes.
    download::HttpTestOptions test = p.fake.options();
    for (const auto& c : catalog.options().connect_to) test.connect_to.push_back(c);
    const PreparedPack b = p.release("79", "11500", kReleaseB, {}, true);
    ASSERT_EQ(error_of(run_modpack_update(b, p.data, 1, {}, make_cancel_flag(), {},
                                          PackUpdateOptions{test, fetch})),
              "ok")
        << r.installed;
    if (r.from_caller) {
      EXPECT_EQ(asked, std::vector<std::string>{"79 " + r.installed});
    } else {
      EXPECT_EQ(catalog.requests("/modpack/79/" + r.installed), 1) << r.installed;
    }
    auto receipt = read_pack_receipt(p.data, 1);
    ASSERT_TRUE(receipt && *receipt);
    EXPECT_EQ((*receipt)->origin, (RemoteOrigin{"ftb", "79", "11500"}));
    EXPECT_EQ(tree_state(p.instance / "game"),
              "mods/\nmods/keep.jar=keep\nmods/new.jar=new\nmods/off-2.jar=off two\n"
              "mods/swap-2.jar=swap two\n");
  }
}

// The probe prepares the catalog release as the Modpacks page does and prints the new link.
TEST(PackUpdate, ProbeUpdatesFromTheCatalogAndPrintsTheNewLink) {
  Packs p;
  ASSERT_EQ(error_of(p.install(p.release("PROJaaaa", "AAAAAAAA", kReleaseA, {}))), "ok");
  p.serve_catalog_release(p.archive("BBBBBBBB", kReleaseB, {}));
  const auto options = p.fake.options();
  std::string net = " --ca " + options.extra_ca_file->string();
  for (const auto& c : options.connect_to) net += " --connect-to " + c;
  const std::string where = " --data-dir " + p.data.string() + " --instance 1";

  const auto updated =
      test::run_probe("pack update" + where + " --modrinth PROJaaaa BBBBBBBB" + net);
  EXPECT_EQ(updated.out,
            "project: PROJaaaa\nversion: BBBBBBBB\ninstalled: \"BBBBBBBB\"\nprovider: modrinth\n");
  EXPECT_EQ(updated.status, 0);
  EXPECT_EQ(test::read_file(p.instance / "game/mods/new.jar"), "new");

  struct Row {
    std::string args;
    std::string out;
  };
  const Row refusals[] = {
      {where + " --modrinth PROJaaaa BBBBBBBB" + net, "error: This release is already installed\n"},
      {where + " --ftb 0 70 --java /usr/bin/java" + net,
       "error: FTB identifiers must be positive\n"},
      {where + " --modrinth PROJaaaa --ftb 7 70",
       "error: usage: vantor-probe pack update "
       "--data-dir D --instance N (--modrinth P V|--ftb "
       "P V)\n"},
  };
  for (const Row& r : refusals) {
    const auto refused = test::run_probe("pack update" + r.args);
    EXPECT_EQ(refused.out, r.out) << r.args;
    EXPECT_NE(refused.status, 0);
  }
}

// An update that died while publishing, with a mod and the receipt itself moved away: the
// next update first puts both back from the journal, then runs as usual.
// An update flushes the volume once, the staged release with the journal, before the first
// file of the instance changes, and the folders it changed after the last. A failure of either
// leaves the instance as it was.
TEST(PackUpdate, FlushesTheVolumeOnceBeforeAndTheChangedFoldersAfterPublishing) {
  const std::string io = ErrorChain::os(EIO).full_text();
  struct Fault {
    platform::FaultPoint point;
    int skip;
    std::string result;
  };
  const Fault faults[] = {
      {platform::FaultPoint::FsyncFile, 0, "Flush the staged modpack release: " + io},
      {platform::FaultPoint::FsyncFile, 1, "ok"},  // no other file or volume flush
      {platform::FaultPoint::FsyncDir, 0, "Flush the updated instance: " + io},
      {platform::FaultPoint::FsyncDir, 2, "Flush the updated instance: " + io},
  };
  for (const auto& [point, skip, result] : faults) {
    Packs p;
    ASSERT_EQ(error_of(p.install(p.release("PROJaaaa", "AAAAAAAA", kReleaseA, {}))), "ok");
    const std::string installed = tree_state(p.instance);
    const PreparedPack b = p.release("PROJaaaa", "BBBBBBBB", kReleaseB, {{"options.txt", "B"}});
    platform::faults::Scope scope;
    platform::faults::inject(point, EIO, 1, skip);
    const std::string updated = error_of(p.update(b));
    platform::faults::clear_all();
    if (result == "ok") {
      EXPECT_EQ(updated, "ok");
      EXPECT_EQ(test::read_file(p.instance / "game/options.txt"), "B");
      continue;
    }
    EXPECT_TRUE(updated.ends_with(result)) << updated;
    EXPECT_EQ(tree_state(p.instance), installed) << skip;
  }
}

TEST(PackUpdate, TheNextUpdateFirstWalksBackOneThatDied) {
  Packs p;
  ASSERT_EQ(error_of(p.install(p.release("PROJaaaa", "AAAAAAAA", kReleaseA, {}))), "ok");
  const std::string installed = tree_state(p.instance);
  const fs::path died = p.instance / ".vantor-pack-update-diedxx";
  const fs::path staged = p.dir.write("data/instances/1/.vantor-pack-update-diedxx/r", "r");
  auto receipt_digest = hash_bounded_file(p.instance / "pack-receipt.json", CancelFlag{});
  ASSERT_TRUE(receipt_digest && *receipt_digest);
  UpdatePlan plan;
  plan["game/mods/keep.jar"] = PlanEntry{FileDigest{sha512_hex("keep"), 4}, std::nullopt};
  plan["pack-receipt.json"] =
      PlanEntry{*receipt_digest, std::pair{staged, FileDigest{sha512_hex("r"), 1}}};
  std::vector<JournalEntry> journal;
  {
    platform::faults::Scope scope;
    platform::faults::inject(platform::FaultPoint::HardLink, EIO, 1, 0);
    ASSERT_FALSE(publish_update_plan(plan, CancelFlag{}, p.instance, died, journal, {}));
  }
  ASSERT_FALSE(fs::exists(p.instance / "pack-receipt.json"));

  // A refused journal stops the update with nothing touched.
  const std::string good_journal = test::read_file(died / "journal.json");
  p.dir.write("data/instances/1/.vantor-pack-update-diedxx/journal.json", "{}");
  const std::string crashed = tree_state(p.instance);
  const PreparedPack b = p.release("PROJaaaa", "BBBBBBBB", kReleaseB, {});
  const std::string refused = error_of(p.run(b));
  EXPECT_NE(refused.find("An interrupted modpack update could not be rolled back"),
            std::string::npos)
      << refused;
  EXPECT_EQ(tree_state(p.instance), crashed);

  p.dir.write("data/instances/1/.vantor-pack-update-diedxx/journal.json", good_journal);
  ASSERT_EQ(error_of(p.run(b)), "ok");
  EXPECT_FALSE(fs::exists(died));
  EXPECT_EQ(test::read_file(p.instance / "game/mods/keep.jar"), "keep");
  auto updated = read_pack_receipt(p.data, 1);
  ASSERT_TRUE(updated && *updated);
  EXPECT_EQ((*updated)->origin, (RemoteOrigin{"modrinth", "PROJaaaa", "BBBBBBBB"}));
  EXPECT_NE(tree_state(p.instance), installed);
}

// Releases whose files all come with the archive, so that an update needs no network: a forked
// child has none of the fake's threads.
std::vector<std::pair<std::string, std::string>> offline_release(char which, int mods) {
  std::vector<std::pair<std::string, std::string>> files = {
      {"options.txt", std::string("opts ") + which}, {"config/x.toml", std::string("x ") + which}};
  for (int i = 0; i < mods; ++i) {
    // Half the mods stay as they are, the others change; each release has one of its own.
    const bool kept = i % 2 == 0;
    files.push_back({fmt::format("mods/m{}.jar", i),
                     kept ? fmt::format("mod {}", i) : fmt::format("mod {} of {}", i, which)});
  }
  files.push_back({fmt::format("mods/only-{}.jar", which), std::string("only ") + which});
  return files;
}

// What a kill may leave that is ours and must be gone after the next operation.
std::vector<std::string> leftovers_of(const fs::path& instance) {
  return test::leftovers(test::snapshot_tree(instance),
                         {".content.lock", ".vantor-pack-update-", ".vantor-content-staging-",
                          ".vantor-lock-", ".vantor-content-", ".journal-"});
}

// The instance of a release, byte for byte, as a completed update to it leaves it.
test::TreeSnapshot updated_tree(const PreparedPack& from, const PreparedPack& to) {
  Packs q;
  if (!q.install(from)) throw std::runtime_error("install");
  if (!q.update(to)) throw std::runtime_error("update");
  return test::content_tree(q.instance);
}

// A killed update, at every step that publishes or flushes and after the receipt is in place,
// is finished or walked back by the next content operation on the instance: the tree is the one
// release's or the other's, byte for byte, with nothing of ours left, and the receipt says which.
TEST(PackUpdateKilled, TheNextOperationFinishesOrWalksBackEveryStep) {
  Packs p;
  const PreparedPack a = p.release("PROJaaaa", "AAAAAAAA", {}, offline_release('A', 6));
  const PreparedPack b = p.release("PROJaaaa", "BBBBBBBB", {}, offline_release('B', 6));
  const test::TreeSnapshot after = updated_tree(a, b);
  ASSERT_EQ(error_of(p.install(a)), "ok");
  // The player's own edit, which both states keep.
  p.dir.write("data/instances/1/game/config/x.toml", "mine");
  const test::TreeSnapshot before = test::content_tree(p.instance);
  const auto reset = [&] {
    fs::remove_all(p.data);
    ASSERT_EQ(error_of(p.install(a)), "ok");
    p.dir.write("data/instances/1/game/config/x.toml", "mine");
  };
  const test::TreeSnapshot after_edit = [&] {
    test::TreeSnapshot t = after;
    t.entries["game/config/x.toml"] = test::content_tree(p.instance).entries["game/config/x.toml"];
    return t;
  }();
  for (platform::FaultPoint point :
       {platform::FaultPoint::Rename, platform::FaultPoint::HardLink,
        platform::FaultPoint::FsyncDir, platform::FaultPoint::FsyncFile,
        platform::FaultPoint::Unlink}) {
    SCOPED_TRACE(static_cast<int>(point));
    // The run that outlived the last step updated it.
    reset();
    int finished = 0, walked_back = 0;
    const int killed = test::kill_at_each_step(
        point, [&] { return p.update(b).has_value(); },
        [&](int skip) {
          SCOPED_TRACE(skip);
          // The next operation on the instance takes the dead update's lock over.
          {
            auto lock = content_install::ContentLock::acquire(
                p.instance, content_install::ContentLockForm::Adoption);
            ASSERT_TRUE(lock) << lock.error().full_text();
          }
          const test::TreeSnapshot now = test::content_tree(p.instance);
          EXPECT_EQ(leftovers_of(p.instance), std::vector<std::string>{});
          auto receipt = read_pack_receipt(p.data, 1);
          ASSERT_TRUE(receipt && *receipt);
          if ((*receipt)->origin->version_id == "BBBBBBBB") {
            ++finished;
            EXPECT_EQ(now, after_edit) << test::describe_difference(now, after_edit);
          } else {
            ++walked_back;
            EXPECT_EQ(now, before) << test::describe_difference(now, before);
            // And the update then goes through.
            EXPECT_EQ(error_of(p.update(b)), "ok");
          }
          reset();
        });
    // The run that outlived the last step is checked too.
    EXPECT_EQ(killed + 1, finished + walked_back);
    // The flushes of the changed folders come after the receipt is in place.
    if (point == platform::FaultPoint::FsyncDir) {
      EXPECT_GT(finished, 0);
    }
  }
}

// A count from the environment, for runs at a larger size than the suite's own.
size_t count_from_env(const char* name, size_t fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  size_t value = 0;
  const std::string_view view(text);
  const auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (ec != std::errc() || end != view.data() + view.size()) {
    ADD_FAILURE() << name << " is no count: " << text;
    return fallback;
  }
  return value;
}

// The probe killed for real at moments of an update, then run again: the update is finished or
// walked back and goes through, and nothing of the killed run is left. The suite runs a modest
// pack at four moments; VANTOR_KILLED_UPDATE_FILES and VANTOR_KILLED_UPDATE_MOMENTS make it
// larger (scripts/killed-update-run): moments past the four seen in the files are spread
// evenly over the time a whole run takes.
TEST(PackUpdateKilled, TheProbeKilledMidUpdateIsFinishedByTheNextRun) {
  // Two configs and each release's own mod besides the others.
  constexpr size_t kOtherFiles = 3;
  const size_t files = std::max(count_from_env("VANTOR_KILLED_UPDATE_FILES", 123), kOtherFiles + 2);
  const size_t moment_count = count_from_env("VANTOR_KILLED_UPDATE_MOMENTS", 4);
  const int mods = static_cast<int>(files - kOtherFiles);
  Packs p;
  const auto files_a = offline_release('A', mods);
  const auto files_b = offline_release('B', mods);
  const PreparedPack a = p.release("PROJaaaa", "AAAAAAAA", {}, files_a);
  const PreparedPack b = p.release("PROJaaaa", "BBBBBBBB", {}, files_b);
  const test::TreeSnapshot after = updated_tree(a, b);
  p.serve_catalog_release(p.archive("BBBBBBBB", {}, files_b));
  const auto options = p.fake.options();
  std::vector<std::string> args = {
      VANTOR_PROBE_EXE, "pack",       "update", "--data-dir",
      p.data.string(),  "--instance", "1",      "--modrinth",
      "PROJaaaa",       "BBBBBBBB",   "--ca",   options.extra_ca_file->string()};
  for (const auto& c : options.connect_to) {
    args.push_back("--connect-to");
    args.push_back(c);
  }
  const auto spawn_update = [&] {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  };
  const auto update_dir = [&]() -> std::optional<fs::path> {
    std::error_code ec;
    for (fs::directory_iterator it(p.instance, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().starts_with(".vantor-pack-update-")) return it->path();
    return std::nullopt;
  };
  const auto has_backup = [&](const fs::path& dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().starts_with("backup-")) return true;
    return false;
  };
  const std::string receipt_before_text = [&] {
    EXPECT_EQ(error_of(p.install(a)), "ok");
    return test::read_file(p.instance / "pack-receipt.json");
  }();
  using Clock = std::chrono::steady_clock;
  // Moments of the run, each seen from outside in the files it makes or in the time gone.
  std::vector<std::function<bool(Clock::duration)>> moments = {
      [&](Clock::duration) { return update_dir().has_value(); },
      [&](Clock::duration) {
        auto dir = update_dir();
        return dir && fs::exists(*dir / "journal.json");
      },
      [&](Clock::duration) {
        auto dir = update_dir();
        return dir && has_backup(*dir);
      },
      [&](Clock::duration) {
        std::error_code ec;
        return fs::exists(p.instance / "pack-receipt.json", ec) &&
               test::read_file(p.instance / "pack-receipt.json") != receipt_before_text;
      },
  };
  if (moment_count < moments.size()) moments.resize(moment_count);
  if (const size_t timed = moment_count - moments.size(); timed > 0) {
    // One whole run, timed, says where the others fall.
    const Clock::time_point start = Clock::now();
    int status = 0;
    ASSERT_EQ(
        ::waitpid(spawn_update(), &status, 0) > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0,
        true);
    const Clock::duration whole = Clock::now() - start;
    EXPECT_EQ(test::content_tree(p.instance), after);
    for (size_t k = 1; k <= timed; ++k)
      moments.push_back([whole, k, timed](Clock::duration elapsed) {
        return elapsed * static_cast<int64_t>(timed + 1) >= whole * static_cast<int64_t>(k);
      });
  }
  int killed = 0;
  for (size_t m = 0; m < moments.size(); ++m) {
    SCOPED_TRACE(m);
    fs::remove_all(p.data);
    ASSERT_EQ(error_of(p.install(a)), "ok");
    const Clock::time_point start = Clock::now();
    const pid_t pid = spawn_update();
    ASSERT_GT(pid, 0);
    // Watched until the moment comes or the run ends by itself.
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (moments[m](Clock::now() - start)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        killed += WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        break;
      }
      ::usleep(200);
    }
    std::string run = "--data-dir " + p.data.string() +
                      " --instance 1 --modrinth PROJaaaa BBBBBBBB --ca " +
                      options.extra_ca_file->string();
    for (const auto& c : options.connect_to) run += " --connect-to " + c;
    const auto again = test::run_probe("pack update " + run);
    EXPECT_TRUE(again.out.starts_with("project: PROJaaaa\nversion: BBBBBBBB\n") ||
                again.out == "error: This release is already installed\n")
        << again.out;
    EXPECT_EQ(leftovers_of(p.instance), std::vector<std::string>{});
    const test::TreeSnapshot now = test::content_tree(p.instance);
    EXPECT_EQ(now, after) << test::describe_difference(now, after);
  }
  // For the script's report.
  std::printf("%zu files, %zu moments, %d killed\n", files, moments.size(), killed);
}

}  // namespace
}  // namespace vantor::game::modpack
