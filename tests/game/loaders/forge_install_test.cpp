/*
 * Drives the installation of Forge and NeoForge with a fake installer JAR that follows a written
 * plan. A LoaderCase supplies coordinates and URLs; helpers turn it into an install profile, a
 * version document and a plan, and the resulting JAR is served with its SHA-1 sidecar.
 * install_forge_family fetches and checks the JAR, prepares the base files the installer looks
 * for, runs it, and adds the runtime artifacts to the generated profile. Other tests call single
 * steps of that path directly, and one goes through the general install entry points up to the
 * offline check.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "game/download/request.h"
#include "game/loaders/fake_installer.h"
#include "game/loaders/forge/install.h"
#include "game/loaders/loader_fake.h"
#include "game/minecraft/install_entry.h"
#include "records/json.h"
#include "support/fake_game_mirror.h"
#include "support/temp_dir.h"
#include "support/test_zip.h"

namespace vantor::game::loaders::forge {
namespace {

namespace fs = std::filesystem;
using launcher_state::Instance;
using launcher_state::Loader;
using loaders::testing::FakeLoaderServices;
using records::JsonValue;
using test::ZipEntry;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// log() spells this number out as instances/7, so the two have to change together.
constexpr uint64_t kInstanceId = 7;
constexpr std::string_view kSuccess = "Successfully installed client into launcher.";
// Upper case, while the expected artifact listing holds the lower-case form, so a digest copied
// without normalising would fail. It is not the digest of the bytes the plan writes; the entry
// point test passes the real one, because the files are verified there.
constexpr std::string_view kAnnouncedSha = "0123456789ABCDEF0123456789ABCDEF01234567";
const std::string kUniversalBytes = "universal library bytes";

// Throws on malformed text, so a mistake in a test document ends the test with the parser's
// message instead of passing an empty value on.
JsonValue parse(std::string_view text) {
  auto value = records::read_json_value(text);
  if (!value) throw std::runtime_error(value.error().full_text());
  return *value;
}

// One loader build as its Maven repository and installer present it.
struct LoaderCase {
  Loader loader;
  std::string mc;
  std::string build;
  // Names the directory and the document under versions/, and must equal the "version" of the
  // install profile. Forge puts the release in front, NeoForge does not.
  std::string id;
  std::string installer_url;
  std::string patched;    // Maven coordinate of the patched client
  std::string extra;      // of the client's extra data
  std::string universal;  // of the universal library
  std::string universal_url;

  // The part after the last slash, such as forge-1.20.1-47.2.0-installer.jar. The installer is
  // stored in loader-installers under this name, and a sidecar that names a file must name this
  // one.
  std::string file_name() const { return installer_url.substr(installer_url.rfind('/') + 1); }
};

// The values fill LoaderCase in field order, so a field added in the middle shifts those after it.
// Forge coordinates carry release and build together, as in 1.20.1-47.2.0.
LoaderCase forge_case() {
  return {Loader::Forge,
          "1.20.1",
          "47.2.0",
          "1.20.1-forge-47.2.0",
          "https://maven.minecraftforge.net/net/minecraftforge/forge/1.20.1-47.2.0/"
          "forge-1.20.1-47.2.0-installer.jar",
          "net.minecraftforge:forge:1.20.1-47.2.0:client",
          "net.minecraft:client:1.20.1-20230612.114412:extra",
          "net.minecraftforge:forge:1.20.1-47.2.0:universal",
          "https://maven.minecraftforge.net/net/minecraftforge/forge/1.20.1-47.2.0/"
          "forge-1.20.1-47.2.0-universal.jar"};
}

// NeoForge coordinates carry the build alone, because 21.1.77 already implies release 1.21.1.
// Running the same tests over both cases covers both ways of naming.
LoaderCase neoforge_case() {
  return {Loader::NeoForge,
          "1.21.1",
          "21.1.77",
          "neoforge-21.1.77",
          "https://maven.neoforged.net/releases/net/neoforged/neoforge/21.1.77/"
          "neoforge-21.1.77-installer.jar",
          "net.neoforged:neoforge:21.1.77:client",
          "net.minecraft:client:1.21.1-20240808.144430:extra",
          "net.neoforged:neoforge:21.1.77:universal",
          "https://maven.neoforged.net/releases/net/neoforged/neoforge/21.1.77/"
          "neoforge-21.1.77-universal.jar"};
}

// Paths in the test documents come from the function under test, so these tests cannot notice a
// wrong layout; InstallerMavenPath compares it with literal paths.
std::string relative(std::string_view coordinate) {
  auto path = maven_runtime_path(coordinate);
  if (!path) throw std::runtime_error(path.error().full_text());
  return *path;
}

// The size goes into the document without quotes, so a test can pass "0", "-1" or "1.5" and get
// that JSON number. An empty argument picks the matching value. Doubled braces are how fmt writes
// a literal brace.
std::string universal_library(const LoaderCase& c, std::string_view size = "",
                              std::string_view url = "") {
  return fmt::format(
      R"({{"name":"{}","downloads":{{"artifact":{{"path":"{}","url":"{}","sha1":"{}","size":{}}}}}}})",
      c.universal, relative(c.universal), url.empty() ? c.universal_url : url,
      test::sha1_hex(kUniversalBytes),
      size.empty() ? std::to_string(kUniversalBytes.size()) : std::string(size));
}

// Runtime files are given as Maven coordinates in square brackets and the digest in single quotes,
// and the reader has to strip both. The "server" values are decoys: picking the wrong side would
// give the artifact x:y:1 or the digest 00. The library other:lib:1 must not turn up among the
// runtime artifacts.
std::string install_profile(const LoaderCase& c, std::string_view announced = kAnnouncedSha) {
  return fmt::format(
      R"({{"profile":"forge","version":"{}","minecraft":"{}",)"
      R"("data":{{"PATCHED":{{"client":"[{}]","server":"[x:y:1]"}},)"
      R"("PATCHED_SHA":{{"client":"'{}'","server":"'00'"}},"MC_EXTRA":{{"client":"[{}]"}}}},)"
      R"("libraries":[{{"name":"other:lib:1"}},{}]}})",
      c.id, c.mc, c.patched, announced, c.extra, universal_library(c));
}

// Passing another id gives a document that disagrees with the install profile, or one named like
// the base release, for the refusal tests.
std::string version_json(const LoaderCase& c, std::string_view id = "") {
  return fmt::format(
      R"({{"id":"{}","inheritsFrom":"{}","type":"release","mainClass":"cpw.mods.Main",)"
      R"("libraries":[{{"name":"{}"}}]}})",
      id.empty() ? c.id : id, c.mc, c.universal);
}

// What the real installer leaves behind: the libraries and the generated profile.
std::string installer_plan(const LoaderCase& c) {
  // The files in the require lines are named after the release, while the vanilla installation
  // stores version.json and client.jar; the install code must create those copies and
  // launcher_profiles.json before it starts the JAR. The write lines produce the three runtime
  // artifacts, and the copy line puts the profile where it is looked for afterwards.
  return fmt::format(
      "require versions/{0}/{0}.json\nrequire versions/{0}/{0}.jar\nrequire "
      "launcher_profiles.json\n"
      "out Patching client\nwrite libraries/{1} patched client\nwrite libraries/{2} extra data\n"
      "write libraries/{3} {4}\ncopy version.json versions/{5}/{5}.json\nout {6}\n",
      c.mc, relative(c.patched), relative(c.extra), relative(c.universal), kUniversalBytes, c.id,
      kSuccess);
}

// A test lays out the release, publishes a JAR and calls install(), in that order. The temporary
// root, the fake services and the recorded labels last for the whole test, so a second install()
// sees what the first one left.
class ForgeFamilyInstall : public ::testing::Test {
 protected:
  fs::path data() const { return root_ / "data"; }
  fs::path log() const { return data() / "instances" / "7" / "installer.log"; }

  // The release as the vanilla installation leaves it.
  void install_release(const LoaderCase& c) {
    // The vanilla names are used on purpose: the release-named copies are missing, so the install
    // has to make them.
    root_.write(fmt::format("data/versions/{}/version.json", c.mc), "{\"id\":\"release\"}");
    root_.write(fmt::format("data/versions/{}/client.jar", c.mc), "client jar bytes");
    fs::create_directories(data() / "libraries");
  }

  Instance instance(const LoaderCase& c) const {
    Instance instance;
    instance.id = kInstanceId;
    instance.loader = c.loader;
    instance.version = c.mc;
    instance.loader_version = c.build;
    return instance;
  }

  // An empty profile or version means the matching document for the case, so a test names just the
  // part it wants wrong. Extra entries follow the two documents.
  std::string jar(const LoaderCase& c, std::string_view plan, std::string profile = "",
                  std::string version = "", std::vector<ZipEntry> extra = {}) {
    std::vector<ZipEntry> entries;
    entries.emplace_back("install_profile.json", profile.empty() ? install_profile(c) : profile);
    entries.emplace_back("version.json", version.empty() ? version_json(c) : version, true);
    for (auto& e : extra) entries.push_back(std::move(e));
    return test::loaders::fake_installer_jar(plan, std::move(entries));
  }

  // Serves the installer with a sidecar of the upper-case digest and the starred file name.
  void publish(const LoaderCase& c, const std::string& jar_bytes) {
    std::string digest = test::sha1_hex(jar_bytes);
    // toupper has undefined behaviour for negative values, and char may be signed, hence the cast
    // to unsigned char first.
    for (char& ch : digest) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    maven_.serve(c.installer_url, jar_bytes);
    maven_.serve(c.installer_url + ".sha1", digest + "  *" + c.file_name() + "\n");
  }

  // Without a base id the installed release is the one the case asks for. Another id stands for an
  // instance whose base game does not match.
  Result<JsonValue> install(const LoaderCase& c, std::optional<Instance> which = std::nullopt,
                            std::string_view base = "") {
    minecraft::Version release;
    release.id = base.empty() ? c.mc : std::string(base);
    return install_forge_family(client_, data(), which ? *which : instance(c), release,
                                test::loaders::java_executable(), sink());
  }

  ProgressSink sink() {
    return [this](ProgressEvent event) {
      // The lock is still held while on_event_ runs, and std::mutex is not recursive, so a hook
      // must not call labels().
      std::lock_guard lock(mutex_);
      labels_.push_back(event.label);
      if (on_event_) on_event_(event.label);
    };
  }
  std::vector<std::string> labels() {
    // Returns a copy made under the lock, so the caller can search it without holding the mutex.
    std::lock_guard lock(mutex_);
    return labels_;
  }

  test::TempDir root_;
  FakeLoaderServices maven_;
  // Built from maven_, so it must stay declared after it: members are initialised in declaration
  // order.
  download::DownloadClient client_ = maven_.client();
  std::mutex mutex_;
  std::vector<std::string> labels_;
  std::function<void(const std::string&)> on_event_;
};

TEST_F(ForgeFamilyInstall, BothLoadersInstallThroughTheirInstallerAndListTheRuntimeArtifacts) {
  // Both loaders install into the same data directory, one after the other, so the second run also
  // has to cope with the files of the first.
  for (const LoaderCase& c : {forge_case(), neoforge_case()}) {
    SCOPED_TRACE(c.id);
    install_release(c);
    // An alias left over from an earlier install is replaced.
    root_.write(fmt::format("data/versions/{0}/{0}.json", c.mc), "stale alias");
    publish(c, jar(c, installer_plan(c)));

    auto profile = install(c);
    ASSERT_TRUE(profile) << profile.error().full_text() << "\n" << test::read_file(log());

    // The result must be the served version document plus one added member. The patched client and
    // the extra data are generated locally, so their url is empty and their size 0; the extra data
    // has no announced digest either. The universal library keeps its published url, digest and
    // size.
    JsonValue expected = parse(version_json(c));
    expected.as_object()->insert(
        "_vantorRuntimeArtifacts",
        parse(fmt::format(R"([{{"path":"{}","url":"","sha1":"{}","size":0}},)"
                          R"({{"path":"{}","url":"","sha1":"","size":0}},)"
                          R"({{"path":"{}","url":"{}","sha1":"{}","size":{}}}])",
                          relative(c.patched), "0123456789abcdef0123456789abcdef01234567",
                          relative(c.extra), relative(c.universal), c.universal_url,
                          test::sha1_hex(kUniversalBytes), kUniversalBytes.size())));
    EXPECT_EQ(*profile, expected);

    // The copies named after the release must now hold the bytes of version.json and client.jar.
    // The text "stale alias" surviving here would mean that an existing copy was trusted.
    const fs::path release = data() / "versions" / c.mc;
    EXPECT_EQ(test::read_file(release / (c.mc + ".json")), "{\"id\":\"release\"}");
    EXPECT_EQ(test::read_file(release / (c.mc + ".jar")), "client jar bytes");
    // An empty profile list is written when the file is absent. On the second round it already
    // exists and must still have this content.
    EXPECT_EQ(test::read_file(data() / "launcher_profiles.json"), R"({"profiles":{}})");
    EXPECT_TRUE(fs::is_regular_file(data() / "loader-installers" / c.file_name()));
    EXPECT_THAT(test::read_file(log()), HasSubstr(std::string(kSuccess)));
    // Copies in progress must not stay behind in the release directory once the install is done.
    for (const auto& entry : fs::directory_iterator(release)) {
      EXPECT_FALSE(entry.path().filename().native().starts_with(".tmp")) << entry.path();
    }
    const std::string name = c.loader == Loader::Forge ? "Forge" : "NeoForge";
    // The labels are compared by position, so that the check of the JAR is reported before its
    // run. A label that was not reported gives end(): a missing "Verifying" cannot come before
    // running, and a missing "Running" fails the second condition.
    const auto seen = labels();
    const auto verifying = std::find(seen.begin(), seen.end(), "Verifying " + name + " installer");
    const auto running =
        std::find(seen.begin(), seen.end(), "Running official " + name + " client installer");
    EXPECT_TRUE(verifying < running && running != seen.end());
  }
}

TEST_F(ForgeFamilyInstall, ASecondInstallReusesTheInstallerAndKeepsTheLauncherProfiles) {
  const LoaderCase c = forge_case();
  install_release(c);
  publish(c, jar(c, installer_plan(c)));
  ASSERT_TRUE(install(c));
  // The content differs from the empty list an install would write, so an overwrite would show.
  root_.write("data/launcher_profiles.json", R"({"profiles":{"forge":{"name":"forge"}}})");

  auto again = install(c);
  ASSERT_TRUE(again) << again.error().full_text();
  EXPECT_EQ(test::read_file(data() / "launcher_profiles.json"),
            R"({"profiles":{"forge":{"name":"forge"}}})");
  // The stored JAR is reused and fetched once, but its sidecar is fetched on both installs, so the
  // reused file is compared with a freshly published digest.
  EXPECT_EQ(maven_.request_count(c.installer_url), 1u);
  EXPECT_EQ(maven_.request_count(c.installer_url + ".sha1"), 2u);
}

TEST_F(ForgeFamilyInstall, RefusesWhatDoesNotFitBeforeAnyRequest) {
  const LoaderCase c = forge_case();
  install_release(c);
  // Starts from the matching Forge instance and replaces the three fields that decide which
  // installer is chosen.
  auto with = [&](Loader loader, std::string mc, std::string build) {
    Instance i = instance(c);
    i.loader = loader;
    i.version = std::move(mc);
    i.loader_version = std::move(build);
    return i;
  };
  struct Case {
    Instance instance;
    std::string base;
    std::string message;
  };
  // The first case has a valid build for 1.20.1 on top of an installed 1.20.4. The case with
  // "../1.20.1" uses the same text as base, so the base comparison passes and the path check is
  // what refuses it. NeoForge 20.4.80 maps to 1.20.4, so it does not fit 1.20.1.
  const std::vector<Case> cases = {
      {with(Loader::Forge, "1.20.1", "47.2.0"), "1.20.4",
       "Installed base Minecraft version mismatch"},
      {with(Loader::Forge, "1.20.1", "abc"), "1.20.1", "Invalid loader build: \"abc\""},
      {with(Loader::Forge, "../1.20.1", "47.2.0"), "../1.20.1",
       "Invalid path component: \"../1.20.1\""},
      {with(Loader::NeoForge, "1.20.1", "20.4.80"), "1.20.1",
       "NeoForge 20.4.80 is not for Minecraft 1.20.1"},
      {with(Loader::Fabric, "1.20.1", "47.2.0"), "1.20.1", "Not a Forge-family loader"},
  };
  for (const Case& k : cases) {
    auto refused = install(c, k.instance, k.base);
    ASSERT_FALSE(refused) << k.message;
    EXPECT_EQ(refused.error().full_text(), k.message);
  }
  // The sidecar is the request to count, since it is made even when the JAR is already stored. The
  // NeoForge case would ask another host, so its URL is counted separately.
  EXPECT_EQ(maven_.request_count(c.installer_url + ".sha1"), 0u);
  EXPECT_EQ(
      maven_.request_count("https://maven.neoforged.net/releases/net/neoforged/neoforge/20.4.80/"
                           "neoforge-20.4.80-installer.jar.sha1"),
      0u);
}

TEST(InstallerSidecar, TakesTheDigestAloneOrFollowedByTheExactFileName) {
  const std::string name = "forge-1.20.1-47.2.0-installer.jar";
  const std::string digest = "0123456789abcdef0123456789abcdef01234567";
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF01234567";
  // Surrounding white space is dropped, upper case is lowered, and stars directly before the file
  // name are ignored, be it one or two. The last body separates its two words with the bytes E2 80
  // 83, the UTF-8 form of U+2003, which counts as white space.
  for (const std::string& body :
       {digest, upper + "\n", "  " + digest + "  " + name + "\r\n", digest + " *" + name,
        digest + "\t**" + name, digest + "\xE2\x80\x83" + name}) {
    auto parsed = parse_installer_sha1_sidecar(body, name);
    ASSERT_TRUE(parsed) << body << ": " << parsed.error().full_text();
    EXPECT_EQ(*parsed, digest);
  }
  struct Refused {
    std::string body;
    std::string message;
  };
  // The digest must have exactly 40 hex digits: cutting one off gives 39 and adding "g" gives 41
  // characters. A star standing alone counts as a word of its own, so " * name" makes three words
  // and is refused. A wrong file name has its own message, since the digest then belongs to
  // another installer.
  const std::vector<Refused> refused = {
      {"", "Invalid installer SHA1 sidecar"},
      {digest.substr(1), "Invalid installer SHA1 sidecar"},
      {digest + "g", "Invalid installer SHA1 sidecar"},
      {digest + " " + name + " extra", "Invalid installer SHA1 sidecar"},
      {name + " " + digest, "Invalid installer SHA1 sidecar"},
      {digest + " forge-1.20.1-47.1.0-installer.jar", "Installer SHA1 filename mismatch"},
      {digest + " * " + name, "Invalid installer SHA1 sidecar"},
      {digest + " \xFF", "Installer SHA1 sidecar is not valid UTF-8"},
  };
  for (const Refused& r : refused) {
    auto parsed = parse_installer_sha1_sidecar(r.body, name);
    ASSERT_FALSE(parsed) << r.body;
    EXPECT_EQ(parsed.error().full_text(), r.message) << r.body;
  }
}

TEST_F(ForgeFamilyInstall, AnInstallerThatFailsItsChecksIsNeverRun) {
  const LoaderCase c = forge_case();
  install_release(c);
  const std::string plan = installer_plan(c);
  struct Case {
    std::string name;
    std::string jar;
    std::string sidecar;  // empty: the right one
    std::string message;  // a part of the full text
    bool kept;            // whether the installer stays in loader-installers
  };
  const std::string good = jar(c, plan);
  // Changes the release in an otherwise valid profile, so no other check can be what refuses it.
  // The searched text has to match what install_profile() writes.
  std::string other_release = install_profile(c);
  const std::string requested = R"("minecraft":"1.20.1")";
  other_release.replace(other_release.find(requested), requested.size(), R"("minecraft":"1.20")");
  // Failures of the sidecar or digest leave no JAR behind. The later ones concern bytes that match
  // their published digest, so the file is kept. The size limit is tested at 8 * 1024 * 1024 + 1,
  // one byte above 8 MiB. A declared size of 10 cuts the version document short, which the JSON
  // parser reports as an early end.
  const std::vector<Case> cases = {
      {"sidecar of three words", good, test::sha1_hex(good) + " a b",
       "Invalid installer SHA1 sidecar", false},
      {"digest of other bytes", good, test::sha1_hex("other"),
       "Checksum mismatch; unverified download discarded", false},
      {"not an archive", "not a zip at all", "", "Read verified installer JAR: Not a zip archive",
       true},
      {"no version.json",
       test::loaders::fake_installer_jar(plan,
                                         {ZipEntry("install_profile.json", install_profile(c))}),
       "", "Official installer lacks version.json: ", true},
      {"metadata above 8 MiB",
       test::loaders::fake_installer_jar(plan, {ZipEntry("install_profile.json", install_profile(c),
                                                         false, std::nullopt, 8 * 1024 * 1024 + 1),
                                                ZipEntry("version.json", version_json(c))}),
       "", "Installer metadata is too large", true},
      {"size header that lies small",
       test::loaders::fake_installer_jar(
           plan, {ZipEntry("install_profile.json", install_profile(c)),
                  ZipEntry("version.json", version_json(c), false, std::nullopt, 10)}),
       "", "EOF while parsing", true},
      {"other Minecraft version", jar(c, plan, other_release), "",
       "Installer Minecraft version does not exactly match requested 1.20.1", true},
      {"profile that would replace the release", jar(c, plan, "", version_json(c, c.mc)), "",
       "Installer profile would overwrite base Minecraft", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    maven_.serve(c.installer_url, k.jar);
    maven_.serve(c.installer_url + ".sha1", k.sidecar.empty() ? test::sha1_hex(k.jar) : k.sidecar);
    // Removes the JAR a former case may have left, so that the last check speaks about this case.
    fs::remove(data() / "loader-installers" / c.file_name());
    auto refused = install(c);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().full_text(), HasSubstr(k.message));
    // The run writes the log, so its absence shows that the JAR was refused before it was started.
    EXPECT_FALSE(fs::exists(log()));
    EXPECT_EQ(fs::exists(data() / "loader-installers" / c.file_name()), k.kept);
  }
}

TEST(InstallerProfile, MustNameTheRequestedReleaseAndAProfileOfItsOwn) {
  // Names both a release and a profile id, so the documents below are measured against both unless
  // a case brings its own install profile.
  const JsonValue profile = parse(R"({"minecraft":"1.20.1","version":"1.20.1-forge-47.2.0"})");
  struct Case {
    std::string install_profile;  // empty: the one above
    std::string document;
    std::string message;  // empty: accepted
  };
  // A version document without inheritsFrom is accepted, but if the member is there it must be the
  // requested release. A "version" that is not a string is ignored, hence the accepted case with
  // 7. The case whose id equals the release leaves "version" out, so the refusal rests on the
  // clash with the base game and not on an id mismatch.
  const std::vector<Case> cases = {
      {"", R"({"id":"1.20.1-forge-47.2.0","inheritsFrom":"1.20.1"})", ""},
      {"", R"({"id":"1.20.1-forge-47.2.0"})", ""},
      {R"({"minecraft":"1.20.1","version":7})", R"({"id":"1.20.1-forge-47.2.0"})", ""},
      {R"({"minecraft":"1.20"})", R"({"id":"x"})",
       "Installer Minecraft version does not exactly match requested 1.20.1"},
      {R"(["1.20.1"])", R"({"id":"x"})",
       "Installer Minecraft version does not exactly match requested 1.20.1"},
      {"", R"({"id":7})", "Installer version.json has no profile id"},
      {"", R"([])", "Installer version.json has no profile id"},
      {"", R"({"id":"../x"})", "Invalid path component: \"../x\""},
      {R"({"minecraft":"1.20.1"})", R"({"id":"1.20.1"})",
       "Installer profile would overwrite base Minecraft"},
      {"", R"({"id":"1.20.1-forge-47.1.0"})", "Installer profile id mismatch"},
      {"", R"({"id":"1.20.1-forge-47.2.0","inheritsFrom":1})",
       "Installer profile inherits a different Minecraft version"},
      {"", R"({"id":"1.20.1-forge-47.2.0","inheritsFrom":"1.20.4"})",
       "Installer profile inherits a different Minecraft version"},
  };
  for (const Case& k : cases) {
    auto id =
        validate_installer_profile(k.install_profile.empty() ? profile : parse(k.install_profile),
                                   parse(k.document), "1.20.1");
    if (k.message.empty()) {
      ASSERT_TRUE(id) << k.document << ": " << id.error().full_text();
      EXPECT_EQ(*id, "1.20.1-forge-47.2.0");
    } else {
      ASSERT_FALSE(id) << k.document;
      EXPECT_EQ(id.error().full_text(), k.message) << k.document;
    }
  }
}

TEST(InstallerMavenPath, FollowsTheMavenLayout) {
  struct Case {
    std::string coordinate;
    std::string expected;  // the path, or the message
    bool ok;
  };
  // The dots of the group become directories, and the file is named artifact-version, then a dash
  // and the classifier if there is one. The extension after @ is split off first, which is why the
  // message for a:b:1:c:d@zip leaves it out, and it defaults to jar. The group a..b gives an empty
  // directory name, which the path component check refuses just like "..".
  const std::vector<Case> cases = {
      {"net.minecraftforge:forge:1.20.1-47.2.0:client",
       "net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-client.jar", true},
      {"net.minecraft:client:1.20.1-20230612.114412:mappings@txt",
       "net/minecraft/client/1.20.1-20230612.114412/client-1.20.1-20230612.114412-mappings.txt",
       true},
      {"a:b:1", "a/b/1/b-1.jar", true},
      {"a:b", "Invalid Maven runtime coordinate: a:b", false},
      {"a:b:1:c:d@zip", "Invalid Maven runtime coordinate: a:b:1:c:d", false},
      {"a:b:1@tar.gz", "Invalid Maven extension", false},
      {"a:b:1@", "Invalid path component: \"\"", false},
      {"a..b:c:1", "Invalid path component: \"\"", false},
      {"a:..:1", "Invalid path component: \"..\"", false},
      {"a:b/c:1", "Invalid path component: \"b/c\"", false},
  };
  for (const Case& c : cases) {
    auto path = maven_runtime_path(c.coordinate);
    if (c.ok) {
      ASSERT_TRUE(path) << c.coordinate << ": " << path.error().full_text();
      EXPECT_EQ(*path, c.expected);
    } else {
      ASSERT_FALSE(path) << c.coordinate;
      EXPECT_EQ(path.error().full_text(), c.expected);
    }
  }
}

// The runtime artifacts of an install profile, over files laid out in libraries/.
class RuntimeArtifacts : public ::testing::Test {
 protected:
  // The artifacts of both loaders exist from the start, so a test that expects a missing file has
  // to name another one. The empty file is there for the rule that an artifact must have content.
  void SetUp() override {
    for (const LoaderCase& c : {forge_case(), neoforge_case()}) {
      dir_.write("libraries/" + relative(c.patched), "patched");
      dir_.write("libraries/" + relative(c.extra), "extra");
      dir_.write("libraries/" + relative(c.universal), kUniversalBytes);
    }
    dir_.write("libraries/com/example/empty/1/empty-1.jar", "");
  }
  // Runs the collection on a small generated profile and returns the listing it added. The release
  // can be overridden while the build stays the same, because some rules depend on the release.
  Result<JsonValue> collect(const LoaderCase& c, std::string_view profile, std::string mc = "") {
    Instance instance;
    instance.loader = c.loader;
    instance.version = mc.empty() ? c.mc : mc;
    instance.loader_version = c.build;
    // The member to be filled already exists with a wrong value between two others. The checks
    // after the call show that it is replaced in place, not appended.
    JsonValue generated = parse(R"({"id":"x","_vantorRuntimeArtifacts":5,"after":1})");
    VANTOR_TRY_VOID(collect_runtime_artifacts(dir_.path(), instance, parse(profile), generated));
    EXPECT_EQ(generated.as_object()->members().front().first, "id");
    EXPECT_EQ(generated.as_object()->members()[1].first, "_vantorRuntimeArtifacts");
    return *generated.find("_vantorRuntimeArtifacts");
  }
  test::TempDir dir_;
};

TEST_F(RuntimeArtifacts, NeoForgeRequiresWhatForgeMayLeaveOut) {
  const LoaderCase forge = forge_case();
  const LoaderCase neo = neoforge_case();
  // Has the patched client and the universal library but no MC_EXTRA, which some releases need and
  // others do not.
  const std::string patched_only =
      fmt::format(R"({{"data":{{"PATCHED":{{"client":"[{}]"}}}},"libraries":[{}]}})", neo.patched,
                  universal_library(neo));
  // Forge gets an empty listing from a profile that has neither data nor libraries.
  auto nothing = collect(forge, R"({"minecraft":"1.20.1"})");
  ASSERT_TRUE(nothing) << nothing.error().full_text();
  EXPECT_EQ(*nothing, parse("[]"));

  struct Case {
    std::string profile;
    std::string mc;
    std::string message;  // empty: accepted
  };
  // With both kinds of entry absent, PATCHED is reported first. Releases starting with "1." need
  // MC_EXTRA, even the odd "1.x", while 26.1 does without and yields two artifacts, the patched
  // client and the universal library. In the last case both data entries are present, so the
  // missing library is what is left to report.
  const std::vector<Case> cases = {
      {R"({"libraries":[]})", "",
       "NeoForge installer lacks required data.PATCHED.client runtime artifact"},
      {patched_only, "1.21.1",
       "NeoForge installer lacks required data.MC_EXTRA.client runtime artifact"},
      {patched_only, "1.x",
       "NeoForge installer lacks required data.MC_EXTRA.client runtime artifact"},
      {patched_only, "26.1", ""},
      {fmt::format(R"({{"data":{{"PATCHED":{{"client":"[{}]"}},"MC_EXTRA":{{"client":"[{}]"}}}}}})",
                   neo.patched, neo.extra),
       "",
       "NeoForge installer lacks required net.neoforged:neoforge:21.1.77:universal runtime "
       "library"},
  };
  for (const Case& k : cases) {
    auto collected = collect(neo, k.profile, k.mc);
    if (k.message.empty()) {
      ASSERT_TRUE(collected) << collected.error().full_text();
      EXPECT_EQ(collected->as_array()->size(), 2u);
    } else {
      ASSERT_FALSE(collected) << k.profile;
      EXPECT_EQ(collected.error().full_text(), k.message);
    }
  }
}

TEST_F(RuntimeArtifacts, RefusesReferencesAndPublishedDataThatDoNotHoldUp) {
  const LoaderCase c = forge_case();
  // Both arguments are raw JSON, so a caller can pass the number 5 as well as a quoted string.
  // Without a digest the PATCHED_SHA member is left out altogether.
  auto patched = [&](std::string_view client, std::string_view sha = "") {
    std::string data = fmt::format(R"("PATCHED":{{"client":{}}})", client);
    if (!sha.empty()) data += fmt::format(R"(,"PATCHED_SHA":{{"client":{}}})", sha);
    return fmt::format(R"({{"data":{{{}}}}})", data);
  };
  auto with_universal = [&](std::string library) {
    return fmt::format(R"({{"libraries":[{}]}})", library);
  };
  const std::string ok_ref = fmt::format("\"[{}]\"", c.patched);
  const std::string universal_ok = universal_library(c);
  // Replaces the first match in a valid library entry. A text that is not found makes
  // string::replace throw, so an edit that no longer fits the document cannot pass unnoticed.
  auto edit = [&](std::string from, std::string to) {
    std::string text = universal_ok;
    text.replace(text.find(from), from.size(), to);
    return with_universal(text);
  };
  struct Case {
    std::string profile;
    std::string message;
  };
  const std::string invalid = "Invalid installer data.PATCHED.client: ";
  // The digest needs single quotes at both ends: one case lacks the closing quote, another has
  // none. Putting x in front of the published digest keeps the member but breaks its form, while
  // renaming it to "sha" removes it. A size of 0 is a readable number but an invalid one; -1 and
  // 1.5 are not unsigned integers and count as no size at all.
  const std::vector<Case> cases = {
      {patched("5"), invalid + "Installer runtime reference is not a string"},
      {patched("\"]\""),
       invalid + "Installer runtime reference is not a bracketed Maven coordinate"},
      {patched(fmt::format("\"{}\"", c.patched)),
       invalid + "Installer runtime reference is not a bracketed Maven coordinate"},
      {patched("\"[a:b]\""), invalid + "Invalid Maven runtime coordinate: a:b"},
      {patched("\"[com.example:data:1@zip]\""),
       invalid + "Generated runtime artifact is not a JAR"},
      {patched("\"[com.example:missing:1]\""),
       invalid + "Installer did not produce required runtime artifact "
                 "com/example/missing/1/missing-1.jar: No such file or directory (os error 2)"},
      {patched("\"[com.example:empty:1]\""), invalid +
                                                 "Runtime artifact is not a nonempty regular file: "
                                                 "com/example/empty/1/empty-1.jar"},
      {patched(ok_ref, "7"), "Installer runtime SHA1 is not a string"},
      {patched(ok_ref, "\"'0123456789abcdef0123456789abcdef01234567\""),
       "Invalid installer data.PATCHED_SHA.client"},
      {patched(ok_ref, "\"0123\""), "Invalid installer data.PATCHED_SHA.client"},
      {with_universal(fmt::format(R"({{"name":"{}"}})", c.universal)),
       "Installer universal library lacks its published artifact"},
      {edit("\"path\":\"net/", "\"path\":\"org/"),
       "Installer universal artifact path differs from its Maven coordinate"},
      {edit("https://maven.minecraftforge.net/", "https://maven.minecraftforge.net/releases/"),
       "Installer universal artifact has an unexpected URL"},
      {edit("\"sha1\":\"", "\"sha\":\""), "Installer universal artifact lacks SHA1"},
      {edit("\"sha1\":\"", "\"sha1\":\"x"), "Invalid universal artifact SHA1"},
      {with_universal(universal_library(c, "0")), "Invalid universal artifact size"},
      {with_universal(universal_library(c, "-1")),
       "Installer universal artifact lacks its published size"},
      {with_universal(universal_library(c, "1.5")),
       "Installer universal artifact lacks its published size"},
  };
  for (const Case& k : cases) {
    auto collected = collect(c, k.profile);
    ASSERT_FALSE(collected) << k.profile;
    EXPECT_EQ(collected.error().full_text(), k.message) << k.profile;
  }
  // A Forge profile without the universal library simply lists none.
  auto patched_only = collect(c, patched(ok_ref, "\"'ABCDEF0123456789ABCDEF0123456789ABCDEF01'\""));
  ASSERT_TRUE(patched_only) << patched_only.error().full_text();
  // The quotes around the digest are stripped and its letters lowered. Size and url keep the
  // values used for a generated file.
  EXPECT_EQ(*patched_only,
            parse(fmt::format(R"([{{"path":"{}","url":"","sha1":"{}","size":0}}])",
                              relative(c.patched), "abcdef0123456789abcdef0123456789abcdef01")));
}

TEST_F(RuntimeArtifacts, ALinkIsJudgedByItsTarget) {
  // A second temporary directory supplies a target that exists and has content, so its location is
  // the sole reason for refusing it.
  test::TempDir outside;
  const fs::path outside_file = outside.write("real.jar", "bytes");
  const fs::path libraries = dir_ / "libraries";
  fs::create_directories(libraries / "links");
  fs::create_symlink(libraries / relative(forge_case().extra), libraries / "links/inside.jar");
  fs::create_symlink(outside_file, libraries / "links/outside.jar");
  fs::create_symlink(libraries / "com/example/empty/1/empty-1.jar", libraries / "links/empty.jar");
  fs::create_symlink(outside.path(), libraries / "links/dir");
  struct Case {
    std::string path;
    std::string message;  // empty: accepted
  };
  // The rules apply to the file a path finally leads to. In links/dir/real.jar the link is a
  // directory in the middle, so looking at the last component alone would miss that the file lies
  // outside. The link to the empty file stays inside the libraries and fails for its content. The
  // ".." path is refused for its form before the disk matters.
  const std::vector<Case> cases = {
      {"links/inside.jar", ""},
      {"links/outside.jar",
       "Runtime artifact escapes the managed library directory: links/outside.jar"},
      {"links/dir/real.jar",
       "Runtime artifact escapes the managed library directory: links/dir/real.jar"},
      {"links/empty.jar", "Runtime artifact is not a nonempty regular file: links/empty.jar"},
      {"links", "Runtime artifact is not a nonempty regular file: links"},
      {"../outside.jar", "Unsafe relative path: \"../outside.jar\""},
  };
  for (const Case& k : cases) {
    auto checked = check_installer_runtime_artifact(dir_.path(), k.path);
    if (k.message.empty()) {
      EXPECT_TRUE(checked) << k.path << ": " << checked.error().full_text();
    } else {
      ASSERT_FALSE(checked) << k.path;
      EXPECT_EQ(checked.error().full_text(), k.message);
    }
  }
}

TEST_F(ForgeFamilyInstall, TheRunMustLeaveTheAnnouncedProfileAndItsFiles) {
  const LoaderCase c = forge_case();
  install_release(c);
  const fs::path profile = data() / "versions" / c.id / (c.id + ".json");
  const std::string writes_libraries =
      fmt::format("write libraries/{} patched\nwrite libraries/{} extra\nwrite libraries/{} {}\n",
                  relative(c.patched), relative(c.extra), relative(c.universal), kUniversalBytes);
  // Without its own `version` the install profile leaves the id to the documents alone.
  std::string unversioned = install_profile(c);
  // The text includes the comma after the member, so the profile stays valid JSON once it is
  // erased. It has to match install_profile() exactly, or erase would throw.
  const std::string version_member = fmt::format(R"("version":"{}",)", c.id);
  unversioned.erase(unversioned.find(version_member), version_member.size());
  struct Case {
    std::string name;
    std::string plan;
    std::string message;
    std::string profile = "";
  };
  // The success line alone proves nothing: the first plan prints it without writing a profile. The
  // second copies a document with another id into the expected place. The third leaves a correct
  // profile but no libraries. The last one exits with 1, and its error line and the log path must
  // both reach the message.
  const std::vector<Case> cases = {
      {"success claimed, nothing written", fmt::format("out {}\n", kSuccess),
       fmt::format("Installer succeeded but produced no profile {}; see {}: ",
                   display_path(profile), display_path(log()))},
      {"profile of another id",
       writes_libraries +
           fmt::format("copy other.json versions/{0}/{0}.json\nout {1}\n", c.id, kSuccess),
       "Generated loader profile id mismatch", unversioned},
      {"patched client missing",
       fmt::format("copy version.json versions/{0}/{0}.json\nout {1}\n", c.id, kSuccess),
       "Invalid installer data.PATCHED.client: Installer did not produce required runtime "
       "artifact " +
           relative(c.patched)},
      {"error exit", "err java.io.IOException: broken\nexit 1\n",
       "Official installer exited with exit code: 1: java.io.IOException: broken; see " +
           display_path(log())},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A profile from an earlier attempt must never pass for this run's output.
    root_.write(fmt::format("data/versions/{0}/{0}.json", c.id), version_json(c));
    // Emptied for each case, so that libraries from an earlier round cannot stand in for files
    // this run failed to write.
    fs::remove_all(data() / "libraries");
    fs::create_directories(data() / "libraries");
    publish(c, jar(c, k.plan, k.profile, "",
                   {ZipEntry("other.json", version_json(c, "1.20.1-forge-47.1.0"))}));
    // Each case builds a different JAR under the same name, so the stored one of the previous
    // round is removed.
    fs::remove(data() / "loader-installers" / c.file_name());
    auto result = install(c);
    ASSERT_FALSE(result);
    // Compares the beginning, because the first case's message goes on with the reason the profile
    // could not be opened.
    EXPECT_THAT(result.error().full_text(), StartsWith(k.message));
  }
}

TEST_F(ForgeFamilyInstall, CancellingWhileTheInstallerRunsLeavesNoInstallerBehind) {
  const LoaderCase c = neoforge_case();
  install_release(c);
  // The plan logs two process ids and then hangs, so the install can end here through the
  // cancellation. The output line comes before the hang because the hook waits for it.
  publish(c, jar(c, "pid\nchild\nout Downloading libraries\nhang\n"));
  // Cancels when the output line arrives as a progress label, at which point both processes have
  // been started. The hook runs under the fixture's lock, so it does nothing but set the flag.
  on_event_ = [this](const std::string& label) {
    if (label == "Installer: Downloading libraries") client_.cancel->cancel();
  };
  auto result = install(c);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_cancelled()) << result.error().full_text();
  auto leader = test::loaders::logged_pid(log(), "pid");
  auto child = test::loaders::logged_pid(log(), "child");
  ASSERT_TRUE(leader && child) << test::read_file(log());
  // Waits for the child before looking at the group, because a killed process may take a moment to
  // end and would still be counted as live. The child belongs to the installer, not to this test,
  // so waitpid could not be used for it.
  EXPECT_TRUE(test::loaders::wait_until_ended(*child));
  // The leader's process id doubles as the id of its group, so one look covers the installer and
  // what it started in that group.
  EXPECT_FALSE(test::loaders::group_has_live_process(*leader));
}

TEST(InstallerWorkspace, AnAliasNeverReplacesItsSource) {
  test::TempDir dir;
  const fs::path source = dir.write("versions/1.20.1/version.json", "{}");
  // The second alias spells the same path with a doubled slash. Copying a file onto itself could
  // destroy the base input, so both spellings must be refused.
  for (const fs::path& alias : {source, dir / "versions/1.20.1//version.json"}) {
    auto refused = copy_installer_alias(source, alias);
    ASSERT_FALSE(refused) << alias;
    EXPECT_EQ(refused.error().full_text(), "Installer alias must not replace a base input");
  }
  // The source must open before an alias is created; the last check shows that a missing base file
  // leaves no alias behind.
  auto missing =
      copy_installer_alias(dir / "versions/1.20.1/client.jar", dir / "versions/1.20.1/1.20.1.jar");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_text(), "Open verified base " +
                                             display_path(dir / "versions/1.20.1/client.jar") +
                                             ": No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir / "versions/1.20.1/1.20.1.jar"));
}

// The whole road of a Forge-family instance: its catalogue, the installer, the overlay over a
// release installed from the game maker's services, and the offline check of the result.
TEST(ForgeFamilyEntry, InstallsThroughTheEntryPointsAndThenVerifiesOffline) {
  // Replaces the pause between download attempts with one that returns at once, and puts the old
  // one back when the test ends.
  download::detail::ScopedRetryWait no_wait{
      [](const download::DownloadClient&, uint64_t) -> Status { return {}; }};
  for (const LoaderCase& c : {forge_case(), neoforge_case()}) {
    SCOPED_TRACE(c.id);
    test::TempDir root;
    const fs::path data = root / "data";
    test::FakeGameMirror mirror;
    // One mirror also answers for the loader hosts, so vanilla files, catalogue and installer go
    // through the same client.
    for (const char* host : FakeLoaderServices::kHosts) mirror.answer_as(host);
    test::TestReleaseOptions options;
    options.id = c.mc;
    const test::TestRelease release = test::add_test_release(mirror, options);
    auto client = mirror.client();
    // A single attempt makes a URL that is not served fail at once instead of being asked for
    // again.
    client.attempts = 1;
    // The base game has to be installed first, since its result is what install_game lays the
    // loader over.
    auto base = minecraft::install_vanilla(client, data, release.release, kInstanceId, {});
    ASSERT_TRUE(base) << base.error().full_text();

    if (c.loader == Loader::Forge) {
      // The catalogue must contain the instance's build. The extra 47.1.0 makes the listing longer
      // than the one build that is wanted.
      mirror.serve("https://files.minecraftforge.net/net/minecraftforge/forge/maven-metadata.json",
                   fmt::format(R"({{"{0}": ["{0}-47.1.0", "{0}-{1}"]}})", c.mc, c.build));
      mirror.serve("https://files.minecraftforge.net/net/minecraftforge/forge/promotions_slim.json",
                   fmt::format(R"({{"promos": {{"{}-recommended": "{}"}}}})", c.mc, c.build));
    } else {
      mirror.serve("https://maven.neoforged.net/releases/net/neoforged/neoforge/maven-metadata.xml",
                   fmt::format("<metadata><versioning><versions><version>{}</version>"
                               "</versions></versioning></metadata>",
                               c.build));
    }
    // As the real installers write it: every library with its download, the patched client
    // as a file the installer generates.
    const std::string profile = fmt::format(
        R"({{"id":"{}","inheritsFrom":"{}","type":"release","mainClass":"cpw.mods.Main",)"
        R"("libraries":[{},{{"name":"{}","downloads":{{"artifact":{{"path":"{}","url":""}}}}}}]}})",
        c.id, c.mc, universal_library(c), c.patched, relative(c.patched));
    // The announced digest is taken from "patched client", the text installer_plan() writes. The
    // two have to stay equal, since this path verifies the generated file against it.
    const std::string installer = test::loaders::fake_installer_jar(
        installer_plan(c),
        {{"install_profile.json", install_profile(c, test::sha1_hex("patched client"))},
         {"version.json", profile, true}});
    mirror.serve(c.installer_url, installer);
    mirror.serve(c.installer_url + ".sha1", test::sha1_hex(installer));
    mirror.serve(c.universal_url, kUniversalBytes);

    Instance instance;
    instance.id = kInstanceId;
    instance.loader = c.loader;
    instance.version = c.mc;
    instance.loader_version = c.build;
    auto installed = minecraft::install_game(client, data, instance, *base,
                                             test::loaders::java_executable().string(), {});
    ASSERT_TRUE(installed) << installed.error().full_text();
    EXPECT_TRUE(installed->overlay);
    EXPECT_EQ(installed->version.main_class, "cpw.mods.Main");

    // Takes no client, so it has to rebuild the result from what lies on disk. Comparing it with
    // the fresh install shows that nothing was lost in between.
    auto checked = minecraft::ensure_game_installed(data, instance);
    ASSERT_TRUE(checked) << checked.error().full_text();
    EXPECT_EQ(*checked, *installed);

    // A loader library changed behind the receipt's back is noticed offline.
    root.write("data/libraries/" + relative(c.universal), "changed bytes");
    // The new content differs in digest and in length, 13 bytes against the published 23, so the
    // offline check must refuse it.
    EXPECT_FALSE(minecraft::ensure_game_installed(data, instance));
  }
}

}  // namespace
}  // namespace vantor::game::loaders::forge

namespace vantor::game::loaders::forge {
namespace {

// Install profiles and version documents of real builds, as a third party re-serves them. The
// NeoForge pair agrees; the Forge pair's version document had its id rewritten by that party,
// which the check must notice.
TEST(RealInstallerDocuments, ProfilesAreCheckedAgainstTheirVersionDocuments) {
  struct Case {
    std::string stem, minecraft;
    std::optional<std::string> id;  // none: refused as a mismatch
  };
  // The stem picks a pair of fixtures: neoforge-21.1.229 reads
  // neoforge-21.1.229.install_profile.json and neoforge-21.1.229.version.json. A case without an
  // id expects the refusal.
  const Case cases[] = {{"neoforge-21.1.229", "1.21.1", "neoforge-21.1.229"},
                        {"forge-1.16.5-36.2.4", "1.16.5", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem);
    const JsonValue profile =
        parse(test::read_fixture("loaders/" + c.stem + ".install_profile.json"));
    const JsonValue version = parse(test::read_fixture("loaders/" + c.stem + ".version.json"));
    auto id = validate_installer_profile(profile, version, c.minecraft);
    if (c.id) {
      ASSERT_TRUE(id) << id.error().full_text();
      EXPECT_EQ(*id, *c.id);
    } else {
      ASSERT_FALSE(id);
      EXPECT_EQ(id.error().full_text(), "Installer profile id mismatch");
    }
  }
}

}  // namespace
}  // namespace vantor::game::loaders::forge
