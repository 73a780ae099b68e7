/*
 * Pins the JSON forms of the loader records: profiles, receipts, catalogues, cached metadata and
 * artifacts. Records are read from text, written back and compared, and rejected input is matched
 * on part of its error message. For profiles the exact compact bytes and their SHA-1 are fixed as
 * literals, since receipts store that digest. The tests also separate keys that must be present
 * from those that may be absent or null.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "game/minecraft/loader_records.h"
#include "support/temp_dir.h"

namespace vantor::game::minecraft {
namespace {

using records::read_json_document;
using records::write_json_compact;
using records::write_json_pretty;
using ::testing::HasSubstr;

// Returns the error from reading text as T. If the text is accepted, it records a test failure and
// returns an empty string, so the caller's substring check fails too and error() is not called on
// a success.
template <class T>
std::string error_of(std::string_view text) {
  auto r = read_json_document<T>(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error().full_text();
}

// Receipts already on disk hold digests of exactly these bytes: any change to the compact
// form of a profile makes every earlier loader installation look damaged.
constexpr std::string_view kMinimalCompact =
    R"({"id":null,"inheritsFrom":"1.20.1","mainClass":null,"arguments":{"jvm":[],"game":[]},)"
    R"("libraries":[],"_vantorRuntimeArtifacts":[]})";
// Written out instead of being computed from kMinimalCompact, so a change to the compact form
// cannot carry the expected digest along with it.
constexpr std::string_view kMinimalSha1 = "333aba7f8eb3eedc4c084ad0333e3f148f13df67";

// Shows how gaps are filled: a rule without "os" writes null for it, an "os" with just a name
// writes null for its other keys, and a rule without "features" writes an empty object. An
// argument's "value" stays a string or a list, whichever it was. An empty url and a zero size are
// written, not dropped.
constexpr std::string_view kFullCompact =
    R"({"id":"neoforge-21.1.229","inheritsFrom":"1.21.1",)"
    R"("mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher",)"
    R"("arguments":{"jvm":["-Dfml.x=\"q\"",{"rules":[{"action":"allow","os":{"name":"linux",)"
    R"("arch":null,"version":null,"versionRange":null},"features":{}}],"value":["-a","-b"]}],)"
    R"("game":["--fml.neoForgeVersion","21.1.229",{"rules":null,"value":"--demo"}]},)"
    R"("libraries":[{"name":"org.lwjgl:lwjgl:3.3.3","downloads":{"artifact":{)"
    R"("url":"https://maven.example/l.jar","sha1":"aaaa","size":12,"path":"org/lwjgl/l.jar"},)"
    R"("classifiers":{"natives-linux":{"url":"https://maven.example/n.jar","sha1":"bbbb",)"
    R"("size":7,"path":"org/lwjgl/n.jar"}}},"rules":[{"action":"allow","os":null,)"
    R"("features":{"has_custom_resolution":false}}],"natives":{"linux":"natives-linux",)"
    R"("windows":"natives-windows"},"extract":{"exclude":["META-INF/"]}}],)"
    R"("_vantorRuntimeArtifacts":[{"url":"","sha1":"cccc","size":0,)"
    R"("path":"net/neoforged/client.jar"}]})";
constexpr std::string_view kFullSha1 = "498f976a0d8385190ca28a709f4f8c18898a1e02";

// The same profile as kFullCompact, keys shuffled, optional keys left out, whitespace added.
constexpr std::string_view kFullSource = R"({
  "_vantorRuntimeArtifacts": [{"path": "net/neoforged/client.jar", "size": 0, "sha1": "cccc",
                               "url": ""}],
  "libraries": [{
    "extract": {"exclude": ["META-INF/"]},
    "natives": {"windows": "natives-windows", "linux": "natives-linux"},
    "rules": [{"features": {"has_custom_resolution": false}, "action": "allow"}],
    "downloads": {
      "classifiers": {"natives-linux": {"path": "org/lwjgl/n.jar", "size": 7, "sha1": "bbbb",
                                        "url": "https://maven.example/n.jar"}},
      "artifact": {"size": 12, "path": "org/lwjgl/l.jar", "sha1": "aaaa",
                   "url": "https://maven.example/l.jar"}},
    "name": "org.lwjgl:lwjgl:3.3.3"}],
  "arguments": {
    "game": ["--fml.neoForgeVersion", "21.1.229", {"value": "--demo"}],
    "jvm": ["-Dfml.x=\"q\"", {"value": ["-a", "-b"], "rules": [{"os": {"name": "linux"},
                                                              "action": "allow"}]}]},
  "mainClass": "cpw.mods.bootstraplauncher.BootstrapLauncher",
  "releaseTime": "2024-01-01T00:00:00+00:00",
  "inheritsFrom": "1.21.1",
  "id": "neoforge-21.1.229"
})";

TEST(OverlayProfile, CompactFormAndDigestArePinned) {
  // With just the one key given, absent strings are written as null and absent lists as [], which
  // is what kMinimalCompact spells out.
  auto minimal = read_json_document<OverlayProfile>(R"({"inheritsFrom":"1.20.1"})");
  ASSERT_TRUE(minimal.has_value());
  EXPECT_FALSE(minimal->id.has_value());
  EXPECT_FALSE(minimal->main_class.has_value());
  EXPECT_TRUE(minimal->libraries.empty() && minimal->runtime_artifacts.empty());
  EXPECT_EQ(write_json_compact(*minimal), kMinimalCompact);
  EXPECT_EQ(overlay_profile_sha1(*minimal), kMinimalSha1);

  auto full = read_json_document<OverlayProfile>(kFullSource);
  ASSERT_TRUE(full.has_value()) << full.error().full_text();
  // The output order does not follow the input: "windows" comes before "linux" in the source and
  // after it here. The "releaseTime" key of the source is dropped, so it has no effect on the
  // digest.
  EXPECT_EQ(write_json_compact(*full), kFullCompact);
  EXPECT_EQ(overlay_profile_sha1(*full), kFullSha1);

  // Read back from its own compact and pretty forms, the profile gives the same digest.
  for (const std::string& text : {write_json_compact(*full), write_json_pretty(*full)}) {
    // The pretty text has different whitespace and explicit nulls, yet the digest agrees because
    // it is computed from the profile that was read, not from the text.
    auto again = read_json_document<OverlayProfile>(text);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *full);
    EXPECT_EQ(overlay_profile_sha1(*again), kFullSha1);
  }
}

TEST(OverlayProfile, RealForgeProfileDigestIsPinned) {
  auto profile = read_json_document<OverlayProfile>(
      test::read_fixture("records/forge-1.20.2-48.1.0.version.json"));
  ASSERT_TRUE(profile.has_value()) << profile.error().full_text();
  EXPECT_EQ(profile->inherits_from, "1.20.2");
  EXPECT_EQ(profile->main_class, "net.minecraftforge.bootstrap.BootstrapLauncher");
  EXPECT_FALSE(profile->libraries.empty());
  // A real profile covers combinations that the handmade one may miss; a new digest here means
  // that its written form has changed.
  EXPECT_EQ(overlay_profile_sha1(*profile), "9117ea1f74393e3b121ebbee5c6a56bbfe8d05df");
}

TEST(OverlayProfile, RequiresInheritsFrom) {
  // "inheritsFrom" is the required key of a profile; the minimal case above shows that "id" and
  // "mainClass" can be left out.
  EXPECT_THAT(error_of<OverlayProfile>(R"({"id":"x","mainClass":"M"})"),
              HasSubstr("missing field `inheritsFrom`"));
}

OverlayReceipt sample_receipt() {
  OverlayReceipt receipt;
  receipt.schema = 1;
  receipt.identity = "fabric-0.16.10";
  receipt.base_version = "1.21.4";
  receipt.os = "linux";
  receipt.arch = "x86_64";
  receipt.os_version = "6.1.0";
  receipt.profile.inherits_from = "1.21.4";
  // Must come after the profile is filled in, because the digest covers its content at the moment
  // of the call.
  receipt.profile_sha1 = overlay_profile_sha1(receipt.profile);
  receipt.native_files = {"liblwjgl.so"};
  receipt.own_natives = true;
  return receipt;
}

TEST(OverlayReceipt, PrettyFormReadsBack) {
  OverlayReceipt receipt = sample_receipt();
  std::string pretty = write_json_pretty(receipt);
  // rfind with position 0 can match just at the start, so this is a prefix test: the receipt opens
  // with schema and identity, indented by two spaces.
  EXPECT_EQ(pretty.rfind("{\n  \"schema\": 1,\n  \"identity\": \"fabric-0.16.10\",", 0), 0u);
  EXPECT_THAT(pretty, HasSubstr("\"profile\": {\n    \"id\": null,\n    \"inheritsFrom\""));
  EXPECT_THAT(pretty, HasSubstr("\"libraries\": [],"));
  auto back = read_json_document<OverlayReceipt>(pretty);
  ASSERT_TRUE(back.has_value()) << back.error().full_text();
  EXPECT_EQ(*back, receipt);

  std::string without = pretty;
  // erase without a length cuts to the end of the string, closing brace included, which is why a
  // brace is added back. This relies on "own_natives" being the last key; with another key after
  // it, that one would vanish as well.
  without.erase(without.find(",\n  \"own_natives\": true"));
  without += "\n}";
  EXPECT_THAT(error_of<OverlayReceipt>(without), HasSubstr("missing field `own_natives`"));
  std::string text_schema = pretty;
  // The first "1," in the text belongs to the schema, as the prefix check above establishes.
  // Replacing its digit with "1" in quotes turns the number into a string, which must be refused,
  // not converted.
  text_schema.replace(text_schema.find("1,"), 1, "\"1\"");
  EXPECT_THAT(error_of<OverlayReceipt>(text_schema), HasSubstr("expected u32"));
}

TEST(InstalledReceipt, EveryKeyIsRequired) {
  // Values are matched to fields by position. Reordering the string fields of the struct would
  // still compile and quietly assign these values differently.
  InstalledReceipt receipt{1, "1.20.1", "b1", "linux", "x86_64", {"a.so"}};
  auto back = read_json_document<InstalledReceipt>(write_json_pretty(receipt));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, receipt);
  EXPECT_THAT(error_of<InstalledReceipt>(R"({"schema":1,"version":"v","os":"o","arch":"a",)"
                                         R"("native_files":[]})"),
              HasSubstr("missing field `version_sha1`"));
}

TEST(LoaderCatalogues, FabricListAndCachedCatalogue) {
  auto list = read_json_document<std::vector<CatalogueEntry>>(
      test::read_fixture("records/fabric-loaders-1.19.2.json"));
  ASSERT_TRUE(list.has_value()) << list.error().full_text();
  ASSERT_FALSE(list->empty());
  EXPECT_EQ((*list)[0].loader, (LoaderVersion{"0.14.12", true}));

  EXPECT_THAT(error_of<std::vector<CatalogueEntry>>(R"([{"loader":{"version":"0.1"}}])"),
              HasSubstr("missing field `stable`"));
  // The unknown "intermediary" key is passed over, so the error is about the absent "loader".
  EXPECT_THAT(error_of<std::vector<CatalogueEntry>>(R"([{"intermediary":{}}])"),
              HasSubstr("missing field `loader`"));

  std::vector<LoaderBuild> builds = {{"47.2.0", true, true}, {"47.2.1", false, false}};
  // Fixes the key order and shows that false flags are written out; the read below rejects a build
  // without "recommended", so leaving false out would make the list unreadable.
  EXPECT_EQ(write_json_compact(builds),
            R"([{"version":"47.2.0","stable":true,"recommended":true},)"
            R"({"version":"47.2.1","stable":false,"recommended":false}])");
  EXPECT_THAT(error_of<std::vector<LoaderBuild>>(R"([{"version":"1","stable":true}])"),
              HasSubstr("missing field `recommended`"));
}

TEST(CachedMetadata, KeepsTheTreeAndWritesNoneAsNull) {
  // "value" comes first and "loader_version" is absent in the input. Written back, the keys take
  // their fixed order, the absent version becomes null, and the nested tree comes out unchanged.
  auto cached = read_json_document<CachedMetadata>(
      R"({"value":[{"loader":{"version":"0.16.10","stable":true}}],"minecraft":"1.21.4"})");
  ASSERT_TRUE(cached.has_value());
  EXPECT_FALSE(cached->loader_version.has_value());
  EXPECT_EQ(write_json_compact(*cached),
            R"({"minecraft":"1.21.4","loader_version":null,)"
            R"("value":[{"loader":{"version":"0.16.10","stable":true}}]})");
}

TEST(RawArtifact, EveryKeyMayBeMissing) {
  auto empty = read_json_document<RawArtifact>("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, RawArtifact{});
  // For "size", null means the same as a missing key. For "url" it does not: the key may be left
  // out, but an explicit null is an error, as the last check shows.
  auto null_size = read_json_document<RawArtifact>(R"({"size":null,"url":"u"})");
  ASSERT_TRUE(null_size.has_value());
  EXPECT_FALSE(null_size->size.has_value());
  EXPECT_THAT(error_of<RawArtifact>(R"({"url":null})"), HasSubstr("invalid type: null"));
}

}  // namespace
}  // namespace vantor::game::minecraft
