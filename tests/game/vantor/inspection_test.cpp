#include "game/vantor/inspection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "game/modpack/instance_provider.h"
#include "game/modpack/pack_cleanup.h"
#include "game/modpack/pack_import.h"
#include "game/modpack/pack_test_support.h"
#include "game/modpack/selected_pack.h"
#include "game/norvale/instance_record.h"
#include "game/modpack/import_lock.h"
#include "game/vantor/archive_rules.h"
#include "platform/faults.h"
#include "support/crash_harness.h"
#include "support/temp_dir.h"
#include "support/test_signer.h"
#include "support/test_zip.h"

namespace vantor::game::instance_archive {
namespace {

namespace fs = std::filesystem;
using modpack::testing::sha512_hex;
using test::ZipEntry;

constexpr std::string_view kCdn = "https://cdn.modrinth.com/data/AABBCCDD/versions/EEFFGGHH/a.jar";

Manifest metadata_manifest() {
  Manifest m;
  m.schema = 1;
  m.variant = ArchiveVariant::Metadata;
  m.profile.name = "Pack";
  m.profile.minecraft = "1.20.1";
  m.profile.loader = launcher_state::Loader::Fabric;
  m.profile.loader_version = "0.15.7";
  m.profile.provider = launcher_state::InstanceProvider::Modrinth;
  m.profile.settings = launcher_state::InstanceSettings{6, std::string("/usr/bin/java"), {}};
  m.files = {{"mods/a.jar", std::string(128, 'a'), 5, {std::string(kCdn)}, false},
             {"config/x.toml", sha512_hex("x = 1"), 5, {}, true},
             {"mods/b.jar", std::string(128, 'b'), 7, {std::string(kCdn)}, false}};
  return m;
}

// The index of a metadata archive of a companion instance, carrying `files`.
Manifest companion_manifest(const norvale::Build& build, std::vector<ArchiveFile> files) {
  Manifest m;
  m.schema = 2;
  m.variant = ArchiveVariant::Metadata;
  m.profile.name = "Companion";
  m.profile.minecraft = std::string(kCompanionGameVersion);
  m.profile.loader = launcher_state::Loader::Vanilla;
  m.profile.provider = launcher_state::InstanceProvider::Local;
  m.profile.runtime = launcher_state::Runtime::norvale(build);
  m.files = std::move(files);
  return m;
}

template <class T>
std::string error_of(const Result<T>& r) {
  return r ? "ok" : r.error().full_text();
}

class Inspection : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(tmp_); }
  fs::path archive(const std::vector<ZipEntry>& entries, std::string name = "a.vantor") {
    return dir_.write(name, test::make_zip(entries));
  }
  bool tmp_empty() {
    modpack::flush_pack_cleanup();
    return fs::is_empty(tmp_);
  }
  Result<modpack::PreparedPack> inspect(const fs::path& p) {
    events_.clear();
    return inspect_instance_archive(p, make_cancel_flag(), [&](ProgressEvent e) { events_.push_back(e); });
  }

  test::TempDir dir_;
  fs::path tmp_ = dir_ / "tmp";
  test::ScopedEnv env_{"TMPDIR", tmp_.c_str()};
  std::vector<ProgressEvent> events_;
};

TEST_F(Inspection, VerifiedArchiveBecomesAPreparedPack) {
  const Manifest m = metadata_manifest();
  const fs::path chosen = archive({{"files/", ""},
                                   {"files/config/x.toml", "x = 1", true},
                                   {"vantor.index.json", serialize_archive_manifest(m), true}});
  const std::string before = test::read_file(chosen);
  {
    auto pack = inspect(chosen);
    ASSERT_TRUE(pack) << pack.error().full_text();
    EXPECT_EQ(pack->version_id, "vantor-1");
    EXPECT_EQ(pack->name, "Pack");
    EXPECT_EQ(pack->loader, launcher_state::Loader::Fabric);
    ASSERT_EQ(pack->files.size(), 2u);
    EXPECT_EQ(pack->files[1].path, "mods/b.jar");
    ASSERT_EQ(pack->overrides.size(), 1u);
    EXPECT_EQ(pack->overrides[0].path, "config/x.toml");
    const auto& snap = *pack->snapshot;
    EXPECT_EQ(snap.archive_path.filename(), "instance.vantor");
    EXPECT_EQ(snap.archive_path.parent_path().parent_path(), tmp_);
    EXPECT_THAT(snap.archive_path.parent_path().filename().string(), ::testing::StartsWith("vantor-instance-"));
    EXPECT_EQ(snap.archive_sha512, sha512_hex(before));
    EXPECT_EQ(snap.index.files[0].hashes.at("sha512"), std::string(128, 'a'));
    EXPECT_EQ(snap.overrides[0].entry, 1u);
    EXPECT_TRUE(snap.receipt_hints.empty());
    EXPECT_FALSE(snap.ftb_pack);
    ASSERT_TRUE(snap.archive_profile);
    // The Java path of the machine that wrote the archive is dropped; the memory stays.
    EXPECT_EQ(snap.archive_profile->profile.settings->memory_gb, 6u);
    EXPECT_FALSE(snap.archive_profile->profile.settings->java_path);
    std::vector<ProgressEvent> verifying;
    for (const auto& e : events_)
      if (e.label == "Verifying instance archive") verifying.push_back(e);
    ASSERT_EQ(verifying.size(), 1u);
    EXPECT_EQ(verifying[0].done, 2u);
    EXPECT_EQ(verifying[0].total, 3u);
    EXPECT_EQ(verifying[0].detail, "config/x.toml");
    EXPECT_EQ(events_.front().label, "Reading instance archive");
  }
  EXPECT_TRUE(tmp_empty());
  EXPECT_EQ(test::read_file(chosen), before);
}

TEST_F(Inspection, RefusalsLeaveNoTemporaryDirectory) {
  const Manifest m = metadata_manifest();
  const std::string index = serialize_archive_manifest(m);
  Manifest upper = m;
  upper.files[1].sha512 = sha512_hex("x = 1");
  for (char& c : upper.files[1].sha512) c = static_cast<char>(std::toupper(c));
  Manifest unembedded = m;
  unembedded.files.erase(unembedded.files.begin() + 1);
  struct Case {
    std::string name;
    std::vector<ZipEntry> entries;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"upper-case digest", {{"files/config/x.toml", "x = 1"}, {"vantor.index.json", serialize_archive_manifest(upper)}},
       "ok"},
      {"no index", {{"files/config/x.toml", "x = 1"}}, "Instance archive is missing vantor.index.json"},
      {"read-me", {{"README.txt", "hi"}, {"vantor.index.json", index}}, "Unexpected instance ZIP entry"},
      {"index in capitals", {{"VANTOR.INDEX.JSON", index}}, "Unexpected instance ZIP entry"},
      {"directory outside files", {{"config/", ""}, {"vantor.index.json", index}}, "Unexpected instance ZIP directory"},
      {"case collision",
       {{"files/config/x.toml", "x = 1"}, {"files/CONFIG/x.toml", "x = 1"}, {"vantor.index.json", index}},
       "Duplicate or case-colliding instance ZIP entry"},
      {"accented case collision",
       {{"files/config/\xC3\x89.txt", "a"}, {"files/config/\xC3\xA9.txt", "a"}, {"vantor.index.json", index}},
       "Duplicate or case-colliding instance ZIP entry"},
      {"file beside directory", {{"files/a", ""}, {"files/a/", ""}, {"vantor.index.json", index}},
       "Duplicate or case-colliding instance ZIP entry"},
      {"symlink entry",
       {{"files/config/x.toml", "x = 1", false, 0120777}, {"vantor.index.json", index}},
       "Instance archive cannot contain symlinks or special files"},
      {"unsafe name", {{"files/../x", "x"}, {"vantor.index.json", index}}, "Unsafe modpack path"},
      {"name not UTF-8", {{"files/config/caf\xE9", "x"}, {"vantor.index.json", index}},
       "Instance filenames must be valid UTF-8"},
      {"refused files path", {{"files/versions/x.json", "x"}, {"vantor.index.json", index}},
       "Instance archive cannot supply launcher metadata or shared runtime files: \"versions/x.json\""},
      {"index of exactly 8 MiB", {{"files/config/x.toml", "x = 1"}, {"vantor.index.json", index + std::string(8388608 - index.size(), ' '), true}},
       "ok"},
      {"index of 8 MiB + 1", {{"vantor.index.json", std::string(8388609, ' '), true}}, "Instance manifest exceeds 8 MiB"},
      {"bad index", {{"vantor.index.json", "{"}}, "Parse vantor.index.json"},
      {"undeclared file", {{"vantor.index.json", serialize_archive_manifest(unembedded)}, {"files/config/y", "y"}},
       "Instance ZIP has missing or undeclared embedded files"},
      {"missing file with a stand-in",
       {{"files/config/other.toml", "x = 1"}, {"vantor.index.json", index}}, "Missing embedded instance file"},
      {"size mismatch", {{"files/config/x.toml", "x = 12"}, {"vantor.index.json", index}},
       "Embedded instance file size mismatch: \"config/x.toml\""},
      {"longer than declared",
       {{"files/config/x.toml", "x = 1!", true, std::nullopt, 5}, {"vantor.index.json", index}},
       "Embedded file exceeds its declared size"},
      {"shorter than declared",
       {{"files/config/x.toml", "x = ", true, std::nullopt, 5}, {"vantor.index.json", index}},
       "Embedded instance file checksum mismatch: \"config/x.toml\""},
      {"wrong bytes", {{"files/config/x.toml", "x = 2"}, {"vantor.index.json", index}},
       "Embedded instance file checksum mismatch: \"config/x.toml\""},
  };
  for (const Case& c : cases) {
    auto r = inspect(archive(c.entries));
    EXPECT_THAT(error_of(r), ::testing::StartsWith(c.expected)) << c.name;
    r = fail("released");
    EXPECT_TRUE(tmp_empty()) << c.name;
  }
}

TEST_F(Inspection, ACompanionArchiveImportsWhenItsBuildVerifies) {
  test::TestSigner signer, stranger;
  const norvale::Build build = test::signed_build(signer);
  const Manifest m =
      companion_manifest(build, {{"config/x.toml", sha512_hex("x = 1"), 5, {}, true}});
  const fs::path chosen = archive(
      {{"files/config/x.toml", "x = 1"}, {"vantor.index.json", serialize_archive_manifest(m)}});

  {
    auto pack = modpack::inspect_selected_modpack(chosen, make_cancel_flag(), {},
                                                  test::trust_keys(&signer));
    ASSERT_TRUE(pack) << pack.error().full_text();
    const auto& origin = pack->snapshot->archive_profile;
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->companion_build, build);
    EXPECT_EQ(origin->profile.runtime, launcher_state::Runtime::norvale(build));
    auto imported = modpack::run_pack_import(*pack, dir_ / "data", 7, {}, make_cancel_flag(), {});
    ASSERT_TRUE(imported) << imported.error().full_text();
    EXPECT_EQ(test::read_file(dir_ / "data/instances/7/game/config/x.toml"), "x = 1");

    // The imported instance is a companion one: its record is the signed build in the form the
    // record's own writer gives, and it reads back only under the signer's key.
    const fs::path data = dir_ / "data";
    EXPECT_TRUE(norvale::is_norvale_instance(data, 7));
    auto record = norvale::read_norvale_instance_build(data, 7, test::trust_keys(&signer));
    ASSERT_TRUE(record) << record.error().full_text();
    EXPECT_EQ(*record, build);
    EXPECT_EQ(error_of(norvale::read_norvale_instance_build(data, 7, test::trust_keys(&stranger))),
              norvale::kNoKeyMatches);
    launcher_state::Instance twin;
    twin.id = 8;
    twin.runtime = launcher_state::Runtime::norvale(build);
    ASSERT_TRUE(norvale::write_norvale_instance_build(data, twin, test::trust_keys(&signer)));
    EXPECT_EQ(test::read_file(data / "instances/7/norvale-instance.json"),
              test::read_file(data / "instances/8/norvale-instance.json"));
    auto provider = modpack::read_instance_provider(data, 7);
    ASSERT_TRUE(provider) << provider.error().full_text();
    EXPECT_EQ(*provider, launcher_state::InstanceProvider::Local);
  }
  EXPECT_TRUE(tmp_empty());

  // Only the keys handed in decide; a legacy key verifies as well.
  EXPECT_TRUE(modpack::inspect_selected_modpack(chosen, make_cancel_flag(), {},
                                                test::trust_keys(&stranger, &signer)));
  const struct {
    norvale::TrustKeys keys;
    std::string_view expected;
  } refusals[] = {{norvale::TrustKeys{}, norvale::kNoReleaseKey},
                  {test::trust_keys(&stranger), norvale::kNoKeyMatches}};
  for (const auto& r : refusals) {
    EXPECT_EQ(error_of(modpack::inspect_selected_modpack(chosen, make_cancel_flag(), {}, r.keys)),
              r.expected);
  }
  EXPECT_TRUE(tmp_empty());
}

// A .vantor import killed at any step: after the next import the data directory holds the
// whole instance, records included, or nothing of it, and no stage or lock.
TEST_F(Inspection, AnArchiveImportKilledAtAnyStepIsWalkedBackOrWhole) {
  test::TestSigner signer;
  const Manifest m = companion_manifest(test::signed_build(signer),
                                        {{"config/x.toml", sha512_hex("x = 1"), 5, {}, true},
                                         {"options.txt", sha512_hex("fov"), 3, {}, true}});
  const fs::path chosen = archive({{"files/config/x.toml", "x = 1"},
                                   {"files/options.txt", "fov"},
                                   {"vantor.index.json", serialize_archive_manifest(m)}});
  auto pack = modpack::inspect_selected_modpack(chosen, make_cancel_flag(), {},
                                                test::trust_keys(&signer));
  ASSERT_TRUE(pack) << pack.error().full_text();
  const fs::path data = dir_ / "data";
  const auto import_7 = [&] {
    return modpack::run_pack_import(*pack, data, 7, {}, make_cancel_flag(), {}).has_value();
  };
  ASSERT_TRUE(import_7());
  const auto after = test::snapshot_tree(data);
  fs::remove_all(data);

  for (auto point : {platform::FaultPoint::HardLink, platform::FaultPoint::FsyncFile}) {
    const int kills = test::kill_at_each_step(point, import_7, [&](int) {
      auto left = test::snapshot_tree(data);
      for (const auto& rel :
           test::leftovers(left, {modpack::kPackStagePrefix, modpack::kPackImportLockName}))
        left.entries.erase(rel);
      if (left == after) {
        const fs::path instances = data / "instances";
        platform::UniqueFd fd(::open(instances.c_str(), O_RDONLY | O_DIRECTORY));
        EXPECT_TRUE(modpack::PackImportLock::acquire(fd.get(), instances));
      } else {
        EXPECT_TRUE(import_7()) << test::describe_difference(left, after);
      }
      EXPECT_EQ(test::snapshot_tree(data), after);
      fs::remove_all(data);
    });
    EXPECT_GT(kills, 0) << static_cast<int>(point);
  }
}

TEST_F(Inspection, OnlyRegularFilesAreRead) {
  const fs::path good = archive({{"vantor.index.json", R"({"schema":1,"variant":"full","profile":{"name":"P",)"
                                                        R"("minecraft":"1.20.1","loader":"Vanilla","loader_version":"",)"
                                                        R"("provider":"local","notes":"","group":""},"files":[]})"},
                                 {"files/", ""}});
  auto empty = inspect(good);
  ASSERT_TRUE(empty) << empty.error().full_text();
  EXPECT_TRUE(empty->overrides.empty());
  empty = fail("released");

  constexpr std::string_view kRegular = "Selected instance archive must be a regular file of at most 16 GiB";
  fs::create_symlink(good, dir_ / "link.vantor");
  EXPECT_EQ(error_of(inspect(dir_ / "link.vantor")), kRegular);
  fs::create_directory(dir_ / "dir.vantor");
  EXPECT_EQ(error_of(inspect(dir_ / "dir.vantor")), kRegular);
  ASSERT_EQ(::mkfifo((dir_ / "fifo.vantor").c_str(), 0600), 0);
  EXPECT_EQ(error_of(inspect(dir_ / "fifo.vantor")), kRegular);
  EXPECT_THAT(error_of(inspect(dir_ / "missing.vantor")), ::testing::StartsWith("Inspect selected instance archive"));
  EXPECT_TRUE(tmp_empty());
}

TEST_F(Inspection, CancelDuringTheCopyLeavesNothing) {
  const fs::path chosen = archive({{"files/config/big", std::string(300000, 'z')},
                                   {"vantor.index.json", serialize_archive_manifest(metadata_manifest())}});
  auto cancel = make_cancel_flag();
  auto r = modpack::inspect_selected_modpack(chosen, cancel, [&](ProgressEvent e) {
    if (e.label == "Reading instance archive") cancel->cancel();
  });
  EXPECT_EQ(error_of(r), "Operation cancelled");
  EXPECT_TRUE(tmp_empty());
}

TEST_F(Inspection, CopiesThatACrashLeftGoAtTheNextInspectionButALivePacksStays) {
  const Manifest m = metadata_manifest();
  const fs::path chosen = archive(
      {{"files/config/x.toml", "x = 1"}, {"vantor.index.json", serialize_archive_manifest(m)}});
  // A killed inspection leaves its copy unlocked.
  const fs::path crashed = tmp_ / "vantor-instance-AbC123";
  fs::create_directories(crashed);
  std::ofstream(crashed / "instance.vantor") << "copy";
  auto live = inspect(chosen);
  ASSERT_TRUE(live) << live.error().full_text();
  EXPECT_FALSE(fs::exists(crashed));
  const fs::path live_copy = live->snapshot->archive_path;
  auto next = inspect(chosen);
  ASSERT_TRUE(next) << next.error().full_text();
  EXPECT_TRUE(fs::exists(live_copy));
  EXPECT_EQ(test::read_file(live_copy), test::read_file(chosen));
  live = fail("released");
  next = fail("released");
  EXPECT_TRUE(tmp_empty());
}

}  // namespace
}  // namespace vantor::game::instance_archive
