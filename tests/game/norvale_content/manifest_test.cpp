/*
 * Checks how the manifest of a mod, resource pack or shader is found, read and validated, both in
 * zip packages and in pack directories. The tests write packages into a temporary companion game,
 * run the reader and compare the fields or the exact error text. The reader's third argument turns
 * on the checks of a mod's id and API, while entry paths and total size are checked with it off as
 * well. Further tests cover the choice of manifest name, the comparison of a shader package with
 * its registry entry, and the icon taken from an open archive.
 */
#include "game/norvale_content/manifest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include "files_support.h"
#include "game/image_http/raster.h"

namespace vantor::game::norvale_content {
namespace {

using test_support::CompanionGame;
using test_support::error_text;
using ::testing::HasSubstr;
using vantor::test::RawZip;
using vantor::test::RawZipEntry;
using vantor::test::ZipEntry;

TEST(NorvaleManifestName, NativeOnlyForTheExactExtension) {
  // The .disabled ending is set aside before the extension is looked at, so switching a package
  // off does not change which manifest it needs.
  EXPECT_EQ(norvale_manifest_name("x.nvmod.disabled", ContentKind::Mod), "norvale-mod.toml");
  EXPECT_EQ(norvale_manifest_name("y.nvnmod.disabled", ContentKind::Mod), "norvale-native.json");
  // The native extension is compared with case, so this name falls back to the manifest of
  // ordinary mods.
  EXPECT_EQ(norvale_manifest_name("Y.NVNMOD", ContentKind::Mod), "norvale-mod.toml");
  EXPECT_EQ(norvale_manifest_name("p.zip", ContentKind::ResourcePack), "pack.mcmeta");
  EXPECT_EQ(norvale_manifest_name("s.zip", ContentKind::Shader), "norvale-shaders.toml");
}

TEST(ReadNorvaleContentManifest, ArchiveRulesOnTheCentralDirectory) {
  CompanionGame g;
  const std::string manifest = test_support::mod_toml("m");
  std::vector<ZipEntry> many;
  many.emplace_back("norvale-mod.toml", manifest);
  // With the manifest in front, 20,000 empty files make 20,001 entries. The manifest is valid, so
  // the count is what the reader objects to.
  for (int i = 0; i < 20000; ++i) many.emplace_back("f/" + std::to_string(i), "");
  struct Case {
    std::string label;
    // Holds the bytes of the whole file rather than a list of entries, so one case can be
    // something that is no archive at all.
    std::string archive;
    std::string error;  // empty: read
  };
  // 64 MiB is 67,108,864 bytes and 256 KiB is 262,144, so the claimed sizes 67,108,865 and 262,145
  // are each one too many. The data behind those claims is small, so the size stated in the
  // archive must be what is judged. The case claiming 100 bytes is the reverse: its statement
  // looks fine, and only counting the bytes really read finds the excess. Mode 0120777 is that of
  // a POSIX symbolic link.
  const std::vector<Case> cases = {
      {"directory and file of one name",
       vantor::test::make_zip({{"norvale-mod.toml", manifest}, {"a/", ""}, {"a", "x"}}), ""},
      {"names differing in case",
       vantor::test::make_zip(
           {{"norvale-mod.toml", manifest}, {"Icon.png", "1"}, {"icon.png", "2"}}),
       "Duplicate archive path"},
      {"symbolic link entry",
       vantor::test::make_zip({{"norvale-mod.toml", manifest}, {"l", "/etc", false, 0120777}}),
       "Content archive contains a symbolic link"},
      {"20,001 entries", vantor::test::make_zip(many), "Too many content archive entries"},
      {"entry claiming over 64 MiB",
       vantor::test::make_zip(
           {{"norvale-mod.toml", manifest}, {"big", "x", false, std::nullopt, 67108865}}),
       "Content archive exceeds size limits"},
      {"manifest claiming 262,145 bytes",
       vantor::test::make_zip({{"norvale-mod.toml", manifest, false, std::nullopt, 262145}}),
       "Content manifest exceeds size limit"},
      {"manifest of 262,145 bytes claiming fewer",
       vantor::test::make_zip(
           {{"norvale-mod.toml", manifest + std::string(262145 - manifest.size(), '#'), true,
             std::nullopt, 100}}),
       "Content manifest exceeds size limit"},
      {"no manifest", vantor::test::make_zip({{"mod.toml", manifest}}),
       "Missing norvale-mod.toml; this is not a Norvale-compatible content file"},
      {"manifest under another case", vantor::test::make_zip({{"Norvale-Mod.toml", manifest}}),
       "Missing norvale-mod.toml; this is not a Norvale-compatible content file"},
      {"not an archive", "plain text", "?"},
  };
  for (const auto& c : cases) {
    // Every case overwrites the same path, so the file name and kind stay fixed and only the
    // archive varies.
    const fs::path path = g.write("norvale-mods/t.nvmod", c.archive);
    auto read = read_norvale_content_manifest(path, ContentKind::Mod, true);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.label << ": " << error_text(read);
    } else if (c.error == "?") {
      // "?" asks for a failure and leaves its wording open.
      EXPECT_FALSE(read) << c.label;
    } else {
      EXPECT_EQ(error_text(read), c.error) << c.label;
    }
  }
}

TEST(ReadNorvaleContentManifest, PathCheckOfEveryEntry) {
  CompanionGame g;
  const fs::path path = g.write_zip(
      "norvale-mods/t.nvmod", {{"norvale-mod.toml", test_support::mod_toml("m")}, {"../x", "x"}});
  // The manifest is fine and ../x is not needed to read it, yet an entry that leads out of the
  // folder fails the whole package, even with validation off.
  EXPECT_FALSE(read_norvale_content_manifest(path, ContentKind::Mod, false));
  // Eight entries state 67,108,864 bytes each, which is 512 MiB together, while none exceeds 64
  // MiB by itself; the manifest and the one byte of i come on top. The refusal is thus about the
  // sum, and about stated sizes, since the data is one byte per entry.
  const fs::path total = g.write(
      "norvale-mods/u.nvmod",
      vantor::test::build_zip(
          RawZip{.entries = {
                     RawZipEntry{.name = "norvale-mod.toml", .data = test_support::mod_toml("m")},
                     RawZipEntry{.name = "a", .data = "x", .size_field = 67108864},
                     RawZipEntry{.name = "b", .data = "x", .size_field = 67108864},
                     RawZipEntry{.name = "c", .data = "x", .size_field = 67108864},
                     RawZipEntry{.name = "d", .data = "x", .size_field = 67108864},
                     RawZipEntry{.name = "e", .data = "x", .size_field = 67108864},
                     RawZipEntry{.name = "f", .data = "x", .size_field = 67108864},
                     RawZipEntry{.name = "g", .data = "x", .size_field = 67108864},
                     RawZipEntry{.name = "h", .data = "x", .size_field = 67108864},
                     RawZipEntry{.name = "i", .data = "x", .size_field = 1},
                 }}));
  EXPECT_EQ(error_text(read_norvale_content_manifest(total, ContentKind::Mod, false)),
            "Content archive exceeds size limits");
}

TEST(ReadNorvaleContentManifest, FieldsFromEachFormat) {
  CompanionGame g;
  // 998 letters, a two-byte character and a three-byte character make 1,000 characters in 1,003
  // bytes. The expected text keeps all of these and loses only "tail", so the cut counts
  // characters; a cut at 1,000 bytes would have lost the last of them too.
  const std::string long_description = std::string(998, 'd') + "\xC3\xA9\xE2\x82\xAC" + "tail";
  struct Case {
    std::string file;
    ContentKind kind;
    std::string manifest_name;
    std::string manifest;
    // Filled by position: id, name, version, description.
    ContentManifest expected;
  };
  // In the first case the [mod] table wins over the id at the top level. In the native one, a
  // number as name and a null description both read as empty text. In q.zip a "mod" member hides
  // "pack" even though it is only a string, so the description stays empty.
  const std::vector<Case> cases = {
      {"a.nvmod",
       ContentKind::Mod,
       "norvale-mod.toml",
       "id = \"top\"\n[mod]\nid = \"inner\"\nname = \"Inner\"\nversion = \"2\"\n"
       "description = \"From the table\"\n",
       {"inner", "Inner", "2", "From the table"}},
      {"n.nvnmod.disabled",
       ContentKind::Mod,
       "norvale-native.json",
       R"({"id":"nat","name":7,"version":"1.2","description":null})",
       {"nat", "", "1.2", ""}},
      {"p.zip",
       ContentKind::ResourcePack,
       "pack.mcmeta",
       R"({"pack":{"pack_format":15,"description":"A pack"}})",
       {"", "", "", "A pack"}},
      {"q.zip",
       ContentKind::ResourcePack,
       "pack.mcmeta",
       R"({"mod":"text","pack":{"description":"hidden"}})",
       {"", "", "", ""}},
      {"s.nvshader",
       ContentKind::Shader,
       "norvale-shaders.toml",
       "id = \"sh\"\nname = \"Shade\"\ndescription = \"" + long_description + "\"\n",
       {"sh", "Shade", "", std::string(998, 'd') + "\xC3\xA9\xE2\x82\xAC"}},
  };
  for (const auto& c : cases) {
    // The folder x is none of the game's content folders; the format follows from the file name
    // and the kind passed in.
    const fs::path path = g.write_zip("x/" + c.file, {{c.manifest_name, c.manifest}});
    auto read = read_norvale_content_manifest(path, c.kind, false);
    ASSERT_TRUE(read) << c.file << ": " << error_text(read);
    EXPECT_EQ(*read, c.expected) << c.file;
  }
}

TEST(ReadNorvaleContentManifest, MissingManifests) {
  CompanionGame g;
  // A shader package with something below shaders/ may do without a manifest and reads as all
  // empty fields, even with validation on. The resource pack further down gets no such allowance
  // for its assets folder.
  const fs::path shader = g.write_zip("shaderpacks/s.zip", {{"shaders/a.fsh", "x"}});
  auto empty = read_norvale_content_manifest(shader, ContentKind::Shader, true);
  ASSERT_TRUE(empty) << error_text(empty);
  EXPECT_EQ(*empty, ContentManifest{});
  // The folder name is compared with case, so Shaders/ does not excuse the missing manifest.
  const fs::path upper = g.write_zip("shaderpacks/u.zip", {{"Shaders/a.fsh", "x"}});
  EXPECT_EQ(error_text(read_norvale_content_manifest(upper, ContentKind::Shader, false)),
            "Missing norvale-shaders.toml; this is not a Norvale-compatible content file");
  const fs::path pack = g.write_zip("resourcepacks/p.zip", {{"assets/a", "x"}});
  EXPECT_EQ(error_text(read_norvale_content_manifest(pack, ContentKind::ResourcePack, false)),
            "Missing pack.mcmeta; this is not a Norvale-compatible content file");

  // Pack directories.
  fs::create_directories(g.in_game("shaderpacks/dir/shaders"));
  // For a directory the mere presence of shaders, here empty, is enough for the same allowance.
  auto dir_empty =
      read_norvale_content_manifest(g.in_game("shaderpacks/dir"), ContentKind::Shader, false);
  ASSERT_TRUE(dir_empty) << error_text(dir_empty);
  EXPECT_EQ(*dir_empty, ContentManifest{});
  // A pack directory reports the missing manifest with a shorter text than an archive does.
  fs::create_directories(g.in_game("resourcepacks/dir"));
  EXPECT_EQ(error_text(read_norvale_content_manifest(g.in_game("resourcepacks/dir"),
                                                     ContentKind::ResourcePack, false)),
            "Missing pack.mcmeta");
  // The link leads to a valid manifest, so a reader that followed it would succeed; the error
  // shows that the link itself is refused.
  g.write("elsewhere/pack.mcmeta", R"({"pack":{"description":"x"}})");
  fs::create_symlink(g.in_game("elsewhere/pack.mcmeta"),
                     g.in_game("resourcepacks/dir/pack.mcmeta"));
  EXPECT_EQ(error_text(read_norvale_content_manifest(g.in_game("resourcepacks/dir"),
                                                     ContentKind::ResourcePack, false)),
            "Invalid content manifest");
  // At 262,145 bytes a manifest in a directory gets the general text, not the one about size that
  // an archive gets.
  g.write("resourcepacks/big/pack.mcmeta", std::string(262145, ' '));
  EXPECT_EQ(error_text(read_norvale_content_manifest(g.in_game("resourcepacks/big"),
                                                     ContentKind::ResourcePack, false)),
            "Invalid content manifest");
  g.write("resourcepacks/ok/pack.mcmeta", R"({"pack":{"description":"Folder"}})");
  auto folder = read_norvale_content_manifest(g.in_game("resourcepacks/ok"),
                                              ContentKind::ResourcePack, false);
  ASSERT_TRUE(folder) << error_text(folder);
  EXPECT_EQ(folder->description, "Folder");
}

TEST(ReadNorvaleContentManifest, ValidationOfMods) {
  CompanionGame g;
  struct Case {
    std::string file;
    std::string manifest_name;
    std::string manifest;
    std::string error;  // empty: accepted
  };
  // Given when api is missing, is the number 0.3 instead of a string, or is "0.4"; the strings
  // "0.2" and "0.3" pass.
  const std::string api = "This Norvale mod requires an unsupported API";
  // An id may hold lower-case letters, digits and underscores, as in ok_1; an upper-case letter, a
  // missing id or 65 characters are refused. The api is read from the [mod] table when there is
  // one, and a native mod needs none. The byte 0xFF cannot occur in UTF-8, so that case fails
  // before any field is looked at.
  const std::vector<Case> cases = {
      {"a.nvmod", "norvale-mod.toml", "id = \"ok_1\"\napi = \"0.2\"\n", ""},
      {"a.nvmod", "norvale-mod.toml", "[mod]\nid = \"ok\"\napi = \"0.3\"\n", ""},
      {"a.nvmod", "norvale-mod.toml", "id = \"ok\"\napi = 0.3\n", api},
      {"a.nvmod", "norvale-mod.toml", "id = \"ok\"\napi = \"0.4\"\n", api},
      {"a.nvmod", "norvale-mod.toml", "id = \"ok\"\n", api},
      {"n.nvnmod", "norvale-native.json", R"({"id":"native"})", ""},
      {"a.nvmod", "norvale-mod.toml", "id = \"Upper\"\napi = \"0.3\"\n", "Invalid Norvale mod id"},
      {"a.nvmod", "norvale-mod.toml", "api = \"0.3\"\n", "Invalid Norvale mod id"},
      {"a.nvmod", "norvale-mod.toml", "id = \"" + std::string(65, 'a') + "\"\napi = \"0.3\"\n",
       "Invalid Norvale mod id"},
      {"n.nvnmod", "norvale-native.json", R"({"id":"vantor_lumwing"})",
       "This mod uses the reserved Lumwing integration name"},
      {"a.nvmod", "norvale-mod.toml", "id = \"unclosed\n", "?"},
      {"a.nvmod", "norvale-mod.toml", "id = \"\xff\"\n", "Content manifest is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    const fs::path path = g.write_zip("norvale-mods/" + c.file, {{c.manifest_name, c.manifest}});
    auto read = read_norvale_content_manifest(path, ContentKind::Mod, true);
    if (c.error.empty())
      EXPECT_TRUE(read) << c.manifest << ": " << error_text(read);
    else if (c.error == "?")
      EXPECT_FALSE(read) << c.manifest;
    else
      EXPECT_EQ(error_text(read), c.error) << c.manifest;
    // Without validation the same manifests read (unless they do not parse).
    if (c.error != "?" && c.error != "Content manifest is not valid UTF-8") {
      // Reading the same file with validation off shows that the errors above come from the checks
      // on id and api, not from the archive or the parsing.
      EXPECT_TRUE(read_norvale_content_manifest(path, ContentKind::Mod, false)) << c.manifest;
    }
  }
}

TEST(CheckShaderManifest, ComparesOnlyNvshaderPackages) {
  CompanionGame g;
  const std::string manifest = "id = \"glow\"\nversion = \"1.0\"\n";
  const fs::path nv = g.write_zip("dl/glow.nvshader", {{"norvale-shaders.toml", manifest}});
  // Both id and version have to agree; the next two checks change one of them at a time.
  EXPECT_TRUE(check_shader_manifest(nv, "glow", "1.0"));
  EXPECT_EQ(error_text(check_shader_manifest(nv, "glow", "1.1")),
            "Shader manifest differs from its registry entry");
  EXPECT_EQ(error_text(check_shader_manifest(nv, "other", "1.0")),
            "Shader manifest differs from its registry entry");
  const fs::path zip = g.write_zip("dl/glow.zip", {{"norvale-shaders.toml", manifest}});
  // The same manifest in a .zip passes with a wrong id and a wrong version, because only .nvshader
  // packages are compared.
  EXPECT_TRUE(check_shader_manifest(zip, "other", "9"));
  // A .zip is spared the comparison but not the reading: without a manifest or a shaders folder it
  // still fails.
  const fs::path bare = g.write_zip("dl/bare.zip", {{"readme", "x"}});
  EXPECT_THAT(error_text(check_shader_manifest(bare, "bare", "1")),
              HasSubstr("Missing norvale-shaders.toml"));
}

TEST(ReadNorvaleContentIcon, TakesTheKindsEntry) {
  image_http::Raster r;
  r.width = 16;
  r.height = 16;
  r.channels = 4;
  // One sample for each channel of each pixel: 16 × 16 × 4 = 1,024.
  r.samples.assign(16 * 16 * 4, 90);
  const std::string png = *image_http::encode_png(r);
  CompanionGame g;
  // The two entries tell the kinds apart: a mod takes icon.png and gets an image, a shader takes
  // pack.png and gets none, as those bytes do not decode.
  const fs::path path = g.write_zip("x/a.nvmod", {{"icon.png", png}, {"pack.png", "not an image"}});
  int code = 0;
  // The test owns the handle: two calls in a row read from it, and it is released at the end by
  // zip_discard, which writes nothing back.
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  ASSERT_NE(archive, nullptr);
  EXPECT_TRUE(read_norvale_content_icon(ContentKind::Mod, archive));
  EXPECT_FALSE(read_norvale_content_icon(ContentKind::Shader, archive));
  EXPECT_FALSE(read_norvale_content_icon(ContentKind::Mod, nullptr));
  zip_discard(archive);
}

}  // namespace
}  // namespace vantor::game::norvale_content
