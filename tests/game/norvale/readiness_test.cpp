/*
 * Checks when `check_norvale_installation_ready` accepts an instance. The fixture installs a build
 * from a GitHub fake and completes it with `prepare_installed_instance`, so each test starts from
 * a ready instance. The tests then damage one thing at a time, a file on disk or a part of the
 * receipt, and expect a refusal; with the original back in place the instance must be ready again.
 * The repository, the keys and the served archive have to be set up before the installation.
 */
#include "game/norvale/readiness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "game/norvale/build_install.h"
#include "game/norvale/metadata.h"
#include "game/norvale_bridge/native_build.h"
#include "launcher_state/store/paths.h"
#include "platform/companion_names.h"
#include "prepared_instance.h"
#include "support/fake_github_releases.h"
#include "support/temp_dir.h"
#include "support/test_signer.h"

namespace vantor::game::norvale {
namespace {

namespace fs = std::filesystem;
using launcher_state::Instance;
using launcher_state::Runtime;

constexpr uint64_t kInstanceId = 7;

// An instance made ready the way a launch leaves it: the build installed from its release,
// the preparer's account written, the record and a native client that belongs to the build.
struct NorvaleReadinessTest : ::testing::Test {
  NorvaleReadinessTest() {
    services.official_repository = "vantor-test/norvale";
    const std::string archive = test::norvale_build_zip();
    const Build build = test::build_for_archive(official, archive);
    github.put_asset(services.official_repository, build.tag, platform::kNorvaleClientArchive,
                     archive);
    auto installed =
        install_pinned_norvale_build(github.client(), dir.path(), build, {}, services, keys);
    // Throws because the `ASSERT_` macros cannot be used in a constructor.
    if (!installed) throw std::runtime_error(installed.error().full_text());
    build_dir = *installed;
    instance.id = kInstanceId;
    instance.runtime = Runtime::norvale(build);
    test::prepare_installed_instance(dir.path(), instance, keys);
  }
  bool ready() const { return check_norvale_installation_ready(dir.path(), instance); }
  fs::path receipt_path() const { return build_dir / std::string(kReceiptFileName); }

  test::TempDir dir;
  // Declared before `keys`, whose initializer takes its address; members are initialized in the
  // order of their declaration.
  test::TestSigner official;
  TrustKeys keys = test::trust_keys(&official);
  NorvaleServices services;
  test::FakeGitHubReleases github;
  fs::path build_dir;
  Instance instance;
};

TEST_F(NorvaleReadinessTest, EveryListedFileCounts) {
  // Taken after the installation, so the comparison at the end shows that readiness checks send no
  // request.
  const int requests = github.requests();
  ASSERT_TRUE(ready());
  dir.write(fs::relative(build_dir / "not-listed", dir.path()).native(), "extra");
  EXPECT_TRUE(ready());

  const fs::path instance_dir = launcher_state::instance_dir(dir.path(), kInstanceId);
  const fs::path files[] = {
      build_dir / std::string(platform::kNorvaleClientProgram),
      build_dir / std::string(platform::kNorvalePrepareProgram),
      build_dir / std::string(kResearchLockName),
      receipt_path(),
      build_dir / kPreparedMarkerPath,
      instance_dir / "norvale-instance.json",
      instance_dir / std::string(norvale_bridge::kNativeBuildRecordName),
  };
  for (const fs::path& file : files) {
    const fs::path aside = dir / "aside";
    fs::rename(file, aside);
    EXPECT_FALSE(ready()) << file;
    // A directory in the file's place is no file.
    fs::create_directory(file);
    EXPECT_FALSE(ready()) << file;
    // The directory has to go first, since a file cannot be renamed onto one.
    fs::remove(file);
    fs::rename(aside, file);
    // Shows that the refusals came from this file, and that the next pass starts ready again.
    EXPECT_TRUE(ready()) << file;
  }
  EXPECT_EQ(github.requests(), requests);
}

TEST_F(NorvaleReadinessTest, ReceiptAndRecordMustMatchTheBuild) {
  const auto receipt = read_norvale_json<Receipt>(receipt_path());
  ASSERT_TRUE(receipt);
  const struct {
    std::string_view name;
    std::function<void(Receipt&)> change;
  } cases[] = {
      {"another platform", [](Receipt& r) { r.platform = "norvale-windows-x64.zip"; }},
      {"one byte of the signature", [](Receipt& r) { r.build.signature.back() ^= 1; }},
      {"a key file left out", [](Receipt& r) { r.files.erase(std::string(kResearchLockName)); }},
      {"a name that climbs out", [](Receipt& r) { r.files["../outside"] = std::string(64, 'a'); }},
  };
  dir.write("norvale/outside", "outside");
  for (const auto& c : cases) {
    // A fresh copy for each case, so that changes do not add up.
    Receipt changed = *receipt;
    c.change(changed);
    ASSERT_TRUE(write_metadata_atomically(receipt_path(), changed));
    EXPECT_FALSE(ready()) << c.name;
  }
  ASSERT_TRUE(write_metadata_atomically(receipt_path(), *receipt));
  EXPECT_TRUE(ready());

  // Same id and same files on disk; only the runtime differs, so the refusal comes from the
  // runtime.
  Instance java = instance;
  java.runtime = Runtime::java();
  EXPECT_FALSE(check_norvale_installation_ready(dir.path(), java));
}

}  // namespace
}  // namespace vantor::game::norvale
