#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "game/vantor/archive_rules.h"
#include "game/norvale/build_trust.h"

namespace vantor::game::instance_archive {
namespace {

using launcher_state::InstanceProvider;
using launcher_state::Loader;

const std::string kSha(128, 'a');
constexpr std::string_view kCdn = "https://cdn.modrinth.com/data/AABBCCDD/versions/EEFFGGHH/a.jar";

Manifest base(ArchiveVariant variant = ArchiveVariant::Full) {
  Manifest m;
  m.schema = 1;
  m.variant = variant;
  m.profile.name = "Pack";
  m.profile.minecraft = "1.20.1";
  m.profile.loader = Loader::Fabric;
  m.profile.loader_version = "0.15.7";
  m.profile.provider = InstanceProvider::Modrinth;
  return m;
}

ArchiveFile file(std::string path, bool embedded = true, std::vector<std::string> downloads = {}) {
  return ArchiveFile{std::move(path), kSha, 10, std::move(downloads), embedded};
}

std::string verdict(const Manifest& m) {
  auto r = validate_archive_manifest(m);
  return r ? "ok" : r.error().full_text();
}

struct Case {
  std::string name;
  std::function<void(Manifest&)> edit;
  std::string expected;
};

TEST(ArchiveRules, ProfileAndFileRulesInOrder) {
  const std::vector<Case> cases = {
      {"plain", [](Manifest&) {}, "ok"},
      {"schema 0", [](Manifest& m) { m.schema = 0; }, "Unsupported .vantor archive schema"},
      {"schema 3", [](Manifest& m) { m.schema = 3; }, "Unsupported .vantor archive schema"},
      {"schema 2 java", [](Manifest& m) { m.schema = 2; }, "ok"},
      {"blank name", [](Manifest& m) { m.profile.name = "  "; }, "Invalid instance profile metadata"},
      {"tab in name", [](Manifest& m) { m.profile.name = "a\tb"; }, "Invalid instance profile metadata"},
      {"512-byte name", [](Manifest& m) { m.profile.name = std::string(512, 'n'); }, "ok"},
      {"513-byte name", [](Manifest& m) { m.profile.name = std::string(513, 'n'); },
       "Invalid instance profile metadata"},
      {"notes at limit", [](Manifest& m) { m.profile.notes = std::string(65535, 'x') + "\n"; }, "ok"},
      {"NUL in notes", [](Manifest& m) { m.profile.notes = std::string("a\0b", 3); },
       "Invalid instance profile metadata"},
      {"128-byte group", [](Manifest& m) { m.profile.group = std::string(128, 'g'); }, "ok"},
      {"129-byte group", [](Manifest& m) { m.profile.group = std::string(129, 'g'); },
       "Invalid instance profile metadata"},
      {"old game", [](Manifest& m) { m.profile.minecraft = "1.19.4"; },
       "Modpack requires unsupported Minecraft 1.19.4; this launcher supports official 1.20+ releases"},
      {"vanilla pin",
       [](Manifest& m) {
         m.profile.loader = Loader::Vanilla;
         m.profile.loader_version = "1";
       },
       "Vanilla profiles cannot pin a mod loader"},
      {"memory 0", [](Manifest& m) { m.profile.settings = launcher_state::InstanceSettings{0, {}, {}}; },
       "Invalid instance memory override"},
      {"memory 257", [](Manifest& m) { m.profile.settings = launcher_state::InstanceSettings{257, {}, {}}; },
       "Invalid instance memory override"},
      {"memory 256 and java path 4096",
       [](Manifest& m) { m.profile.settings = launcher_state::InstanceSettings{256, std::string(4096, 'j'), {}}; },
       "ok"},
      {"java path 4097",
       [](Manifest& m) { m.profile.settings = launcher_state::InstanceSettings{{}, std::string(4097, 'j'), {}}; },
       "Invalid Java override metadata"},
      {"19,999 files",
       [](Manifest& m) {
         for (int i = 0; i < 19999; ++i) m.files.push_back(file("config/" + std::to_string(i)));
       },
       "ok"},
      {"20,000 files", [](Manifest& m) { m.files.assign(20000, file("bad path/")); },
       "Instance archive has too many files"},
      {"launcher metadata", [](Manifest& m) { m.files = {file("Versions/x.json")}; },
       "Instance archive cannot supply launcher metadata or shared runtime files: \"Versions/x.json\""},
      {"content cache", [](Manifest& m) { m.files = {file("MODS/.INDEX/a")}; }, "Archive cannot supply a content cache"},
      {"disabled config", [](Manifest& m) { m.files = {file(".vantor-disabled/config/a")}; },
       "Invalid disabled content path"},
      {"duplicate", [](Manifest& m) { m.files = {file("a"), file("a")}; }, "Duplicate instance file path"},
      {"2 GiB file",
       [](Manifest& m) {
         m.files = {file("a")};
         m.files[0].size = 2147483648ull;
       },
       "ok"},
      {"2 GiB + 1",
       [](Manifest& m) {
         m.files = {file("a")};
         m.files[0].size = 2147483649ull;
       },
       "Instance file exceeds the 2 GiB limit"},
      {"exactly 16 GiB",
       [](Manifest& m) {
         for (int i = 0; i < 8; ++i) m.files.push_back(file("f" + std::to_string(i)));
         for (auto& f : m.files) f.size = 2147483648ull;
       },
       "ok"},
      {"above 16 GiB",
       [](Manifest& m) {
         for (int i = 0; i < 9; ++i) m.files.push_back(file("f" + std::to_string(i)));
         for (auto& f : m.files) f.size = 2147483648ull;
       },
       "Instance files exceed the 16 GiB limit"},
      {"upper-case digest",
       [](Manifest& m) {
         m.files = {file("a")};
         m.files[0].sha512 = std::string(128, 'F');
       },
       "ok"},
      {"127 digits",
       [](Manifest& m) {
         m.files = {file("a")};
         m.files[0].sha512 = std::string(127, 'a');
       },
       "Invalid instance file SHA-512"},
      {"letter g",
       [](Manifest& m) {
         m.files = {file("a")};
         m.files[0].sha512 = std::string(127, 'a') + "g";
       },
       "Invalid instance file SHA-512"},
      {"full not embedded", [](Manifest& m) { m.files = {file("a", false)}; }, "Full archives must embed every file"},
      {"16 mirrors", [](Manifest& m) { m.files = {file("a", true, std::vector<std::string>(16, std::string(kCdn)))}; },
       "ok"},
      {"17 mirrors", [](Manifest& m) { m.files = {file("a", true, std::vector<std::string>(17, std::string(kCdn)))}; },
       "Too many instance download mirrors"},
      {"untrusted mirror", [](Manifest& m) { m.files = {file("a", true, {"https://evil.example/a.jar"})}; },
       "Untrusted instance download URL"},
      {"case collision", [](Manifest& m) { m.files = {file("a"), file("A")}; }, "Case-colliding modpack paths"},
      {"file and directory", [](Manifest& m) { m.files = {file("config"), file("config/a")}; },
       "A modpack path is both a file and a directory: \"config/a\""},
      {"file in place of a game folder", [](Manifest& m) { m.files = {file("a"), file("saves")}; },
       "A modpack path is both a file and a directory: \"saves\""},
      {"content temporary", [](Manifest& m) { m.files = {file("mods/.vantor-content-abcdef")}; },
       "Instance archive cannot supply launcher metadata or shared runtime files: "
       "\"mods/.vantor-content-abcdef\""},
      {"disabled role temporary",
       [](Manifest& m) { m.files = {file(".vantor-disabled/resourcepacks/.tmpAbC123.zip")}; },
       "Instance archive cannot supply launcher metadata or shared runtime files: "
       "\".vantor-disabled/resourcepacks/.tmpAbC123.zip\""},
      {"nested lock", [](Manifest& m) { m.files = {file("config/.Content.Lock")}; },
       "Instance archive cannot supply launcher metadata or shared runtime files: "
       "\"config/.Content.Lock\""},
      {"disabled content", [](Manifest& m) { m.files = {file(".vantor-disabled/mods/a.jar")}; }, "ok"},
  };
  for (const Case& c : cases) {
    Manifest m = base();
    c.edit(m);
    EXPECT_EQ(verdict(m), c.expected) << c.name;
  }
}

TEST(ArchiveRules, MetadataVariantClassesFiles) {
  const std::vector<Case> cases = {
      {"jar by reference", [](Manifest& m) { m.files = {file("mods/a.jar", false, {std::string(kCdn)})}; }, "ok"},
      {"MODS is content", [](Manifest& m) { m.files = {file("MODS/a.jar", false, {std::string(kCdn)})}; }, "ok"},
      {"disabled content", [](Manifest& m) { m.files = {file(".vantor-disabled/mods/a.jar", false, {std::string(kCdn)})}; },
       "ok"},
      {"nested jar", [](Manifest& m) { m.files = {file("mods/sub/a.jar", false, {std::string(kCdn)})}; },
       "Folder content cannot be represented by Metadata; use Full: \"mods/sub/a.jar\""},
      {"pack folder file", [](Manifest& m) { m.files = {file("resourcepacks/P/pack.mcmeta")}; },
       "Folder content cannot be represented by Metadata; use Full: \"resourcepacks/P/pack.mcmeta\""},
      {"embedded jar", [](Manifest& m) { m.files = {file("mods/a.jar")}; },
       "Metadata content has no verified downloadable source: \"mods/a.jar\""},
      {"config with address", [](Manifest& m) { m.files = {file("config/a.toml", true, {std::string(kCdn)})}; },
       "Metadata configs and overrides must be embedded"},
      {"config by reference", [](Manifest& m) { m.files = {file("config/a.toml", false, {std::string(kCdn)})}; },
       "Metadata configs and overrides must be embedded"},
  };
  for (const Case& c : cases) {
    Manifest m = base(ArchiveVariant::Metadata);
    c.edit(m);
    EXPECT_EQ(verdict(m), c.expected) << c.name;
  }
}

TEST(ArchiveRules, CompanionProfiles) {
  Manifest m = base();
  m.schema = 2;
  m.profile.runtime = launcher_state::Runtime::norvale({"1.0.0", "nightly-1", "sums", "sig"});
  m.profile.minecraft = "26.3";
  m.profile.loader = Loader::Vanilla;
  m.profile.loader_version = "";
  m.profile.provider = InstanceProvider::Local;
  // The build check decides: this record is no Nightly identity.
  EXPECT_EQ(verdict(m), norvale::kUnsupportedIdentity);
  Manifest schema1 = m;
  schema1.schema = 1;
  EXPECT_EQ(verdict(schema1), "Invalid Norvale archive profile");
  Manifest other = m;
  other.profile.minecraft = "26.3.1";
  EXPECT_EQ(verdict(other), "Invalid Norvale archive profile");
  Manifest provider = m;
  provider.profile.provider = InstanceProvider::Modrinth;
  EXPECT_EQ(verdict(provider), "Norvale cannot use a Java modpack provider");
}

TEST(ArchiveRules, ContentPathAndIndexText) {
  EXPECT_TRUE(is_downloadable_content_path("ShaderPacks/x.zip"));
  EXPECT_TRUE(is_downloadable_content_path(".VANTOR-disabled/resourcepacks/x.zip"));
  EXPECT_FALSE(is_downloadable_content_path("config/mods/x.jar"));
  EXPECT_FALSE(is_downloadable_content_path("modsx/a.jar"));

  Manifest m = base(ArchiveVariant::Metadata);
  m.files = {file("mods/a.jar", false, {std::string(kCdn)}), file("options.txt")};
  const std::string text = serialize_archive_manifest(m);
  EXPECT_FALSE(text.ends_with('\n'));
  auto back = parse_archive_manifest(text);
  ASSERT_TRUE(back) << back.error().full_text();
  EXPECT_EQ(*back, m);
  auto refused = parse_archive_manifest(R"({"schema":1,"variant":"Full","profile":{},"files":[]})");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().full_text(), ::testing::StartsWith("Parse vantor.index.json: unknown variant"));
}

}  // namespace
}  // namespace vantor::game::instance_archive
