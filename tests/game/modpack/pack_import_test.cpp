/*
 * Imports prepared modpacks into temporary data folders and checks what ends up on disk after
 * success, refusal, failure, cancellation and a kill. Most tests go through Fixture, which builds
 * an archive, validates it into a PreparedPack and imports it by instance id with downloads served
 * by a fake. Progress events double as hooks: a sink can edit files, plant a link, arm a fault or
 * cancel while the import is running. Results are then compared as file listings or whole-tree
 * snapshots of the instances folder, where the stage and the lock would also show up.
 */
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "game/modpack/instance_provider.h"
#include "game/modpack/pack_import.h"
#include "game/modpack/pack_paths.h"
#include "game/modpack/pack_receipt.h"
#include "game/modpack/pack_validation.h"
#include "pack_test_support.h"
#include "platform/faults.h"
#include "records/json.h"
#include "support/crash_harness.h"
#include "support/temp_dir.h"
#include "support/test_zip.h"

namespace vantor::game::modpack {
namespace {

namespace fs = std::filesystem;
using launcher_state::InstanceProvider;
using testing::PackFake;

constexpr std::string_view kGensokyo = "mrpack/gensokyo-qol-1.5.0.fabric.modrinth.index.json";

// Flattens a Status to one string, so a single comparison covers success and the exact failure,
// and a mismatch prints the error itself.
std::string error_of(const Status& s) { return s ? "ok" : s.error().full_text(); }

// Holds all that an import needs, with the pack validated once and reusable for several imports.
// The member order matters: data is derived from dir, so dir must be declared before it. The
// archive's temporary folder lies in dir but outside data, which keeps it out of listings and
// snapshots of data.
struct Fixture {
  test::TempDir dir;
  PackFake fake;
  Index index;
  std::vector<test::RawZipEntry> overrides;
  PreparedPack pack;
  fs::path data = dir / "data";

  explicit Fixture(std::vector<test::RawZipEntry> extra = {}, std::function<void(Index&)> edit = {}) {
    index = testing::generated_index(std::string(kGensokyo), &fake);
    // The edit runs before the index is serialized, so the archive and f.index agree. Changing
    // f.index afterwards would not reach the pack.
    if (edit) edit(index);
    test::RawZip zip;
    zip.entries.push_back({.name = "modrinth.index.json", .data = records::write_json_pretty(index), .deflate = true});
    for (auto& e : extra) zip.entries.push_back(e);
    auto temp = platform::TempDir::create(dir.path(), "vantor-mrpack-");
    // Setup failures throw because gtest's ASSERT macros return from the function and cannot be
    // used in a constructor.
    if (!temp) throw std::runtime_error("temp");
    // The path is taken while temp still owns the folder, since the validation call below moves
    // temp away.
    const fs::path path = temp->path() / "pack.mrpack";
    // The stream is a temporary, closed at the end of this statement, so the archive is complete
    // before it is validated.
    std::ofstream(path, std::ios::binary) << test::build_zip(zip);
    auto validated = validate_mrpack_archive(std::move(*temp), path, RemoteOrigin{"modrinth", "P1", "V1"}, false,
                                             make_cancel_flag());
    if (!validated) throw std::runtime_error(validated.error().full_text());
    pack = std::move(*validated);
  }

  Status import(uint64_t id, const ProgressSink& sink = {}, SharedCancelFlag cancel = make_cancel_flag()) {
    return import_prepared_pack(pack, data, id, {}, cancel, sink,
                                PackDownloadContext{fake.client(), {}});
  }
};

// Every file below root, as "path size" lines, links not followed.
std::vector<std::string> tree(const fs::path& root) {
  // Gives sorted relative paths. A missing root and a root with no files both give an empty list,
  // and empty folders are not listed, so tests that care about a bare folder check for it
  // separately.
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // is_directory follows links, so is_symlink has to be asked first. Without it, a link to a
    // folder would be skipped instead of listed.
    if (!e.is_symlink() && e.is_directory()) continue;
    out.push_back(e.path().lexically_relative(root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PackImport, PublishesTheExactTreeAndLeavesNothingBehind) {
  Fixture f(std::vector<test::RawZipEntry>{{.name = "overrides/config/a.txt", .data = "A"},
             {.name = "overrides/mods/BadOptimizations-2.1.0.jar", .data = "override wins"}});
  std::vector<std::string> events;
  // Transfer events are left out, so the first and last labels recorded are those of import steps
  // and do not depend on download progress.
  ASSERT_EQ(error_of(f.import(7, [&](ProgressEvent e) { if (e.kind != kProgressTransfer) events.push_back(e.label); })),
            "ok");
  const fs::path instance = f.data / "instances/7";
  // Files whose client side is not required are expected to be absent, because import() passes no
  // optional selection. The overriding jar needs no entry of its own: the index already names that
  // path.
  std::vector<std::string> expected = {"content-index.json", "game/config/a.txt", "pack-receipt.json"};
  for (const auto& file : f.index.files)
    if (!file.env || file.env->client == SideSupport::Required) expected.push_back("game/" + file.path);
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  EXPECT_EQ(tree(instance), expected);
  for (const auto& rel : expected) {
    // Publishing makes hard links from a stage, so a link count of 1 shows that the staged name is
    // gone. The mask 07777 also covers the setuid, setgid and sticky bits.
    struct stat st{};
    ASSERT_EQ(::lstat((instance / rel).c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u) << rel;
    EXPECT_EQ(st.st_mode & 07777, 0644u) << rel;
  }
  // Listing the parent folder as well proves that no stage or lock file remains beside the
  // instance. The shared "7/" prefix leaves the sorted order unchanged.
  EXPECT_EQ(tree(f.data / "instances"), [&] {
    std::vector<std::string> v;
    for (auto& e : expected) v.push_back("7/" + e);
    return v;
  }());
  EXPECT_EQ(test::read_file(instance / "game/mods/BadOptimizations-2.1.0.jar"), "override wins");

  // The Result reports a read failure and the optional inside it reports a missing receipt, so
  // both layers must be tested before use.
  auto receipt = read_pack_receipt(f.data, 7);
  ASSERT_TRUE(receipt && *receipt);
  EXPECT_EQ((*receipt)->format, "mrpack");
  EXPECT_EQ((*receipt)->loader, "Fabric");
  EXPECT_EQ((*receipt)->origin, (RemoteOrigin{"modrinth", "P1", "V1"}));
  EXPECT_FALSE((*receipt)->provider);
  // Files that came from overrides have no project and no download URL in the receipt. This holds
  // for the jar too, although the index offers a download for the same path.
  for (const auto& file : (*receipt)->files) {
    if (file.path == "mods/BadOptimizations-2.1.0.jar" || file.path == "config/a.txt") {
      EXPECT_FALSE(file.project_id) << file.path;
      EXPECT_TRUE(file.downloads.empty());
    } else {
      // Downloads are attributed to Modrinth only when their URL names the project and version.
      ASSERT_EQ(file.downloads.size(), 1u);
      EXPECT_EQ(file.project_id.has_value(), parse_modrinth_cdn_url(file.downloads[0]).has_value()) << file.path;
      EXPECT_EQ(file.downloads.size(), 1u);
    }
  }
  // The first index is written in the content module's own stored form.
  const std::string index_text = test::read_file(instance / "content-index.json");
  auto stored = content_install::parse_content_index(index_text);
  ASSERT_TRUE(stored) << stored.error().full_text();
  EXPECT_FALSE(stored->entries.empty());
  EXPECT_EQ(content_install::content_index_document(*stored), index_text);
  // The expected tree holds no instance-provider.json, so this answer comes from the receipt that
  // the import wrote.
  auto provider = read_instance_provider(f.data, 7);
  ASSERT_TRUE(provider);
  EXPECT_EQ(*provider, InstanceProvider::Modrinth);
  auto identities = read_imported_pack_identities(f.data, 7);
  ASSERT_TRUE(identities) << identities.error().full_text();
  EXPECT_FALSE(identities->empty());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "Checking prepared pack integrity");
  EXPECT_EQ(events.back(), "Modpack contents imported. Minecraft installation is next.");
  // The receipt's own rules accept what the import wrote.
  EXPECT_TRUE(validate_pack_receipt(f.data, 7, **receipt));
}

// An update offers the installed copies of unchanged files: those are not fetched again, and
// their receipt entries name the URL they were offered under; a copy edited since it was
// offered fails the checks and is downloaded as if none had been offered.
TEST(PackImport, VerifiedLocalCopiesStandInForDownloads) {
  Fixture f;
  ASSERT_EQ(error_of(f.import(7)), "ok");
  const fs::path installed = f.data / "instances/7/game";
  // These are the files the first import fetched, chosen by the same rule as in the tree test. At
  // least two are needed: one to edit and one to reuse unchanged.
  std::vector<const IndexFile*> downloaded;
  for (const auto& file : f.index.files)
    if (!file.env || file.env->client == SideSupport::Required) downloaded.push_back(&file);
  ASSERT_GE(downloaded.size(), 2u);
  PackDownloadContext context{f.fake.client(), {}};
  // Local copies are offered under the download URL they stand in for, with the size the index
  // declares. The copy edited below grows by six bytes, so it no longer has that size.
  for (const IndexFile* file : downloaded)
    context.local_sources[file->downloads.front()].push_back(
        LocalSource{installed / file->path, file->file_size, {}});
  const IndexFile& edited = *downloaded.front();
  { std::ofstream(installed / edited.path, std::ios::binary | std::ios::app) << "edited"; }
  // The fake keeps one growing list of requests, so the second import's share starts at this
  // offset.
  const size_t before = f.fake.requests().size();
  ASSERT_EQ(error_of(import_prepared_pack(f.pack, f.data, 8, {}, make_cancel_flag(), {}, context)),
            "ok");
  const std::vector<std::string> all = f.fake.requests();
  const std::vector<std::string> fetched(all.begin() + static_cast<std::ptrdiff_t>(before),
                                         all.end());
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_TRUE(edited.downloads.front().ends_with(fetched.front())) << fetched.front();
  auto fresh = read_pack_receipt(f.data, 7);
  auto updated = read_pack_receipt(f.data, 8);
  ASSERT_TRUE(fresh && *fresh && updated && *updated);
  // The receipts match entry for entry, so where the bytes came from leaves no trace in them.
  EXPECT_EQ((*updated)->files, (*fresh)->files);
  for (const IndexFile* file : downloaded) {
    // A count of 1 also shows that instance 8 does not share files with instance 7 through hard
    // links. If it did, an in-place edit in one instance would change the other.
    struct stat st {};
    ASSERT_EQ(::lstat((f.data / "instances/8/game" / file->path).c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u) << file->path;
  }
}

TEST(PackImport, EmptyPackStillMakesAnInstance) {
  Fixture f({}, [](Index& i) { i.files.clear(); });
  std::optional<ProgressEvent> last;
  ASSERT_EQ(error_of(f.import(3, [&](ProgressEvent e) { last = e; })), "ok");
  // With no content there is no content index either, only the receipt. The listing skips the
  // empty game folder, hence the separate check for it.
  EXPECT_EQ(tree(f.data / "instances/3"), std::vector<std::string>{"pack-receipt.json"});
  EXPECT_TRUE(fs::is_directory(f.data / "instances/3/game"));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->done, 0u);
  EXPECT_EQ(last->total, 0u);
}

TEST(PackImport, RefusalsBeforeAnythingIsWritten) {
  Fixture f;
  EXPECT_EQ(error_of(f.import(0)), "Invalid instance ID");
  // The set names optional files to include. A path the pack does not offer is an error rather
  // than being ignored.
  EXPECT_EQ(error_of(import_prepared_pack(f.pack, f.data, 1, {"mods/none.jar"}, make_cancel_flag(),
                                          {}, PackDownloadContext{f.fake.client(), {}})),
            "Unknown optional modpack file");
  // An existing instance directory is never touched.
  f.dir.write("data/instances/4/mine.txt", "mine");
  EXPECT_EQ(error_of(f.import(4)),
            "Destination instance already exists; nothing was replaced.: File exists (os error 17)");
  EXPECT_EQ(test::read_file(f.data / "instances/4/mine.txt"), "mine");
  // A modified snapshot is refused.
  std::ofstream(f.pack.snapshot->archive_path, std::ios::app) << "x";
  // This case has to come last: the appended byte spoils the snapshot that the earlier imports in
  // this test share.
  EXPECT_EQ(error_of(f.import(5)), "Prepared modpack snapshot was modified");
  EXPECT_FALSE(fs::exists(f.data / "instances/5"));
}

// The content module reads no index above 8 MiB, so an instance imported with one would never
// show its content page.
TEST(PackImport, ContentIndexTooLargeToReadIsRefusedBeforeAnythingIsPublished) {
  constexpr size_t kMods = 256;
  const std::string project(64, 'p');
  const std::string version(64, 'v');
  const std::string cdn = "https://cdn.modrinth.com";
  std::vector<std::pair<std::string, std::string>> served;
  // The edit runs while f is still being constructed, so it cannot register bodies on f.fake. It
  // collects them in served, and they are registered once f exists.
  Fixture f({}, [&](Index& index) {
    index.files.clear();
    for (size_t k = 0; k < kMods; ++k) {
      const std::string name = fmt::format("m{}.jar", k);
      const std::string bytes = "mod " + name;
      const std::string path = "/data/" + project + "/versions/" + version + "/" + name;
      served.emplace_back(path, bytes);
      index.files.push_back(IndexFile{
          .path = "mods/" + name,
          .hashes = {{"sha1", testing::sha1_hex(bytes)}, {"sha512", testing::sha512_hex(bytes)}},
          .env = std::nullopt,
          .downloads = {cdn + path},
          .file_size = bytes.size()});
    }
    // Dot segments, which URLs drop, lengthen each stored address without lengthening its
    // request. The pack's own index stays within its 8 MiB; the content index, which repeats
    // every address beside more fields than the pack index has, does not.
    const size_t room = kMaxPackIndexBytes - records::write_json_pretty(index).size();
    // Each "./" adds two bytes to each of the 256 addresses, so one round costs 512 bytes. If room
    // were 8,000,000, the division gives 15625 and the loop runs 15624 times: 31,248 bytes per
    // address, 7,999,488 in total, leaving 512 spare. Writing k + 1 on the left avoids subtracting
    // from an unsigned zero when room is small.
    std::string dots;
    for (size_t k = 0; k + 1 < room / (2 * kMods); ++k) dots += "./";
    for (IndexFile& file : index.files) file.downloads[0].insert(cdn.size() + 1, dots);
  });
  for (const auto& [path, bytes] : served) f.fake.serve(path, bytes);
  EXPECT_EQ(error_of(f.import(11)), "Modpack content index exceeds 8 MiB");
  EXPECT_EQ(tree(f.data / "instances"), std::vector<std::string>{});
  // The listing above would not show an empty instance folder, so its absence is checked on its
  // own.
  EXPECT_FALSE(fs::exists(f.data / "instances/11"));
}

TEST(PackImport, HeldLockStopsAndStaleLockIsRecovered) {
  Fixture f;
  fs::create_directories(f.data / "instances");
  const fs::path lock = f.data / "instances/.vantor-pack-import.lock";
  {
    // flock belongs to the open file description, so this descriptor blocks the import's own one
    // even within a single process. Closing it at the end of the block releases the lock but
    // leaves the file in place, which is the state a crash would leave.
    platform::UniqueFd held(::open(lock.c_str(), O_RDWR | O_CREAT, 0644));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    const std::string error = error_of(f.import(6));
    EXPECT_TRUE(error.starts_with("Another pack import is active (or its lock needs recovery)")) << error;
    EXPECT_FALSE(fs::exists(f.data / "instances/6"));
  }
  // Left by a crash: nobody holds it, so it goes, with its stage.
  fs::create_directories(f.data / "instances/.vantor-pack-stage-AAAAAA/game");
  ASSERT_EQ(error_of(f.import(6)), "ok");
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_FALSE(fs::exists(f.data / "instances/.vantor-pack-stage-AAAAAA"));
}

// An import killed at any step leaves, once the next import has run, either no instance folder
// or the whole import: the next import walks back what the killed one published and removes its
// stage and lock.
TEST(PackImport, AKilledImportIsWalkedBackByTheNextOne) {
  // Two index files and one override keep the number of steps small, as the whole import is
  // repeated for each step at which it is killed.
  Fixture f(std::vector<test::RawZipEntry>{{.name = "overrides/config/a.txt", .data = "A"}},
            [](Index& index) { index.files.resize(2); });
  const auto before = test::snapshot_tree(f.data);
  // An undisturbed import gives the reference tree. The data folder is then removed, so that the
  // first killed run starts from nothing.
  ASSERT_EQ(error_of(f.import(7)), "ok");
  const auto after = test::snapshot_tree(f.data);
  fs::remove_all(f.data);

  const auto import_7 = [&] { return f.import(7).has_value(); };
  for (auto point : {platform::FaultPoint::HardLink, platform::FaultPoint::FsyncFile}) {
    const int kills = test::kill_at_each_step(point, import_7, [&](int) {
      // Stage and lock are expected after a kill, so they are taken out before comparing. What is
      // left tells whether publishing had finished.
      auto left = test::snapshot_tree(f.data);
      for (const auto& rel : test::leftovers(left, {kPackStagePrefix, kPackImportLockName}))
        left.entries.erase(rel);
      if (left == after) {
        // Killed once everything was published: the next import only sweeps its stage and lock.
        const fs::path instances = f.data / "instances";
        // Importing into id 7 again would be refused here because the folder exists. Taking the
        // lock is enough to trigger the recovery, and the temporary lock object is released at the
        // end of the statement.
        platform::UniqueFd fd(::open(instances.c_str(), O_RDONLY | O_DIRECTORY));
        EXPECT_TRUE(PackImportLock::acquire(fd.get(), instances));
      } else {
        // Else the next import into the same id finds the killed one's folder gone.
        EXPECT_EQ(error_of(f.import(7)), "ok") << test::describe_difference(left, before);
      }
      // Both branches must end in the reference tree. The folder is then cleared, since the next
      // kill needs an empty start.
      EXPECT_EQ(test::snapshot_tree(f.data), after);
      fs::remove_all(f.data);
    });
    // If the fault point were never reached, the callback would never run and the loop would pass
    // without checking anything.
    EXPECT_GT(kills, 0) << static_cast<int>(point);
  }
  // What a crash leaves in an instance folder is kept when it is not the staged file itself.
  const fs::path instances = f.data / "instances";
  ASSERT_TRUE(test::run_killed_at(platform::FaultPoint::HardLink, 1, import_7).killed);
  std::string published;
  for (const auto& e : fs::recursive_directory_iterator(instances / "7"))
    if (e.is_regular_file()) published = e.path();
  ASSERT_FALSE(published.empty());
  // Removing the file first puts the new text in a new inode. Writing in place could go through a
  // hard link into the staged copy, and the two would still be the same file.
  fs::remove(published);
  std::ofstream(published) << "the user's own";
  // A different id is used on purpose: recovery covers what the killed import left in instance 7,
  // not just the folder now being imported.
  ASSERT_EQ(error_of(f.import(8)), "ok");
  const std::string kept = fs::path(published).lexically_relative(instances / "7");
  EXPECT_EQ(tree(instances / "7"), std::vector<std::string>{kept});
  const auto left = test::snapshot_tree(instances);
  EXPECT_TRUE(test::leftovers(left, {kPackStagePrefix, kPackImportLockName}).empty());
}

TEST(PackImport, FailedPublishRollsBackButKeepsEditedFiles) {
  Fixture f(std::vector<test::RawZipEntry>{{.name = "overrides/config/a.txt", .data = "A"}});
  std::string first;
  // Acts once, on the first publish event. It overwrites that file, then makes a later hard link
  // fail with EXDEV, the error for linking across filesystems, so the rollback meets one file that
  // is no longer as published.
  auto sink = [&](ProgressEvent e) {
    if (e.label.starts_with("Publishing ") && first.empty()) {
      first = *e.detail;
      std::ofstream(f.data / "instances/8/game" / first) << "edited by the user";
      platform::faults::inject(platform::FaultPoint::HardLink, EXDEV);
    }
  };
  // Opened before the import because the fault is armed from inside the sink while the import
  // runs.
  platform::faults::Scope faults;
  const std::string error = error_of(f.import(8, sink));
  EXPECT_TRUE(error.starts_with("Publish new modpack file \"game/")) << error;
  EXPECT_TRUE(error.find("(filesystem must support hard links)") != std::string::npos) << error;
  // Only the edited file survives. Other published files, the stage and the lock are gone.
  EXPECT_EQ(tree(f.data / "instances"), std::vector<std::string>{"8/game/" + first});
}

TEST(PackImport, CancelAfterLastPublishRemovesEverything) {
  Fixture f;
  auto cancel = make_cancel_flag();
  size_t published = 0;
  auto sink = [&](ProgressEvent e) {
    // The cancel arrives with the last publish event, when no file is left to publish. The import
    // still has to honour it and undo the finished work.
    if (e.label.starts_with("Publishing ") && ++published == e.total) cancel->cancel();
  };
  EXPECT_EQ(error_of(f.import(9, sink, cancel)), "Operation cancelled");
  EXPECT_FALSE(fs::exists(f.data / "instances/9"));
  EXPECT_EQ(tree(f.data / "instances"), std::vector<std::string>{});
}

TEST(PackImport, LinkSwappedInForAFolderWritesNothingOutside) {
  Fixture f(std::vector<test::RawZipEntry>{{.name = "overrides/config/a.txt", .data = "A"}});
  fs::create_directories(f.dir / "outside");
  bool swapped = false;
  auto sink = [&](ProgressEvent e) {
    // config/a.txt is published first, which makes game/; game/mods comes next.
    if (e.label == "Publishing config/a.txt") {
      fs::create_symlink(f.dir / "outside", f.data / "instances/10/game/mods");
      swapped = true;
    }
  };
  const std::string error = error_of(f.import(10, sink));
  // Without this check, a change of event label would leave the link unplanted, and the later
  // failures would say nothing about the cause.
  ASSERT_TRUE(swapped);
  EXPECT_TRUE(error.starts_with("Destination was modified during import: \"game/mods\"")) << error;
  EXPECT_TRUE(fs::is_empty(f.dir / "outside"));
  // The rollback removes config/a.txt but leaves the link, which the import did not create. The
  // link is listed because tree() does not follow it.
  EXPECT_EQ(tree(f.data / "instances"), std::vector<std::string>{"10/game/mods"});
}

TEST(PackImport, FirstDownloadOfAHandBuiltPackFailsOnLength) {
  test::TempDir dir;
  PackFake fake;
  auto index = records::read_json_document<Index>(test::read_fixture("mrpack/felix-qol-3.6.0.fabric.hand-built.modrinth.index.json"));
  ASSERT_TRUE(index);
  // The same ten bytes are served for each file, whatever size the index declares. Fixture is not
  // used here because its fake serves bodies that match the index.
  for (const auto& file : index->files) {
    auto url = download::parse_url(file.downloads[0]);
    ASSERT_TRUE(url);
    fake.serve(url->path(), "real bytes");
  }
  test::RawZip zip;
  zip.entries.push_back({.name = "modrinth.index.json", .data = records::write_json_pretty(*index)});
  auto temp = platform::TempDir::create(dir.path(), "vantor-mrpack-");
  ASSERT_TRUE(temp);
  const fs::path path = temp->path() / "pack.mrpack";
  std::ofstream(path, std::ios::binary) << test::build_zip(zip);
  auto pack = validate_mrpack_archive(std::move(*temp), path, std::nullopt, false, make_cancel_flag());
  ASSERT_TRUE(pack) << pack.error().full_text();
  Status s = import_prepared_pack(*pack, dir / "data", 1, {}, make_cancel_flag(), {},
                                  PackDownloadContext{fake.client(), {}});
  ASSERT_FALSE(s);
  // root() gives the innermost cause, while short_text() starts with the outer context that names
  // the file. Both are checked, so a failure tells what went wrong and where.
  EXPECT_EQ(s.error().root(), "Download Content-Length does not match manifest");
  EXPECT_TRUE(s.error().short_text().starts_with("Download \"mods/")) << s.error().full_text();
  EXPECT_FALSE(fs::exists(dir / "data/instances/1"));
}

TEST(PackImport, ContentPathsAndIndex) {
  // The folder name is matched by exact case but the extension is not. A ".disabled" suffix is
  // removed from the name and turns the last field false. "mods/jar" fails for want of a dot, and
  // files in subfolders are not content.
  const std::pair<std::string, std::optional<ContentPath>> cases[] = {
      {"mods/a.jar", ContentPath{"a.jar", ContentKind::Mod, true}},
      {"mods/a.JAR.disabled", ContentPath{"a.JAR", ContentKind::Mod, false}},
      {"resourcepacks/r.zip", ContentPath{"r.zip", ContentKind::ResourcePack, true}},
      {"shaderpacks/s.zip.disabled", ContentPath{"s.zip", ContentKind::Shader, false}},
      {"mods/jar", std::nullopt},
      {"mods/readme.txt", std::nullopt},
      {"Mods/a.jar", std::nullopt},
      {"mods/sub/a.jar", std::nullopt},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(classify_content_path(path), expected) << path;
  auto file = [](std::string path) {
    ReceiptFile r;
    r.path = path;
    r.sha512 = std::string(128, 'a');
    r.project_id = "P";
    r.version_id = "V";
    r.downloads = {"https://cdn.modrinth.com/data/P/versions/V/x.jar"};
    return r;
  };
  std::map<std::string, ReceiptFile> files;
  // a.jar and a.jar.disabled both reduce to the file name a.jar. Neither is indexed, as one name
  // cannot stand for two files.
  for (auto p : {"mods/a.jar", "mods/a.jar.disabled", "mods/b.jar", "mods/notes.txt"}) files[p] = file(p);
  files["mods/c.jar"] = file("mods/c.jar");
  files["mods/c.jar"].version_id.reset();
  const content_install::ContentIndex index = build_import_content_index(files);
  // Of the five files only b.jar remains: the two a.jar forms clash, notes.txt is not a content
  // file, and c.jar has a project but no version.
  ASSERT_EQ(index.entries.size(), 1u);
  EXPECT_EQ(index.entries[0].filename, "b.jar");
  EXPECT_EQ(index.entries[0].download_url, "https://cdn.modrinth.com/data/P/versions/V/x.jar");
}

}  // namespace
}  // namespace vantor::game::modpack
