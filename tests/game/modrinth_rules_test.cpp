/*
 * Pins down the rules that decide which Modrinth identifiers, file names, download addresses,
 * files and versions are accepted. Most tests walk a table of inputs with the expected verdict.
 * The rules build on each other: an installable file needs an acceptable name and a CDN address,
 * and the primary file is chosen from the installable ones. When a rule changes, the tables of
 * those that depend on it may need to change too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "game/modrinth/rules.h"

namespace vantor::game::modrinth {
namespace {

using launcher_state::Loader;

// The flag passed to the check selects the rule: false for strict ids, true for the wider slug
// form. Both stop at 128 characters and refuse an empty text, "." and "..", spaces, slashes and
// non-ASCII letters.
TEST(ModrinthRules, Identifiers) {
  struct Case {
    std::string text;
    bool strict, slug;
  };
  const Case cases[] = {
      {"AANobbMI", true, true},   {"fabric-api", false, true}, {"a_b", false, true},
      {"!\"$'()+,-._@`", false, true}, {".", false, false},     {"..", false, false},
      {"", false, false},         {std::string(128, 'a'), true, true},
      {std::string(129, 'a'), false, false}, {"caf\xc3\xa9", false, false},
      {"a b", false, false},      {"a/b", false, false},       {"a#", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(check_modrinth_identifier(c.text, false).has_value(), c.strict);
    EXPECT_EQ(check_modrinth_identifier(c.text, true).has_value(), c.slug);
  }
  EXPECT_EQ(check_modrinth_identifier("a b", true).error().full_text(),
            "Invalid Modrinth identifier");
}

TEST(ModrinthRules, FileNames) {
  std::string three_byte;
  // 80 characters of 3 bytes make 240 bytes, the same length as the longest accepted plain name in
  // the table.
  for (int i = 0; i < 80; ++i) three_byte += "\xe6\x97\xa5";
  struct Case {
    std::string name;
    bool safe;
  };
  // Windows device names are refused in either case and whatever follows the first dot, so
  // aux.tar.gz fails. COM0, COM10 and console are not device names and pass. The bytes C2 85
  // encode a control character, and that literal is split because the following b would otherwise
  // be read as part of the hex escape.
  const Case cases[] = {
      {"sodium-0.5.jar", true},   {"CON.jar", false},         {"aux.tar.gz", false},
      {"Lpt9.txt", false},        {"COM1.jar", false},        {"COM0.jar", true},
      {"COM10.jar", true},        {"console.jar", true},      {"name.", false},
      {"name ", false},           {"a\tb.jar", false},        {"a\xc2\x85" "b.jar", false},
      {"a|b.jar", false},         {"a:b.jar", false},         {"a/b.jar", false},
      {std::string(240, 'a'), true}, {std::string(241, 'a'), false}, {three_byte, true},
      {".", false},               {"..", false},              {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_safe_file_name(c.name), c.safe);
  }
}

TEST(ModrinthRules, CdnAddresses) {
  struct Case {
    std::string url;
    bool ok;
  };
  // Scheme and host ignore case, and a written-out port 443 is fine. Anything else added to the
  // host or scheme fails: another port, a user or password, a trailing dot or a longer host name.
  // Even an empty fragment is refused, while a query is allowed.
  const Case cases[] = {
      {"https://cdn.modrinth.com/data/AANobbMI/versions/x/sodium.jar?x=1", true},
      {"https://CDN.MODRINTH.COM/data/a.jar", true},
      {"HTTPS://cdn.modrinth.com:443/data/a.jar", true},
      {"http://cdn.modrinth.com/data/a.jar", false},
      {"https://cdn.modrinth.com:8443/data/a.jar", false},
      {"https://u@cdn.modrinth.com/data/a.jar", false},
      {"https://:p@cdn.modrinth.com/data/a.jar", false},
      {"https://cdn.modrinth.com/data/a.jar#", false},
      {"https://cdn.modrinth.com./data/a.jar", false},
      {"https://cdn.modrinth.com.evil.example/a.jar", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_modrinth_cdn_url(c.url), c.ok);
  }
}

TEST(ModrinthRules, ClientSupport) {
  struct Case {
    std::string client_side;
    std::vector<std::string> environment;
    bool supported;
  };
  // An environment list rules a project out only if every entry is for servers, so one shared
  // entry is enough and an empty list says nothing. "unsupported" wins over the list and is
  // matched by exact case.
  const Case cases[] = {
      {"unsupported", {}, false},
      {"unsupported", {"client_only"}, false},
      {"required", {"server_only"}, false},
      {"required", {"server_only", "dedicated_server_only"}, false},
      {"required", {"server_only", "client_and_server"}, true},
      {"optional", {}, true},
      {"Unsupported", {}, true},
  };
  for (const auto& c : cases) {
    Project project;
    project.client_side = c.client_side;
    project.environment = c.environment;
    EXPECT_EQ(supports_client_side(project), c.supported) << c.client_side;
  }
}

// A file that passes every check, used as the starting point so that a test changes just what it
// is about. The digests have the right lengths, 128 hex digits for SHA-512 and 40 for SHA-1.
VersionFile good_file() {
  VersionFile f;
  f.filename = "lithium-0.12.jar";
  f.url = "https://cdn.modrinth.com/data/gvQqBUqZ/versions/x/lithium-0.12.jar";
  f.size = 10;
  f.hashes["sha512"] = std::string(128, 'a');
  f.hashes["sha1"] = std::string(40, 'b');
  return f;
}

TEST(ModrinthRules, InstallableFiles) {
  struct Case {
    std::string what;
    // Applied to a fresh good_file() for each case, so a verdict comes from this change alone.
    std::function<void(VersionFile&)> change;
    bool installable;
  };
  // The name must end in lower-case .jar or .zip as shown, and the source, javadoc and dev endings
  // are refused for jars but "-sources" is not for a zip. A malformed sha512 fails even beside a
  // good sha1, so there is no fallback to the weaker digest. SHA-256 alone is not enough.
  const Case cases[] = {
      {"plain", [](VersionFile&) {}, true},
      {"upper-case ending", [](VersionFile& f) { f.filename = "a.JAR"; }, false},
      {"sources", [](VersionFile& f) { f.filename = "a-sources.jar"; }, false},
      {"source", [](VersionFile& f) { f.filename = "a-source.jar"; }, false},
      {"javadoc", [](VersionFile& f) { f.filename = "a-javadoc.jar"; }, false},
      {"dev", [](VersionFile& f) { f.filename = "a-dev.jar"; }, false},
      {"sources zip", [](VersionFile& f) { f.filename = "a-sources.zip"; }, true},
      {"sources type", [](VersionFile& f) { f.file_type = "sources-jar"; }, false},
      {"other type", [](VersionFile& f) { f.file_type = "required-resource-pack"; }, true},
      {"empty", [](VersionFile& f) { f.size = 0; }, false},
      {"short sha512 beside sha1", [](VersionFile& f) { f.hashes["sha512"] = std::string(64, 'a'); },
       false},
      {"sha1 only", [](VersionFile& f) { f.hashes.erase("sha512"); }, true},
      {"bad sha1 only",
       [](VersionFile& f) {
         // sha512 has to go first, otherwise it would be the digest that decides. The letter g is
         // not a hex digit, so the length of 40 does not help.
         f.hashes.erase("sha512");
         f.hashes["sha1"] = std::string(40, 'g');
       },
       false},
      {"sha256 only", [](VersionFile& f) { f.hashes = {{"sha256", std::string(64, 'c')}}; }, false},
      {"other host", [](VersionFile& f) { f.url = "https://example.com/a.jar"; }, false},
      {"unsafe name", [](VersionFile& f) { f.filename = "CON.jar"; }, false},
  };
  for (const auto& c : cases) {
    VersionFile f = good_file();
    c.change(f);
    EXPECT_EQ(is_installable_file(f), c.installable) << c.what;
  }
}

TEST(ModrinthRules, PrimaryFile) {
  Version v;
  // A version without files gives a null pointer, which callers have to check for.
  EXPECT_EQ(primary_installable_file(v), nullptr);
  VersionFile readme = good_file();
  readme.filename = "readme.txt";
  readme.primary = true;
  VersionFile second = good_file();
  second.filename = "second.jar";
  v.files = {readme, good_file(), second};
  // The flagged readme is not installable, so the first installable file is taken. The result
  // points into v.files and is valid only while that vector is left unchanged.
  EXPECT_EQ(primary_installable_file(v), &v.files[1]);
  // Among installable files the flag beats the order, so the third file now wins over the second.
  v.files[2].primary = true;
  EXPECT_EQ(primary_installable_file(v), &v.files[2]);
}

TEST(ModrinthRules, FittingVersions) {
  // Every version built here supports only 1.20.1, so a target with another or an empty game
  // version cannot fit.
  auto version = [](std::vector<std::string> loaders, std::string environment = "") {
    Version v;
    v.game_versions = {"1.20.1"};
    v.loaders = std::move(loaders);
    v.environment = std::move(environment);
    return v;
  };
  struct Case {
    Version v;
    CompatibilityTarget target;
    ContentKind kind;
    bool fits;
  };
  // What the loader list is compared with depends on the kind. Mods need the instance's loader, so
  // forge does not fit NeoForge and Vanilla takes no mods. Resource packs need "minecraft".
  // Shaders are matched by exact case against the target's middle string, and an empty one fits
  // nothing. A server-only environment rules out an otherwise fitting mod.
  const Case cases[] = {
      {version({"fabric"}), {"1.20.1", "", Loader::Fabric}, ContentKind::Mod, true},
      {version({"fabric"}), {"1.20.1", "", Loader::Vanilla}, ContentKind::Mod, false},
      {version({"fabric"}), {"1.20.2", "", Loader::Fabric}, ContentKind::Mod, false},
      {version({"fabric"}), {"", "", Loader::Fabric}, ContentKind::Mod, false},
      {version({"neoforge"}), {"1.20.1", "", Loader::NeoForge}, ContentKind::Mod, true},
      {version({"forge"}), {"1.20.1", "", Loader::NeoForge}, ContentKind::Mod, false},
      {version({"minecraft"}), {"1.20.1", "", Loader::Vanilla}, ContentKind::ResourcePack, true},
      {version({"fabric"}), {"1.20.1", "", Loader::Fabric}, ContentKind::ResourcePack, false},
      {version({"iris"}), {"1.20.1", "iris", Loader::Fabric}, ContentKind::Shader, true},
      {version({"iris"}), {"1.20.1", "Iris", Loader::Fabric}, ContentKind::Shader, false},
      {version({"iris"}), {"1.20.1", "", Loader::Fabric}, ContentKind::Shader, false},
      {version({"optifine"}), {"1.20.1", "iris", Loader::Fabric}, ContentKind::Shader, false},
      {version({"fabric"}, "server_only"), {"1.20.1", "", Loader::Fabric}, ContentKind::Mod, false},
      {version({"fabric"}, "dedicated_server_only"), {"1.20.1", "", Loader::Fabric},
       ContentKind::Mod, false},
      {version({"fabric"}, "client_only"), {"1.20.1", "", Loader::Fabric}, ContentKind::Mod, true},
  };
  int n = 0;
  for (const auto& c : cases) EXPECT_EQ(version_fits_instance(c.v, c.target, c.kind), c.fits) << n++;
}

}  // namespace
}  // namespace vantor::game::modrinth
