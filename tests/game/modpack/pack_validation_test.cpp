/*
 * Builds zip archives in memory, runs them through the pack validator, and checks either the exact
 * error text or the contents of the prepared pack. An Index is serialised and zipped, then written
 * into a fresh working directory, which is handed to the validator together with the archive path.
 * A prepared pack keeps that directory alive through its snapshot, and a background clean-up
 * thread deletes it once the snapshot is released. Tests that look at the disk afterwards must
 * therefore call flush_pack_cleanup first, or they race with that thread.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "game/modpack/pack_cleanup.h"
#include "game/modpack/pack_validation.h"
#include "pack_test_support.h"
#include "records/json.h"
#include "support/temp_dir.h"
#include "support/test_zip.h"

namespace vantor::game::modpack {
namespace {

namespace fs = std::filesystem;

// A URL the validator accepts, as the unedited index shows. Cases about other rules keep it so
// that the URL check does not fire first.
const std::string kJar = "https://cdn.modrinth.com/data/AABB/versions/CCDD/x.jar";

// The baseline that validates as it stands. Each refusal case built on it changes only what its
// rule needs, so the error can be put down to that edit. Changing a value here can shift the
// result of many table rows at once.
Index small_index() {
  Index index;
  index.format_version = 1;
  index.game = "minecraft";
  index.version_id = "1.0";
  index.name = "Pack";
  index.dependencies = {{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.0"}};
  index.files.push_back(IndexFile{.path = "mods/x.jar",
                                  .hashes = {{"sha1", std::string(40, 'a')}},
                                  .env = {},
                                  .downloads = {kJar},
                                  .file_size = 10});
  return index;
}

struct Built {
  std::string index_text;
  std::vector<test::RawZipEntry> extra;
};

// Uses a new working directory for each call, under the caller's directory and with a fixed name
// prefix that the leftover count later searches for. Failure to create it is returned as an error
// in the same Result type, so it shows up as a text mismatch. The archive path is taken before the
// directory object is moved away.
Result<PreparedPack> validate(const test::TempDir& dir, const std::string& archive) {
  auto temp = platform::TempDir::create(dir.path(), "vantor-mrpack-");
  if (!temp) return fail(temp.error());
  const fs::path path = temp->path() / "pack.mrpack";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the validator opens the file. Binary mode keeps the zip bytes unchanged on Windows.
  std::ofstream(path, std::ios::binary) << archive;
  return validate_mrpack_archive(std::move(*temp), path, std::nullopt, false, make_cancel_flag());
}

// Puts the index first and appends the extra entries in the given order, with no check on their
// names. That lets a case supply duplicate, colliding or malformed entries.
std::string pack_with(const Index& index, std::vector<test::RawZipEntry> extra = {}) {
  test::RawZip zip;
  zip.entries.push_back({.name = "modrinth.index.json", .data = records::write_json_pretty(index), .deflate = true});
  for (auto& e : extra) zip.entries.push_back(std::move(e));
  return test::build_zip(zip);
}

// Folds success into the text "ok", so accepted and refused archives can share one table and one
// comparison.
std::string error_of(const Result<PreparedPack>& r) { return r ? "ok" : r.error().full_text(); }

TEST(MrpackValidation, RefusesEachBrokenRule) {
  using Edit = std::function<std::string()>;
  // Returns a maker that builds the archive only when the loop calls it. The edit is captured by
  // value because the parameter is gone by then.
  auto index_edit = [](std::function<void(Index&)> edit) {
    return [edit] {
      Index i = small_index();
      edit(i);
      return pack_with(i);
    };
  };
  auto entries = [](std::vector<test::RawZipEntry> extra) { return [extra] { return pack_with(small_index(), extra); }; };
  // The whole message is compared, so a case also fails if a different rule refuses the archive
  // first. Size limits are tested with forged size fields or index values rather than real data:
  // the entry "big" holds one byte but declares 2147483649, one more than 2 GiB.
  const std::pair<Edit, std::string> cases[] = {
      {entries({}), "ok"},
      {entries({{.name = "overrides/"}, {.name = "overrides/config/"}, {.name = "Overrides/config.txt", .data = "x"}}), "ok"},
      {entries({{.name = "config/a.txt", .data = "1"}, {.name = "CONFIG/A.TXT", .data = "2"}}),
       "Duplicate or case-colliding archive entry: \"CONFIG/A.TXT\""},
      {entries({{.name = "overrides/a", .data = "1"}, {.name = "client-overrides/A", .data = "2"}}),
       "Case-colliding override layers"},
      {entries({{.name = "overrides/mods/X.jar", .data = "1"}}), "Case-colliding download and override paths"},
      {entries({{.name = "overrides/mods", .data = "1"}}), "A modpack path is both a file and a directory: \"mods\""},
      {entries({{.name = "client-overrides/config", .data = "1"}}),
       "A modpack path is both a file and a directory: \"config\""},
      {entries({{.name = "overrides/mods/.vantor-content-abcdef", .data = "1"}}),
       "Modpack cannot supply launcher/runtime executables or receipts: \"mods/.vantor-content-abcdef\""},
      {index_edit([](Index& i) { i.files[0].path = "mods/.vantor-content-x.jar"; }),
       "Modpack cannot supply launcher/runtime executables or receipts: \"mods/.vantor-content-x.jar\""},
      {index_edit([](Index& i) { i.files[0].downloads = {kJar + "\n"}; }),
       "Modpack download URL holds control characters: \"" + kJar + "\\n\""},
      {index_edit([](Index& i) { i.files[0].downloads = {"https://cdn.modrinth.com/da\tta/AABB/versions/CCDD/x.jar"}; }),
       "Modpack download URL holds control characters: \"https://cdn.modrinth.com/da\\tta/AABB/versions/CCDD/x.jar\""},
      {entries({{.name = "link", .data = "x", .made_by = 3 << 8, .external_attributes = 0120777u << 16}}),
       "Symlinks are not allowed in a modpack"},
      {entries({{.name = "fifo", .data = "", .made_by = 3 << 8, .external_attributes = 010644u << 16}}),
       "Special files are not allowed in a modpack"},
      {entries({{.name = "big", .data = "x", .size_field = 2147483649u}}), "Archive entry exceeds the 2 GiB limit"},
      {entries({{.name = "bomb", .data = "", .compressed_field = 0, .size_field = 10485761u}}),
       "Suspicious archive compression ratio"},
      {entries({{.name = "overrides/run.sh", .data = "x"}}),
       "Modpack cannot supply launcher/runtime executables or receipts: \"run.sh\""},
      {entries({{.name = "a/../b", .data = "x"}}), "Unsafe modpack path component: \"..\""},
      {entries({{.name = "overrides/config/caf\xE9.txt", .data = "x"}}),
       "Instance filenames must be valid UTF-8"},
      {[] { return test::build_zip({.entries = {{.name = "overrides/a", .data = "x"}}}); },
       "Archive is missing modrinth.index.json"},
      {[] { return test::build_zip({.entries = {{.name = "modrinth.index.json", .data = "{}"}}}); },
       "Parse modrinth.index.json: missing field `formatVersion` at line 1 column 2"},
      {index_edit([](Index& i) { i.format_version = 2; }), "Unsupported modpack format or game"},
      {index_edit([](Index& i) { i.name = " \t"; }), "Invalid modpack identity or summary"},
      {index_edit([](Index& i) { i.version_id = std::string(129, 'v'); }), "Invalid modpack identity or summary"},
      {index_edit([](Index& i) { i.dependencies.erase("minecraft"); }), "Modpack does not declare Minecraft"},
      {index_edit([](Index& i) { i.files.push_back(i.files[0]), i.files[1].path = "MODS/X.JAR"; }),
       "Duplicate or case-colliding download path: \"MODS/X.JAR\""},
      {index_edit([](Index& i) { i.files[0].file_size = 2147483649ull; }), "A modpack file exceeds the 2 GiB limit"},
      {index_edit([](Index& i) { i.files[0].hashes = {{"sha256", std::string(64, 'a')}}; }),
       "A modpack download has no supported mandatory checksum"},
      {index_edit([](Index& i) { i.files[0].downloads.clear(); }), "A modpack file has no downloads or too many mirrors"},
      {index_edit([](Index& i) { i.files[0].downloads.assign(17, kJar); }),
       "A modpack file has no downloads or too many mirrors"},
      {index_edit([](Index& i) {
         // Being unsupported on one side does not exempt a file from the URL check.
         i.files[0].env = Environment{SideSupport::Unsupported, SideSupport::Required};
         i.files[0].downloads = {"https://evil.example/x.jar"};
       }),
       "Untrusted modpack download URL: \"https://evil.example/x.jar\""},
      {index_edit([](Index& i) {
         // Exactly 2 GiB passes the per-file limit, so the total is what gets refused. The
         // original file plus eight copies makes 9 x 2 = 18 GiB, over 16; seven copies would only
         // reach 16.
         i.files[0].file_size = 2147483648ull;
         for (int k = 0; k < 8; ++k) {
           i.files.push_back(i.files[0]);
           // Each copy needs its own path, or the duplicate path rule could answer instead of the
           // total limit.
           i.files.back().path = fmt::format("mods/y{}.jar", k);
         }
       }),
       "Modpack exceeds the 16 GiB transaction limit"},
  };
  test::TempDir dir;
  // The Result is a temporary, so an accepted pack is dropped at the end of each pass and its
  // directory is queued for removal.
  for (const auto& [make, expected] : cases) EXPECT_EQ(error_of(validate(dir, make())), expected);
  // Every refusal removed its working directory at once; the accepted ones went to the
  // clean-up thread when dropped.
  flush_pack_cleanup();
  size_t left = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) left += e.path().filename().string().starts_with("vantor-mrpack-");
  EXPECT_EQ(left, 0u);
}

TEST(MrpackValidation, PreparedPackFromARealIndex) {
  test::TempDir dir;
  const Index index = testing::generated_index("mrpack/create-19th-1.0.3a.neoforge.modrinth.index.json", nullptr);
  // Both layers supply config/a.txt with identical case, which is an override and not the
  // collision refused in the table above.
  auto pack = validate(dir, pack_with(index, {{.name = "overrides/config/a.txt", .data = "A"},
                                              {.name = "client-overrides/config/a.txt", .data = "client"},
                                              {.name = "overrides/options.txt", .data = "o"}}));
  ASSERT_TRUE(pack) << pack.error().full_text();
  EXPECT_EQ(pack->name, index.name);
  EXPECT_EQ(pack->minecraft, "1.21.1");
  EXPECT_EQ(pack->loader, Loader::NeoForge);
  EXPECT_EQ(pack->loader_version, "21.1.216");
  // Walks the index and the prepared list together. Files unsupported on the client are counted
  // but do not advance listed, so with A, B, C and B unsupported, files[0] must be A and files[1]
  // must be C.
  size_t server_only = 0, listed = 0;
  for (const auto& f : index.files) {
    const bool unsupported = f.env && f.env->client == SideSupport::Unsupported;
    server_only += unsupported;
    if (!unsupported) {
      // Stops the test before the next lines could index past the end of a list that is too short.
      ASSERT_LT(listed, pack->files.size());
      EXPECT_EQ(pack->files[listed].path, f.path);
      // A file without an env block counts as not optional.
      EXPECT_EQ(pack->files[listed].optional, f.env && f.env->client == SideSupport::Optional);
      ++listed;
    }
  }
  // The loop would miss surplus entries at the end, so the totals are compared too.
  EXPECT_EQ(pack->files.size(), listed);
  if (server_only) {
    ASSERT_EQ(pack->warnings.size(), 1u);
    EXPECT_EQ(pack->warnings[0], fmt::format("{} server-only file(s) will not be installed on the client.", server_only));
  }
  // The client layer wins; overrides come in lower-cased path order.
  ASSERT_EQ(pack->overrides.size(), 2u);
  // The size 6 is the length of "client"; the losing layer's "A" would give 1.
  EXPECT_EQ(pack->overrides[0], (PackEntry{"config/a.txt", 6, false}));
  EXPECT_EQ(pack->overrides[1].path, "options.txt");
  // SHA-512 is 64 bytes, written as 128 hex digits.
  EXPECT_EQ(pack->snapshot->archive_sha512.size(), 128u);
  // Each override's digest is that of the layer that wins.
  ASSERT_EQ(pack->snapshot->overrides.size(), 2u);
  EXPECT_EQ(pack->snapshot->overrides[0].sha512, testing::sha512_hex("client"));
  EXPECT_EQ(pack->snapshot->overrides[1].sha512, testing::sha512_hex("o"));

  // Releasing the last holder hands the directory to the clean-up thread.
  const fs::path temp = pack->snapshot->temp_dir;
  ASSERT_TRUE(fs::exists(temp));
  // Only the snapshot is released while pack itself stays in scope, which shows that the snapshot
  // owns the directory. The path was copied beforehand because it cannot be read from the snapshot
  // after this.
  pack.value().snapshot.reset();
  flush_pack_cleanup();
  EXPECT_FALSE(fs::exists(temp));
}

// Sends two jobs that differ in path and in the second field, true for the directory that must
// survive. Each holds a subdirectory, so removal has to be recursive.
TEST(PackCleanup, KeepMarkLeavesTheDirectory) {
  test::TempDir dir;
  fs::create_directories(dir / "kept/x");
  fs::create_directories(dir / "gone/x");
  auto sender = pack_cleanup_sender();
  ASSERT_TRUE(sender);
  EXPECT_TRUE(sender->send({dir / "kept", true, {}, {}}));
  EXPECT_TRUE(sender->send({dir / "gone", false, {}, {}}));
  // Without this wait, the check on the kept directory could pass simply because its job had not
  // run yet.
  flush_pack_cleanup();
  EXPECT_TRUE(fs::exists(dir / "kept/x"));
  EXPECT_FALSE(fs::exists(dir / "gone"));
}

TEST(MrpackValidation, HandBuiltPackWithZeroSizesValidates) {
  test::TempDir dir;
  auto index = records::read_json_document<Index>(test::read_fixture("mrpack/felix-qol-3.6.0.fabric.hand-built.modrinth.index.json"));
  ASSERT_TRUE(index);
  auto pack = validate(dir, pack_with(*index));
  ASSERT_TRUE(pack) << pack.error().full_text();
  // Equal counts mean no file was left out, so the fixture must not gain one that is unsupported
  // on the client.
  EXPECT_EQ(pack->files.size(), index->files.size());
}

}  // namespace
}  // namespace vantor::game::modpack
