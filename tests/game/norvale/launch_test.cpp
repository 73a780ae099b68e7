/*
 * Runs whole launches of a companion instance, from an empty data directory to the command for the
 * client, and checks the files, requests and program runs they leave behind. `CompanionWorld`
 * publishes a game release, a build whose lock pins that release, and a launcher tool, and its
 * scripted programs note their runs in a journal that the tests read back. `WorldOptions` changes
 * what is published, while `rescript` changes the programs' answers later, so it needs a launch
 * that has installed the build first. The pin reader, the relay defaults and the probe's command
 * line have tests of their own.
 */
#include "game/norvale/launch.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <set>

#include "core/text.h"
#include "game/download/request.h"
#include "game/java_test_support.h"
#include "game/norvale/build_install.h"
#include "game/norvale/helper.h"
#include "game/norvale/readiness.h"
#include "game/norvale_bridge/launcher_tool.h"
#include "game/norvale_bridge/native_build.h"
#include "game/norvale_bridge/native_prepare.h"
#include "launcher_state/store/paths.h"
#include "launcher_state/workspace_file.h"
#include "platform/companion_names.h"
#include "records/json_text.h"
#include "records/json_writer.h"
#include "support/companion_programs.h"
#include "support/fake_game_mirror.h"
#include "support/fake_github_releases.h"
#include "support/probe_run.h"
#include "support/temp_dir.h"
#include "support/test_signer.h"

namespace vantor::game::norvale {
namespace {

namespace fs = std::filesystem;
using launcher_state::Instance;
using launcher_state::LaunchRequest;
using records::JsonObject;
using records::JsonValue;
using ::testing::_;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

using Env = std::map<std::string, std::optional<std::string>>;

constexpr uint64_t kInstance = 5;
constexpr std::string_view kOfficialRepository = "vantor-test/norvale";
constexpr std::string_view kLegacyRepository = "vantor-test/norvale-legacy";
constexpr std::string_view kRelayHost = "relay.norvale.test";
constexpr std::string_view kNativeName = "native-abc1234-0123456789ab";
// Seven characters and 33 zeros make 40, and the text starts with the same `abc1234` that
// `kNativeName` contains.
const std::string kRevision = "abc1234" + std::string(33, '0');
constexpr std::string_view kPrepareProgress = "Exporting models";
// Used both for the version the preparer asks for and for the fake JDK, so by default the two
// agree.
constexpr uint32_t kPreparerJava = 25;

std::string error_of(const auto& result) {
  return result ? std::string("(no error)") : result.error().full_text();
}

// The result includes the surrounding quotes, so it can be placed in a JSON template as a whole
// value, even when the text is itself JSON or a path.
std::string json_quoted(std::string_view text) {
  std::string out;
  records::append_json_string(out, text);
  return out;
}

std::string json_text(const JsonValue& value) {
  records::JsonWriter w(records::JsonWriter::Layout::Compact);
  records::write_json_tree(w, value);
  return w.take();
}

// Neither lookup is checked: `value` must be an object and `key` must be present and hold an
// object. The reference points into `value`, so an insert through it changes the tree.
JsonObject& object_at(JsonValue& value, std::string_view key) {
  return *value.as_object()->find(key)->as_object();
}

std::vector<std::string> prepare_entries(const fs::path& dir) {
  // The iterator is opened with an error code, so a missing directory gives an empty list instead
  // of an exception. Launches that fail before the cache directory exists therefore count as
  // having left nothing.
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.path().filename().native().starts_with(kPreparationDirPrefix))
      names.push_back(entry.path().filename());
  return names;
}

// What one companion world is made of; each member changes one piece of it.
struct WorldOptions {
  // fmt turns doubled braces into single ones, so the end of the template, `{}}}`, becomes `25}`.
  std::string capabilities =
      fmt::format(R"({{"minecraft":"26.3","launch_api":"0.1.7","java_major":{}}})", kPreparerJava);
  // Exit status of the `--launch-api` call; the capabilities text is printed whatever the status.
  int launch_api_exit = 0;
  // Whether the preparer's check finds its resources in place.
  int check_exit = 1;
  // The preparer exits with this after it has reported progress and written its result file, so a
  // failure here comes late, with output already on disk.
  int prepare_exit = 0;
  // Changes only the spelling of the checksum in the lock; the document is still served under the
  // lower-case one.
  bool upper_case_manifest = false;
  // Runs once the usual members are in the lock, so it can remove or replace them.
  std::function<void(JsonObject& minecraft)> edit_lock{};
  // Runs before the document is hashed. The edited document therefore still matches its pinned
  // checksum, and the launch gets as far as the check that the edit is meant for.
  std::function<void(JsonValue& document)> edit_document{};
};

// The companion's release hosts, the game maker's services and a JDK for the preparer, with an
// empty data directory: everything a launch reaches, on loopback.
class CompanionWorld {
 public:
  // The order matters: `publish_game` fills `lock`, the lock goes into the build archive, and
  // `build` is then made for exactly those archive bytes. Changing the lock or the script after
  // that would need a new archive and a new build.
  explicit CompanionWorld(WorldOptions options = {}) {
    services.official_repository = kOfficialRepository;
    services.legacy_repository = kLegacyRepository;
    services.relay_host = kRelayHost;
    publish_game(options);
    const std::string script = companion_script(options);
    const std::string build_zip = test::companion_zip(
        test::ZipDepth::Root, {platform::kNorvaleClientProgram, platform::kNorvalePrepareProgram},
        script, {{std::string(kResearchLockName), lock}});
    build = test::build_for_archive(official, build_zip);
    github.put_asset(kOfficialRepository, build.tag, platform::kNorvaleClientArchive, build_zip);
    publish_tool(
        test::companion_zip(test::ZipDepth::Root, {platform::kNorvaleLauncherProgram}, script));
  }

  Instance instance() const {
    Instance record;
    record.id = kInstance;
    record.name = "Companion";
    record.version = std::string(kPinnedMinecraftVersion);
    record.runtime = launcher_state::Runtime::norvale(build);
    return record;
  }
  LaunchRequest request() const {
    LaunchRequest request;
    request.player_name = "Steve";
    // The path is padded with blanks and a newline, so a launch has to trim it to find this JDK.
    request.java_path = "  " + jdk.java().native() + "\n";
    return request;
  }
  NorvaleLaunchSetup setup() const {
    NorvaleLaunchSetup setup;
    setup.services = services;
    setup.keys = keys;
    setup.test = github.test_options();
    // The mirror's routes are appended, which keeps those already set by the release host's
    // options, so one launch can reach both fakes.
    for (const std::string& entry : mirror.connect_to()) setup.test.connect_to.push_back(entry);
    // Answers from the world's own set and not from the process environment. It captures `this`
    // and looks at the set when called, so the setup must not outlive the world.
    setup.launcher_environment = [this](std::string_view name) {
      return launcher_environment.contains(std::string(name));
    };
    return setup;
  }
  Result<NorvaleLaunch> launch(const LaunchRequest& request, bool prepare_again = false,
                               const std::optional<Instance>& record = std::nullopt,
                               SharedCancelFlag cancel = make_cancel_flag()) {
    // Labels are added under the lock, so the sink can be called from several threads. Tests read
    // `labels` without the lock, after the launch has returned.
    const ProgressSink sink = [this](const ProgressEvent& event) {
      const std::lock_guard lock(mutex);
      labels.push_back(event.label);
    };
    return launch_norvale_client(data(), record.value_or(instance()), request, cancel, sink,
                                 prepare_again, setup());
  }
  Result<NorvaleLaunch> launch() { return launch(request()); }
  // The installed preparer answers by `options` from now on; its script is none of the files
  // the build's receipt covers, so the build stays installed.
  void rescript(const WorldOptions& options) const {
    // Overwrites the script inside the installed build. The stream is not checked, so before the
    // first launch, when that directory does not exist yet, the call would change nothing and say
    // nothing.
    std::ofstream(build_dir() / std::string(test::kCompanionScript), std::ios::trunc)
        << companion_script(options);
  }

  fs::path data() const { return dir / "data"; }
  fs::path build_dir() const { return norvale_build_dir(data(), build); }
  fs::path output_dir() const { return build_dir() / kPreparedResourcesDir; }
  // The last part is the name the scripted tool prints after `Built`, so this path is right only
  // while the script writes into the same directory.
  fs::path native_dir() const { return data() / "norvale/versions" / std::string(kNativeName); }
  fs::path game_dir() const { return launcher_state::instance_game_dir(data(), kInstance); }
  fs::path cache_dir() const { return data() / kPinnedManifestsDir / document_sha1; }
  fs::path installer_log() const {
    return launcher_state::instance_dir(data(), kInstance) / std::string(kInstallerLogName);
  }
  // The journal grows for as long as the world lives, so counts taken from it are totals over all
  // launches so far, in the order the runs were recorded.
  std::vector<test::CompanionRun> runs(std::string_view program) const {
    std::vector<test::CompanionRun> out;
    for (auto& run : test::read_companion_journal(dir / "journal.jsonl"))
      if (run.program == program) out.push_back(std::move(run));
    return out;
  }
  std::vector<std::vector<std::string>> preparer_args() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& run : runs(platform::kNorvalePrepareProgram)) out.push_back(run.args);
    return out;
  }
  // Counts both fakes together, so an unchanged total shows that neither was contacted.
  size_t requests() const { return mirror.request_count() + github.requests(); }

  // Declaration order matters here too: `jdk` is created inside `dir`, and `keys` is made from the
  // two signers, so those have to come first.
  test::TempDir dir;
  test::TestSigner official, legacy_signer;
  TrustKeys keys = test::trust_keys(&official, &legacy_signer);
  NorvaleServices services;
  test::FakeGitHubReleases github;
  test::FakeGameMirror mirror;
  test::FakeJvm jdk = test::make_fake_jvm(dir / "jdk", test::fake_java(kPreparerJava).with_javac());
  Build build;
  std::string document;
  std::string document_sha1;
  std::string document_url;
  std::string server_jar = "the server of 26.3";
  std::string lock;
  // Names that `setup()` reports as set in the launcher's environment; a test can change them
  // between launches.
  std::set<std::string> launcher_environment;
  std::mutex mutex;
  std::vector<std::string> labels;
  // Failed downloads are retried; the waits between attempts are not what these tests are about.
  download::detail::ScopedRetryWait no_waits{[](const auto&, uint64_t) -> Status { return {}; }};

 private:
  // The game release with a server archive, and the research lock that pins it.
  void publish_game(const WorldOptions& options) {
    test::TestReleaseOptions game;
    game.id = kPinnedMinecraftVersion;
    const test::TestRelease release = test::add_test_release(mirror, game);
    // The server's checksum and size are taken from the actual bytes, so the default world passes
    // both checks and a test has to spoil one on purpose.
    const std::string server_sha1 = test::sha1_hex(server_jar);
    const std::string server_url =
        fmt::format("https://piston-data.mojang.com/v1/objects/{}/server.jar", server_sha1);
    mirror.serve(server_url, server_jar);

    JsonValue value = records::read_json_value(release.version_json).value();
    JsonObject server;
    server.insert("sha1", server_sha1);
    server.insert("size", static_cast<uint64_t>(server_jar.size()));
    server.insert("url", server_url);
    object_at(value, "downloads").insert("server", std::move(server));
    if (options.edit_document) options.edit_document(value);
    // From here on the text must not change: its checksum goes into the URL, the lock and the name
    // of the cache directory, and even a difference in spacing would give another checksum.
    document = json_text(value);
    document_sha1 = test::sha1_hex(document);
    document_url =
        fmt::format("https://piston-meta.mojang.com/v1/packages/{}/26.3.json", document_sha1);
    mirror.serve(document_url, document);

    JsonValue pin = JsonObject{};
    JsonObject minecraft;
    minecraft.insert("version", "26.3");
    minecraft.insert("manifest_sha1",
                     options.upper_case_manifest ? ascii_upper(document_sha1) : document_sha1);
    // Read from the finished document, so lock and document agree unless `edit_lock` makes them
    // differ.
    minecraft.insert("client_sha1", *value.find("downloads")->find("client")->find("sha1"));
    minecraft.insert("server_sha1", server_sha1);
    // Comes after the last default member, since an edit made earlier would be overwritten by the
    // inserts above.
    if (options.edit_lock) options.edit_lock(minecraft);
    pin.as_object()->insert("minecraft", std::move(minecraft));
    lock = json_text(pin);
  }

  static std::string ascii_upper(std::string text) {
    for (char& c : text)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
  }

  // One script for the preparer and the tool; a preparation reports progress and leaves its
  // account.
  std::string companion_script(const WorldOptions& options) const {
    // This is passed to fmt as an argument and not as part of the template, so its braces are
    // single. The variable is filled in when the program runs; for the files to land in
    // `native_dir()`, the launch has to set it to the `norvale` directory under the data
    // directory.
    const std::string native = "${env:NORVALE_LAUNCHER_HOME}/versions/" + std::string(kNativeName);
    // This becomes the content of a file that the script writes, so it is quoted a second time
    // when it goes into the script.
    const std::string report =
        fmt::format(R"({{"base":{},"norvale":{},"mods":[{{"id":"vantor_lumwing"}}]}})",
                    json_quoted(test::kTestBuildVersion), json_quoted(kRevision));
    // The adjacent raw strings form one template, in which doubled braces stand for literal ones:
    // `${{arg:--output}}` ends up as `${arg:--output}`, the directory given on the command line.
    // Entries name only the first argument of a call, though real calls carry more, such as
    // `--check --output <dir>`. The tool writes its report, the client and the empty marker before
    // it prints the name of what it built.
    return fmt::format(
        R"({{"journal":{journal},"programs":{{)"
        R"("norvale-prepare":[)"
        R"({{"args":["--launch-api"],"steps":[{{"stdout":{caps}}}],"exit":{api_exit}}},)"
        R"({{"args":["--check"],"exit":{check_exit}}},)"
        R"({{"args":["--prepare"],"steps":[{{"progress":{{"message":{progress},"fraction":0.5}}}},)"
        R"({{"write":{{"path":"${{arg:--output}}/norvale-prepare.json","text":"{{}}"}}}}],)"
        R"("exit":{prepare_exit}}}],)"
        R"("norvale-launcher":[{{"args":["native-build"],"steps":[)"
        R"({{"write":{{"path":{report_path},"text":{report}}}}},)"
        R"({{"write":{{"path":{client_path},"text":"native client"}}}},)"
        R"({{"write":{{"path":{marker_path},"text":""}}}},)"
        R"({{"stdout":"Built {native}\n"}}]}}]}}}})",
        fmt::arg("native", kNativeName),
        fmt::arg("journal", json_quoted((dir / "journal.jsonl").native())),
        fmt::arg("caps", json_quoted(options.capabilities)),
        fmt::arg("api_exit", options.launch_api_exit),
        fmt::arg("progress", json_quoted(kPrepareProgress)),
        fmt::arg("check_exit", options.check_exit), fmt::arg("prepare_exit", options.prepare_exit),
        fmt::arg("report_path",
                 json_quoted(native + "/" + std::string(norvale_bridge::kCompiledBuildName))),
        fmt::arg("report", json_quoted(report)),
        fmt::arg("client_path",
                 json_quoted(native + "/" + std::string(platform::kNorvaleClientProgram))),
        fmt::arg("marker_path",
                 json_quoted(native + "/" + std::string(norvale_bridge::kInstalledMarkerName))));
  }

  // The companion launcher tool of the official list, signed for `archive`.
  void publish_tool(const std::string& archive) {
    const norvale_bridge::ToolRelease release = norvale_bridge::pinned_tool_release(false);
    // The usual checksum list form: digest, two spaces, file name.
    const std::string sums =
        test::sha256_hex(archive) + "  " + std::string(platform::kNorvaleLauncherArchive) + "\n";
    // The signature covers the tag and the list, and the list covers the archive, so all three
    // assets must be made from the same `archive` for the tool to be accepted.
    github.put_asset(kOfficialRepository, release.tag, norvale_bridge::kToolSumsName, sums);
    github.put_asset(kOfficialRepository, release.tag, norvale_bridge::kToolSignatureName,
                     official.signature_text(release.tag, sums));
    github.put_asset(kOfficialRepository, release.tag, platform::kNorvaleLauncherArchive, archive);
  }
};

TEST(ResearchPin, TakesTheLockedManifestInLowerCaseOnTheMetadataHost) {
  NorvaleServices services;
  services.package_metadata = "https://meta.example";
  const std::string sha1 = "0123456789abcdef0123456789abcdef01234567";
  // Unknown members are ignored, but a version written as the number 26.3 is refused like a
  // missing one. The last three cases have 39 characters, 41 characters, and 40 with a `g` in
  // them: both the length and the digits are checked.
  const struct {
    std::string lock;
    std::string error;  // empty: this pin
  } cases[] = {
      {R"({"minecraft":{"version":"26.3","manifest_sha1":"0123456789ABCDEF0123456789abcdef01234567"}})",
       ""},
      {R"({"minecraft":{"version":"26.3","manifest_sha1":")" + sha1 + R"(","extra":1},"x":2})", ""},
      {R"({"minecraft":{"version":"26.4","manifest_sha1":")" + sha1 + R"("}})",
       std::string(kUnsupportedMinecraftVersion)},
      {R"({"minecraft":{"version":26.3,"manifest_sha1":")" + sha1 + R"("}})",
       std::string(kUnsupportedMinecraftVersion)},
      {R"({"minecraft":{"manifest_sha1":")" + sha1 + R"("}})",
       std::string(kUnsupportedMinecraftVersion)},
      {R"({"version":"26.3"})", std::string(kUnsupportedMinecraftVersion)},
      {R"({"minecraft":{"version":"26.3"}})", std::string(kNoManifestChecksum)},
      {R"({"minecraft":{"version":"26.3","manifest_sha1":7}})", std::string(kNoManifestChecksum)},
      {R"({"minecraft":{"version":"26.3","manifest_sha1":")" + sha1.substr(1) + R"("}})",
       std::string(kInvalidManifestChecksum)},
      {R"({"minecraft":{"version":"26.3","manifest_sha1":")" + sha1 + R"(0"}})",
       std::string(kInvalidManifestChecksum)},
      {R"({"minecraft":{"version":"26.3","manifest_sha1":")" + sha1.substr(1) + R"(g"}})",
       std::string(kInvalidManifestChecksum)},
  };
  for (const auto& c : cases) {
    // Each lock text is well-formed JSON, so `.value()` holds and the errors come from the pin
    // reader itself.
    auto pin = read_research_pin(records::read_json_value(c.lock).value(), services);
    if (!c.error.empty()) {
      EXPECT_EQ(error_of(pin), c.error) << c.lock;
      continue;
    }
    ASSERT_TRUE(pin) << c.lock << ": " << error_of(pin);
    // The address is built from the configured metadata host, the lower-case checksum and the
    // version, so the first case, locked partly in upper case, gives the same pin as the second.
    EXPECT_EQ(*pin, (ResearchPin{"26.3", sha1,
                                 "https://meta.example/v1/packages/" + sha1 + "/26.3.json"}))
        << c.lock;
  }
}

TEST(RelayDefaults, SetOnlyWhatNeitherTheLauncherNorTheCommandNames) {
  const std::string relay = "wss://" + std::string(kRelayHost) + "/norvale-relay";
  const struct {
    std::string_view name;
    // An entry without a value means that the variable is to be removed, which is not the same as
    // no entry. Both kinds of entry count as named by the user, so a default must not replace
    // either.
    Env command;
    bool launcher_has;
    // With an empty host no relay address can be formed, so that variable stays unset, while the
    // friends path still gets its default.
    std::string_view host;
    Env expected;
  } cases[] = {
      {"nothing named",
       {},
       false,
       kRelayHost,
       {{"NORVALE_RELAY_URL", relay}, {"NORVALE_FRIENDS_PATH", "relay"}}},
      {"the launcher's own", {}, true, kRelayHost, {}},
      {"the user's entries",
       {{"NORVALE_RELAY_URL", "wss://mine/r"}, {"NORVALE_FRIENDS_PATH", "direct"}},
       false,
       kRelayHost,
       {{"NORVALE_RELAY_URL", "wss://mine/r"}, {"NORVALE_FRIENDS_PATH", "direct"}}},
      {"taken out",
       {{"NORVALE_RELAY_URL", std::nullopt}, {"NORVALE_FRIENDS_PATH", std::nullopt}},
       false,
       kRelayHost,
       {{"NORVALE_RELAY_URL", std::nullopt}, {"NORVALE_FRIENDS_PATH", std::nullopt}}},
      {"names compared byte for byte",
       {{"norvale_relay_url", "x"}},
       false,
       kRelayHost,
       {{"norvale_relay_url", "x"},
        {"NORVALE_RELAY_URL", relay},
        {"NORVALE_FRIENDS_PATH", "relay"}}},
      {"no relay host", {}, false, "", {{"NORVALE_FRIENDS_PATH", "relay"}}},
  };
  for (const auto& c : cases) {
    ProcessCommand command;
    command.environment = c.command;
    // Both defaults edit the same command in turn; neither may disturb what the other or the user
    // has put there.
    default_relay_url(command, c.launcher_has, c.host);
    default_friends_path(command, c.launcher_has);
    EXPECT_EQ(command.environment, c.expected) << c.name;
  }
}

TEST(NorvaleLaunch, FromAnEmptyDataDirectoryToTheClientsCommand) {
  // Account sessions of the launcher's own environment must reach no companion program.
  const test::ScopedEnv session("NORVALE_SESSION_FILE", "/run/session");
  const test::ScopedEnv sessions("NORVALE_ACCOUNT_SESSIONS", "/run/sessions");
  CompanionWorld world;
  auto launched = world.launch();
  ASSERT_TRUE(launched) << error_of(launched);

  EXPECT_EQ(launched->client_path,
            world.native_dir() / std::string(platform::kNorvaleClientProgram));
  const ProcessCommand& command = launched->command;
  EXPECT_EQ(command.program, launched->client_path);
  EXPECT_EQ(command.working_dir, world.game_dir());
  const std::string game = world.game_dir().native();
  EXPECT_THAT(
      command.args,
      ElementsAre("--resources", (world.native_dir() / ".local/norvale-client/26.3").native(),
                  "--game-dir", game, "--home", game, "--name", "Steve"));
  Env expected{{"NORVALE_HOME", game},
               {"NORVALE_RELAY_URL", "wss://" + std::string(kRelayHost) + "/norvale-relay"},
               {"NORVALE_FRIENDS_PATH", "relay"}};
  // Withheld names must be present without a value. Leaving them out would let the client inherit
  // them from the launcher's environment.
  for (std::string_view name : kClientWithheldVariables) expected[std::string(name)] = std::nullopt;
  EXPECT_EQ(command.environment, expected);

  EXPECT_THAT(test::read_file(world.installer_log()),
              StartsWith("[Vantor] Norvale " + std::string(test::kTestBuildVersion) + "\n"));
  const std::string build = world.build_dir().native();
  const std::string document = (world.cache_dir() / "version.json").native();
  const std::vector<test::CompanionRun> runs = world.runs(platform::kNorvalePrepareProgram);
  // The script's check exits with 1 by default, meaning the resources are not in place, so the
  // launch goes on from asking and checking to preparing: three runs.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_THAT(runs[0].args, ElementsAre("--launch-api"));
  EXPECT_THAT(runs[1].args, ElementsAre("--check", "--output", world.output_dir().native()));
  // The launch passes the JDK's resolved path, so the expected path is resolved as well; otherwise
  // a temporary directory reached through a link would fail the comparison.
  const fs::path java_home = fs::canonical(world.jdk.home);
  const std::vector<std::string>& prepare = runs[2].args;
  // Must stop the test if the count is wrong, because index 15 is read next. Four leading words
  // and eight pairs of option and value make 20, and the value of `--assets-dir` is at index 15.
  ASSERT_EQ(prepare.size(), 20u);
  const fs::path assets = prepare[15];
  EXPECT_EQ(assets.filename(), "assets");
  // The assets lie in a directory of their own under the cache directory. Its name is not known
  // beforehand, so the path is taken from the run and only its shape is checked.
  EXPECT_EQ(assets.parent_path().parent_path(), world.cache_dir());
  EXPECT_THAT(prepare, ElementsAreArray(std::vector<std::string>{
                           "--prepare",       "--complete",
                           "--progress",      "json",
                           "--root",          build,
                           "--output",        world.output_dir().native(),
                           "--version-json",  document,
                           "--client-jar",    (world.cache_dir() / "client.jar").native(),
                           "--libraries-dir", (world.data() / "libraries").native(),
                           "--assets-dir",    assets.native(),
                           "--server-jar",    (world.data() / "versions/26.3/server.jar").native(),
                           "--java-home",     java_home.native()}));
  for (const auto& run : runs) {
    EXPECT_EQ(run.cwd, build);
    EXPECT_FALSE(run.env.contains("NORVALE_SESSION_FILE"));
    EXPECT_FALSE(run.env.contains("NORVALE_ACCOUNT_SESSIONS"));
  }
  EXPECT_EQ(runs[2].env.at("JAVA_HOME"), java_home.native());
  EXPECT_THAT(world.labels, Contains(std::string(kPrepareProgress)));

  // The inputs the preparer was given stay; its scratch directory does not.
  EXPECT_EQ(test::read_file(document), world.document);
  EXPECT_EQ(test::read_file(world.data() / "versions/26.3/server.jar"), world.server_jar);
  EXPECT_THAT(prepare_entries(world.cache_dir()), IsEmpty());
  EXPECT_EQ(world.runs(platform::kNorvaleLauncherProgram).size(), 1u);
  EXPECT_TRUE(check_norvale_installation_ready(world.data(), world.instance()));
}

TEST(NorvaleLaunch, ALaterLaunchOnlyAsksThePreparerUnlessToldToPrepareAgain) {
  CompanionWorld world;
  ASSERT_TRUE(world.launch());
  // The check passes from now on, so a later launch has no reason of its own to prepare.
  world.rescript({.check_exit = 0});
  const size_t requests = world.requests();
  // Removed so that finding the log again proves that the second launch wrote it.
  fs::remove(world.installer_log());

  auto again = world.launch();
  ASSERT_TRUE(again) << error_of(again);
  // Three runs from the first launch and two from this one, `--launch-api` and `--check`; no
  // `--prepare` follows.
  EXPECT_EQ(world.preparer_args().size(), 5u);
  EXPECT_THAT(world.preparer_args().back(), ElementsAre("--check", "--output", _));
  EXPECT_EQ(world.requests(), requests);
  // The total is still 1, so the native client built by the first launch is used again.
  EXPECT_EQ(world.runs(platform::kNorvaleLauncherProgram).size(), 1u);
  EXPECT_EQ(again->client_path, world.native_dir() / std::string(platform::kNorvaleClientProgram));
  EXPECT_THAT(test::read_file(world.installer_log()), StartsWith("[Vantor] Norvale "));

  auto prepared = world.launch(world.request(), /*prepare_again=*/true);
  ASSERT_TRUE(prepared) << error_of(prepared);
  const auto args = world.preparer_args();
  // Three more runs bring the total from 5 to 8, and the last is `--prepare` even though the
  // script's check would pass.
  ASSERT_EQ(args.size(), 8u);
  EXPECT_EQ(args[7].front(), "--prepare");
  // Preparing the resources again does not build the native client again.
  EXPECT_EQ(world.runs(platform::kNorvaleLauncherProgram).size(), 1u);
}

TEST(NorvaleLaunch, TheInstanceMustBeAPlainCompanionInstanceOfTheOneGameVersion) {
  CompanionWorld world;
  const struct {
    std::string_view name;
    std::function<void(Instance&)> edit;
    std::string_view error;
  } cases[] = {
      {"java runtime", [](Instance& i) { i.runtime = launcher_state::Runtime::java(); },
       kExpectedNorvaleInstance},
      {"another version", [](Instance& i) { i.version = "26.4"; }, kNorvaleWrongGame},
      {"a loader", [](Instance& i) { i.loader = launcher_state::Loader::Fabric; },
       kNorvaleWrongGame},
      {"a loader version", [](Instance& i) { i.loader_version = "0.16.0"; }, kNorvaleWrongGame},
  };
  for (const auto& c : cases) {
    Instance record = world.instance();
    c.edit(record);
    EXPECT_EQ(error_of(world.launch(world.request(), false, record)), c.error) << c.name;
  }
  // All four refusals must come before any request or any write. The cases share one world, so
  // these two checks after the loop cover them together.
  EXPECT_EQ(world.requests(), 0u);
  EXPECT_FALSE(fs::exists(world.data()));
}

TEST(NorvaleLaunch, WhatThePreparerAnswers) {
  const std::string api = R"({"minecraft":"26.3","launch_api":"0.1.0","java_major":25})";
  const struct {
    std::string_view name;
    WorldOptions options;
    // 0.1.7 and 0.1.0 are accepted, while 0.2.0, the shortened `0.1` and the number 0.1 are
    // refused: the version must be a string with all three parts and stay within 0.1. A missing or
    // negative Java version is an error only when the check fails and a preparation is needed.
    std::string error;  // empty: launched; else the start of the message
  } cases[] = {
      {"0.1.7",
       {.capabilities = R"({"minecraft":"26.3","launch_api":"0.1.7","java_major":25,"more":[]})"},
       ""},
      {"0.2.0",
       {.capabilities = R"({"minecraft":"26.3","launch_api":"0.2.0","java_major":25})"},
       std::string(kUnsupportedPreparation)},
      {"0.1",
       {.capabilities = R"({"minecraft":"26.3","launch_api":"0.1","java_major":25})"},
       std::string(kUnsupportedPreparation)},
      {"a number",
       {.capabilities = R"({"minecraft":"26.3","launch_api":0.1,"java_major":25})"},
       std::string(kUnsupportedPreparation)},
      {"another game",
       {.capabilities = R"({"minecraft":"26.4","launch_api":"0.1.0","java_major":25})"},
       std::string(kUnsupportedPreparation)},
      {"not JSON", {.capabilities = "launch api 0.1.0\n"}, std::string(kReadCapabilities)},
      {"exit 1",
       {.capabilities = "no launch API here\n\x1b[31m", .launch_api_exit = 1},
       std::string(kLaunchApiUnsupported) + quoted_text("no launch API here\n\x1b[31m")},
      {"no Java version",
       {.capabilities = R"({"minecraft":"26.3","launch_api":"0.1.0"})"},
       std::string(kMissingPreparationJavaVersion)},
      {"a negative Java version",
       {.capabilities = R"({"minecraft":"26.3","launch_api":"0.1.0","java_major":-1})"},
       std::string(kMissingPreparationJavaVersion)},
      // The Java version matters only to a preparation.
      {"no Java version, prepared",
       {.capabilities = R"({"minecraft":"26.3","launch_api":"0.1.0"})", .check_exit = 0},
       ""},
      {"the preparation fails",
       {.capabilities = api, .prepare_exit = 2},
       std::string(kPreparationFailed)},
  };
  // One installed build whose preparer is told anew what to answer for each case.
  CompanionWorld world(cases[0].options);
  for (const auto& c : cases) {
    // The first case is already in the published build. Rescripting it would also come too early,
    // as nothing is installed until its launch has run, which is why that case must be one that
    // succeeds.
    if (&c != &cases[0]) world.rescript(c.options);
    auto launched = world.launch();
    if (c.error.empty()) {
      EXPECT_TRUE(launched) << c.name << ": " << error_of(launched);
    } else {
      EXPECT_THAT(error_of(launched), StartsWith(c.error)) << c.name;
    }
    // Holds for refusals that come before a preparation as well as for one that fails halfway.
    EXPECT_THAT(prepare_entries(world.cache_dir()), IsEmpty()) << c.name;
  }
}

TEST(NorvaleLaunch, PinnedGameFiles) {
  auto lock_without = [](std::string key) {
    // Keys and values are captured by copy here and in the helpers below, because the returned
    // function is stored in the options and runs after the helper has returned.
    return [key](JsonObject& minecraft) {
      std::erase_if(minecraft.members(), [&](const auto& m) { return m.first == key; });
    };
  };
  auto lock_with = [](std::string key, JsonValue value) {
    // Used on a key the lock already has, so the insert has to replace the value there.
    return [key, value](JsonObject& minecraft) { minecraft.insert(key, value); };
  };
  auto server_with = [](std::function<void(JsonObject&)> edit) {
    return [edit](JsonValue& document) {
      edit(*document.as_object()->find("downloads")->as_object()->find("server")->as_object());
    };
  };
  // A missing or negative size is ignored and the launch goes on. A size of 3 is taken seriously
  // and fails, because `server_jar` is 18 bytes long.
  auto server_size = [&](JsonValue size) {
    return server_with([size](JsonObject& server) { server.insert("size", size); });
  };
  auto server_without = [&](std::string key) {
    return server_with([key](JsonObject& server) {
      std::erase_if(server.members(), [&](const auto& m) { return m.first == key; });
    });
  };
  const struct {
    std::string_view name;
    WorldOptions options;
    // A client checksum missing from the lock counts as a mismatch. With the server's checksum
    // missing on both sides there would be nothing to differ, so that case has an error of its
    // own.
    std::string error;  // empty: launched; else part of the message
  } cases[] = {
      {"upper-case manifest checksum", {.upper_case_manifest = true}, ""},
      {"no client checksum in the lock",
       {.edit_lock = lock_without("client_sha1")},
       std::string(kClientMismatch)},
      {"another server",
       {.edit_lock = lock_with("server_sha1", std::string(40, 'a'))},
       std::string(kServerMismatch)},
      {"no server checksum on either side",
       {.edit_lock = lock_without("server_sha1"), .edit_document = server_without("sha1")},
       std::string(kMissingServerChecksum)},
      {"server size missing", {.edit_document = server_without("size")}, ""},
      {"server size negative", {.edit_document = server_size(JsonValue(int64_t{-4}))}, ""},
      // A usable size is checked.
      {"server size wrong",
       {.edit_document = server_size(JsonValue(uint64_t{3}))},
       "Size mismatch"},
  };
  for (const auto& c : cases) {
    // Each case needs a new world: the lock is part of the published archive and the document is
    // pinned by its checksum, so neither can be swapped after installation the way the preparer's
    // script can.
    CompanionWorld world(c.options);
    auto launched = world.launch();
    if (c.error.empty()) {
      EXPECT_TRUE(launched) << c.name << ": " << error_of(launched);
    } else {
      EXPECT_THAT(error_of(launched), HasSubstr(c.error)) << c.name;
    }
    // Every road out of a preparation removes its scratch directory.
    EXPECT_THAT(prepare_entries(world.cache_dir()), IsEmpty()) << c.name;
    if (c.options.upper_case_manifest) {
      // Asked for, and kept, under the lower-case checksum.
      EXPECT_THAT(world.mirror.requests(), Contains(world.document_url));
      EXPECT_TRUE(fs::is_regular_file(world.cache_dir() / "version.json"));
    }
  }
}

TEST(NorvaleLaunch, TheClientsCommandFollowsTheRequestButKeepsItsOwnVariables) {
  CompanionWorld world;
  ASSERT_TRUE(world.launch());
  // With the check passing, the launches below ask the preparer but prepare nothing, so the cases
  // differ only in their requests and the launcher's environment.
  world.rescript({.check_exit = 0});
  const std::string game = world.game_dir().native();
  const std::string relay = "wss://" + std::string(kRelayHost) + "/norvale-relay";
  auto base_args = [&](std::vector<std::string> more) {
    std::vector<std::string> args{
        "--resources", (world.native_dir() / ".local/norvale-client/26.3").native(),
        "--game-dir",  game,
        "--home",      game,
        "--name",      "Alex"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const struct {
    std::string_view name;
    std::function<void(LaunchRequest&)> edit;
    std::set<std::string> launcher_environment;
    std::vector<std::string> args;
    // Starts from what the command should hold beyond the fixed entries; an empty map, as for the
    // launcher's own relay, means that no default was added.
    Env changed;  // besides NORVALE_HOME and the withheld variables
  } cases[] = {
      {"signed in",
       [](LaunchRequest& r) {
         // A handle made with no content is enough: its presence alone adds `--session-stdin`, and
         // the expected arguments say nothing else about the session.
         r.account_session = std::make_shared<accounts::AccountSessionHandle>();
       },
       {},
       base_args({"--session-stdin"}),
       {{"NORVALE_RELAY_URL", relay}, {"NORVALE_FRIENDS_PATH", "relay"}}},
      {"custom resolution off",
       [](LaunchRequest& r) {
         // The size is set but `custom_resolution` is not, so neither number may reach the
         // arguments.
         r.preferences.width = 1920;
         r.preferences.height = 1080;
       },
       {},
       base_args({}),
       {{"NORVALE_RELAY_URL", relay}, {"NORVALE_FRIENDS_PATH", "relay"}}},
      {"resolution, fullscreen and game arguments",
       [](LaunchRequest& r) {
         r.preferences.custom_resolution = true;
         r.preferences.width = 1920;
         r.preferences.height = 1080;
         r.preferences.fullscreen = true;
         // The quotes are resolved when the text is split, giving `--demo` and the single argument
         // `a b`, and these come after the launcher's own options.
         r.preferences.game_args = "--demo 'a b'";
       },
       {},
       base_args({"--width", "1920", "--height", "1080", "--fullscreen", "--demo", "a b"}),
       {{"NORVALE_RELAY_URL", relay}, {"NORVALE_FRIENDS_PATH", "relay"}}},
      {"the user's relay",
       [](LaunchRequest& r) {
         r.preferences.environment = "NORVALE_RELAY_URL=wss://mine/r\nNORVALE_FRIENDS_PATH=direct";
       },
       {},
       base_args({}),
       {{"NORVALE_RELAY_URL", "wss://mine/r"}, {"NORVALE_FRIENDS_PATH", "direct"}}},
      {"the launcher's relay",
       [](LaunchRequest&) {},
       {"NORVALE_RELAY_URL", "NORVALE_FRIENDS_PATH"},
       base_args({}),
       {}},
      {"the user's session and home",
       [](LaunchRequest& r) {
         // Only `OTHER` survives. The home directory and the session file belong to the launch,
         // which overrides what the user wrote for them.
         r.preferences.environment =
             "NORVALE_SESSION_FILE=/home/u/session\nNORVALE_HOME=/elsewhere\nOTHER=1";
       },
       {},
       base_args({}),
       {{"NORVALE_RELAY_URL", relay}, {"NORVALE_FRIENDS_PATH", "relay"}, {"OTHER", "1"}}},
  };
  for (const auto& c : cases) {
    LaunchRequest request = world.request();
    request.player_name = "Alex";
    c.edit(request);
    // Assigned anew for each case, so names from an earlier case do not carry over.
    world.launcher_environment = c.launcher_environment;
    auto launched = world.launch(request);
    ASSERT_TRUE(launched) << c.name << ": " << error_of(launched);
    EXPECT_EQ(launched->command.args, c.args) << c.name;
    Env expected = c.changed;
    // Put in after the case's own entries, so these values win, just as the launch must let its
    // own win over the user's.
    expected["NORVALE_HOME"] = game;
    for (std::string_view name : kClientWithheldVariables)
      expected[std::string(name)] = std::nullopt;
    EXPECT_EQ(launched->command.environment, expected) << c.name;
  }

  // Behind the user's wrapper the client is the wrapped program.
  LaunchRequest request = world.request();
  request.preferences.wrapper = "/usr/bin/env -u X";
  auto wrapped = world.launch(request);
  ASSERT_TRUE(wrapped) << error_of(wrapped);
  EXPECT_EQ(wrapped->command.program, fs::path("/usr/bin/env"));
  const std::string client =
      (world.native_dir() / std::string(platform::kNorvaleClientProgram)).native();
  std::vector<std::string> behind{"-u", "X", client};
  // The default request is named Steve while `base_args` says Alex. The name is at index 7 of the
  // base arguments and three entries stand before them, so index 10 is the one to correct.
  for (std::string& arg : base_args({})) behind.push_back(arg);
  behind[10] = "Steve";
  EXPECT_EQ(wrapped->command.args, behind);
  EXPECT_EQ(wrapped->command.working_dir, world.game_dir());
  // `client_path` still names the client although `command.program` is now the wrapper, so code
  // that needs the client itself must not take it from the command.
  EXPECT_EQ(wrapped->client_path, fs::path(client));
}

TEST(NorvaleLaunchProbe, PrintsTheProgressAndTheCommandItWouldStart) {
  CompanionWorld world;
  launcher_state::Workspace workspace;
  workspace.instances = {world.instance()};
  workspace.next_id = kInstance + 1;
  // The probe is a separate run that gets nothing from `setup()`, so the instance, the services
  // and the keys have to be handed to it as files. The `data/` prefix must match `data()`, which
  // is passed as its data directory.
  world.dir.write("data/workspace.json", launcher_state::serialize_stored_workspace(
                                             launcher_state::StoredWorkspace{1, workspace}));
  const fs::path services = world.dir.write(
      "services.json",
      fmt::format(R"({{"official_repository":"{}","legacy_repository":"{}","relay_host":"{}"}})",
                  kOfficialRepository, kLegacyRepository, kRelayHost));
  const fs::path official = world.dir.write("official.keys", world.official.key_line() + "\n");
  const fs::path legacy = world.dir.write("legacy.keys", world.legacy_signer.key_line() + "\n");
  // The last two placeholders touch, so the text from `probe_options()` has to bring its own
  // leading space, as the `--connect-to` entries added below do.
  std::string options = fmt::format(
      "norvale launch --data-dir {} --instance {} --player Alex --signed-in --java {} "
      "--services {} --official-keys {} --legacy-keys {}{}",
      world.data().native(), kInstance, world.jdk.java().native(), services.native(),
      official.native(), legacy.native(), world.github.probe_options());
  for (const std::string& entry : world.mirror.connect_to()) options += " --connect-to " + entry;

  // The launcher's own relay variables would change the lines; the run must not see any.
  const std::string clean = "env -u NORVALE_RELAY_URL -u NORVALE_FRIENDS_PATH";
  test::ProbeRun run = test::run_probe(options, clean);
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string game = world.game_dir().native();
  const std::string client =
      (world.native_dir() / std::string(platform::kNorvaleClientProgram)).native();
  // `{1}` is used for the working directory, the game directory and the home, which are all the
  // same path. Variables are listed in name order, with `unset:` for those without a value, so
  // another withheld name would have to be added at its sorted place.
  std::string command = fmt::format(
      "program: {0}\ncwd: {1}\narg: --resources\narg: {2}\narg: --game-dir\narg: {1}\n"
      "arg: --home\narg: {1}\narg: --name\narg: Alex\narg: --session-stdin\n"
      "unset: NORVALE_ACCOUNT_SESSIONS\nunset: NORVALE_API_DISCOVERY\n"
      "env: NORVALE_FRIENDS_PATH=relay\nenv: NORVALE_HOME={1}\nunset: NORVALE_LAUNCHER_EXE\n"
      "unset: NORVALE_OFFLINE_CAPE\nunset: NORVALE_OFFLINE_SKIN\n"
      "unset: NORVALE_OFFLINE_SKIN_MODEL\nenv: NORVALE_RELAY_URL=wss://{3}/norvale-relay\n"
      "unset: NORVALE_SESSION_FILE\n",
      client, game, (world.native_dir() / ".local/norvale-client/26.3").native(), kRelayHost);
  // Progress lines are printed before the command, so only the end of the output is compared
  // exactly.
  EXPECT_THAT(run.out, testing::EndsWith(command));
  EXPECT_THAT(run.out, testing::HasSubstr(std::string(kPrepareProgress) + "\n"));
  EXPECT_EQ(world.preparer_args().size(), 3u);

  // Install only: prepared again although the check passes, the command still printed.
  world.rescript({.check_exit = 0});
  run = test::run_probe(options + " --install-only", clean);
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_THAT(run.out, testing::EndsWith(command));
  // Three further runs on top of the first three, ending in `--prepare`.
  EXPECT_EQ(world.preparer_args().size(), 6u);
  EXPECT_EQ(world.preparer_args().back().front(), "--prepare");

  // The options already name an instance, so this relies on the later `--instance` taking effect.
  run = test::run_probe(options + " --instance 99", clean);
  EXPECT_THAT(run.out, StartsWith("error: No instance 99 in "));
  EXPECT_NE(run.status, 0);
}

}  // namespace
}  // namespace vantor::game::norvale
