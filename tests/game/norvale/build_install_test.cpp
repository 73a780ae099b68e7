/*
 * Checks the installation of one pinned client build, from the signed checksums through download
 * and unpacking to the finished directory. The fixture serves an archive and pins a build signed
 * for it; tests then alter one side and call install() again. A receipt beside the installed files
 * records the platform, the pin and the digests of the key files, and decides whether a later call
 * answers at once or replaces the directory. Download and request counts tell reuse from a new
 * transfer, and a search for ".tmp" names shows whether staging was cleaned up. Injected rename
 * faults and a gate on the server bring about failed swaps and waiting callers.
 */
#include "game/norvale/build_install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "game/download/request.h"
#include "game/norvale/metadata.h"
#include "platform/companion_names.h"
#include "platform/faults.h"
#include "support/fake_github_releases.h"
#include "support/temp_dir.h"
#include "support/test_signer.h"

namespace vantor::game::norvale {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kOfficialRepository = "vantor-test/norvale";
constexpr std::string_view kLegacyRepository = "vantor-test/norvale-legacy";
const std::string kClient(platform::kNorvaleClientProgram);
const std::string kPrepare(platform::kNorvalePrepareProgram);

std::string error_of(const auto& result) {
  return result ? std::string("(no error)") : result.error().full_text();
}

// Replaces the content in place. The stream is a temporary, so the file is closed before the
// function returns.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// What the versions directory holds besides the build directories: staging leftovers.
std::vector<std::string> staging_dirs(const fs::path& versions) {
  std::vector<std::string> names;
  // With an error code a missing versions directory gives an empty list instead of an exception,
  // and the callers read that as nothing left behind.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(versions, ec))
    if (entry.path().filename().native().starts_with(".tmp"))
      names.push_back(entry.path().filename());
  return names;
}

struct BuildInstallTest : ::testing::Test {
  BuildInstallTest() {
    services.official_repository = kOfficialRepository;
    services.legacy_repository = kLegacyRepository;
    publish(norvale_archive);
  }
  // Serves `archive` as the build's release asset and pins a build signed for it.
  void publish(const std::string& archive, bool legacy = false) {
    // The pin and the served asset come from the same archive, so changing just one of them
    // afterwards creates a mismatch. The legacy flag switches signer and repository together.
    build = test::build_for_archive(legacy ? legacy_signer : official, archive);
    github.put_asset(legacy ? kLegacyRepository : kOfficialRepository, build.tag,
                     platform::kNorvaleClientArchive, archive);
  }
  // Uses the pinned build, services and keys as they stand at the call, so tests change the
  // members first.
  Result<fs::path> install(SharedCancelFlag cancel = make_cancel_flag()) {
    return install_pinned_norvale_build(github.client(std::move(cancel)), dir.path(), build, {},
                                        services, keys);
  }
  fs::path build_dir() const { return norvale_build_dir(dir.path(), build); }
  fs::path versions() const { return dir / "norvale/versions"; }

  test::TempDir dir;
  test::TestSigner official, legacy_signer;
  TrustKeys keys = test::trust_keys(&official, &legacy_signer);
  NorvaleServices services;
  test::FakeGitHubReleases github;
  std::string norvale_archive = test::norvale_build_zip();
  Build build;
};

TEST_F(BuildInstallTest, InstallsOnceThenAnswersFromTheFiles) {
  auto installed = install();
  ASSERT_TRUE(installed) << error_of(installed);
  EXPECT_EQ(*installed, build_dir());
  EXPECT_EQ(github.asset_downloads(), 1);

  auto receipt = read_norvale_json<Receipt>(build_dir() / "vantor-install.json");
  ASSERT_TRUE(receipt) << error_of(receipt);
  EXPECT_EQ(receipt->platform, platform::kNorvaleClientArchive);
  EXPECT_EQ(receipt->build, build);
  // The receipt tracks the two programs and research-lock.json. Other content, such as
  // assets/readme.txt, is installed without a digest here.
  ASSERT_EQ(receipt->files.size(), 3u);
  EXPECT_EQ(receipt->files.at(kClient), test::sha256_hex(test::read_file(build_dir() / kClient)));
  EXPECT_EQ(test::read_file(build_dir() / ".installed"), build.version);
  EXPECT_TRUE(fs::exists(build_dir() / "assets/readme.txt"));
  // The archive carries no Unix modes; the two programs must still run.
  for (const auto& program : {kClient, kPrepare})
    EXPECT_EQ(fs::status(build_dir() / program).permissions(), kNorvaleExecutableMode) << program;
  EXPECT_EQ(fs::status(build_dir() / "research-lock.json").permissions() & fs::perms::owner_exec,
            fs::perms::none);
  // The archive stays in the downloads folder under its digest and name, where a later
  // reinstallation finds it without a request.
  EXPECT_TRUE(fs::exists(
      dir / "norvale/downloads" /
      (test::sha256_hex(norvale_archive) + "-" + std::string(platform::kNorvaleClientArchive))));
  EXPECT_THAT(staging_dirs(versions()), ::testing::IsEmpty());

  // Neither repeat may touch the network. The second runs without the .installed marker, which is
  // written again, so the marker is not what decides whether a build is installed.
  const int requests = github.requests();
  ASSERT_TRUE(install());
  fs::remove(build_dir() / ".installed");
  ASSERT_TRUE(install());
  EXPECT_EQ(test::read_file(build_dir() / ".installed"), build.version);
  EXPECT_EQ(github.requests(), requests);
  // A count of zero shows that finished calls gave up their hold on the lock for this directory.
  EXPECT_EQ(build_install_locks().holders(build_dir()), 0u);
}

TEST_F(BuildInstallTest, ArchiveLayouts) {
  // The client may sit at the root or one folder down, but no deeper. The last case passes 26.3
  // without quotes, so the version is a JSON number where a string is required.
  const struct {
    std::string_view name;
    std::string archive;
    std::string error;  // empty: installed
  } cases[] = {
      {"client at the root", test::norvale_build_zip(), ""},
      {"one folder deep", test::norvale_build_zip("norvale-nightly/"), ""},
      {"two folders deep", test::norvale_build_zip("a/b/"), std::string(kArchiveHasNoClient)},
      {"another game version", test::norvale_build_zip("", R"("26.4")"),
       std::string(kUnsupportedMinecraftVersion)},
      {"a version number", test::norvale_build_zip("", "26.3"),
       std::string(kUnsupportedMinecraftVersion)},
  };
  for (const auto& c : cases) {
    // Clears the installed builds so that each layout is judged by a new installation and not by
    // an earlier receipt.
    fs::remove_all(versions());
    publish(c.archive);
    auto installed = install();
    if (c.error.empty()) {
      ASSERT_TRUE(installed) << c.name << ": " << error_of(installed);
      EXPECT_TRUE(fs::is_regular_file(build_dir() / kClient)) << c.name;
      EXPECT_TRUE(fs::is_regular_file(build_dir() / "vantor-install.json")) << c.name;
    } else {
      EXPECT_EQ(error_of(installed), c.error) << c.name;
      // A refused archive must not leave even a partly filled build directory.
      EXPECT_FALSE(fs::exists(build_dir())) << c.name;
    }
    EXPECT_THAT(staging_dirs(versions()), ::testing::IsEmpty()) << c.name;
  }
}

// Anything that makes the receipt disagree with the files or the pin reinstalls the whole
// directory, from the archive already downloaded.
TEST_F(BuildInstallTest, DamagedInstallationsAreReplaced) {
  // Each function changes either the receipt in memory, which the loop writes back, or a file on
  // disk, in which case the receipt is written back as it was.
  const struct {
    std::string_view name;
    std::function<void(const fs::path&, Receipt&)> damage;
  } cases[] = {
      {"one byte of the signature",
       [](const fs::path&, Receipt& r) { r.build.signature.back() ^= 1; }},
      {"another platform", [](const fs::path&, Receipt& r) { r.platform = "norvale-other.zip"; }},
      {"no research lock",
       [](const fs::path&, Receipt& r) { r.files.erase("research-lock.json"); }},
      {"a digest of 63 digits", [](const fs::path&, Receipt& r) { r.files[kPrepare].pop_back(); }},
      {"a digest in upper case",
       [](const fs::path&, Receipt& r) {
         // Only the letters a to f change. The digest still stands for the same bytes, but the
         // receipt accepts the lower-case form alone.
         for (char& c : r.files[kPrepare]) c = static_cast<char>(std::toupper(c));
       }},
      {"a changed key file",
       [](const fs::path& d, Receipt&) { write_file(d / kClient, "tampered"); }},
  };
  ASSERT_TRUE(install());
  const std::string good_client = test::read_file(build_dir() / kClient);
  for (const auto& c : cases) {
    auto receipt = read_norvale_json<Receipt>(build_dir() / "vantor-install.json");
    ASSERT_TRUE(receipt) << c.name;
    c.damage(build_dir(), *receipt);
    ASSERT_TRUE(write_metadata_atomically(build_dir() / "vantor-install.json", *receipt));
    // No receipt mentions this file. Mending single files would leave it in place, so its absence
    // below shows that the whole directory was replaced.
    write_file(build_dir() / "left-behind", "not from the archive");

    auto installed = install();
    ASSERT_TRUE(installed) << c.name << ": " << error_of(installed);
    auto restored = read_norvale_json<Receipt>(build_dir() / "vantor-install.json");
    ASSERT_TRUE(restored) << c.name;
    EXPECT_EQ(restored->build, build) << c.name;
    EXPECT_EQ(restored->files.size(), 3u) << c.name;
    EXPECT_EQ(test::read_file(build_dir() / kClient), good_client) << c.name;
    EXPECT_FALSE(fs::exists(build_dir() / "left-behind")) << c.name;
  }
  // Seven installations, the first and one for each of six cases, share one download because the
  // archive was kept.
  EXPECT_EQ(github.asset_downloads(), 1);
}

TEST_F(BuildInstallTest, LegacyBuildsComeFromTheLegacyRepository) {
  publish(norvale_archive, /*legacy=*/true);
  auto installed = install();
  ASSERT_TRUE(installed) << error_of(installed);
  EXPECT_EQ(github.asset_downloads(), 1);
  // Comparing the address as text shows the choice directly: the flag selects the legacy
  // repository, and tag and archive name follow it.
  EXPECT_EQ(norvale_release_download_url(services, true, "nightly"),
            "https://github.com/vantor-test/norvale-legacy/releases/download/nightly/" +
                std::string(platform::kNorvaleClientArchive));
}

TEST_F(BuildInstallTest, RefusalsBeforeAndDuringTheDownload) {
  // Waits between attempts return success at once, so retries after the wrong bytes cost no time.
  download::detail::ScopedRetryWait no_waits([](const auto&, uint64_t) -> Status { return {}; });
  // Bytes that are not the signed archive.
  github.put_asset(kOfficialRepository, build.tag, platform::kNorvaleClientArchive,
                   test::norvale_build_zip("other/"));
  // The served zip is a proper archive whose folder prefix differs, so only its digest can give it
  // away.
  auto wrong = install();
  EXPECT_THAT(error_of(wrong), StartsWith(std::string(kDownloadPinnedBuild)));
  EXPECT_THAT(error_of(wrong), HasSubstr("Checksum mismatch"));
  EXPECT_FALSE(fs::exists(build_dir()));
  // The mismatching download is not kept, so it cannot be taken for the signed archive later.
  EXPECT_TRUE(fs::is_empty(dir / "norvale/downloads"));

  // A release whose signed checksums do not name this platform's archive is refused before
  // anything is asked of the network.
  const int requests = github.requests();
  build.checksums = test::sums_line("norvale-other-x64.zip");
  // Signed again after the change, so the signature holds and the missing archive name is what
  // gets refused.
  build.signature = official.signature_text(build.version, build.checksums);
  EXPECT_THAT(error_of(install()),
              HasSubstr(std::string(platform::kNorvaleClientArchive) + " is not in"));
  // The signature covers the version as well. This one comes from a trusted key but was made for a
  // different version, so no key matches it.
  build.signature = legacy_signer.signature_text("nightly-2025-01-01-abc1234", build.checksums);
  EXPECT_EQ(error_of(install()), kNoKeyMatches);
  EXPECT_EQ(github.requests(), requests);
}

// A host that declares a huge archive is refused before anything is written; one that sends
// without a length is cut once the body passes the limit. Either way nothing is left behind.
TEST_F(BuildInstallTest, AnArchiveOverTheLimitIsRefusedAndLeavesNothing) {
  // Declares 10 GiB. The 64-bit operand is needed because shifting a plain 10 by 30 would overflow
  // an int.
  github.put_endless_asset(kOfficialRepository, build.tag, platform::kNorvaleClientArchive,
                           uint64_t{10} << 30);
  auto declared = install();
  EXPECT_THAT(error_of(declared), StartsWith(std::string(kDownloadPinnedBuild)));
  EXPECT_THAT(error_of(declared), HasSubstr(std::string(kNorvaleArchiveTooLarge)));
  EXPECT_TRUE(fs::is_empty(dir / "norvale/downloads"));
  EXPECT_FALSE(fs::exists(build_dir()));
  EXPECT_TRUE(staging_dirs(versions()).empty());

  // The limit itself is lowered here; a body of a gibibyte is no test.
  constexpr uint64_t kLimit = 256 * 1024;
  // With no declared length the limit can apply only to the bytes as they arrive, here after
  // 262,144 of them.
  github.put_endless_asset(kOfficialRepository, build.tag, platform::kNorvaleClientArchive,
                           std::nullopt);
  const fs::path downloads = dir / "elsewhere";
  // Calls the download step directly because it takes the limit as an argument. The digest is 64
  // letters long and well formed, so it is not the reason for the refusal.
  auto streamed = download_release_archive(
      github.client(), norvale_release_download_url(services, false, build.tag), downloads,
      std::string(64, 'a'), platform::kNorvaleClientArchive, {}, kLimit);
  EXPECT_THAT(error_of(streamed), HasSubstr(std::string(kNorvaleArchiveTooLarge)));
  EXPECT_TRUE(fs::is_empty(downloads));
  // Neither body was read on: what the host got out is what the sockets buffer.
  EXPECT_LT(github.endless_bytes_sent(), (uint64_t{10} << 30) / 1024);
}

TEST_F(BuildInstallTest, AnUnsetRepositoryIsRefusedWithoutARequest) {
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy);
    publish(norvale_archive, legacy);
    // Sets the repositories aside for one round while the build stays pinned and served. The
    // signer of the pin decides which repository is missing and so which message appears.
    NorvaleServices configured = std::exchange(services, {});
    EXPECT_EQ(error_of(install()),
              legacy ? "Norvale offline launcher repository: not configured in this build"
                     : "Norvale client repository: not configured in this build");
    EXPECT_EQ(github.requests(), 0);
    EXPECT_FALSE(fs::exists(build_dir()));
    services = std::move(configured);
  }
}

// Callers for one build queue behind the one that installs; a waiter that is cancelled leaves
// at once, while the installation it waited for still runs.
TEST_F(BuildInstallTest, OneInstallationPerBuildAtATime) {
  // Closed before the first thread starts, so that installation stops in its download while the
  // others arrive.
  github.close_gate();
  // Starts each result as a failure with its own text, so a thread that never stored an outcome
  // cannot pass the checks.
  Result<fs::path> first = fail("not run"), second = fail("not run"), cancelled = fail("not run");
  std::thread a([&] { first = install(); });
  // Waits until the first download is held at the gate, which makes this thread the installer
  // before the other two begin.
  github.wait_for_held(1);
  const SharedCancelFlag flag = make_cancel_flag();
  std::thread b([&] { second = install(); });
  std::thread c([&] { cancelled = install(flag); });
  while (build_install_locks().holders(build_dir()) < 3) std::this_thread::yield();

  // All three callers are counted by now, the installer and two waiters, so the cancellation
  // reaches a caller that has already joined the queue.
  flag->cancel();
  // Joined while the gate is still closed: the test would hang here if a cancelled waiter stayed
  // until the installation ended.
  c.join();
  EXPECT_EQ(error_of(cancelled), kOperationCancelled);
  EXPECT_EQ(github.asset_downloads(), 0);  // the first is still held at the gate

  github.open_gate();
  a.join();
  b.join();
  ASSERT_TRUE(first) << error_of(first);
  ASSERT_TRUE(second) << error_of(second);
  EXPECT_EQ(*second, *first);
  // The second caller got its path from the finished installation, so one download served both.
  EXPECT_EQ(github.asset_downloads(), 1);
  EXPECT_EQ(build_install_locks().holders(build_dir()), 0u);
}

TEST_F(BuildInstallTest, FailedSwapKeepsThePreviousContent) {
  ASSERT_TRUE(install());
  // The changed file no longer matches its digest, which forces a replacement on the next call,
  // and its text identifies the old tree afterwards.
  write_file(build_dir() / kClient, "previous");
  platform::faults::Scope faults;

  // The new tree cannot move into place: the previous one comes back.
  platform::faults::inject(platform::FaultPoint::RenameNoReplace, EIO, 1, /*skip=*/1);
  // A replacement renames the old tree into staging and then the new tree into place. The fault
  // skips the first rename and fails the second, so the rename that brings the old tree back still
  // works.
  auto swap = install();
  EXPECT_THAT(error_of(swap), HasSubstr("os error 5"));
  EXPECT_EQ(test::read_file(build_dir() / kClient), "previous");
  EXPECT_THAT(staging_dirs(versions()), ::testing::IsEmpty());

  // Nor can the previous one move back: it stays where it is, and the error says where.
  platform::faults::inject(platform::FaultPoint::RenameNoReplace, EIO, 2, /*skip=*/1);
  // Two failures after one skipped rename hit both the move into place and the move back.
  auto restore = install();
  EXPECT_THAT(error_of(restore), StartsWith(std::string(kRestorePreviousBuild)));
  EXPECT_FALSE(fs::exists(build_dir()));
  const auto kept = staging_dirs(versions());
  // The staging directory is kept on purpose this time, since it holds the only copy of the
  // previous tree under "old".
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_THAT(error_of(restore), HasSubstr((versions() / kept[0] / "old").native()));
  EXPECT_EQ(test::read_file(versions() / kept[0] / "old" / kClient), "previous");

  // The next installation neither sweeps that copy away nor needs it.
  auto next = install();
  // Both injected failures are used up, so the renames succeed again.
  ASSERT_TRUE(next) << error_of(next);
  EXPECT_EQ(test::read_file(versions() / kept[0] / "old" / kClient), "previous");
  EXPECT_NE(test::read_file(build_dir() / kClient), "previous");
}

TEST(BuildInstallSteps, KeyFilesAndClientRoots) {
  test::TempDir dir;
  dir.write("root/" + kClient, "client");
  dir.write("linked/target", "client");
  // A directory that bears the client's name; together with the link below it shows that the name
  // alone does not make a client root.
  fs::create_directories(dir / "folder" / kClient);
  fs::create_symlink(dir / "linked/target", dir / "linked" / kClient);
  // The valid root is listed last, so finding it means the directory and the link were passed
  // over. With only the first two candidates the answer is none, not a best guess.
  const std::vector<fs::path> candidates = {dir / "folder", dir / "linked", dir / "root"};
  EXPECT_EQ(find_norvale_client_root(candidates), dir / "root");
  EXPECT_EQ(find_norvale_client_root(std::span(candidates).first(2)), std::nullopt);

  EXPECT_EQ(sha256_norvale_file(dir / "root" / kClient), test::sha256_hex("client"));
  // The link leads to a regular file with readable content and is refused all the same, so a
  // digest describes the file at that very path.
  EXPECT_EQ(error_of(sha256_norvale_file(dir / "linked" / kClient)), kExpectedRegularNorvaleFile);
  EXPECT_EQ(error_of(sha256_norvale_file(dir / "folder")), kExpectedRegularNorvaleFile);
  // A planted link is refused; its target keeps its mode.
  const auto before = fs::status(dir / "linked/target").permissions();
  EXPECT_FALSE(make_norvale_executable(dir / "linked" / kClient));
  // Changing a mode normally follows a link, so the target's permissions are compared as well as
  // the result.
  EXPECT_EQ(fs::status(dir / "linked/target").permissions(), before);
}

}  // namespace
}  // namespace vantor::game::norvale
