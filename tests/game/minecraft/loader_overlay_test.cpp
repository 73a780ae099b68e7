/*
 * Tests that install a mod loader over an installed Minecraft release and then check the result
 * again from disk. The fixture installs the release from one loopback mirror, publishes loader
 * jars on a second server and runs the overlay installer with a client that reaches both. Tests
 * compare the returned installation, the receipt and the request log with what the profile asked
 * for, or damage the files and the receipt and expect a particular refusal. Tests that install or
 * check an overlay call install_release first, because it fills the base that the loader is merged
 * onto.
 */
#include "game/minecraft/loader_overlay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "game/download/request.h"
#include "game/minecraft/install_check.h"
#include "game/minecraft/library_paths.h"
#include "game/minecraft/overlay_check.h"
#include "loader_maven_fake.h"
#include "platform/faults.h"
#include "records/json.h"
#include "support/fake_game_mirror.h"
#include "support/temp_dir.h"
#include "support/test_zip.h"

namespace vantor::game::minecraft {
namespace {

namespace fs = std::filesystem;
using records::JsonValue;

// Becomes the directory name under data/instances. It must differ from the 99 that the refusal
// test uses for an installation of another instance.
constexpr uint64_t kInstance = 4;
// The closing slash matters: publish() joins this and the relative path with nothing between them.
constexpr const char* kFabric = "https://maven.fabricmc.net/";
constexpr const char* kBuild = "fabric-0.16.10";

// Throws instead of asserting because a gtest ASSERT can only stand in a function that returns
// void. Profiles passed through here must therefore be readable JSON, even those the installer is
// meant to refuse.
JsonValue tree(std::string_view json) {
  auto value = records::read_json_value(json);
  if (!value) throw std::runtime_error(value.error().full_text());
  return *value;
}

// The marker goes into both an entry name and its content, so jars with different markers have
// different bytes and SHA-1s, and one served in place of another would be noticed.
std::string jar(const std::string& marker) {
  return test::make_zip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                         {marker + ".class", "class " + marker}});
}

// Each test gets fresh servers, a fresh directory and an empty event list. The base and release
// members stay empty until install_release() runs, and every path helper hangs off the temporary
// directory, so nothing is shared between tests.
class LoaderOverlayTest : public ::testing::Test {
 protected:
  // Replaces the wait between download retries with one that returns success at once, so a failing
  // request costs no real time.
  download::detail::ScopedRetryWait no_wait{
      [](const download::DownloadClient&, uint64_t) -> Status { return {}; }};
  test::TempDir dir;
  test::FakeGameMirror mirror;
  test::LoaderMavenFake maven;
  test::TestRelease release;
  GameInstallation base;
  std::vector<ProgressEvent> events;
  // Keeps the events in the order they arrive. It is a plain member that install() reads at each
  // call, so a test can put another sink in its place, as the cancellation test does.
  ProgressSink sink = [this](ProgressEvent e) { events.push_back(std::move(e)); };

  fs::path data() const { return dir / "data"; }
  fs::path libraries() const { return data() / "libraries"; }
  fs::path instance() const { return data() / "instances" / std::to_string(kInstance); }
  fs::path receipt_path() const { return instance() / "loader-overlay.json"; }

  // The id must be the one the profile names in inheritsFrom, or the overlay is refused. A failed
  // ASSERT here leaves only this helper, so the test body would go on with an empty base.
  void install_release(const std::string& id = "1.21.1") {
    test::TestReleaseOptions options;
    options.id = id;
    release = test::add_test_release(mirror, options);
    auto installed = install_vanilla(mirror.client(), data(), release.release, kInstance, {});
    ASSERT_TRUE(installed) << installed.error().full_text();
    base = *installed;
  }
  // A library in a Maven repository, with its ".sha1" beside it; gives its relative path.
  std::string publish(const std::string& repository, const std::string& name,
                      const std::string& bytes) {
    auto maven_name = parse_maven_name(name);
    if (!maven_name) throw std::runtime_error(maven_name.error().full_text());
    const std::string url = repository + maven_name->relative_path;
    // The client sends the game maker's hosts to the mirror and the loader hosts to the loader
    // server, so the file has to be registered where the request for it will arrive.
    if (repository.starts_with("https://libraries.minecraft.net/")) {
      mirror.serve(url, bytes);
      mirror.serve(url + ".sha1", test::sha1_hex(bytes));
    } else {
      maven.serve(url, bytes);
      // A library that gives only a repository URL carries no hash in the profile, so the
      // installer takes the expected SHA-1 from this neighbouring file.
      maven.serve(url + ".sha1", test::sha1_hex(bytes));
    }
    return maven_name->relative_path;
  }
  Result<GameInstallation> install(std::string_view profile, std::string_view build = kBuild,
                                   SharedCancelFlag cancel = make_cancel_flag()) {
    // The profile travels as a parsed tree, so shape errors such as an array in place of an object
    // reach the installer's own validation. The client gets the caller's cancel flag, which lets a
    // test stop the run from inside the sink.
    return install_loader_overlay(maven.client(std::move(cancel), &mirror), data(), kInstance, base,
                                  tree(profile), build, sink);
  }
  // Takes no client: the check has only the directory, the base and the build name to work from,
  // so it cannot repair anything by downloading.
  Result<GameInstallation> check(std::string_view build = kBuild) {
    return check_loader_overlay(data(), kInstance, base, build);
  }
  OverlayReceipt read_receipt() {
    auto receipt = records::read_json_document<OverlayReceipt>(test::read_file(receipt_path()));
    if (!receipt) throw std::runtime_error(receipt.error().full_text());
    return *receipt;
  }
  // Writes the fields as given and does not recompute profile_sha1. A test can thus change the
  // profile alone and get a receipt whose hash no longer fits it.
  void rewrite_receipt(const OverlayReceipt& receipt) {
    ASSERT_TRUE(write_overlay_receipt(receipt_path(), receipt));
  }
  // Keeps the order, since the position of a library in the merged version decides its place on
  // the classpath.
  std::vector<std::string> library_names(const Version& version) {
    std::vector<std::string> names;
    for (const Library& library : version.libraries) names.push_back(library.name);
    return names;
  }
};

TEST_F(LoaderOverlayTest, AMergedOverlayInstallsAndThenVerifiesOffline) {
  install_release();
  const std::string loader = jar("Knot");
  const std::string loader_path = publish(kFabric, "net.fabricmc:fabric-loader:0.16.10", loader);
  // Same group, artifact and classifier as a release library: replaces it, whatever version.
  const std::string plain = jar("Plain2");
  const std::string plain_path = publish(kFabric, "com.example:plain:2.0", plain);
  const std::string stated = jar("Stated");
  const std::string stated_url = "https://maven.fabricmc.net/org/ow2/asm/asm/9.7.1/asm-9.7.1.jar";
  // Served without a ".sha1" beside it, because the profile states this artifact's hash and size
  // itself.
  maven.serve(stated_url, stated);
  // The four libraries take different routes: two give only a repository URL, one of them
  // replacing a release library; the third states its whole artifact; the fourth is allowed on osx
  // only and must not be fetched here. Doubled braces are fmt's way of writing a single one.
  const std::string profile = fmt::format(
      R"({{"id": "fabric-loader-0.16.10-1.21.1", "inheritsFrom": "1.21.1", "type": "release",
          "mainClass": "net.fabricmc.loader.impl.launch.knot.KnotClient",
          "arguments": {{"jvm": ["-DFabricMcEmu= net.minecraft.client.main.Main "], "game": ["--fabric"]}},
          "libraries": [
            {{"name": "net.fabricmc:fabric-loader:0.16.10", "url": "{fabric}"}},
            {{"name": "com.example:plain:2.0", "url": "{fabric}"}},
            {{"name": "org.ow2.asm:asm:9.7.1", "downloads": {{"artifact": {{
               "path": "org/ow2/asm/asm/9.7.1/asm-9.7.1.jar", "url": "{stated_url}",
               "sha1": "{stated_sha1}", "size": {stated_size}}}}}}},
            {{"name": "com.example:linux:9.0", "url": "{fabric}",
              "rules": [{{"action": "allow", "os": {{"name": "osx"}}}}]}}
          ]}})",
      fmt::arg("fabric", kFabric), fmt::arg("stated_url", stated_url),
      fmt::arg("stated_sha1", test::sha1_hex(stated)), fmt::arg("stated_size", stated.size()));

  auto installed = install(profile);
  ASSERT_TRUE(installed) << installed.error().full_text();
  EXPECT_TRUE(installed->overlay);
  EXPECT_EQ(installed->base_version, "1.21.1");
  // No loader library brings natives here, so the release's directory is used as it is and no
  // second one is built.
  EXPECT_EQ(installed->natives_dir, base.natives_dir);
  EXPECT_EQ(installed->java_major, base.java_major);
  EXPECT_EQ(installed->version.id, "fabric-loader-0.16.10-1.21.1");
  EXPECT_EQ(installed->version.main_class, "net.fabricmc.loader.impl.launch.knot.KnotClient");
  EXPECT_EQ(installed->version.arguments.game.back(), Argument{"--fabric"});
  // The profile adds a single JVM argument, and the release's own are kept in front of it rather
  // than replaced.
  EXPECT_EQ(installed->version.arguments.jvm.size(), base.version.arguments.jvm.size() + 1);
  // The replacing library stands after every release library; the one that does not apply
  // here replaces nothing.
  EXPECT_EQ(library_names(installed->version),
            (std::vector<std::string>{"com.example:linux:2.0", "com.example:mac:1.0",
                                      "org.example:lwjgl:3.0", "net.fabricmc:fabric-loader:0.16.10",
                                      "com.example:plain:2.0", "org.ow2.asm:asm:9.7.1",
                                      "com.example:linux:9.0"}));
  // The classpath is shorter than the library list: com.example:mac:1.0 and com.example:linux:9.0
  // are listed in the version but left out here. The release's client.jar comes last, after the
  // loader's jars.
  std::vector<fs::path> classpath;
  for (const std::string& path : {std::string("com/example/linux/2.0/linux-2.0.jar"),
                                  std::string("org/example/lwjgl/3.0/lwjgl-3.0.jar"), loader_path,
                                  plain_path, std::string("org/ow2/asm/asm/9.7.1/asm-9.7.1.jar")}) {
    classpath.push_back(libraries() / path);
  }
  classpath.push_back(data() / "versions/1.21.1/client.jar");
  EXPECT_EQ(installed->classpath, classpath);
  EXPECT_EQ(maven.request_count("https://maven.fabricmc.net/com/example/linux/9.0/linux-9.0.jar"),
            0u);

  const OverlayReceipt receipt = read_receipt();
  EXPECT_EQ(receipt.schema, 2u);
  EXPECT_EQ(receipt.identity, kBuild);
  EXPECT_EQ(receipt.base_version, "1.21.1");
  EXPECT_EQ(receipt.os, running_platform().os);
  EXPECT_EQ(receipt.os_version, running_platform().os_version);
  // The hash covers the profile in compact form, not the receipt file's bytes, so the layout of
  // the file does not count, and fields outside the profile are not protected by it.
  EXPECT_EQ(receipt.profile_sha1, test::sha1_hex(records::write_json_compact(receipt.profile)));
  EXPECT_FALSE(receipt.own_natives);
  EXPECT_TRUE(receipt.native_files.empty());
  ASSERT_EQ(receipt.profile.libraries.size(), 4u);
  // The profile gave only a repository URL for this library. The receipt holds the resolved URL,
  // hash, size and path, which is what the later check needs to work without the network.
  EXPECT_EQ(receipt.profile.libraries[0].downloads,
            (LibraryDownloads{Artifact{std::string(kFabric) + loader_path, test::sha1_hex(loader),
                                       loader.size(), loader_path},
                              {}}));
  // Nothing was resolved for the library that does not apply here, yet it stays in the receipt
  // with its rules, so merging the receipt's profile again gives the same library list.
  EXPECT_EQ(receipt.profile.libraries[3].downloads, LibraryDownloads{});
  EXPECT_TRUE(receipt.profile.libraries[3].rules.has_value());
  EXPECT_TRUE(test::read_file(receipt_path()).ends_with("}\n"));
  EXPECT_EQ(events.front().label, "Preparing fabric-0.16.10");
  EXPECT_EQ(events.back().label, "fabric-0.16.10 is ready");
  EXPECT_EQ(
      std::count_if(events.begin(), events.end(),
                    [](const ProgressEvent& e) { return e.label == "Verifying loader libraries"; }),
      6);

  // What a later start sees, from the receipt and the files alone.
  auto verified_base = check_vanilla_installation(data(), kInstance, "1.21.1");
  ASSERT_TRUE(verified_base) << verified_base.error().full_text();
  auto checked = check_loader_overlay(data(), kInstance, *verified_base, kBuild);
  ASSERT_TRUE(checked) << checked.error().full_text();
  EXPECT_EQ(*checked, *installed);

  // A repeated installation fetches only the ".sha1" files and writes the same receipt.
  const size_t requests = maven.requests().size();
  const std::string first = test::read_file(receipt_path());
  ASSERT_TRUE(install(profile));
  // The two requests belong to the two libraries that give only a repository URL. The asm library
  // has its SHA-1 in the profile, and all three jars already on disk match, so none is downloaded
  // again.
  EXPECT_EQ(maven.requests().size(), requests + 2);
  EXPECT_EQ(test::read_file(receipt_path()), first);
}

TEST_F(LoaderOverlayTest, TamperedOrMissingLoaderFilesFailTheCheckUntilReinstalled) {
  install_release();
  const std::string loader = jar("Knot");
  const std::string path = publish(kFabric, "net.fabricmc:fabric-loader:0.16.10", loader);
  const std::string profile = fmt::format(
      R"({{"inheritsFrom": "1.21.1", "libraries": [{{"name": "net.fabricmc:fabric-loader:0.16.10", "url": "{}"}}]}})",
      kFabric);
  ASSERT_TRUE(install(profile));
  ASSERT_TRUE(check());

  const fs::path file = libraries() / path;
  std::string damaged = loader;
  // Flips one bit in the middle, which leaves the length unchanged, so only the SHA-1 comparison
  // can notice the damage.
  damaged[damaged.size() / 2] ^= 0x20;
  std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged;
  auto tampered = check();
  ASSERT_FALSE(tampered);
  EXPECT_EQ(tampered.error().short_text(), format_context("SHA-1 mismatch for {}", file));

  // Five bytes in place of the whole jar. The size is compared before the hash, so the message
  // speaks of an incomplete file and not of a mismatch.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "short";
  auto truncated = check();
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().short_text(),
            format_context("Installed file is incomplete: {}", file));

  fs::remove(file);
  auto missing = check();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().short_text(), format_context("Installed file is missing: {}", file));

  // The right bytes behind a link out of the library directory are not the installed file.
  ASSERT_TRUE(install(profile));
  ASSERT_TRUE(check());
  // Lies beside the data directory, not in it, so the link made below leads out of the library
  // directory while the bytes behind it still have the right size and hash.
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  fs::copy_file(file, outside / file.filename());
  // The real directory must go first, because the link takes its name.
  fs::remove_all(file.parent_path());
  fs::create_directory_symlink(outside, file.parent_path());
  auto linked = check();
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().full_text(), "Library resolves outside the shared library directory");
  // Removes the link itself and leaves its target alone, so the next installation writes into a
  // real directory again.
  fs::remove(file.parent_path());

  // A release library counts as much as a loader one.
  ASSERT_TRUE(install(profile));
  ASSERT_TRUE(check());
  // The file removed here came from the release and is not named in the loader profile. The check
  // still fails, because it covers the merged set of libraries.
  fs::remove(libraries() / release.main_library_path);
  EXPECT_FALSE(check());
}

// Serves a made-up jar for every library of a real profile at the repository URL that profile
// gives, so the real names and URLs are exercised without the real files.
TEST_F(LoaderOverlayTest, RealFabricProfilesInstallOverTheirReleaseAndVerify) {
  struct Case {
    const char* fixture;
    const char* release;
    // The number of libraries in the fixture. The merged version must have exactly this many more
    // than the release, which also shows that none of them replaces a release library.
    size_t loader_libraries;
  };
  const Case cases[] = {
      {"loaders/fabric-loader-0.14.21-1.20.1.installed-profile.json", "1.20.1", 11},
      {"loaders/fabric-loader-0.16.10-1.21.4.installed-profile.json", "1.21.4", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    // Each case installs another release, so the files of the previous one are cleared first and
    // cannot satisfy this one.
    fs::remove_all(data());
    install_release(c.release);
    const std::string text = test::read_fixture(c.fixture);
    const JsonValue profile = tree(text);
    // The lookups are not tested for failure, so a fixture used here must have a libraries array
    // whose entries each have a name and a url.
    for (const JsonValue& library : *profile.find("libraries")->as_array()) {
      const std::string& name = *library.find("name")->as_string();
      publish(*library.find("url")->as_string(), name, jar(name));
    }
    auto installed = install(text, fmt::format("fabric-{}", c.release));
    ASSERT_TRUE(installed) << installed.error().full_text();
    EXPECT_EQ(installed->version.main_class, "net.fabricmc.loader.impl.launch.knot.KnotClient");
    EXPECT_EQ(installed->version.libraries.size(),
              base.version.libraries.size() + c.loader_libraries);
    EXPECT_EQ(installed->classpath.back(), data() / "versions" / c.release / "client.jar");
    // The build name must be the same text as at installation, since the receipt records it and
    // the check compares the two.
    auto checked = check(fmt::format("fabric-{}", c.release));
    ASSERT_TRUE(checked) << checked.error().full_text();
    EXPECT_EQ(*checked, *installed);
  }
}

// Calls the validation and the merge directly and downloads nothing, so the real document can be
// tested without publishing any of its libraries.
TEST_F(LoaderOverlayTest, ARealForgeVersionDocumentReadsAndMergesOverItsRelease) {
  install_release("1.20.2");
  auto forge = records::read_json_document<OverlayProfile>(
      test::read_fixture("records/forge-1.20.2-48.1.0.version.json"));
  ASSERT_TRUE(forge) << forge.error().full_text();
  ASSERT_TRUE(validate_overlay_profile(*forge, base));
  auto merged = merge_overlay_profile(base, *forge);
  ASSERT_TRUE(merged) << merged.error().full_text();
  EXPECT_EQ(merged->id, "1.20.2-forge-48.1.0");
  EXPECT_EQ(merged->main_class, "net.minecraftforge.bootstrap.BootstrapLauncher");
  ASSERT_EQ(merged->libraries.size(), base.version.libraries.size() + forge->libraries.size());
  // Compares the tail of the merged list with the profile's list. With two release libraries and
  // three from Forge, positions 2 to 4 would have to equal the Forge ones in order.
  EXPECT_TRUE(std::equal(forge->libraries.begin(), forge->libraries.end(),
                         merged->libraries.end() - forge->libraries.size()));
  EXPECT_EQ(merged->arguments.game.size(),
            base.version.arguments.game.size() + forge->arguments.game.size());
  EXPECT_EQ(merged->arguments.game.back(), Argument{"20230921.100330"});
  // The profile does not change which assets are used; the index still comes from the release.
  EXPECT_EQ(merged->asset_index, base.version.asset_index);

  // The legacy Forge document carries its arguments as one string.
  auto legacy = install(test::read_fixture("loaders/1.12.2-forge-14.23.5.2860.version.json"));
  ASSERT_FALSE(legacy);
  EXPECT_EQ(legacy.error().full_text(), "Legacy loader argument strings are not supported");
}

// Each profile is readable JSON with a fault the installer must name. The request log and the
// receipt are looked at once at the end, which covers all the refusals together because they share
// one server and one directory.
TEST_F(LoaderOverlayTest, RefusesBadProfilesBeforeAnyLoaderRequest) {
  install_release();
  struct Case {
    std::string profile;
    std::string message;
  };
  // A fragment without braces, spliced into a library object so that each case adds only the field
  // it is about. These strings do not pass through fmt, so their braces are single.
  const std::string lib = R"("name": "a.b:c:1.0")";
  const Case cases[] = {
      {R"(["not", "an object"])", "Loader profile must be a JSON object"},
      {R"({"inheritsFrom": "1.21.1", "minecraftArguments": "--a", "arguments": {}})",
       "Legacy loader argument strings are not supported"},
      {R"({"libraries": []})", "Invalid loader profile"},
      {R"({"inheritsFrom": "1.20.1"})",
       "Loader profile inherits from a different Minecraft version"},
      {R"({"inheritsFrom": "1.21.1", "id": "../x"})", R"(Invalid path component: "../x")"},
      {R"({"inheritsFrom": "1.21.1", "mainClass": ""})", "Invalid loader main class"},
      {R"({"inheritsFrom": "1.21.1", "mainClass": "a.B; rm"})", "Invalid loader main class"},
      {R"({"inheritsFrom": "1.21.1", "libraries": {}})", "Loader libraries must be an array"},
      {R"({"inheritsFrom": "1.21.1", "libraries": [3]})", "Invalid loader library"},
      {R"({"inheritsFrom": "1.21.1", "libraries": [{"url": "https://maven.fabricmc.net/"}]})",
       "Loader library has no Maven name"},
      {R"({"inheritsFrom": "1.21.1", "libraries": [{"name": "a.b:c"}]})",
       "Unsupported Maven coordinate: \"a.b:c\""},
      {R"({"inheritsFrom": "1.21.1", "libraries": [{)" + lib + R"(, "downloads": []}]})",
       "Invalid loader library downloads"},
      {R"({"inheritsFrom": "1.21.1", "libraries": [{)" + lib +
           R"(, "downloads": {"classifiers": []}}]})",
       "Invalid library classifiers"},
      {R"({"inheritsFrom": "1.21.1", "libraries": [{)" + lib +
           R"(, "natives": {"linux": "natives-linux"}, "downloads": {"classifiers": {}}}]})",
       "Missing selected loader native classifier"},
      {R"({"inheritsFrom": "1.21.1", "libraries": [{)" + lib +
           R"(, "url": "https://maven.fabricmc.net/?mirror=1"}]})",
       "Maven repository URL must not have a query"},
      {R"({"inheritsFrom": "1.21.1", "libraries": [{)" + lib +
           R"(, "url": "http://maven.fabricmc.net/"}]})",
       "Loader libraries require HTTPS URLs without credentials or fragments"},
      {R"({"inheritsFrom": "1.21.1", "_vantorRuntimeArtifacts": {}})",
       "Loader runtime artifacts must be an array"},
  };
  for (const Case& c : cases) {
    auto refused = install(c.profile);
    ASSERT_FALSE(refused) << c.profile;
    EXPECT_EQ(refused.error().short_text(), c.message) << c.profile;
  }
  // The profile is acceptable here and only the build name is wrong: it must be a single path
  // component, so a slash in it is refused.
  auto bad_build = install(R"({"inheritsFrom": "1.21.1"})", "fabric/../x");
  ASSERT_FALSE(bad_build);
  EXPECT_EQ(bad_build.error().full_text(), R"(Invalid path component: "fabric/../x")");

  // Only game_dir is changed, to a path under instance 99, which is enough for the base to count
  // as foreign to instance 4. The installer is called directly because install() passes the
  // fixture's own base.
  GameInstallation foreign = base;
  foreign.game_dir = data() / "instances/99/game";
  auto other = install_loader_overlay(maven.client(make_cancel_flag(), &mirror), data(), kInstance,
                                      foreign, tree(R"({"inheritsFrom": "1.21.1"})"), kBuild, sink);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().full_text(), "Loader base belongs to another instance or data directory");

  // An empty log shows that validation comes before the first loader download, even for faults
  // inside a single library entry.
  EXPECT_TRUE(maven.requests().empty());
  EXPECT_FALSE(fs::exists(receipt_path()));
}

TEST_F(LoaderOverlayTest, MavenLayoutUrlsIgnoreHowTheRepositoryBaseIsWritten) {
  install_release();
  const std::string bytes = jar("Sub");
  // Published once, under one spelling, so every base URL in the loop has to lead to this same
  // address.
  publish("https://maven.fabricmc.net/sub/", "net.fabricmc:sub:1.0", bytes);
  // No `url`: the game maker's library repository.
  const std::string default_repo = jar("Default");
  publish("https://libraries.minecraft.net/", "com.mojang:extra:1.0", default_repo);
  const std::string expected = "https://maven.fabricmc.net/sub/net/fabricmc/sub/1.0/sub-1.0.jar";
  for (const char* base_url :
       {"https://maven.fabricmc.net/sub", "https://maven.fabricmc.net/sub/",
        "https://maven.fabricmc.net/sub///", "HTTPS://Maven.FabricMC.net/sub"}) {
    SCOPED_TRACE(base_url);
    auto installed = install(fmt::format(
        R"({{"inheritsFrom": "1.21.1", "libraries": [{{"name": "net.fabricmc:sub:1.0", "url": "{}"}},
            {{"name": "com.mojang:extra:1.0"}}]}})",
        base_url));
    ASSERT_TRUE(installed) << installed.error().full_text();
    const OverlayReceipt receipt = read_receipt();
    ASSERT_EQ(receipt.profile.libraries.size(), 2u);
    // The receipt stores the normalised URL and not the text from the profile, so all four
    // spellings leave the same entry.
    EXPECT_EQ(receipt.profile.libraries[0].downloads.artifact->url, expected);
    EXPECT_EQ(receipt.profile.libraries[1].downloads.artifact->url,
              "https://libraries.minecraft.net/com/mojang/extra/1.0/extra-1.0.jar");
  }
}

TEST_F(LoaderOverlayTest, OwnNativesJoinTheReleaseNativesInADirectoryNamedByTheProfile) {
  install_release();
  const std::string main = jar("Glfw");
  // The entries cover four outcomes: the manifest is not unpacked as a native, libglfw.so is new,
  // liblwjgl.so has the name of a release native, and docs/ is excluded by the profile.
  const std::string natives = test::make_zip({{"META-INF/MANIFEST.MF", "m"},
                                              {"libglfw.so", "glfw"},
                                              {"liblwjgl.so", "loader copy"},
                                              {"docs/readme", "skipped"}});
  // Never served. Only its hash goes into the profile, for a Windows classifier that must not be
  // asked for on this system.
  const std::string other = test::make_zip({{"glfw.dll", "dll"}});
  const std::string root = "https://maven.fabricmc.net/org/glfw/glfw/1.0/";
  maven.serve(root + "glfw-1.0.jar", main);
  maven.serve(root + "glfw-1.0-natives-64.jar", natives);
  // fmt turns "${{arch}}" into "${arch}", and the installer fills in 64 here, so "natives-${arch}"
  // selects the classifier "natives-64". The main artifact has no path and gets one from its Maven
  // name. The second library has natives for osx only, and nothing is published for it.
  const std::string profile = fmt::format(
      R"({{"inheritsFrom": "1.21.1", "libraries": [
          {{"name": "org.glfw:glfw:1.0", "natives": {{"linux": "natives-${{arch}}", "windows": "natives-windows"}},
            "extract": {{"exclude": ["docs/"]}},
            "downloads": {{"artifact": {{"url": "{root}glfw-1.0.jar", "sha1": "{main_sha1}", "size": {main_size}}},
              "classifiers": {{
                "natives-64": {{"path": "org/glfw/glfw/1.0/glfw-1.0-natives-64.jar", "url": "{root}glfw-1.0-natives-64.jar", "sha1": "{natives_sha1}"}},
                "natives-windows": {{"path": "org/glfw/glfw/1.0/glfw-1.0-natives-windows.jar", "url": "{root}glfw-1.0-natives-windows.jar", "sha1": "{other_sha1}"}}}}}}}},
          {{"name": "org.glfw:nonative:1.0", "url": "https://maven.fabricmc.net/",
            "natives": {{"osx": "natives-macos"}}, "downloads": {{"classifiers": {{"natives-macos": {{}}}}}}}}
        ]}})",
      fmt::arg("root", root), fmt::arg("main_sha1", test::sha1_hex(main)),
      fmt::arg("main_size", main.size()), fmt::arg("natives_sha1", test::sha1_hex(natives)),
      fmt::arg("other_sha1", test::sha1_hex(other)));

  auto installed = install(profile);
  ASSERT_TRUE(installed) << installed.error().full_text();
  const OverlayReceipt receipt = read_receipt();
  EXPECT_TRUE(receipt.own_natives);
  // Naming the directory by the profile's hash gives a changed profile its own directory, so
  // natives of two profiles do not mix.
  EXPECT_EQ(installed->natives_dir, instance() / "natives" / receipt.profile_sha1);
  // One sorted list of files from both sources: sub/libnested.so comes from the release and
  // libglfw.so from the loader.
  EXPECT_EQ(receipt.native_files,
            (std::vector<std::string>{"libglfw.so", "liblwjgl.so", "sub/libnested.so"}));
  EXPECT_EQ(test::read_file(installed->natives_dir / "libglfw.so"), "glfw");
  // Where both sources have the same filename, the loader's file wins in the new directory.
  EXPECT_EQ(test::read_file(installed->natives_dir / "liblwjgl.so"), "loader copy");
  // native_files lists only files and has nothing under this name, so the directory has to be
  // looked for separately.
  EXPECT_TRUE(fs::is_directory(installed->natives_dir / "lwjgl"));
  EXPECT_FALSE(fs::exists(installed->natives_dir / "docs"));
  // The release's own directory is left as it was.
  EXPECT_EQ(test::read_file(base.natives_dir / "liblwjgl.so"), std::string(3000, 'L'));
  ASSERT_EQ(receipt.profile.libraries.size(), 2u);
  // Only the classifier chosen for this system is kept, so the receipt does not name the Windows
  // jar that was never downloaded.
  EXPECT_EQ(receipt.profile.libraries[0].downloads.classifiers.size(), 1u);
  EXPECT_TRUE(receipt.profile.libraries[0].downloads.classifiers.contains("natives-64"));
  EXPECT_EQ(receipt.profile.libraries[0].downloads.artifact->path,
            "org/glfw/glfw/1.0/glfw-1.0.jar");
  EXPECT_TRUE(receipt.profile.libraries[1].downloads.classifiers.empty());
  // Its downloads object states no artifact, and the repository URL beside it is not used to make
  // one up.
  EXPECT_FALSE(receipt.profile.libraries[1].downloads.artifact.has_value());
  EXPECT_EQ(maven.request_count(root + "glfw-1.0-natives-windows.jar"), 0u);

  auto checked = check();
  ASSERT_TRUE(checked) << checked.error().full_text();
  EXPECT_EQ(*checked, *installed);

  // This file came from the release, yet it is listed in the receipt like the loader's own, so its
  // absence is noticed.
  fs::remove(installed->natives_dir / "sub/libnested.so");
  auto missing = check();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_text(), "Loader native file is missing");
  fs::remove_all(installed->natives_dir);
  auto no_dir = check();
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().full_text(), "Loader native directory is missing");

  // The flag lies outside the hashed profile, so the checksum still fits; the check compares it
  // with whether the profile really selects natives. The directory removed above is still gone, so
  // this comparison also comes before the search for it.
  OverlayReceipt flipped = receipt;
  flipped.own_natives = false;
  rewrite_receipt(flipped);
  auto mismatch = check();
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().full_text(), "Loader native receipt mismatch");

  // Cancelled once the libraries are verified: no staging directory and no receipt are left.
  fs::remove(receipt_path());
  SharedCancelFlag cancel = make_cancel_flag();
  sink = [cancel](ProgressEvent e) {
    // Cancels at the last verification event: with a total of 3, that is the one where done is 2.
    // The run is then stopped after the libraries and before a receipt is written.
    if (e.label == "Verifying loader libraries" && e.done + 1 == e.total) cancel->cancel();
  };
  auto cancelled = install(profile, kBuild, cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is_cancelled());
  // Staging directories are made beside the finished ones and carry this prefix, so a leftover
  // would show up in this listing.
  for (const auto& entry : fs::directory_iterator(instance() / "natives")) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".loader-natives-")) << entry.path();
  }
  EXPECT_FALSE(fs::exists(receipt_path()));
}

TEST_F(LoaderOverlayTest, ALinkInTheReleaseNativesIsRefused) {
  install_release();
  const std::string natives = test::make_zip({{"libglfw.so", "glfw"}});
  const std::string url = "https://maven.fabricmc.net/org/glfw/glfw/1.0/glfw-1.0-natives-linux.jar";
  maven.serve(url, natives);
  // Planted after the release was installed. The profile has to bring natives of its own, because
  // only then is a new directory built from the contents of the release's.
  fs::create_symlink("/etc/hostname", base.natives_dir / "planted.so");
  const std::string profile = fmt::format(
      R"({{"inheritsFrom": "1.21.1", "libraries": [{{"name": "org.glfw:glfw:1.0", "natives": {{"linux": "natives-linux"}},
          "downloads": {{"classifiers": {{"natives-linux": {{"path": "org/glfw/glfw/1.0/glfw-1.0-natives-linux.jar",
          "url": "{}", "sha1": "{}"}}}}}}}}]}})",
      url, test::sha1_hex(natives));
  auto refused = install(profile);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(), "Native directory contains a symbolic link");
  EXPECT_FALSE(fs::exists(receipt_path()));

  // A name the receipt could not list as text is refused the same way, staging removed.
  fs::remove(base.natives_dir / "planted.so");
  // The byte 0xFF cannot occur in UTF-8, though a Linux filename may contain it. The escape ends
  // at the dot, because a dot is not a hex digit.
  std::ofstream(base.natives_dir / "lib\xff.so") << "x";
  auto not_utf8 = install(profile);
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().full_text(), "Native filename is not UTF-8");
  for (const auto& entry : fs::directory_iterator(instance() / "natives")) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".loader-natives-")) << entry.path();
  }
  EXPECT_FALSE(fs::exists(receipt_path()));
}

TEST_F(LoaderOverlayTest, GeneratedRuntimeArtifactsAreBoundToTheReceipt) {
  install_release();
  const std::string generated = "patched client";
  const std::string path = "net/minecraftforge/forge/1.21.1-52.0.1/forge-1.21.1-52.0.1-client.jar";
  // The profile gives no URL for such an artifact, so the file must already lie in the library
  // directory when the installation runs; it is verified there and not downloaded.
  dir.write("data/libraries/" + path, generated);
  auto installed = install(fmt::format(
      R"({{"inheritsFrom": "1.21.1", "_vantorRuntimeArtifacts": [{{"path": "{}", "sha1": "{}", "size": {}}}]}})",
      path, test::sha1_hex(generated), generated.size()));
  ASSERT_TRUE(installed) << installed.error().full_text();
  const OverlayReceipt receipt = read_receipt();
  // The first field is the URL, which stays empty. Hash, size and path are recorded, so the check
  // treats the file like a downloaded library.
  EXPECT_EQ(receipt.profile.runtime_artifacts,
            (std::vector<Artifact>{{"", test::sha1_hex(generated), generated.size(), path}}));
  ASSERT_TRUE(check());

  // Both texts are 14 bytes long, so the size still fits and only the hash gives the change away.
  std::ofstream(libraries() / path, std::ios::binary | std::ios::trunc) << "patched CLIENT";
  auto tampered = check();
  ASSERT_FALSE(tampered);
  EXPECT_EQ(tampered.error().short_text(),
            format_context("SHA-1 mismatch for {}", libraries() / path));
}

TEST_F(LoaderOverlayTest, TheCheckTrustsTheReceiptOnlyForThisBuildReleaseAndPlatform) {
  install_release();
  publish(kFabric, "net.fabricmc:fabric-loader:0.16.10", jar("Knot"));
  ASSERT_TRUE(install(fmt::format(
      R"({{"inheritsFrom": "1.21.1", "mainClass": "a.Main", "libraries": [{{"name": "net.fabricmc:fabric-loader:0.16.10", "url": "{}"}}]}})",
      kFabric)));
  const OverlayReceipt good = read_receipt();
  // The same message answers every difference in schema, build, release or platform; it does not
  // say which field differed.
  const std::string mismatch =
      "Loader receipt does not match this loader, Minecraft version, or platform";

  struct Case {
    const char* what;
    std::function<void(OverlayReceipt&)> change;
    std::string message;  // empty: the check passes
  };
  // The profile edits leave profile_sha1 as it was, so the stored hash no longer fits. A malformed
  // hash is reported as such before any comparison. An upper-case one passes, because hex digits
  // are compared without regard to case.
  const Case cases[] = {
      {"schema 1", [](OverlayReceipt& r) { r.schema = 1; }, mismatch},
      {"another build", [](OverlayReceipt& r) { r.identity = "fabric-0.16.9"; }, mismatch},
      {"another release", [](OverlayReceipt& r) { r.base_version = "1.21"; }, mismatch},
      {"another system version", [](OverlayReceipt& r) { r.os_version += "-1"; }, mismatch},
      {"another architecture", [](OverlayReceipt& r) { r.arch = "arm64"; }, mismatch},
      {"edited profile", [](OverlayReceipt& r) { r.profile.main_class = "b.Main"; },
       "Loader profile checksum mismatch"},
      {"edited artifact size",
       [](OverlayReceipt& r) { r.profile.libraries[0].downloads.artifact->size += 1; },
       "Loader profile checksum mismatch"},
      {"malformed checksum", [](OverlayReceipt& r) { r.profile_sha1 = "xyz"; },
       "Invalid SHA-1: \"xyz\""},
      {"upper-case checksum",
       [](OverlayReceipt& r) {
         for (char& c : r.profile_sha1) c = static_cast<char>(std::toupper(c));
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the untouched receipt, so changes do not pile up and only one field is
    // wrong at a time.
    OverlayReceipt changed = good;
    c.change(changed);
    rewrite_receipt(changed);
    auto checked = check();
    if (c.message.empty()) {
      EXPECT_TRUE(checked) << checked.error().full_text();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().full_text(), c.message);
    }
  }
  // The receipt on disk is the one from the last case, which passed the check, so the refusal here
  // comes from the build name alone.
  auto other_build = check("fabric-0.16.9");
  ASSERT_FALSE(other_build);
  EXPECT_EQ(other_build.error().full_text(), mismatch);

  // Another layout of the same values is the same receipt.
  std::ofstream(receipt_path(), std::ios::trunc) << records::write_json_compact(good);
  EXPECT_TRUE(check());

  // The closing brace is missing, so the file cannot be read as JSON at all.
  std::ofstream(receipt_path(), std::ios::trunc) << "{\"schema\": 2";
  auto broken = check();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().short_text(), "Loader installation is incomplete; install it first");
  // The last message is the general advice to install, and the one before it names the cause and
  // the file. Broken and absent receipts share the advice and differ only in this inner message.
  EXPECT_EQ(broken.error().messages().at(broken.error().messages().size() - 2),
            format_context("Invalid JSON in {}", receipt_path()));

  fs::remove(receipt_path());
  auto absent = check();
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().short_text(), "Loader installation is incomplete; install it first");
  EXPECT_EQ(absent.error().messages().at(absent.error().messages().size() - 2),
            format_context("Cannot read {}", receipt_path()));
}

// Tests the receipt writer alone, with no release or loader installed. A receipt is replaced by
// writing a temporary file and renaming it, so a failure at any step must leave the old one whole.
TEST_F(LoaderOverlayTest, OnlyAFailedMoveIntoPlaceIsASaveFailureAndTheOldReceiptStays) {
  OverlayReceipt receipt;
  receipt.schema = kOverlayReceiptSchema;
  receipt.identity = kBuild;
  receipt.profile.inherits_from = "1.21.1";
  // A bare filename has no parent directory, and the writer refuses it instead of falling back to
  // the current directory.
  auto no_parent = write_overlay_receipt("loader-overlay.json", receipt);
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().full_text(), "Missing JSON parent directory");

  // No installation ran in this test, so the instance directory does not exist yet and the writer
  // has to create it.
  ASSERT_TRUE(write_overlay_receipt(receipt_path(), receipt));
  const std::string before = test::read_file(receipt_path());
  OverlayReceipt changed = receipt;
  // The new receipt must differ from the old one, or the comparison with the earlier bytes could
  // not tell whether it had been replaced.
  changed.identity = "fabric-0.16.11";

  platform::faults::Scope scope;
  struct Case {
    platform::FaultPoint point;
    int code;
    bool named_as_save;
  };
  // The points follow the order of the write: create the temporary file, fill it, flush it, rename
  // it. Only the rename touches the receipt's own name, so only its failure is reported as "Cannot
  // save".
  const Case cases[] = {
      {platform::FaultPoint::CreateTemp, EACCES, false},
      {platform::FaultPoint::Write, ENOSPC, false},
      {platform::FaultPoint::FsyncFile, EIO, false},
      {platform::FaultPoint::Rename, EXDEV, true},
  };
  for (const Case& c : cases) {
    // The four codes are all different, so the number alone tells which case failed.
    SCOPED_TRACE(c.code);
    platform::faults::inject(c.point, c.code);
    auto failed = write_overlay_receipt(receipt_path(), changed);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().os_code(), c.code);
    const std::string save = format_context("Cannot save {}", receipt_path());
    if (c.named_as_save) {
      EXPECT_EQ(failed.error().short_text(), save);
    } else {
      // Searches the whole error text, not just the short one, because the phrase could also stand
      // in an inner message.
      EXPECT_EQ(failed.error().full_text().find(save), std::string::npos)
          << failed.error().full_text();
    }
    EXPECT_EQ(test::read_file(receipt_path()), before);
    // The temporary file is made beside the receipt, so a failed write or rename must also clean
    // up in this directory.
    for (const auto& entry : fs::directory_iterator(instance())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();
    }
  }
}

}  // namespace
}  // namespace vantor::game::minecraft
