/*
 * Runs complete vanilla installs against a fake mirror and inspects the resulting data directory,
 * the progress events and the number of requests. The usual order is add(), which publishes a
 * release, then install(), then check_vanilla_installation, which must reach the same result from
 * disk alone. Other tests damage, relink or cancel something between those steps and expect a
 * specific refusal. The last ones use the asset installer and the input cache directly, since both
 * share files with an installation.
 */
#include "game/minecraft/vanilla_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <mutex>

#include "game/download/request.h"
#include "game/minecraft/asset_install.h"
#include "game/minecraft/install_check.h"
#include "game/minecraft/install_entry.h"
#include "game/minecraft/norvale_input_cache.h"
#include "platform/faults.h"
#include "records/json.h"
#include "support/fake_game_mirror.h"
#include "support/temp_dir.h"

namespace vantor::game::minecraft {
namespace {

namespace fs = std::filesystem;
constexpr uint64_t kInstance = 7;

class VanillaInstallTest : public ::testing::Test {
 protected:
  // Replaces the pause between download attempts with a function that returns at once, so the
  // retry tests do not sleep. As the first member it is destroyed last and stays in force while
  // the mirror exists.
  download::detail::ScopedRetryWait no_wait{
      [](const download::DownloadClient&, uint64_t) -> Status { return {}; }};
  test::TempDir dir;
  test::FakeGameMirror mirror;
  fs::path data() const { return dir / "data"; }
  fs::path instance() const { return data() / "instances" / std::to_string(kInstance); }
  // The folder is named after the digest of the version document, so this path means something
  // only after add() has filled release.
  fs::path natives() const { return instance() / "natives" / release.release.sha1; }

  // Guards events, because progress may be reported from the download threads while the test still
  // holds the fixture.
  std::mutex events_mutex;
  std::vector<ProgressEvent> events;
  ProgressSink sink = [this](ProgressEvent e) {
    std::lock_guard lock(events_mutex);
    events.push_back(std::move(e));
  };

  test::TestRelease release;
  void add(const test::TestReleaseOptions& options = {}) {
    release = test::add_test_release(mirror, options);
  }
  // Each call builds a new client with its own cancel flag unless a test passes one in, so a
  // cancelled install does not affect the next.
  Result<GameInstallation> install(SharedCancelFlag cancel = make_cancel_flag()) {
    return install_vanilla(mirror.client(std::move(cancel)), data(), release.release, kInstance,
                           sink);
  }
  // events is not cleared between installs, so this is a running total for the whole test.
  size_t count_events(std::string_view label) {
    std::lock_guard lock(events_mutex);
    return std::count_if(events.begin(), events.end(),
                         [&](const ProgressEvent& e) { return e.label == label; });
  }
};

TEST_F(VanillaInstallTest, InstallsThenVerifiesOffline) {
  add();
  auto installed = install();
  ASSERT_TRUE(installed) << installed.error().full_text();

  EXPECT_EQ(installed->base_version, "1.21.1");
  EXPECT_EQ(installed->java_major, 21u);
  EXPECT_FALSE(installed->overlay);
  EXPECT_EQ(installed->game_dir, instance() / "game");
  EXPECT_EQ(installed->natives_dir, natives());
  std::vector<fs::path> classpath;
  for (const char* path :
       {"com/example/plain/1.0/plain-1.0.jar", "com/example/linux/2.0/linux-2.0.jar",
        "org/example/lwjgl/3.0/lwjgl-3.0.jar"}) {
    classpath.push_back(data() / "libraries" / path);
  }
  // The client jar comes last, after the libraries in the order of the document. The comparison
  // below is of whole vectors, so order counts.
  classpath.push_back(data() / "versions/1.21.1/client.jar");
  EXPECT_EQ(installed->classpath, classpath);

  EXPECT_EQ(test::read_file(data() / "versions/1.21.1/version.json"), release.version_json);
  for (const std::string& path : release.library_paths) {
    EXPECT_TRUE(fs::is_regular_file(data() / "libraries" / path)) << path;
  }
  // The mac library's rule does not match here, so not even its folder may appear.
  EXPECT_FALSE(fs::exists(data() / "libraries/com/example/mac"));
  for (const auto& [hash, content] : release.assets) {
    EXPECT_EQ(test::read_file(data() / "assets/objects" / hash.substr(0, 2) / hash), content);
  }
  EXPECT_TRUE(fs::is_regular_file(data() / "assets/indexes/17.json"));
  EXPECT_TRUE(fs::is_regular_file(data() / "assets/log_configs/client-1.12.xml"));
  EXPECT_EQ(test::read_file(natives() / "sub/libnested.so"), "nested");
  // These subfolders are expected beside the extracted files, but the receipt below lists only
  // files.
  for (const char* sub : {"java", "jna", "lwjgl", "netty"})
    EXPECT_TRUE(fs::is_directory(natives() / sub));
  EXPECT_FALSE(fs::exists(natives() / "META-INF"));
  EXPECT_FALSE(fs::exists(natives() / "skip"));

  const std::string receipt = test::read_file(instance() / "vanilla-installed.json");
  const RunningPlatform& platform = running_platform();
  // Compared byte for byte, so key order, indentation and the final newline are all fixed. A
  // change to the receipt's layout needs a change here.
  EXPECT_EQ(receipt, fmt::format(R"({{
  "schema": 1,
  "version": "1.21.1",
  "version_sha1": "{}",
  "os": "linux",
  "arch": "{}",
  "native_files": [
    "liblwjgl.so",
    "sub/libnested.so"
  ]
}}
)",
                                 release.release.sha1, platform.arch));

  // One download per distinct asset hash, one "verified" per object.
  EXPECT_EQ(count_events("Minecraft assets verified"), 2u);
  EXPECT_EQ(count_events("Minecraft libraries verified"), 4u);
  EXPECT_EQ(count_events("Minecraft 1.21.1 is ready"), 1u);

  auto checked = check_vanilla_installation(data(), kInstance, "1.21.1");
  ASSERT_TRUE(checked) << checked.error().full_text();
  // The check rebuilds the whole GameInstallation without a client, and it must equal what the
  // install returned.
  EXPECT_EQ(*checked, *installed);

  launcher_state::Instance vanilla;
  vanilla.id = kInstance;
  vanilla.version = "1.21.1";
  // The instance names no loader, so this call and install_game below must both give the plain
  // vanilla result, with nothing added.
  auto ensured = ensure_game_installed(data(), vanilla);
  ASSERT_TRUE(ensured);
  EXPECT_EQ(*ensured, *checked);
  auto same = install_game(mirror.client(), data(), vanilla, *installed, "/usr/bin/java", sink);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, *installed);
}

TEST_F(VanillaInstallTest, SecondInstallMakesNoRequestAndReplacesNatives) {
  add();
  ASSERT_TRUE(install());
  // A file the archive does not contain. It has to vanish because the natives folder is replaced
  // as a whole, not written over.
  const fs::path stale = natives() / "stale.so";
  { std::ofstream(stale) << "old"; }
  const size_t before = mirror.request_count();
  auto again = install();
  ASSERT_TRUE(again) << again.error().full_text();
  // An unchanged total proves that the files already on disk were accepted, including the version
  // document.
  EXPECT_EQ(mirror.request_count(), before);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(check_vanilla_installation(data(), kInstance, "1.21.1"));
}

TEST_F(VanillaInstallTest, CorruptedDownloadIsRetriedThenRefused) {
  add();
  // Only the first answer for the client jar is damaged, so the second request succeeds and the
  // count is 2.
  mirror.corrupt(release.client_url, 1);
  auto retried = install();
  ASSERT_TRUE(retried) << retried.error().full_text();
  EXPECT_EQ(mirror.request_count(release.client_url), 2u);

  // A second mirror and data directory are needed: the good client.jar from the install above
  // would otherwise satisfy this one without a download.
  test::FakeGameMirror damaged;
  const test::TestRelease other = test::add_test_release(damaged);
  // With -1 the damage does not wear off, and the download gives up after its third attempt.
  damaged.corrupt(other.client_url, -1);
  test::TempDir fresh;
  auto refused = install_vanilla(damaged.client(), fresh / "data", other.release, kInstance, sink);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().full_text().find("Checksum mismatch; unverified download discarded"),
            std::string::npos)
      << refused.error().full_text();
  EXPECT_EQ(damaged.request_count(other.client_url), 3u);
  // Bytes that failed the check must not appear under the final name, and without a receipt the
  // instance does not count as installed.
  EXPECT_FALSE(fs::exists(fresh / "data/versions/1.21.1/client.jar"));
  EXPECT_FALSE(fs::exists(fresh / "data/instances/7/vanilla-installed.json"));
}

TEST_F(VanillaInstallTest, UnsafeNativeArchiveWritesNothingOutside) {
  test::TestReleaseOptions options;
  // The good entry comes first, so extraction has already begun when the bad one is met.
  options.native_entries =
      std::vector<test::ZipEntry>{{"good.so", "good"}, {"../../escaped.so", "evil"}};
  add(options);
  auto refused = install();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(), "Unsafe native ZIP entry: \"../../escaped.so\"");
  EXPECT_FALSE(fs::exists(instance() / "escaped.so"));
  EXPECT_FALSE(fs::exists(instance() / "natives/escaped.so"));
  // good.so may have been written by then, yet the final folder must not exist.
  EXPECT_FALSE(fs::exists(natives()));
  EXPECT_FALSE(fs::exists(instance() / "vanilla-installed.json"));
  // Looks for leftover staging folders. The iterator throws if the parent is missing, so the
  // install must have got as far as creating it.
  for (const auto& entry : fs::directory_iterator(instance() / "natives")) {
    ADD_FAILURE() << "left behind: " << entry.path();
  }
}


TEST_F(VanillaInstallTest, ALinkPlantedBelowADataFolderCarriesNoWriteOutside) {
  add();
  // The first component of the library path, for example "com" from "com/example/plain.jar". The
  // link then sits at the top of the tree, above the folders the install would create.
  const std::string first_library_dir =
      release.main_library_path.substr(0, release.main_library_path.find('/'));
  const std::string instance_dir = "instances/" + std::to_string(kInstance);
  // Each pair is a folder under the data root and the name inside it that becomes a link, one for
  // each area the install writes to.
  const std::pair<std::string, std::string> plants[] = {
      {"libraries", first_library_dir},
      {"versions", release.release.id},
      {"assets", "objects"},
      {instance_dir, "natives"},
  };
  int n = 0;
  for (const auto& [folder, name] : plants) {
    // Each plant gets a new root, so a link from an earlier round cannot cause the refusal. Both
    // paths use the same n, which is raised only after the second.
    const fs::path root = dir / ("data" + std::to_string(n));
    const fs::path outside = dir / ("outside" + std::to_string(n++));
    fs::create_directories(outside);
    fs::create_directories(root / folder);
    fs::create_directory_symlink(outside, root / folder / name);
    auto installed = install_vanilla(mirror.client(), root, release.release, kInstance, sink);
    ASSERT_FALSE(installed) << folder << "/" << name;
    EXPECT_NE(installed.error().full_text().find("resolves outside"), std::string::npos)
        << installed.error().full_text();
    // The error alone is not enough: a file written through the link before the refusal would show
    // up here.
    EXPECT_TRUE(fs::is_empty(outside)) << folder << "/" << name;
  }
}

TEST_F(VanillaInstallTest, AFileReachedThroughAPlantedLinkIsNotInstalled) {
  add();
  ASSERT_TRUE(install());
  const std::string first_library_dir =
      release.main_library_path.substr(0, release.main_library_path.find('/'));
  const auto& object_hash = release.assets[0].first;
  // Covers both a folder that directly holds files and ones higher up, since a link at any level
  // of the path moves the files elsewhere.
  const fs::path moved[] = {data() / "libraries" / first_library_dir,
                            data() / "assets/objects" / object_hash.substr(0, 2),
                            data() / "assets/objects",
                            data() / "versions" / release.release.id};
  for (const fs::path& place : moved) {
    // The same files, now elsewhere: sizes and digests still match.
    const fs::path elsewhere = dir / "elsewhere";
    fs::rename(place, elsewhere);
    fs::create_directory_symlink(elsewhere, place);
    auto checked = check_vanilla_installation(data(), kInstance, "1.21.1");
    ASSERT_FALSE(checked) << place;
    EXPECT_NE(checked.error().full_text().find("resolves outside"), std::string::npos)
        << checked.error().full_text();
    // Removing a symbolic link leaves its target alone, so the real folder can then be moved back.
    fs::remove(place);
    fs::rename(elsewhere, place);
    // Proves that the move was fully undone; otherwise the next round could fail for the wrong
    // reason.
    ASSERT_TRUE(check_vanilla_installation(data(), kInstance, "1.21.1")) << place;
  }
}

TEST_F(VanillaInstallTest, AFifoInPlaceOfAGameDocumentIsRefusedAtOnce) {
  add();
  ASSERT_TRUE(install());
  // Both documents are read during the check, the receipt of the instance and the shared version
  // document.
  const fs::path documents[] = {instance() / "vanilla-installed.json",
                                data() / "versions" / release.release.id / "version.json"};
  for (const fs::path& document : documents) {
    const fs::path kept = document.string() + ".kept";
    fs::rename(document, kept);
    ASSERT_EQ(::mkfifo(document.c_str(), 0644), 0);
    // Nothing ever writes to the FIFO: an open that waited would never return.
    auto checked = check_vanilla_installation(data(), kInstance, "1.21.1");
    ASSERT_FALSE(checked) << document;
    EXPECT_NE(checked.error().full_text().find("Not a regular file"), std::string::npos)
        << checked.error().full_text();
    fs::remove(document);
    fs::rename(kept, document);
  }
  EXPECT_TRUE(check_vanilla_installation(data(), kInstance, "1.21.1"));
}

TEST_F(VanillaInstallTest, AnOversizedVersionDocumentIsRefusedBeforeItIsKept) {
  add();
  // One byte over the limit, and only spaces, so it is not valid JSON either. The expected message
  // shows that the size is what stops it.
  mirror.serve(release.release.url, std::string(download::kMetadataLimit + 1, ' '));
  auto installed = install();
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().full_text().find("Metadata exceeds 32 MiB"), std::string::npos)
      << installed.error().full_text();
  // A single request: unlike a checksum mismatch, exceeding the limit is not retried.
  EXPECT_EQ(mirror.request_count(release.release.url), 1u);
  EXPECT_FALSE(fs::exists(data() / "versions" / release.release.id / "version.json"));
}

TEST_F(VanillaInstallTest, CancelledBeforeStartDownloadsNothing) {
  add();
  auto cancel = make_cancel_flag();
  cancel->cancel();
  auto cancelled = install(cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is_cancelled());
  // Even the version document is not requested, so the flag is looked at before the first
  // download.
  EXPECT_EQ(mirror.request_count(), 0u);
}

TEST_F(VanillaInstallTest, VerificationFindsWhatChanged) {
  add();
  ASSERT_TRUE(install());
  const std::string receipt_path = (instance() / "vanilla-installed.json").string();
  const std::string receipt = test::read_file(receipt_path);
  const fs::path library = data() / "libraries" / release.main_library_path;
  const std::string library_bytes = test::read_file(library);
  const auto& [object_hash, object_content] = release.assets[0];
  const fs::path object = data() / "assets/objects" / object_hash.substr(0, 2) / object_hash;

  auto write = [](const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  };
  // A damage step, the step that undoes it and the message expected in between. Each repair must
  // restore the installation completely, because the cases run one after another on the same
  // files.
  struct Case {
    std::string name;
    std::function<void()> damage;
    std::function<void()> repair;
    std::string message;
  };
  std::string with_schema = receipt;
  // 11 is the length of the text "schema": 1 with its quotes, so the rest of the receipt stays
  // identical and only the schema number can be at fault.
  with_schema.replace(with_schema.find("\"schema\": 1"), 11, "\"schema\": 2");
  const Case cases[] = {
      {"schema", [&] { write(receipt_path, with_schema); }, [&] { write(receipt_path, receipt); },
       "Installed receipt does not match this version or platform"},
      {"no receipt", [&] { fs::remove(receipt_path); }, [&] { write(receipt_path, receipt); },
       "Minecraft installation is incomplete; install it first"},
      {"truncated library", [&] { write(library, library_bytes.substr(1)); },
       [&] { write(library, library_bytes); },
       "Installed file is incomplete: " + display_path(library)},
      {"missing object", [&] { fs::remove(object); }, [&] { write(object, object_content); },
       "Installed file is missing: " + display_path(object)},
      {"object is a directory",
       [&] {
         fs::remove(object);
         fs::create_directory(object);
       },
       [&] {
         // The directory has to go first, since a file cannot be opened for writing under that
         // name while it exists. While it stands there the object is called incomplete, not
         // missing, because something does exist at the path.
         fs::remove(object);
         write(object, object_content);
       },
       "Installed file is incomplete: " + display_path(object)},
      {"game directory", [&] { fs::remove(instance() / "game"); },
       [&] { fs::create_directory(instance() / "game"); }, "Game directory is missing"},
      {"native file", [&] { fs::remove(natives() / "sub/libnested.so"); },
       [&] { write(natives() / "sub/libnested.so", "nested"); },
       "Installed native file is missing"},
      {"natives directory", [&] { fs::rename(natives(), instance() / "moved"); },
       [&] { fs::rename(instance() / "moved", natives()); }, "Native library directory is missing"},
  };
  for (const Case& c : cases) {
    c.damage();
    auto checked = check_vanilla_installation(data(), kInstance, "1.21.1");
    ASSERT_FALSE(checked) << c.name;
    // Compares the short text, which leaves out any underlying cause attached to the error.
    EXPECT_EQ(checked.error().short_text(), c.message) << c.name;
    c.repair();
    ASSERT_TRUE(check_vanilla_installation(data(), kInstance, "1.21.1")) << c.name;
  }
  // Same size, other content: libraries are checked by size only.
  std::string flipped = library_bytes;
  // Flipping the lowest bit of the last byte changes the digest but not the length. A check that
  // passes here shows that it would not notice altered library contents, only an altered size.
  flipped.back() ^= 1;
  write(library, flipped);
  EXPECT_TRUE(check_vanilla_installation(data(), kInstance, "1.21.1"));

  // The receipt on disk is for 1.21.1. Asking for 1.21.4 gets as far as comparing it, while 1.19.4
  // is turned away earlier, as a version that is not supported.
  EXPECT_EQ(check_vanilla_installation(data(), kInstance, "1.21.4").error().short_text(),
            "Installed receipt does not match this version or platform");
  EXPECT_EQ(check_vanilla_installation(data(), kInstance, "1.19.4").error().short_text(),
            "Unsupported Minecraft version");
}

TEST_F(VanillaInstallTest, AssetsGoToASecondRootAsLinks) {
  add();
  // The sizes 7 and 9 have to equal the lengths of the two published assets, because objects are
  // verified against the index.
  auto index = records::read_json_document<AssetObjects>(R"({"objects": {"a": {"hash": ")" +
                                                         release.assets[0].first + R"(", "size": 7},
                      "b": {"hash": ")" + release.assets[1].first +
                                                         R"(", "size": 9}}})");
  ASSERT_TRUE(index);
  const fs::path root = dir / "second";
  // The second round finds the objects and their links already in place and must accept both; the
  // request count below stays at one per object.
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(install_assets(mirror.client(), data(), index->objects, root, sink));
  }
  for (const auto& [hash, content] : release.assets) {
    const fs::path placed = root / "objects" / hash.substr(0, 2) / hash;
    EXPECT_EQ(test::read_file(placed), content);
    // True only when both paths lead to the same file, so a copy with equal contents would fail.
    EXPECT_TRUE(fs::equivalent(placed, data() / "assets/objects" / hash.substr(0, 2) / hash));
  }
  EXPECT_EQ(mirror.request_count(), 2u);

  // One digest cannot belong to files of 7 and 8 bytes, so the index contradicts itself and is
  // refused.
  auto conflicting = records::read_json_document<AssetObjects>(
      R"({"objects": {"a": {"hash": ")" + release.assets[0].first + R"(", "size": 7},
                      "b": {"hash": ")" +
      release.assets[0].first + R"(", "size": 8}}})");
  EXPECT_EQ(install_assets(mirror.client(), data(), conflicting->objects, std::nullopt, sink)
                .error()
                .full_text(),
            "Conflicting asset sizes");
  auto bad_hash = records::read_json_document<AssetObjects>(
      R"({"objects": {"a": {"hash": "abc", "size": 7}}})");
  EXPECT_EQ(install_assets(mirror.client(), data(), bad_hash->objects, std::nullopt, sink)
                .error()
                .full_text(),
            "Invalid SHA-1: \"abc\"");

  auto cancel = make_cancel_flag();
  cancel->cancel();
  // There are no objects to fetch, yet cancellation is still reported and not an empty success.
  EXPECT_TRUE(
      install_assets(mirror.client(cancel), data(), {}, std::nullopt, sink).error().is_cancelled());
}

TEST_F(VanillaInstallTest, AnObjectCountsAsVerifiedOnlyOnceItHasItsName) {
  add();
  std::map<std::string, AssetObject> objects;
  // Keyed by digest for convenience; the key takes the place of the asset name. Sizes come from
  // the real contents, so only the injected faults can make the install fail.
  for (const auto& [hash, content] : release.assets)
    objects.emplace(hash, AssetObject{hash, content.size()});
  platform::faults::Scope faults;
  // The committer's first round cannot flush: no object gets its name.
  platform::faults::inject(platform::FaultPoint::FsyncFile, EIO, 1);
  auto failed = install_assets(mirror.client(), data(), objects, std::nullopt, sink);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().full_text(),
            "Flush downloaded files: " + ErrorChain::os(EIO).full_text());
  // The objects were downloaded, but without a completed flush none may be reported as verified.
  EXPECT_EQ(count_events("Minecraft assets verified"), 0u);

  // The second rename fails: the one object with its name is the one counted.
  platform::faults::inject(platform::FaultPoint::Rename, EIO, 1, 1);
  ASSERT_FALSE(install_assets(mirror.client(), data(), objects, std::nullopt, sink));
  EXPECT_EQ(count_events("Minecraft assets verified"), 1u);
  size_t named = 0;
  for (const auto& [hash, content] : release.assets)
    if (fs::exists(data() / "assets/objects" / hash.substr(0, 2) / hash)) ++named;
  EXPECT_EQ(named, 1u);

  ASSERT_TRUE(install_assets(mirror.client(), data(), objects, std::nullopt, sink));
  // The total still includes the one from the failed run. The final run reports each object again,
  // also the one already in place, so two objects give 1 + 2 = 3.
  EXPECT_EQ(count_events("Minecraft assets verified"), 1 + objects.size());
}

TEST_F(VanillaInstallTest, CompanionInputCacheUsesSharedFiles) {
  add();
  ASSERT_TRUE(install());
  // The cache starts with only the version document, the way the function expects to find it
  // beside its other inputs.
  const fs::path cache = dir.write("cache/version.json", release.version_json).parent_path();
  const fs::path assets = cache / ".prepare-abcdef/assets";
  const size_t before = mirror.request_count();
  auto jar = prepare_norvale_input_cache(mirror.client(), data(), cache / "version.json",
                                         release.release, assets, sink);
  ASSERT_TRUE(jar) << jar.error().full_text();
  // The intact shared jar is returned by its own path, so nothing is copied into the cache, as the
  // check for client.jar below confirms.
  EXPECT_EQ(*jar, data() / "versions/1.21.1/client.jar");
  // Only the asset index, which the input cache keeps a copy of.
  EXPECT_EQ(mirror.request_count(), before + 1);
  // One request from the install above and one from this call.
  EXPECT_EQ(mirror.request_count(release.asset_index_url), 2u);
  EXPECT_FALSE(fs::exists(cache / "client.jar"));
  EXPECT_TRUE(fs::is_regular_file(cache / "asset-index.json"));
  EXPECT_TRUE(fs::is_regular_file(assets / "indexes/17.json"));

  // A shared jar one byte short: a fresh one comes into the input cache.
  const std::string shared = test::read_file(*jar);
  // The temporary stream closes at the end of the statement, so the shortened jar is complete on
  // disk before the next call looks at it.
  std::ofstream(*jar, std::ios::binary | std::ios::trunc) << shared.substr(1);
  auto fetched = prepare_norvale_input_cache(mirror.client(), data(), cache / "version.json",
                                             release.release, assets, sink);
  ASSERT_TRUE(fetched) << fetched.error().full_text();
  EXPECT_EQ(*fetched, cache / "client.jar");
  EXPECT_EQ(test::read_file(cache / "client.jar"), shared);
  // The damaged shared jar is left one byte short: this function fetches its own copy and does not
  // repair the installation.
  EXPECT_EQ(test::read_file(*jar).size(), shared.size() - 1);
}

}  // namespace
}  // namespace vantor::game::minecraft
