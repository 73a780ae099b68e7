/*
 * Drives install_adoptium_runtime and ensure_java_runtime end to end against a local HTTPS server
 * that answers for the Adoptium API and GitHub. A test picks the package and the API answers, runs
 * the install and then checks the recorded queries, progress labels, error text and the runtimes
 * directory. Server handlers and the test share state under one mutex. An answer carries the
 * package's checksum and size, so the package has to be set before the answer is built. Commit
 * failures are injected from the progress callback, and the last test runs the same steps through
 * the vantor-probe executable.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "game/download/request.h"
#include "game/download/verified_download.h"
#include "game/java/adoptium.h"
#include "game/java/discovery.h"
#include "game/java/resolution.h"
#include "java_test_support.h"
#include "platform/faults.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "support/fake_https_server.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace vantor::game::java {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kFixture = "adoptium/assets-latest-16-jdk-linux-x64.json";
constexpr std::string_view kFixtureChecksum =
    "323d6d7474a359a28eff7ddd0df8e65bd61554a8ed12ef42fd9365349e573c2c";
constexpr std::string_view kFixtureSize = "205463525";
constexpr std::string_view kPackageName = "OpenJDK16U-jdk_x64_linux_hotspot_16.0.2_7.tar.gz";
constexpr std::string_view kTop = "jdk-16.0.2+7";

// Replaces all occurrences and resumes after the inserted text, so a replacement that contains the
// searched text does not loop. The searched text must not be empty, because an empty one matches
// at every position; one that is absent leaves the input unchanged.
std::string replace(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string sha256(std::string_view bytes) {
  auto digest = download::RunningDigest::start(download::DigestKind::Sha256);
  download::update_digest(digest, std::span<const char>(bytes.data(), bytes.size()));
  return download::finish_digest_hex(digest);
}

// A Temurin-like package whose bin/java answers as Java `major`, with the relative links a
// real image carries in legal/.
std::string temurin_package(uint32_t major, bool javac = true) {
  const std::string top(kTop);
  test::TarBuilder b;
  b.dir(top + "/");
  // Prints its version to stderr, as java -version does. printf is built into the usual shells and
  // /bin/sh is an absolute path, so the script works with the empty PATH the fixture sets.
  b.file(top + "/bin/java",
         "#!/bin/sh\nprintf 'openjdk version \"" + std::to_string(major) +
             ".0.2\" 2021-07-20\\nOpenJDK Runtime Environment Temurin\\n' >&2\n",
         0755);
  if (javac) b.file(top + "/bin/javac", "#!/bin/sh\n", 0755);
  b.file(top + "/release", "JAVA_VERSION=\"" + std::to_string(major) + ".0.2\"\n");
  b.file(top + "/lib/server/libjvm.so", "elf");
  b.file(top + "/legal/java.base/LICENSE", "GPLv2\n");
  // The link climbs out of java.desktop but stays inside the package, so extraction has to accept
  // .. in a target that resolves within the tree.
  b.symlink(top + "/legal/java.desktop/LICENSE", "../java.base/LICENSE");
  b.symlink(top + "/legal/java.desktop/ASSEMBLY_EXCEPTION", "../java.base/LICENSE");
  return b.gz_bytes();
}

// Fixture with one generated package and a table of API answers by image type. The usual order is
// set_package if the default Java 16 will not do, jdk_answer to describe it, answer to register
// that text, then install.
class AdoptiumInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    set_package(temurin_package(16));
    fake_.server().Get("/v3/assets/latest/16/hotspot", [this](const httplib::Request& req,
                                                              httplib::Response& res) {
      std::lock_guard lock(mutex_);
      const std::string type = req.get_param_value("image_type");
      queries_.push_back(type + " " + req.get_param_value("os") + " " +
                         req.get_param_value("architecture") + " " + req.get_param_value("vendor"));
      auto it = answers_.find(type);
      if (it == answers_.end()) {
        res.status = 404;
        return;
      }
      res.status = it->second.first;
      res.set_content(it->second.second, "application/json");
    });
    // Matches whatever package name the answer gives. Counting downloads lets a test prove that a
    // bad answer was refused before any transfer.
    fake_.server().Get(R"(/adoptium/temurin16-binaries/releases/download/.*\.tar\.gz)",
                       [this](const httplib::Request&, httplib::Response& res) {
                         std::lock_guard lock(mutex_);
                         ++downloads_;
                         res.set_content(package_, "application/gzip");
                       });
    fake_.start();
    download::HttpTestOptions options;
    options.extra_ca_file = test::test_ca_file();
    // The URLs under test keep their public host names; connections for both hosts are sent to the
    // local server, whose certificate is accepted through the extra CA file.
    options.connect_to = {fake_.connect_to("api.adoptium.net"), fake_.connect_to("github.com")};
    auto client = download::shared_http_client(cancel_, options);
    ASSERT_TRUE(client) << client.error().full_text();
    // A single attempt keeps the client from repeating failed requests, which would add entries to
    // queries_ and slow down the failure tests.
    client->attempts = 1;
    client_ = *client;
  }

  void set_package(std::string bytes) {
    std::lock_guard lock(mutex_);
    package_ = std::move(bytes);
  }
  // The real answer, pointing at the package being served (or at `checksum` when given).
  std::string jdk_answer(std::optional<std::string> checksum = std::nullopt) {
    // Describes the package current at the time of the call. After a later set_package the old
    // text no longer matches, so it has to be built again.
    std::lock_guard lock(mutex_);
    std::string text = test::read_fixture(kFixture);
    text = replace(text, kFixtureChecksum, checksum.value_or(sha256(package_)));
    return replace(text, kFixtureSize, std::to_string(package_.size()));
  }
  void answer(const std::string& image_type, int status, std::string body) {
    std::lock_guard lock(mutex_);
    answers_[image_type] = {status, std::move(body)};
  }
  std::vector<std::string> queries() {
    std::lock_guard lock(mutex_);
    return queries_;
  }
  int downloads() {
    std::lock_guard lock(mutex_);
    return downloads_;
  }

  Result<fs::path> install(bool require_jdk = false) {
    return install_adoptium_runtime(client_, base(), 16, sink(), require_jdk);
  }
  ProgressSink sink() {
    // The hook runs before the lock is taken and before the event is stored. mutex_ is not
    // recursive, so a hook calling labels or downloads under the lock would deadlock.
    return [this](ProgressEvent e) {
      if (on_event_) on_event_(e);
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(e));
    };
  }
  std::vector<std::string> labels() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.label);
    return out;
  }
  fs::path base() const { return dir_ / "data"; }
  fs::path runtimes() const { return base() / "runtimes"; }
  fs::path managed(bool jdk = false) const { return runtimes() / managed_runtime_name(16, jdk); }
  std::vector<std::string> runtime_entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(runtimes())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Makes the commit's renames fail once the install announces it.
  void fail_commit(platform::FaultPoint point, int times) {
    // Waits for the label because faults injected earlier could be used up by renames made before
    // the commit. The arguments are captured by value, as the hook runs after fail_commit has
    // returned.
    on_event_ = [point, times](const ProgressEvent& e) {
      if (e.label == "Saving verified Java 16 runtime") platform::faults::inject(point, EIO, times);
    };
  }

  test::TempDir dir_;
  // With PATH empty and JAVA_HOME unset, a Java installed on the machine running the tests is not
  // found through them and cannot satisfy a request.
  test::ScopedEnv no_path_{"PATH", ""};
  test::ScopedEnv no_java_home_{"JAVA_HOME", nullptr};
  platform::faults::Scope faults_;
  SharedCancelFlag cancel_ = make_cancel_flag();
  // Declared before the client, so the client and its pooled connections go first.
  test::FakeHttpsServer fake_;
  download::DownloadClient client_;
  // Guards the package, answers, queries, events and download count, which server threads and the
  // test thread share.
  std::mutex mutex_;
  std::string package_;
  std::map<std::string, std::pair<int, std::string>> answers_;
  std::vector<std::string> queries_;
  std::vector<ProgressEvent> events_;
  std::function<void(const ProgressEvent&)> on_event_;
  int downloads_ = 0;
};

const std::string kPlatform = std::string(platform::system_info().os_name) + " " +
                              std::string(platform::system_info().arch_short) + " eclipse";

TEST_F(AdoptiumInstall, FallsBackToTheJdkAndInstallsIntoTheJreDirectory) {
  // An empty list is a valid answer that offers nothing, which triggers the JDK query. The JDK
  // still lands in the directory named for a JRE, as that is what was requested.
  answer("jre", 200, "[]");
  answer("jdk", 200, jdk_answer());
  auto installed = install();
  ASSERT_TRUE(installed) << installed.error().full_text();
  EXPECT_EQ(*installed, fs::canonical(managed() / kTop / "bin/java"));
  EXPECT_THAT(queries(), ElementsAre("jre " + kPlatform, "jdk " + kPlatform));
  // The staging directory is gone; only the runtime is left.
  EXPECT_THAT(runtime_entries(), ElementsAre(managed_runtime_name(16, false)));
  // Reads through the relative link, so it fails unless both the link and its target were
  // extracted.
  EXPECT_EQ(test::read_file(managed() / kTop / "legal/java.desktop/LICENSE"), "GPLv2\n");

  const std::string name(kPackageName);
  auto seen = labels();
  EXPECT_EQ(seen.front(), "Downloading " + name);
  EXPECT_THAT(seen, Contains("Extracting Java 16"));
  EXPECT_THAT(seen, Contains("Checking extracted Java 16"));
  EXPECT_THAT(seen, Contains("Saving verified Java 16 runtime"));
  EXPECT_EQ(seen.back(), "Java 16 runtime is ready");
  // Taken after labels has returned; calling it with the lock held would deadlock.
  std::lock_guard lock(mutex_);
  for (const auto& e : events_) {
    if (e.label.starts_with("Downloading")) {
      EXPECT_EQ(e.label, "Downloading " + name);
      EXPECT_EQ(e.detail, name);
    }
  }
  EXPECT_EQ(events_.back().kind, kProgressCount);
  EXPECT_EQ(events_.back().done, 1u);
}

TEST_F(AdoptiumInstall, AJdkRequestAsksOnlyForAJdk) {
  answer("jdk", 200, jdk_answer());
  auto installed = install(/*require_jdk=*/true);
  ASSERT_TRUE(installed) << installed.error().full_text();
  EXPECT_EQ(*installed, fs::canonical(managed(true) / kTop / "bin/java"));
  EXPECT_THAT(queries(), ElementsAre("jdk " + kPlatform));
}

TEST_F(AdoptiumInstall, ReportsQueriesThatFindNothing) {
  answer("jre", 200, "[]");
  answer("jdk", 200, "[]");
  EXPECT_EQ(install().error().full_text(),
            fmt::format("Adoptium has no Temurin Java 16 runtime for {}/{}",
                        platform::system_info().os_name, platform::system_info().arch_short));
  // A failed JRE query falls back silently; a failed JDK query is the result.
  answer("jre", 500, "");
  // Valid JSON of the wrong shape. The error names the jdk query and not the 500 the jre query
  // got.
  answer("jdk", 200, "{\"not\":\"a list\"}");
  auto failed = install();
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().full_text(),
              StartsWith("Querying Adoptium for Java 16 jdk: Parse JSON from "
                         "https://api.adoptium.net/v3/assets/latest/16/hotspot?architecture="));
  EXPECT_EQ(downloads(), 0);
}

TEST_F(AdoptiumInstall, ChecksThePackageBeforeDownloading) {
  const std::string good = jdk_answer();
  const std::string link =
      "https://github.com/adoptium/temurin16-binaries/releases/download/jdk-16.0.2%2B7/" +
      std::string(kPackageName);
  const std::string sum = sha256(package_);
  // A message ending in three dots is compared as a prefix, the others in full.
  struct Case {
    std::string answer;
    std::string message;
  };
  // The cases alter one field of a good answer. link.substr(5) drops "https", so the scheme
  // becomes http; sum.substr(1) has 63 digits instead of 64; the g version has 64 characters but
  // is not hexadecimal. Size 0 is read and then refused, while -1 already fails as part of the
  // query, hence the other prefix.
  const Case cases[] = {
      {replace(good, link, "http" + link.substr(5)), "Adoptium runtime download must use HTTPS"},
      {replace(good, link, "not a url"), "Invalid Adoptium download URL: ..."},
      {replace(good, sum, sum.substr(1)), "Invalid Adoptium SHA-256 checksum"},
      {replace(good, sum, "g" + sum.substr(1)), "Invalid Adoptium SHA-256 checksum"},
      {replace(good, "\"size\":" + std::to_string(package_.size()), "\"size\":0"),
       "Adoptium returned an empty runtime package"},
      {replace(good, "\"size\":" + std::to_string(package_.size()), "\"size\":-1"),
       "Querying Adoptium for Java 16 jdk: ..."},
  };
  for (const Case& c : cases) {
    answer("jdk", 200, c.answer);
    auto r = install(true);
    ASSERT_FALSE(r) << c.message;
    if (c.message.ends_with("..."))
      EXPECT_THAT(r.error().full_text(), StartsWith(c.message.substr(0, c.message.size() - 3)));
    else
      EXPECT_EQ(r.error().full_text(), c.message);
  }
  EXPECT_EQ(downloads(), 0);
  // Upper-case hexadecimal is a valid checksum.
  std::string upper = sum;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  answer("jdk", 200, replace(good, sum, upper));
  EXPECT_TRUE(install(true));
}

TEST_F(AdoptiumInstall, AMismatchedOrWrongPackageLeavesTheRuntimeAlone) {
  dir_.write("data/runtimes/" + managed_runtime_name(16, true) + "/old", "old runtime");
  // The download's own attempts need not wait between them here.
  download::detail::ScopedRetryWait no_waits(
      [](const download::DownloadClient&, uint64_t) -> Status { return {}; });
  // Well formed but wrong, so the answer is accepted, the package is downloaded and the mismatch
  // is found afterwards.
  answer("jdk", 200, jdk_answer(std::string(64, 'a')));
  auto mismatch = install(true);
  ASSERT_FALSE(mismatch);
  EXPECT_THAT(mismatch.error().full_text(),
              HasSubstr("Checksum mismatch; unverified download discarded"));

  // The checksum matches this time, so the package gets as far as being checked, where its java
  // reports 17 instead of 16.
  set_package(temurin_package(17));
  answer("jdk", 200, jdk_answer());
  EXPECT_EQ(install(true).error().full_text(),
            "Downloaded Temurin runtime did not provide a working Java 16");
  // A JDK request refuses a package without javac.
  set_package(temurin_package(16, /*javac=*/false));
  answer("jdk", 200, jdk_answer());
  EXPECT_EQ(install(true).error().full_text(),
            "Downloaded Temurin runtime did not provide a working Java 16");

  // After three failed installs the old runtime is untouched, and no staging directory remains
  // beside it.
  EXPECT_EQ(test::read_file(managed(true) / "old"), "old runtime");
  EXPECT_THAT(runtime_entries(), ElementsAre(managed_runtime_name(16, true)));
}

TEST_F(AdoptiumInstall, ReplacesAnExistingRuntime) {
  dir_.write("data/runtimes/" + managed_runtime_name(16, false) + "/old", "old runtime");
  answer("jre", 200, jdk_answer());
  ASSERT_TRUE(install());
  // The old directory is swapped out as a whole; a merge would have left this file.
  EXPECT_FALSE(fs::exists(managed() / "old"));
  EXPECT_TRUE(fs::exists(managed() / kTop / "bin/java"));
  EXPECT_THAT(runtime_entries(), ElementsAre(managed_runtime_name(16, false)));
}

TEST_F(AdoptiumInstall, PutsThePreviousRuntimeBackWhenTheSwitchFails) {
  dir_.write("data/runtimes/" + managed_runtime_name(16, false) + "/old", "old runtime");
  answer("jre", 200, jdk_answer());
  // Moving the old runtime aside goes through RenameNoReplace and succeeds. The single Rename
  // fault hits the move of the new runtime into place, and the move back, also a Rename, finds the
  // fault used up.
  fail_commit(platform::FaultPoint::Rename, 1);
  auto r = install();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(),
            "Committing verified Java runtime: Input/output error (os error 5)");
  EXPECT_EQ(test::read_file(managed() / "old"), "old runtime");
  EXPECT_THAT(runtime_entries(), ElementsAre(managed_runtime_name(16, false)));
}

TEST_F(AdoptiumInstall, KeepsThePreviousRuntimeWhenItCannotBeMovedAside) {
  dir_.write("data/runtimes/" + managed_runtime_name(16, false) + "/old", "old runtime");
  answer("jre", 200, jdk_answer());
  // The move aside comes first in the commit, so failing here means nothing has been switched and
  // nothing needs restoring.
  fail_commit(platform::FaultPoint::RenameNoReplace, 1);
  auto r = install();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(),
            "Moving previous Java runtime aside: Input/output error (os error 5)");
  EXPECT_EQ(test::read_file(managed() / "old"), "old runtime");
  EXPECT_THAT(runtime_entries(), ElementsAre(managed_runtime_name(16, false)));
}

TEST_F(AdoptiumInstall, KeepsTheStagingDirectoryWhenRestoringFailsToo) {
  dir_.write("data/runtimes/" + managed_runtime_name(16, false) + "/old", "old runtime");
  answer("jre", 200, jdk_answer());
  // Two faults: one for the switch, one for the attempt to put the old runtime back. The old
  // runtime then exists solely in the staging directory, which must not be cleaned up.
  fail_commit(platform::FaultPoint::Rename, 2);
  auto r = install();
  ASSERT_FALSE(r);
  const std::string text = r.error().full_text();
  const std::string prefix =
      "Installing Java failed (Input/output error (os error 5)); restoring the previous runtime "
      "failed (Input/output error (os error 5)). Previous runtime retained at ";
  ASSERT_THAT(text, StartsWith(prefix));
  const fs::path kept = text.substr(prefix.size());
  EXPECT_EQ(kept.filename(), "previous");
  EXPECT_THAT(kept.parent_path().filename().string(), StartsWith(".temurin-install-"));
  EXPECT_EQ(test::read_file(kept / "old"), "old runtime");
  EXPECT_FALSE(fs::exists(managed()));
}

TEST_F(AdoptiumInstall, CancellationStopsBeforeTheQuery) {
  cancel_->cancel();
  EXPECT_TRUE(install().error().is_cancelled());
  EXPECT_TRUE(queries().empty());
}

TEST_F(AdoptiumInstall, EnsureDownloadsOnceThenUsesTheManagedRuntime) {
  answer("jre", 200, jdk_answer());
  auto first = ensure_java_runtime(client_, base(), 16, std::nullopt, sink(), true, false);
  ASSERT_TRUE(first) << first.error().full_text();
  EXPECT_EQ(labels().front(), "Looking for Java 16");
  // Downloads are disallowed here, so success has to come from the runtime the first call
  // installed.
  auto second = ensure_java_runtime(client_, base(), 16, std::nullopt, sink(), false, false);
  ASSERT_TRUE(second) << second.error().full_text();
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(downloads(), 1);
  EXPECT_EQ(queries().size(), 1u);
}

// vantor-probe's java subcommands, run as a child process.
std::pair<int, std::string> run_probe(std::vector<std::string> args) {
  platform::SpawnOptions options;
  options.program = VANTOR_PROBE_EXE;
  options.args = std::move(args);
  options.stderr_mode = platform::StreamMode::Null;
  auto child = platform::spawn_process(options);
  if (!child) throw std::runtime_error(child.error().full_text());
  std::string out;
  char buffer[4096];
  ssize_t n;
  // Reads to end of file before waiting; waiting first could hang once the child fills the pipe.
  while ((n = ::read(child->stdout_pipe().get(), buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<size_t>(n));
  auto status = child->wait();
  // -1 covers a failed wait and a child that did not exit normally, so neither passes for a real
  // exit code.
  return {status && status->exited ? status->code : -1, out};
}

TEST_F(AdoptiumInstall, ProbeCommandsProbeAndEnsure) {
  answer("jdk", 200, jdk_answer());
  // The child builds its own client, so the redirection and CA the fixture set up have to be
  // passed as arguments.
  const std::vector<std::string> net = {"--ca",         test::test_ca_file(),
                                        "--connect-to", fake_.connect_to("api.adoptium.net"),
                                        "--connect-to", fake_.connect_to("github.com")};
  auto args = [&](std::vector<std::string> a) {
    a.insert(a.end(), net.begin(), net.end());
    return a;
  };
  auto offline = run_probe(args({"java", "ensure", "16", "--data-dir", base().string(), "--jdk"}));
  EXPECT_EQ(offline, std::pair(1, std::string("error: Java 16 was not found; automatic downloads "
                                              "are disabled\n")));
  auto installed = run_probe(
      args({"java", "ensure", "16", "--data-dir", base().string(), "--jdk", "--download"}));
  const fs::path java = fs::canonical(managed(true) / kTop / "bin/java");
  EXPECT_EQ(installed, std::pair(0, "java " + java.string() + "\n"));
  EXPECT_EQ(run_probe({"java", "probe", java.string()}),
            std::pair(0, std::string("major 16\nversion openjdk version \"16.0.2\" 2021-07-20\n")));
  const std::string home = (managed(true) / kTop).string();
  // Relies on the runtime installed above. The override is a Java home, not the java file, and is
  // rejected by its version: 16 against the 17 asked for.
  auto wrong =
      run_probe({"java", "ensure", "17", "--data-dir", base().string(), "--override", home});
  EXPECT_EQ(wrong.first, 1);
  EXPECT_EQ(wrong.second, "error: Java override " + home +
                              " is Java 16, but this Minecraft version requires Java 17\n");
}

}  // namespace
}  // namespace vantor::game::java
