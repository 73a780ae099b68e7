/*
 * Checks how names, versions, descriptions, authors and icons are read from mods, resource packs
 * and shaders. The tests work outwards: looking up one key in text, cleaning display text, parsing
 * one metadata file, picking an icon path, and finally reading whole archives and unpacked folders
 * built in a temp dir. They pin limits on value length, nesting and archive entries. Malformed or
 * missing input is expected to give empty fields or a default Metadata, not an error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "game/content/key_lookup.h"
#include "game/content/metadata.h"
#include "game/content/storage.h"
#include "game/image_http/icons.h"
#include "game/image_http/raster.h"
#include "support/temp_dir.h"
#include "support/test_zip.h"

namespace vantor::game::content {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Makes a valid square RGBA image with all samples at 200. Starting the product with size_t keeps
// it out of 32-bit arithmetic; side 64 gives 64 * 64 * 4 = 16384 samples.
std::string png(uint32_t side) {
  image_http::Raster r;
  r.width = side;
  r.height = side;
  r.channels = 4;
  r.samples.assign(size_t{side} * side * 4, 200);
  return *image_http::encode_png(r);
}

fs::path write_zip(const test::TempDir& dir, std::string_view name, const std::vector<test::ZipEntry>& entries) {
  return dir.write(name, test::make_zip(entries));
}

TEST(MetadataKeyLookup, ValueForms) {
  struct Case {
    std::string text;
    std::string key;
    std::string value;
  };
  const std::vector<Case> cases = {
      {R"(displayName="A \u00e9 \"q\"")", "displayName", "A \xc3\xa9 \"q\""},
      {R"(displayName='C:\n')", "displayName", R"(C:\n)"},
      {"description='''\n  line one\n  line two\n  '''", "description", "line one\n  line two"},
      {"version=\"${file.jarVersion}\"", "version", "${file.jarVersion}"},
      {"   version=\"1.2\"", "version", "1.2"},
      {"modversion=\"9\"\nversion = \"2\"", "version", "2"},
      {"modversion=\"9\"", "version", ""},
      {"version=12", "version", ""},
      {R"(displayName="x\U0001F600y")", "displayName", R"(x\U0001F600y)"},
      {"displayName=\"" + std::string(5000, 'n') + "\"", "displayName", std::string(4096, 'n')},
      {"a.b=\"dotted\"", "a.b", "dotted"},
      {"[sub]\nkey=\"in table\"", "key", "in table"},
  };
  for (const Case& c : cases) EXPECT_EQ(lookup_metadata_key(c.text, c.key), c.value) << c.text;
  // Escaping makes the dot in a key such as "a.b" stand for itself when the key becomes part of a
  // search pattern.
  EXPECT_EQ(escape_metadata_key("a.b-c~#&"), R"(a\.b\-c\~\#\&)");
  // A long value line of a downloaded jar must not exhaust the stack.
  EXPECT_EQ(lookup_metadata_key("version=\"" + std::string(1 << 20, 'x') + "\"", "version").size(), 4096u);
}

TEST(DisplayText, Sanitize) {
  // Whitespace at both ends goes, including the ideographic space U+3000, while the inner tab and
  // newline stay. The controls 0x01, 0x7f and U+0085 are dropped from the middle.
  EXPECT_EQ(sanitize_display_text("  \t a\tb\nc\x01\x7f\xc2\x85 d \xe3\x80\x80"), "a\tb\nc d");
  EXPECT_EQ(sanitize_display_text(std::string(5000, 'x') + "  "), std::string(4096, 'x'));
  // With the leading space gone, the first 4096 characters are 4095 y and one space, so the end
  // has to be trimmed after the cut as well.
  EXPECT_EQ(sanitize_display_text(" " + std::string(4095, 'y') + " z"), std::string(4095, 'y'));
  // A byte that is not valid UTF-8 becomes the replacement character U+FFFD.
  EXPECT_EQ(sanitize_display_text("\xff"), "\xef\xbf\xbd");
}

TEST(MetadataParse, TomlPropertiesAndJson) {
  std::string toml =
      "[[mods]]\nmodId=\"x\"\ndisplayName=\"Example\"\nversion=\"${file.jarVersion}\"\n"
      "authors=\"A, B,,C\"\ndescription='''\nDoes things\n'''\n[[dependencies.x]]\ndisplayName=\"no\"\n";
  Metadata m = parse_metadata_file("META-INF/mods.toml", toml, false);
  EXPECT_EQ(m.name, "Example");
  // The build placeholder counts as no version here, although the plain key lookup returns it
  // unchanged.
  EXPECT_EQ(m.version, "");
  EXPECT_EQ(m.description, "Does things");
  // The empty element between the two commas is kept for TOML authors.
  EXPECT_THAT(m.authors, ElementsAre("A", "B", "", "C"));
  EXPECT_EQ(parse_metadata_file("mods.toml", "displayName=\"x\"", false), Metadata{});

  // displayName wins over name, CRLF and spaces around the equals sign are stripped, and a line
  // without one is skipped.
  Metadata p = parse_metadata_file("shaders.properties",
                                   "name=Old\r\ndisplayName = Shiny \nversion=2\nauthor=a, b\nnoequals\n", true);
  EXPECT_EQ(p.name, "Shiny");
  EXPECT_EQ(p.version, "2");
  EXPECT_THAT(p.authors, ElementsAre("a", "b"));

  // A description may be a text component: its own text comes first, then each extra part, whether
  // object or string, giving "A" + "B" + "C".
  Metadata pack = parse_metadata_file(
      "pack.mcmeta", R"({"pack":{"pack_format":15,"description":{"text":"A","extra":[{"text":"B"},"C"]}}})", true);
  EXPECT_EQ(pack.description, "ABC");
  EXPECT_EQ(pack.version, "Pack format 15");
  // A negative number, a fraction and a quoted number each leave the version empty.
  for (std::string format : {"-1", "15.5", "\"15\""})
    EXPECT_EQ(parse_metadata_file("pack.mcmeta", R"({"pack":{"pack_format":)" + format + "}}", true).version, "")
        << format;
  // Twenty nested arrays go past the depth the reader will follow, so the text at the bottom is
  // dropped.
  std::string deep = "\"deep\"";
  for (int i = 0; i < 20; ++i) deep = "[" + deep + "]";
  EXPECT_EQ(parse_metadata_file("pack.mcmeta", R"({"pack":{"description":)" + deep + "}}", true).description, "");

  // Fields of the wrong type are ignored one by one: the numeric description is empty, while
  // authors keeps strings and objects with a name and drops the nameless object and the blank
  // string.
  Metadata fabric = parse_metadata_file(
      "fabric.mod.json",
      R"({"name":"Fab","version":"1.0","description":5,"authors":["Me",{"name":"You"},{"x":1},"  "]})", false);
  EXPECT_EQ(fabric.name, "Fab");
  EXPECT_EQ(fabric.description, "");
  EXPECT_THAT(fabric.authors, ElementsAre("Me", "You"));
  Metadata forge = parse_metadata_file("mcmod.info", R"([{"name":"Old","authorList":["Z"]}])", false);
  EXPECT_EQ(forge.name, "Old");
  EXPECT_THAT(forge.authors, ElementsAre("Z"));
}

TEST(MetadataParse, IconPaths) {
  // The biggest key doesn't simply win: 64 beats 16 and 32, but 32 beats 128. Keys that are not
  // positive numbers, such as "big" and "-48", lose to "+50".
  EXPECT_EQ(metadata_icon_path("fabric.mod.json", R"({"icon":{"16":"a","64":"b","32":"c"}})"), "b");
  EXPECT_EQ(metadata_icon_path("fabric.mod.json", R"({"icon":{"128":"a","32":"c"}})"), "c");
  EXPECT_EQ(metadata_icon_path("fabric.mod.json", R"({"icon":{"big":"a","-48":"b","+50":"d"}})"), "d");
  EXPECT_EQ(metadata_icon_path("mcmod.info", R"([{"logoFile":"logo.png"}])"), "logo.png");
  EXPECT_EQ(metadata_icon_path("mcmod.info", "[]"), std::nullopt);
  EXPECT_EQ(metadata_icon_path("META-INF/mods.toml", "[[mods]]\nlogoFile=\"l.png\"\n"), "l.png");
  // Unlike the key lookup, the icon path needs the whole document to parse, so a broken line after
  // logoFile discards it.
  EXPECT_EQ(metadata_icon_path("META-INF/mods.toml", "[[mods]]\nlogoFile=\"l.png\"\n=broken"), std::nullopt);
}

TEST(ContentMetadataReader, Archives) {
  test::TempDir dir;
  const std::string icon = png(64);
  auto fabric = write_zip(dir, "fabric.jar",
                          {{"fabric.mod.json", R"({"name":"Fab","version":"1","icon":"assets/i.png"})"},
                           {"assets/i.png", icon, true}});
  Metadata m = read_content_metadata(fabric, ContentKind::Mod);
  EXPECT_EQ(m.name, "Fab");
  ASSERT_TRUE(m.artwork);
  EXPECT_TRUE(image_http::decode_content_icon(*m.artwork));

  // The archive does hold i.png at its root, yet a path with ".." is not resolved to reach it.
  auto climbing = write_zip(dir, "climb.jar",
                            {{"fabric.mod.json", R"({"name":"C","icon":"../i.png"})"}, {"i.png", icon}});
  EXPECT_FALSE(read_content_metadata(climbing, ContentKind::Mod).artwork);

  // mods.toml exists but yields no name, so reading moves on to mcmod.info.
  auto forge = write_zip(dir, "forge.jar",
                         {{"META-INF/mods.toml", "modLoader=\"javafml\"\n"}, {"mcmod.info", R"([{"name":"Info"}])"}});
  EXPECT_EQ(read_content_metadata(forge, ContentKind::Mod).name, "Info");

  // The 300 KiB of padding makes the first candidate too large to use, and the next one supplies
  // the name.
  auto oversized = write_zip(dir, "big.jar",
                             {{"fabric.mod.json", R"({"name":"Big","x":")" + std::string(300 * 1024, 'x') + "\"}"},
                              {"mcmod.info", R"([{"name":"Next"}])"}});
  EXPECT_EQ(read_content_metadata(oversized, ContentKind::Mod).name, "Next");

  // The first usable file decides alone; the description in pack.mcmeta is not merged into the
  // shader's metadata.
  auto shader = write_zip(dir, "shader.zip",
                          {{"shaders/shaders.properties", "version=3\n"},
                           {"pack.mcmeta", R"({"pack":{"description":"From mcmeta"}})"}});
  Metadata s = read_content_metadata(shader, ContentKind::Shader);
  EXPECT_EQ(s.version, "3");
  EXPECT_EQ(s.description, "");

  std::vector<test::ZipEntry> many;
  many.emplace_back("pack.png", icon);
  many.emplace_back("pack.mcmeta", R"({"pack":{"description":"D"}})");
  // Two entries plus 19999 make 20001, one too many, and nothing is read even though the useful
  // entries come first. Dropping one leaves 20000, which is accepted.
  for (int i = 0; i < 19999; ++i) many.emplace_back("f" + std::to_string(i), "");
  auto full = write_zip(dir, "many.zip", many);
  EXPECT_EQ(read_content_metadata(full, ContentKind::ResourcePack).description, "");
  many.pop_back();
  auto fits = write_zip(dir, "fits.zip", many);
  Metadata f = read_content_metadata(fits, ContentKind::ResourcePack);
  EXPECT_EQ(f.description, "D");
  EXPECT_TRUE(f.artwork);

  EXPECT_EQ(read_content_metadata(dir.write("not.zip", "not a zip"), ContentKind::ResourcePack), Metadata{});
  EXPECT_EQ(read_content_metadata(dir / "missing.zip", ContentKind::ResourcePack), Metadata{});
}

TEST(ContentMetadataReader, PackFolders) {
  test::TempDir dir;
  dir.write("p/pack.png", png(16));
  dir.write("p/pack.mcmeta", R"({"pack":{"description":"Folder pack","pack_format":1}})");
  Metadata m = read_pack_folder_metadata(dir / "p", ContentKind::ResourcePack);
  EXPECT_EQ(m.description, "Folder pack");
  EXPECT_TRUE(m.artwork);

  dir.write("elsewhere/shaders.properties", "name=Linked\n");
  dir.write("s/pack.mcmeta", R"({"pack":{"description":"Plain"}})");
  // The link leads to a valid properties file, so an empty name shows that it was not followed and
  // pack.mcmeta was used instead.
  fs::create_directory_symlink(dir / "elsewhere", dir / "s/shaders");
  EXPECT_EQ(read_pack_folder_metadata(dir / "s", ContentKind::Shader).description, "Plain");
  EXPECT_EQ(read_pack_folder_metadata(dir / "s", ContentKind::Shader).name, "");
}

}  // namespace
}  // namespace vantor::game::content
