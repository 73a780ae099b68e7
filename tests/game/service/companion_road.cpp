#include "game/service/companion_road.h"

#include <fmt/format.h>

#include "game/java_test_support.h"
#include "game/norvale_bridge/launcher_tool.h"
#include "game/norvale_bridge/native_build.h"
#include "game/norvale_bridge/native_prepare.h"
#include "game/norvale_java/preparation_java.h"
#include "platform/companion_names.h"
#include "records/json_text.h"
#include "support/temp_dir.h"

namespace vantor::test {

namespace {

namespace fs = std::filesystem;
namespace bridge = game::norvale_bridge;

// The result includes the surrounding quotes, so callers put it into a JSON template without
// adding their own.
std::string json_quoted(std::string_view text) {
  std::string out;
  records::append_json_string(out, text);
  return out;
}

// The preparer: its capabilities, a check that fails until it has prepared once, and a
// preparation that leaves its account in the output directory. The tool: one native build of
// the selected revision whose client is the stand-in again, scripted to read its session.
std::string companion_script(const fs::path& journal, const fs::path& client_input,
                             const game::norvale::Build& build, const std::string& client_steps) {
  // 7 + 33 characters make a full 40-character revision, and its first seven are the ones in
  // kNativeClientName.
  const std::string revision = "abc1234" + std::string(33, '0');
  // The ${env:...} part stays literal here. It reaches fmt only as an argument, never as a format
  // string, so its braces need no doubling.
  const std::string native_dir =
      "${env:NORVALE_LAUNCHER_HOME}/versions/" + std::string(kNativeClientName) + "/";
  // client_steps lands directly behind the closing brace of the stdin step, which is why a
  // non-empty value must begin with a comma. An empty one leaves a list of one step.
  const std::string client_script = fmt::format(
      R"({{"journal":{},"programs":{{"norvale-client":[{{"steps":[{{"stdin_to":{}}}{}]}}]}}}})",
      json_quoted(journal.native()), json_quoted(client_input.native()), client_steps);
  const std::string report =
      fmt::format(R"({{"base":{},"norvale":{},"mods":[{{"id":"vantor_lumwing"}}]}})",
                  json_quoted(build.version), json_quoted(revision));
  // This JSON is quoted once more below, because the preparer has to print it as text: it becomes
  // a string inside the outer script.
  const std::string capabilities = fmt::format(
      R"({{"minecraft":"26.3","launch_api":"0.1.7","java_major":{}}})", kPreparerJavaMajor);
  // Doubled braces are literal ones for fmt, so ${{argv:2}} comes out as ${argv:2}. The \n after
  // "prepared" sits in a raw string and is therefore a JSON escape. The client's script is JSON
  // within JSON: its paths are quoted once inside it and the whole text again here. The launcher's
  // list puts the marker after the report, the client and the client's script, and prints the
  // Built line last.
  return fmt::format(
      R"({{"journal":{journal},"programs":{{)"
      R"("norvale-prepare":[)"
      R"({{"args":["--launch-api"],"steps":[{{"stdout":{capabilities}}}]}},)"
      R"({{"args":["--check"],"run":2,"exit":1}},)"
      R"({{"args":["--check"]}},)"
      R"({{"args":["--prepare"],"steps":[{{"stderr":"prepared\n"}},)"
      R"({{"write":{{"path":"${{arg:--output}}/norvale-prepare.json","text":"{{}}"}}}}]}}],)"
      R"("norvale-launcher":[{{"args":["native-build"],"journal_trees":["${{argv:2}}"],"steps":[)"
      R"({{"write":{{"path":{report_path},"text":{report}}}}},)"
      R"({{"copy_program":{client_path}}},)"
      R"({{"write":{{"path":{client_script_path},"text":{client_script}}}}},)"
      R"({{"write":{{"path":{marker_path},"text":""}}}},)"
      R"({{"stdout":{built}}}]}}])"
      R"(}}}})",
      fmt::arg("journal", json_quoted(journal.native())),
      fmt::arg("capabilities", json_quoted(capabilities)),
      fmt::arg("report_path", json_quoted(native_dir + std::string(bridge::kCompiledBuildName))),
      fmt::arg("report", json_quoted(report)),
      fmt::arg("client_path",
               json_quoted(native_dir + std::string(platform::kNorvaleClientProgram))),
      fmt::arg("client_script_path", json_quoted(native_dir + std::string(kCompanionScript))),
      fmt::arg("client_script", json_quoted(client_script)),
      fmt::arg("built", json_quoted("Built " + std::string(kNativeClientName) + "\n")),
      fmt::arg("marker_path", json_quoted(native_dir + std::string(bridge::kInstalledMarkerName))));
}

// The research lock of a build that pins `release`: the archives' digests are the object
// names in their addresses.
std::string research_lock(const TestRelease& release) {
  // Takes the last but one segment of the address: ".../objects/abc/client.jar" gives "abc".
  const auto sha1_in = [](const std::string& url) {
    return fs::path(url).parent_path().filename().string();
  };
  return fmt::format(R"({{"minecraft":{{"version":"26.3","manifest_sha1":"{}","client_sha1":"{}",)"
                     R"("server_sha1":"{}"}}}})",
                     release.release.sha1, sha1_in(release.client_url),
                     sha1_in(release.server_url));
}

// The game maker's runtime for the preparer: an index naming one manifest, whose files are a
// Java that answers the version probe, its compiler, a library and a link.
void serve_java_runtime(FakeGameMirror& mirror) {
  mirror.answer_as("launchermeta.mojang.com");
  struct File {
    std::string name, bytes;
    bool executable;
  };
  // The fake java writes to standard error because the real one prints its version there. The
  // version text stands between single quotes in the shell script, so it must not contain one;
  // printf's %s keeps percent signs and backslashes in it as they are.
  const std::vector<File> files = {
      {"bin/java",
       "#!/bin/sh\nprintf '%s' '" + java_version_output(kPreparerJavaMajor) + "' >&2\nexit 0\n",
       true},
      {"bin/javac", "#!/bin/sh\nexit 0\n", true},
      {"lib/libjli.so", "elf", false},
      {"legal/java.base/LICENSE", "GPLv2\n", false}};
  // The first entry has no comma, so each one appended later starts with its own.
  std::string entries = R"("bin":{"type":"directory"})";
  for (const File& file : files) {
    const std::string url =
        fmt::format("https://piston-data.mojang.com/v1/objects/{}/{}", sha1_hex(file.bytes),
                    fs::path(file.name).filename().string());
    mirror.serve(url, file.bytes);
    // Digest and size are computed from the very bytes served above, so a changed file body needs
    // no other edit. fmt prints the bool as true or false, which is valid JSON.
    entries += fmt::format(
        R"(,{}:{{"type":"file","executable":{},"downloads":{{"raw":{{"sha1":"{}","size":{},"url":"{}"}}}}}})",
        json_quoted(file.name), file.executable, sha1_hex(file.bytes), file.bytes.size(), url);
  }
  // The target is relative to the link's own folder, so it resolves to legal/java.base/LICENSE,
  // one of the files above.
  entries += R"(,"legal/java.desktop/LICENSE":{"type":"link","target":"../java.base/LICENSE"})";
  const std::string manifest = "{\"files\":{" + entries + "}}";
  // The manifest must be complete by now: its digest is part of its address and is repeated in the
  // index.
  const std::string manifest_url = fmt::format(
      "https://piston-meta.mojang.com/v1/packages/{}/manifest.json", sha1_hex(manifest));
  mirror.serve(manifest_url, manifest);
  mirror.serve(std::string(game::norvale_java::kJavaRuntimeIndexUrl),
               fmt::format(R"({{"{}":{{"{}":[{{"manifest":{{"url":"{}","sha1":"{}"}}}}]}}}})",
                           game::norvale_java::kJavaRuntimePlatform, kPreparerJavaComponent,
                           manifest_url, sha1_hex(manifest)));
}

// The companion's launcher tool release of the official list, signed as its checksums say.
void publish_tool(FakeGitHubReleases& github, const TestSigner& signer, std::string_view script) {
  const bridge::ToolRelease release = bridge::pinned_tool_release(false);
  const std::string archive =
      companion_zip(ZipDepth::OneFolder, {platform::kNorvaleLauncherProgram}, script);
  // Digest, two spaces and file name, the layout that sha256sum prints.
  const std::string sums =
      sha256_hex(archive) + "  " + std::string(platform::kNorvaleLauncherArchive) + "\n";
  github.put_asset(kCompanionRepository, release.tag, bridge::kToolSumsName, sums);
  // The signature is made from the tag together with the sums text, so a change to either needs a
  // new one.
  github.put_asset(kCompanionRepository, release.tag, bridge::kToolSignatureName,
                   signer.signature_text(release.tag, sums));
  github.put_asset(kCompanionRepository, release.tag, platform::kNorvaleLauncherArchive, archive);
}

}  // namespace

// The signer is declared before keys in the class, so it is already constructed when trust_keys
// takes its address. Swapping the two members would break that.
CompanionRoad::CompanionRoad(const fs::path& root_dir, const std::string& client_steps)
    : root(root_dir),
      data(root_dir / "data"),
      journal(root_dir / "journal.jsonl"),
      client_input(root_dir / "client-input"),
      keys(trust_keys(&official)) {
  services.official_repository = std::string(kCompanionRepository);
  services.relay_host = "relay.example.org";
  TestReleaseOptions options;
  // The same version stands in the preparer's capabilities, the research lock and the instance
  // below; change them together.
  options.id = "26.3";
  options.server_jar = make_zip({{"net/minecraft/server/Main.class", "server main", true}});
  release = add_test_release(mirror, options);
  serve_java_runtime(mirror);

  // The build's checksums name its archive, so the script inside must know the build first:
  // it names only the revision, which the version carries.
  game::norvale::Build named;
  named.version = std::string(kTestBuildVersion);
  const std::string script = companion_script(journal, client_input, named, client_steps);
  // research_lock reads the release's digests, so the game release must have been added before
  // this archive is made.
  const std::string archive = companion_zip(
      ZipDepth::Root, {platform::kNorvalePrepareProgram, platform::kNorvaleClientProgram}, script,
      {{"research-lock.json", research_lock(release)}});
  // The build is derived from the finished archive, and its tag says where the archive is
  // published. Any change to the archive's content has to come before this line.
  build = build_for_archive(official, archive);
  github.put_asset(kCompanionRepository, build.tag, platform::kNorvaleClientArchive, archive);
  publish_tool(github, official, script);

  instance.id = 5;
  instance.name = "Companion";
  instance.version = "26.3";
  instance.runtime = launcher_state::Runtime::norvale(build);
}

game::norvale::NorvaleLaunchSetup CompanionRoad::setup() const {
  game::norvale::NorvaleLaunchSetup out;
  out.services = services;
  out.keys = keys;
  out.test = github.test_options();
  // Appends to the list that github.test_options() has just set, so both fakes' targets are in it.
  // Assigning the options after this loop would drop the mirror's.
  for (std::string& target : mirror.connect_to()) out.test.connect_to.push_back(std::move(target));
  // The launcher's own environment names neither companion variable.
  out.launcher_environment = [](std::string_view) { return false; };
  return out;
}

launcher_state::LaunchRequest CompanionRoad::request() const {
  launcher_state::LaunchRequest request;
  request.player_name = "Player";
  // The handle is default-made; a request without one counts as signed out and cannot launch.
  request.account_session = std::make_shared<game::accounts::AccountSessionHandle>();
  request.preferences.download_java = true;
  return request;
}

size_t CompanionRoad::requests() const {
  return mirror.request_count() + static_cast<size_t>(github.requests());
}

}  // namespace vantor::test
