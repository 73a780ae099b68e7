// Whether an installation is ready: the receipts, installation-summary.json and its stamps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "game/minecraft/platform_rules.h"
#include "game/norvale/build_install.h"
#include "game/norvale/prepared_instance.h"
#include "game/service/launch_session.h"
#include "game/service/norvale_launcher.h"
#include "game/service/readiness.h"
#include "launcher_state/store/paths.h"
#include "support/fake_github_releases.h"
#include "support/temp_dir.h"
#include "support/test_signer.h"

namespace vantor::game::service {
namespace {

namespace fs = std::filesystem;
using launcher_state::Instance;
using launcher_state::Loader;

// The schema is inserted without quotes, so a caller can choose its JSON type: 1, 1.0 or "1" with
// quotes of its own. The platform is the running one, so a receipt is not turned down for
// belonging to another machine.
std::string receipt(std::string_view schema, std::string_view version) {
  const auto& platform = minecraft::running_platform();
  return fmt::format(R"({{"schema":{},"version":"{}","version_sha1":"x","os":"{}","arch":"{}"}})",
                     schema, version, platform.os, platform.arch);
}

// A complete installation as the installer leaves it, reduced to what readiness reads.
struct Installation {
  // Each file here is one that readiness looks at, and tests spoil them one at a time. The .keep
  // file is there only to bring the game directory into being.
  Installation() {
    instance.id = 5;
    instance.version = "1.21.1";
    root.write("data/instances/5/game/.keep", "");
    root.write("data/instances/5/vanilla-installed.json", receipt("1", "1.21.1"));
    // This text is 49 bytes long, the metadata size that the summary test expects. Changing it
    // means changing that number.
    root.write("data/versions/1.21.1/version.json",
               R"({"id":"1.21.1","javaVersion":{"majorVersion":21}})");
    root.write("data/versions/1.21.1/client.jar", "jar");
  }
  // Every call starts with a new memo, so nothing is remembered in memory between calls. Whatever
  // a second call knows from the first, it has read from the summary on disk.
  bool ready() {
    ReadinessMemo memo{data, nullptr, {}, {}};
    return check_installation_readiness(memo, instance);
  }
  std::optional<uint32_t> java_major() {
    ReadinessMemo memo{data, nullptr, {}, {}};
    return installation_java_major(memo, instance);
  }
  fs::path instance_dir() const { return data / "instances/5"; }
  fs::path summary() const { return instance_dir() / kInstallationSummaryName; }
  fs::path client() const { return data / "versions/1.21.1/client.jar"; }
  // Rewrites a file with other bytes of the same length and time, so no stamp changes.
  void damage_keeping_stamp(const fs::path& path) {
    // The time is taken before the write and put back after it, since writing would change it.
    const auto when = fs::last_write_time(path);
    std::string bytes = test::read_file(path);
    // Spaces keep the length but leave no JSON, so a receipt treated like this cannot be accepted
    // once it is read again.
    std::fill(bytes.begin(), bytes.end(), ' ');
    root.write(fs::relative(path, root.path()).native(), bytes);
    fs::last_write_time(path, when);
  }

  test::TempDir root;
  // Derived from root, which must therefore stay declared first.
  fs::path data = root / "data";
  Instance instance;
};

// Asking for readiness also writes the summary, and this pins its exact form, because a later
// start has to recognise it.
TEST(InstallationReadiness, AnInstalledReleaseIsReadyAndItsSummaryIsWritten) {
  Installation install;
  EXPECT_TRUE(install.ready());
  EXPECT_EQ(install.java_major(), 21u);
  const std::string summary = test::read_file(install.summary());
  EXPECT_THAT(summary, ::testing::StartsWith(R"({"schema":1,"identity":{"id":5,"minecraft":"1.21.1",)"
                                             R"("loader":"Vanilla","build":""},"platform":")" +
                                             summary_platform() + R"(","stamp":{"vanilla":{"size":)"));
  EXPECT_THAT(summary, ::testing::HasSubstr(R"("overlay":null,"metadata":{"size":49,"modified":[)"));
  EXPECT_THAT(summary, ::testing::EndsWith(R"("info":{"ready":true,"java_major":21}})"));
  // The stamp is computed again after the summary was written and must still be equal, so writing
  // the summary does not make it stale.
  EXPECT_EQ(parse_readiness_summary(summary)->stamp, compute_readiness_stamp(install.data, install.instance));
}

TEST(InstallationReadiness, AMatchingSummarySparesTheReceiptsUntilAFileChanges) {
  Installation install;
  ASSERT_TRUE(install.ready());
  // From here on the receipt is unreadable while its stamp is unchanged, so a positive answer can
  // come only from the summary.
  install.damage_keeping_stamp(install.instance_dir() / "vanilla-installed.json");
  EXPECT_TRUE(install.ready()) << "the summary was not used";
  // A new time on client.jar makes the summary stale; the damaged receipt is read again.
  fs::last_write_time(install.client(), fs::last_write_time(install.client()) + std::chrono::seconds(3));
  EXPECT_FALSE(install.ready());
}

TEST(InstallationReadiness, ASummarySayingNotReadyIsBelievedWhileItMatches) {
  Installation install;
  // No readiness check has run yet, so no summary exists. The receipts on disk would give a
  // positive answer, which means the negative one below must come from the summary written by
  // hand.
  const auto stamp = compute_readiness_stamp(install.data, install.instance);
  ASSERT_TRUE(stamp);
  install.root.write("data/instances/5/installation-summary.json",
                     summary_json({kSummarySchema, installation_key(install.instance),
                                   summary_platform(), *stamp, InstallationInfo{false, 21}}));
  EXPECT_FALSE(install.ready());
}

TEST(InstallationReadiness, SummariesThatDoNotFitAreIgnoredForTheReceipts) {
  // Each summary would say "not ready" if it were taken.
  auto replace = [](std::string text, std::string_view from, std::string_view to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // spoil receives a summary that is current but says "not ready" and returns what is put on disk.
  // With as_link that content is reached through a symbolic link.
  struct Case {
    std::string_view name;
    std::function<std::string(const std::string&)> spoil;
    bool as_link = false;
  };
  // The first case pads with spaces to 16385 bytes, one more than the limit of 16384. It is still
  // valid JSON, so its size alone rules it out. Likewise the link case leaves the text untouched,
  // so only the link can be the reason.
  const Case cases[] = {
      {"one byte over the limit", [](const std::string& t) { return t + std::string(16385 - t.size(), ' '); }},
      {"empty", [](const std::string&) { return std::string(); }},
      {"a link", [](const std::string& t) { return t; }, true},
      {"another platform", [&](const std::string& t) { return replace(t, summary_platform(), "windows/x86_64"); }},
      {"schema 2", [&](const std::string& t) { return replace(t, R"("schema":1)", R"("schema":2)"); }},
      {"a member twice", [&](const std::string& t) { return replace(t, R"("ready":false)", R"("ready":false,"ready":false)"); }},
  };
  for (const Case& c : cases) {
    Installation install;
    ASSERT_TRUE(install.ready());
    // Identity, platform and stamp stay as they were written, so without the spoiling this summary
    // would be believed, as the test above shows.
    const std::string not_ready =
        replace(test::read_file(install.summary()), R"("ready":true)", R"("ready":false)");
    const std::string spoiled = c.spoil(not_ready);
    // The old file has to go first, because a symbolic link cannot be created where a file already
    // exists.
    fs::remove(install.summary());
    if (c.as_link) {
      fs::create_symlink(install.root.write("elsewhere.json", spoiled), install.summary());
    } else {
      install.root.write("data/instances/5/installation-summary.json", spoiled);
    }
    EXPECT_TRUE(install.ready()) << c.name;
  }
}

TEST(InstallationReadiness, ReceiptsAndDocumentsDecideAsWritten) {
  struct Case {
    std::string receipt_schema;
    std::string java_version;
    bool ready;
    std::optional<uint32_t> major;
  };
  // Only the integer 1 counts as the receipt's schema; 1.0 and the string "1" do not. A Java major
  // is accepted up to 100, while 0, 101, 17.0 and a missing one give no answer yet leave the
  // installation ready. An installation that is not ready reports no major, even though its
  // metadata says 17.
  const Case cases[] = {
      {"1", R"({"majorVersion":100})", true, 100},
      {"1", R"({"majorVersion":0})", true, std::nullopt},
      {"1", R"({"majorVersion":101})", true, std::nullopt},
      {"1", R"({"majorVersion":17.0})", true, std::nullopt},
      {"1", R"({})", true, std::nullopt},
      {"1.0", R"({"majorVersion":17})", false, std::nullopt},
      {"\"1\"", R"({"majorVersion":17})", false, std::nullopt},
  };
  for (const Case& c : cases) {
    Installation install;
    install.root.write("data/instances/5/vanilla-installed.json", receipt(c.receipt_schema, "1.21.1"));
    install.root.write("data/versions/1.21.1/version.json",
                       R"({"id":"1.21.1","javaVersion":)" + c.java_version + "}");
    EXPECT_EQ(install.ready(), c.ready) << c.receipt_schema << " " << c.java_version;
    EXPECT_EQ(install.java_major(), c.major) << c.receipt_schema << " " << c.java_version;
  }
}

TEST(InstallationReadiness, MissingOrFalseDirectoriesMeanNotReadyAndNoSummary) {
  // The cases are a missing game directory, a version directory that is a link, two version names
  // that are unfit as directory names, and a loader that was never installed.
  const std::vector<std::function<void(Installation&)>> spoil = {
      [](Installation& i) { fs::remove_all(i.instance_dir() / "game"); },
      [](Installation& i) {
        // Every file can still be reached through the link, so the refusal must come from the
        // directory being a link.
        fs::rename(i.data / "versions/1.21.1", i.data / "versions/real");
        fs::create_directory_symlink(i.data / "versions/real", i.data / "versions/1.21.1");
      },
      [](Installation& i) { i.instance.version = ".."; },
      [](Installation& i) { i.instance.version = "1.21:1"; },
      [](Installation& i) {
        // Only the vanilla receipt exists, so nothing on disk vouches for this loader.
        i.instance.loader = Loader::Fabric;
        i.instance.loader_version = "0.15.11";
      },
  };
  for (size_t n = 0; n < spoil.size(); ++n) {
    Installation install;
    // Spoiled before the first check, so there is no earlier summary that could answer or be
    // mistaken for a new one.
    spoil[n](install);
    EXPECT_FALSE(install.ready()) << "case " << n;
    EXPECT_FALSE(fs::exists(install.summary())) << "case " << n;
  }
}

TEST(InstallationReadiness, ASummaryDirectoryStaysButTheReceiptsStillDecide) {
  Installation install;
  // A directory at the summary's path can be neither read nor replaced as a file. The answer must
  // not depend on that, and the directory must not be removed.
  fs::create_directories(install.summary());
  EXPECT_TRUE(install.ready());
  EXPECT_TRUE(fs::is_directory(install.summary()));
}

TEST(InstallationReadiness, SmallDocumentsAreReadOnlyWhenPlainAndWithinTheLimit) {
  test::TempDir dir;
  // The limit leaves room here, so being empty is the only reason for the refusal.
  EXPECT_EQ(read_small_json_file(dir.write("empty.json", ""), 10), std::nullopt);
  // Ten bytes against a limit of nine; the next document has exactly nine and is accepted, so the
  // limit is inclusive.
  EXPECT_EQ(read_small_json_file(dir.write("over.json", "[1,2,3,44]"), 9), std::nullopt);
  EXPECT_NE(read_small_json_file(dir.write("fits.json", "[1,2,3,4]"), 9), std::nullopt);
  fs::create_symlink(dir / "fits.json", dir / "link.json");
  EXPECT_EQ(read_small_json_file(dir / "link.json", 9), std::nullopt);
}

// The service's companion answer comes from the installed files, though Play still refuses.
TEST(InstallationReadiness, ACompanionInstanceIsReadyFromItsFiles) {
  test::TempDir dir;
  const test::TestSigner official;
  const norvale::TrustKeys keys = test::trust_keys(&official);
  norvale::NorvaleServices services;
  services.official_repository = "vantor-test/norvale";
  test::FakeGitHubReleases github;
  const std::string archive = test::norvale_build_zip();
  const norvale::Build build = test::build_for_archive(official, archive);
  github.put_asset(services.official_repository, build.tag, platform::kNorvaleClientArchive,
                   archive);
  Instance instance;
  instance.id = 9;
  instance.runtime = launcher_state::Runtime::norvale(build);
  // One memo serves all three checks below, so each answer must follow the files and not what the
  // memo held before.
  ReadinessMemo memo{dir.path(), norvale_companion(), {}, {}};
  EXPECT_FALSE(check_installation_readiness(memo, instance));

  auto installed =
      norvale::install_pinned_norvale_build(github.client(), dir.path(), build, {}, services, keys);
  ASSERT_TRUE(installed) << installed.error().full_text();
  test::prepare_installed_instance(dir.path(), instance, keys);
  // Counted after the installation, which needs the network; the readiness checks that follow must
  // not add to it.
  const int requests = github.requests();
  EXPECT_TRUE(check_installation_readiness(memo, instance));
  // Removing the marker alone turns the answer round, although the build itself is still
  // installed.
  fs::remove(*installed / norvale::kPreparedMarkerPath);
  EXPECT_FALSE(check_installation_readiness(memo, instance));
  EXPECT_EQ(github.requests(), requests);
}

}  // namespace
}  // namespace vantor::game::service
