#include "game/minecraft/library_paths.h"

#include <gtest/gtest.h>

#include <fstream>

#include "game/download/request.h"
#include "loader_maven_fake.h"
#include "records/json.h"
#include "support/fake_game_mirror.h"
#include "support/temp_dir.h"

namespace vantor::game::minecraft {
namespace {

namespace fs = std::filesystem;
using records::JsonValue;

JsonValue tree(std::string_view json) {
  auto value = records::read_json_value(json);
  if (!value) throw std::runtime_error(value.error().full_text());
  return *value;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(MavenName, BuildsTheRelativePathAndTheVersionlessKey) {
  struct Case {
    const char* name;
    const char* path;
    const char* key;
  };
  const Case cases[] = {
      {"org.ow2.asm:asm:9.7", "org/ow2/asm/asm/9.7/asm-9.7.jar", "org.ow2.asm:asm:"},
      {"org.lwjgl:lwjgl:3.3.3:natives-windows",
       "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows.jar", "org.lwjgl:lwjgl:natives-windows"},
      {"com.example:lib:1.0@zip", "com/example/lib/1.0/lib-1.0.zip", "com.example:lib:"},
      {"com.example:lib:1.0@tar.gz", "com/example/lib/1.0/lib-1.0.tar.gz", "com.example:lib:"},
      {"net.fabricmc:intermediary:1.20.1",
       "net/fabricmc/intermediary/1.20.1/intermediary-1.20.1.jar", "net.fabricmc:intermediary:"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_maven_name(c.name);
    ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().full_text();
    EXPECT_EQ(parsed->relative_path, c.path) << c.name;
    EXPECT_EQ(parsed->library_key, c.key) << c.name;
  }
  EXPECT_EQ(parse_maven_name("org.ow2.asm:asm:9.6")->library_key,
            parse_maven_name("org.ow2.asm:asm:9.7")->library_key);
}

TEST(MavenName, RefusesUnsafeOrMalformedNamesWithTheFirstFailingRule) {
  struct Case {
    const char* name;
    const char* message;
  };
  const Case cases[] = {
      {"com.example:lib:1.0@", R"(Invalid path component: "")"},
      {"com.example:lib:1.0@zip@x", R"(Invalid path component: "zip@x")"},
      {"com.example:lib:1.0@../x", R"(Invalid path component: "../x")"},
      {"com.example:lib", "Unsupported Maven coordinate: \"com.example:lib\""},
      {"a:b:c:d:e@zip", "Unsupported Maven coordinate: \"a:b:c:d:e@zip\""},
      {"com.example::1.0", "Unsafe Maven component: \"\""},
      {"com.example:..:1.0", "Unsafe Maven component: \"..\""},
      {"com.example:lib:1.0/../../x", "Unsafe Maven component: \"1.0/../../x\""},
      {"com.example:lib:1.0:a b", "Unsafe Maven component: \"a b\""},
      {"com..example:lib:1.0", R"(Invalid path component: "")"},
      {".com:lib:1.0", R"(Invalid path component: "")"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_maven_name(c.name);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_EQ(parsed.error().full_text(), c.message) << c.name;
  }
}

TEST(LoaderLibraryUrl, AcceptsOnlyPlainHttps) {
  auto upper_case = validate_loader_library_url("HTTPS://MAVEN.FabricMC.net/net/a.jar");
  ASSERT_TRUE(upper_case) << upper_case.error().full_text();
  EXPECT_EQ(upper_case->href(), "https://maven.fabricmc.net/net/a.jar");
  auto with_query = validate_loader_library_url("https://maven.fabricmc.net/a.jar?x=1");
  ASSERT_TRUE(with_query);
  EXPECT_EQ(with_query->query(), "x=1");

  for (const char* refused :
       {"http://maven.fabricmc.net/a.jar", "file:///etc/passwd",
        "https://user@maven.fabricmc.net/a", "https://user:pass@maven.fabricmc.net/a",
        "https://:pass@maven.fabricmc.net/a", "https://maven.fabricmc.net/a.jar#",
        "https://maven.fabricmc.net/a.jar#part"}) {
    auto url = validate_loader_library_url(refused);
    ASSERT_FALSE(url) << refused;
    EXPECT_EQ(url.error().full_text(),
              "Loader libraries require HTTPS URLs without credentials or fragments")
        << refused;
  }
  auto unparsable = validate_loader_library_url("not a url");
  ASSERT_FALSE(unparsable);
  EXPECT_EQ(unparsable.error().short_text(), "Invalid loader library URL");
  EXPECT_GT(unparsable.error().messages().size(), 1u);
}

class LoaderArtifactTest : public ::testing::Test {
 protected:
  download::detail::ScopedRetryWait no_wait{
      [](const download::DownloadClient&, uint64_t) -> Status { return {}; }};
  test::TempDir dir;
  test::LoaderMavenFake maven;
  download::DownloadClient client = maven.client();
  std::vector<ProgressEvent> events;
  ProgressSink sink = [this](ProgressEvent e) { events.push_back(std::move(e)); };

  void SetUp() override { fs::create_directories(libraries()); }
  fs::path data() const { return dir / "data"; }
  fs::path libraries() const { return data() / "libraries"; }
  Result<Artifact> resolve(std::string_view json,
                           std::optional<std::string_view> fallback = std::nullopt) {
    return resolve_loader_artifact(client, data(), tree(json), fallback, sink);
  }
};

constexpr const char* kJarUrl = "https://maven.fabricmc.net/net/fabricmc/a/1.0/a-1.0.jar";
constexpr const char* kJarPath = "net/fabricmc/a/1.0/a-1.0.jar";

TEST_F(LoaderArtifactTest, FetchesTheSha1FromTheSidecarAndKeepsAVerifiedFile) {
  const std::string bytes = "loader jar bytes";
  maven.serve(kJarUrl, bytes);
  maven.serve(std::string(kJarUrl) + ".sha1", upper(test::sha1_hex(bytes)) + "  a-1.0.jar\n");
  const std::string json = fmt::format(R"({{"path": "{}", "url": "{}"}})", kJarPath, kJarUrl);

  auto artifact = resolve(json);
  ASSERT_TRUE(artifact) << artifact.error().full_text();
  EXPECT_EQ(*artifact, (Artifact{kJarUrl, test::sha1_hex(bytes), bytes.size(), kJarPath}));
  EXPECT_EQ(test::read_file(libraries() / kJarPath), bytes);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().label, "Checking loader library metadata and cached artifact");
  EXPECT_EQ(events.front().detail, kJarPath);

  // Again: one more sidecar fetch, and the file kept as it is.
  auto again = resolve(json);
  ASSERT_TRUE(again) << again.error().full_text();
  EXPECT_EQ(*again, *artifact);
  EXPECT_EQ(maven.request_count(kJarUrl), 1u);
  EXPECT_EQ(maven.request_count(std::string(kJarUrl) + ".sha1"), 2u);
}

TEST_F(LoaderArtifactTest, StatedSha1AndSizeNeedNoSidecarAndAQueryStaysAfterTheSidecarPath) {
  const std::string bytes = "queried";
  const std::string url = std::string(kJarUrl) + "?token=abc";
  maven.serve(url, bytes);
  auto stated = resolve(fmt::format(R"({{"path": "{}", "url": "{}", "sha1": "{}", "size": {}}})",
                                    kJarPath, url, upper(test::sha1_hex(bytes)), bytes.size()));
  ASSERT_TRUE(stated) << stated.error().full_text();
  EXPECT_EQ(stated->sha1, test::sha1_hex(bytes));
  EXPECT_EQ(maven.requests(), std::vector<std::string>{url});

  fs::remove(libraries() / kJarPath);
  maven.serve(std::string(kJarUrl) + ".sha1?token=abc", test::sha1_hex(bytes));
  auto fetched = resolve(fmt::format(R"({{"path": "{}", "url": "{}"}})", kJarPath, url));
  ASSERT_TRUE(fetched) << fetched.error().full_text();
  EXPECT_EQ(maven.requests().at(1), std::string(kJarUrl) + ".sha1?token=abc");
  EXPECT_EQ(fetched->url, url);
}

TEST_F(LoaderArtifactTest, RefusesAMissingOrMalformedRepositorySha1) {
  maven.serve(kJarUrl, "bytes");
  const std::string json = fmt::format(R"({{"path": "{}", "url": "{}"}})", kJarPath, kJarUrl);
  const std::string sidecar = std::string(kJarUrl) + ".sha1";

  auto missing = resolve(json);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().short_text(),
            fmt::format("Cannot obtain a verified SHA-1 for loader library \"{}\"", kJarPath));

  struct Case {
    std::string body;
    std::string cause;
  };
  const Case cases[] = {
      {"", "Invalid SHA-1: \"\""},
      {"   \n", "Invalid SHA-1: \"\""},
      {std::string(39, 'a'), "Invalid SHA-1: \"" + std::string(39, 'a') + "\""},
      {std::string(40, 'g'), "Invalid SHA-1: \"" + std::string(40, 'g') + "\""},
  };
  for (const Case& c : cases) {
    maven.serve(sidecar, c.body);
    auto refused = resolve(json);
    ASSERT_FALSE(refused) << c.body;
    EXPECT_EQ(refused.error().full_text(),
              fmt::format("Missing/invalid Maven SHA-1 for \"{}\": {}", kJarPath, c.cause));
  }
  // A stated digest is held to the same form, without asking the repository.
  auto stated = resolve(fmt::format(R"({{"path": "{}", "url": "{}", "sha1": "{}"}})", kJarPath,
                                    kJarUrl, std::string(41, 'a')));
  ASSERT_FALSE(stated);
  EXPECT_EQ(stated.error().full_text(),
            fmt::format("Missing/invalid Maven SHA-1 for \"{}\": {}", kJarPath,
                        "Invalid SHA-1: \"" + std::string(41, 'a') + "\""));
  maven.serve(sidecar, "\xff\xfe");
  auto not_utf8 = resolve(json);
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().full_text(), "Library SHA-1 is not UTF-8");
  EXPECT_EQ(maven.request_count(kJarUrl), 0u);
  EXPECT_FALSE(fs::exists(libraries() / kJarPath));
}

TEST_F(LoaderArtifactTest, TheRelativePathComesFromTheArtifactOrTheFallback) {
  auto none = resolve("{}");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().full_text(), "Loader artifact is missing its relative path");

  auto not_object = resolve(R"("a string")");
  ASSERT_FALSE(not_object);
  EXPECT_EQ(not_object.error().short_text(), "Invalid loader library artifact");
  auto bad_size = resolve(R"({"path": "a.jar", "size": -1})");
  ASSERT_FALSE(bad_size);
  EXPECT_EQ(bad_size.error().short_text(), "Invalid loader library artifact");

  // An empty object with a fallback is a generated file at the fallback path.
  dir.write("data/libraries/gen/b/1/b-1.jar", "generated");
  auto fallback = resolve("{}", "gen/b/1/b-1.jar");
  ASSERT_TRUE(fallback) << fallback.error().full_text();
  EXPECT_EQ(*fallback, (Artifact{"", test::sha1_hex("generated"), 9, "gen/b/1/b-1.jar"}));

  auto climbing = resolve(R"({"path": "../outside.jar"})");
  ASSERT_FALSE(climbing);
  EXPECT_TRUE(climbing.error().full_text().starts_with("Unsafe relative path"))
      << climbing.error().full_text();
}

TEST_F(LoaderArtifactTest, GeneratedFilesAreCheckedAgainstWhatTheProfileDeclares) {
  const std::string bytes = "made by the installer";
  dir.write("data/libraries/gen/c.jar", bytes);
  const std::string sha1 = test::sha1_hex(bytes);

  auto zero_size =
      resolve(fmt::format(R"({{"path": "gen/c.jar", "sha1": "{}", "size": 0}})", upper(sha1)));
  ASSERT_TRUE(zero_size) << zero_size.error().full_text();
  EXPECT_EQ(zero_size->size, bytes.size());
  EXPECT_EQ(zero_size->sha1, sha1);

  const fs::path file = libraries() / "gen/c.jar";
  struct Case {
    std::string json;
    std::string message;
  };
  const Case cases[] = {
      {R"({"path": "gen/c.jar", "size": 3})",
       format_context("Installed file is incomplete: {}", file)},
      {fmt::format(R"({{"path": "gen/c.jar", "sha1": "{}"}})", std::string(40, '0')),
       format_context("SHA-1 mismatch for {}", file)},
      {R"({"path": "gen/c.jar", "sha1": "abc"})", "Invalid SHA-1: \"abc\""},
      {R"({"path": "gen"})",
       format_context("Installed file is incomplete: {}", libraries() / "gen")},
  };
  for (const Case& c : cases) {
    auto refused = resolve(c.json);
    ASSERT_FALSE(refused) << c.json;
    EXPECT_EQ(refused.error().short_text(), c.message) << c.json;
  }
  auto missing = resolve(R"({"path": "gen/absent.jar"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_code(), ENOENT);

  auto hashed = hash_generated_library(libraries() / "gen/absent.jar");
  ASSERT_FALSE(hashed);
  EXPECT_EQ(hashed.error().short_text(),
            format_context("Missing generated loader library {}", libraries() / "gen/absent.jar"));
}

TEST_F(LoaderArtifactTest, APlantedLinkOutOfTheLibraryDirectoryIsRefusedBeforeAnyRequest) {
  const fs::path outside = dir / "elsewhere";
  fs::create_directories(outside / "fabricmc");
  fs::create_directories(libraries() / "net");
  fs::create_directory_symlink(outside / "fabricmc", libraries() / "net/fabricmc");
  maven.serve(kJarUrl, "bytes");
  maven.serve(std::string(kJarUrl) + ".sha1", test::sha1_hex("bytes"));

  auto refused = resolve(fmt::format(R"({{"path": "{}", "url": "{}"}})", kJarPath, kJarUrl));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(),
            "Library parent resolves outside the shared library directory");
  EXPECT_TRUE(maven.requests().empty());
  EXPECT_TRUE(fs::is_empty(outside / "fabricmc"));

  // A file already reached through the link fails the offline re-check.
  std::ofstream(outside / "fabricmc/b.jar") << "b";
  OverlayProfile profile;
  profile.runtime_artifacts.push_back(Artifact{"", test::sha1_hex("b"), 1, "net/fabricmc/b.jar"});
  auto verified = verify_runtime_artifacts(data(), profile);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().full_text(), "Library resolves outside the shared library directory");

  // A sibling whose name merely begins like the library directory is outside too.
  dir.write("data/libraries-old/d.jar", "d");
  auto sibling = ensure_inside_library_dir(data(), data() / "libraries-old/d.jar");
  ASSERT_FALSE(sibling);
  EXPECT_EQ(sibling.error().full_text(), "Library resolves outside the shared library directory");
}

TEST_F(LoaderArtifactTest, AMissingLibraryDirectoryIsNamed) {
  fs::remove_all(libraries());
  auto refused = resolve(R"({"path": "a.jar"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().short_text(), "Missing library directory");
  EXPECT_EQ(refused.error().os_code(), ENOENT);
}

TEST_F(LoaderArtifactTest, RuntimeArtifactsAreReverifiedWithoutTheNetwork) {
  dir.write("data/libraries/gen/r.jar", "runtime");
  OverlayProfile profile;
  profile.runtime_artifacts.push_back(Artifact{"", test::sha1_hex("runtime"), 7, "gen/r.jar"});
  profile.runtime_artifacts.push_back(Artifact{kJarUrl, test::sha1_hex("runtime"), 7, "gen/r.jar"});
  ASSERT_TRUE(verify_runtime_artifacts(data(), profile));

  const fs::path file = libraries() / "gen/r.jar";
  struct Case {
    Artifact entry;
    std::string message;
  };
  const Case cases[] = {
      {{"", test::sha1_hex("runtime"), 0, "gen/r.jar"},
       format_context("Installed file is incomplete: {}", file)},
      {{"", test::sha1_hex("other!!"), 7, "gen/r.jar"},
       format_context("SHA-1 mismatch for {}", file)},
      {{"http://maven.fabricmc.net/r.jar", test::sha1_hex("runtime"), 7, "gen/r.jar"},
       "Loader libraries require HTTPS URLs without credentials or fragments"},
      {{"", test::sha1_hex("runtime"), 7, "gen/none.jar"}, ""},
  };
  for (const Case& c : cases) {
    OverlayProfile one;
    one.runtime_artifacts = {c.entry};
    auto refused = verify_runtime_artifacts(data(), one);
    ASSERT_FALSE(refused) << c.entry.path;
    if (!c.message.empty()) {
      EXPECT_EQ(refused.error().short_text(), c.message);
    }
  }
  EXPECT_TRUE(maven.requests().empty());
}

}  // namespace
}  // namespace vantor::game::minecraft
