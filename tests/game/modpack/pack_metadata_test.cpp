/*
 * Checks the small metadata files that tell where an instance came from: the provider marker and
 * the pack receipt. Tests write raw JSON or call the publishing functions in a temporary data
 * folder, then compare the value or error text that reading gives back. A marker outranks a
 * receipt, and an instance with neither counts as local. Receipt validation depends on the marker,
 * so its test publishes one before validating. The companion probe is process-wide state, which
 * the test that sets it must clear again.
 */
#include <gtest/gtest.h>

#include "game/modpack/instance_provider.h"
#include "game/modpack/pack_receipt.h"
#include "platform/faults.h"
#include "records/json_writer.h"
#include "support/temp_dir.h"

namespace vantor::game::modpack {
namespace {

namespace fs = std::filesystem;
using launcher_state::InstanceProvider;

// Turns a Result into one string for the tables: the error text, the provider's name when the
// value is a provider, and "ok" otherwise.
template <class T>
std::string result_of(const Result<T>& r) {
  if (!r) return r.error().full_text();
  if constexpr (std::is_same_v<T, InstanceProvider>) return launcher_state::instance_provider_name(*r);
  return "ok";
}

// Spaces after a JSON value are legal, so the text stays a valid marker and only its length
// varies. The size must be at least the marker's own length, or the unsigned subtraction would
// wrap.
std::string padded(size_t size) {
  const std::string marker = R"({"schema": 1, "provider": "modrinth"})";
  return marker + std::string(size - marker.size(), ' ');
}

TEST(InstanceProvider, DetectionTable) {
  const std::string receipt_path = "instances/1/pack-receipt.json";
  const std::string marker_path = "instances/1/instance-provider.json";
  struct Row {
    std::string marker;   // empty: none
    std::string receipt;  // empty: none
    std::string expected;
  };
  // The rows fix the order of evidence. A "local" marker wins over an ftb receipt, and a receipt's
  // origin wins over its format, so mrpack with an ftb origin gives ftb. A marker of 4096 bytes is
  // read and one of 4097 is refused. Unknown keys are ignored, but provider names must match in
  // case. Valid JSON of the wrong shape counts as unrecognized, while broken JSON is a read error.
  const Row rows[] = {
      {"", "", "local"},
      {"{\"schema\": 1, \"provider\": \"ftb\", \"extra\": []}", "", "ftb"},
      {"{\"schema\": 1, \"provider\": \"local\"}", "{\"format\": \"ftb\"}", "local"},
      {padded(4096), "", "modrinth"},
      {padded(4097), "", "Invalid or oversized instance provider metadata: "},
      {"{\"schema\": 2, \"provider\": \"ftb\"}", "", "Unsupported instance provider marker schema"},
      {"{\"schema\": 1}", "", "Read instance provider marker: missing field `provider` at line 1 column 13"},
      {"{\"schema\": 1, \"provider\": \"Local\"}", "", "Read instance provider marker: "},
      {"", "{\"format\": \"mrpack\", \"origin\": {\"provider\": \"ftb\"}}", "ftb"},
      {"", "{\"format\": \"vantor\", \"origin\": {\"provider\": \"modrinth\"}}", "modrinth"},
      {"", "{\"format\": \"mrpack\"}", "modrinth"},
      {"", "{\"format\": 1}", "Unrecognized imported pack provider; online integration is unavailable"},
      {"", "[1]", "Unrecognized imported pack provider; online integration is unavailable"},
      {"", "{", "Read imported pack provider: "},
  };
  for (const Row& r : rows) {
    // A new folder for each row, so a marker from one row cannot decide the next.
    test::TempDir dir;
    fs::create_directories(dir / "instances/1");
    if (!r.marker.empty()) dir.write(marker_path, r.marker);
    if (!r.receipt.empty()) dir.write(receipt_path, r.receipt);
    const std::string got = result_of(read_instance_provider(dir.path(), 1));
    // Only the start is compared, because some expected texts end at the colon where further
    // detail follows.
    EXPECT_TRUE(got.starts_with(r.expected)) << r.marker << " | " << r.receipt << " -> " << got;
  }
  test::TempDir dir;
  // Reading tolerates a missing instance folder and answers local, but publishing needs the folder
  // to exist.
  EXPECT_EQ(result_of(read_instance_provider(dir.path(), 1)), "local");
  EXPECT_FALSE(publish_instance_provider(dir.path(), 1, InstanceProvider::Local));
  // A folder sits where the marker file should be. Reading and publishing both stop at it with the
  // same message, so it is not taken for a missing marker.
  fs::create_directories(dir / "instances/1/instance-provider.json");
  EXPECT_TRUE(result_of(read_instance_provider(dir.path(), 1)).starts_with("Invalid or oversized instance provider metadata: "));
  EXPECT_TRUE(result_of(Result<InstanceProvider>(std::unexpected(
                  publish_instance_provider(dir.path(), 1, InstanceProvider::Local).error())))
                  .starts_with("Invalid or oversized instance provider metadata: "));
  dir.write("instances/2", "a file");
  EXPECT_EQ(result_of(read_instance_provider(dir.path(), 2)), "Invalid instance directory");
}

TEST(InstanceProvider, PublishesOnceAndGatesModrinth) {
  test::TempDir dir;
  fs::create_directories(dir / "instances/1");
  ASSERT_TRUE(publish_instance_provider(dir.path(), 1, InstanceProvider::Modrinth));
  EXPECT_EQ(test::read_file(dir / "instances/1/instance-provider.json"),
            "{\n  \"schema\": 1,\n  \"provider\": \"modrinth\"\n}");
  // Publishing the same provider again succeeds, so a caller may repeat the step. Only a different
  // provider is refused, and the marker keeps its first value.
  EXPECT_TRUE(publish_instance_provider(dir.path(), 1, InstanceProvider::Modrinth));
  auto other = publish_instance_provider(dir.path(), 1, InstanceProvider::Ftb);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().full_text(), "Existing instance provider differs; refusing to replace it");

  fs::create_directories(dir / "instances/2");
  ASSERT_TRUE(publish_instance_provider(dir.path(), 2, InstanceProvider::Ftb));
  // The comparison is with a Result<bool>, not by truth value: a Result that holds false still
  // converts to true, so EXPECT_TRUE would accept it.
  EXPECT_EQ(instance_allows_modrinth(dir.path(), 1), Result<bool>(true));
  EXPECT_EQ(instance_allows_modrinth(dir.path(), 2), Result<bool>(false));
  // With the probe claiming instance 1, its Modrinth marker no longer suffices. Passing true as
  // the last argument of modrinth_integration_allowed gives yes for the same instance.
  set_companion_build_probe([](const fs::path&, uint64_t id) -> Result<bool> { return id == 1; });
  EXPECT_EQ(instance_allows_modrinth(dir.path(), 1), Result<bool>(false));
  EXPECT_EQ(modrinth_integration_allowed(dir.path(), 1, true), Result<bool>(true));
  // The probe outlives this test. Left in place, it would answer for the instances of later tests,
  // including the one that relies on having no probe.
  set_companion_build_probe({});
}

TEST(InstanceProvider, MarkerTextInBothWrittenLayouts) {
  using Layout = records::JsonWriter::Layout;
  struct Row {
    InstanceProvider provider;
    Layout layout;
    std::string_view text;
  };
  // The pretty text has the same form as the file that publishing writes, with two-space indents
  // and no newline at the end. The compact form has no spaces at all.
  const Row rows[] = {
      {InstanceProvider::Local, Layout::Pretty,
       "{\n  \"schema\": 1,\n  \"provider\": \"local\"\n}"},
      {InstanceProvider::Ftb, Layout::Pretty, "{\n  \"schema\": 1,\n  \"provider\": \"ftb\"\n}"},
      {InstanceProvider::Modrinth, Layout::Compact, R"({"schema":1,"provider":"modrinth"})"},
      {InstanceProvider::Ftb, Layout::Compact, R"({"schema":1,"provider":"ftb"})"},
  };
  for (const Row& row : rows) EXPECT_EQ(provider_marker_text(row.provider, row.layout), row.text);
}

TEST(InstanceProvider, WithoutAProbeTheBuildRecordMakesACompanion) {
  test::TempDir dir;
  fs::create_directories(dir / "instances/1");
  // The file's presence is enough: its content is an empty object.
  dir.write("instances/2/norvale-instance.json", "{}");
  EXPECT_EQ(is_companion_instance(dir.path(), 1), Result<bool>(false));
  EXPECT_EQ(is_companion_instance(dir.path(), 2), Result<bool>(true));
  // Instance 1 has no marker and no receipt, so it reads as local, and local instances may use
  // Modrinth. Instance 2 is just as bare apart from the build record, which alone turns the answer
  // to no.
  EXPECT_EQ(instance_allows_modrinth(dir.path(), 1), Result<bool>(true));
  EXPECT_EQ(instance_allows_modrinth(dir.path(), 2), Result<bool>(false));
  EXPECT_EQ(modrinth_integration_allowed(dir.path(), 2, true), Result<bool>(true));
}

TEST(InstanceProvider, AMarkerThatLandedIsTheProviderEvenWhenItsFolderCannotBeFlushed) {
  test::TempDir dir;
  fs::create_directories(dir / "instances/1");
  platform::faults::Scope faults;
  // The flush of the folder fails after the marker is in place. Reporting an error here would
  // contradict the disk, where the next read finds the marker.
  platform::faults::inject(platform::FaultPoint::FsyncDir, EIO);
  EXPECT_EQ(result_of(publish_instance_provider(dir.path(), 1, InstanceProvider::Ftb)), "ok");
  EXPECT_EQ(result_of(read_instance_provider(dir.path(), 1)), "ftb");
}

// Builds an entry that passes validation as it stands. Its digest is 128 upper-case hex digits, so
// the unedited row in the table also shows that upper case is accepted.
ReceiptFile file_entry(std::string path) {
  ReceiptFile f;
  f.path = std::move(path);
  f.sha512 = std::string(128, 'A');
  f.size = 3;
  return f;
}

TEST(PackReceipt, ValidationTable) {
  struct Row {
    InstanceProvider instance;
    std::function<void(ReceiptHints&)> edit;
    std::string expected;
  };
  // The unedited receipt names neither provider nor origin, yet passes as modrinth because of its
  // mrpack format. Later rows break one rule each: 127 digest digits, a size of 2^31 + 1, 17
  // sources. An exact repeat of a path and a repeat that differs only in case give different
  // errors.
  const Row rows[] = {
      {InstanceProvider::Modrinth, [](ReceiptHints&) {}, "modrinth"},
      {InstanceProvider::Modrinth, [](ReceiptHints& h) { h.provider = InstanceProvider::Ftb; },
       "Pack receipt instance/provider mismatch"},
      {InstanceProvider::Modrinth, [](ReceiptHints& h) { h.origin = RemoteOrigin{"Modrinth", "a", "b"}; },
       "Pack receipt origin/provider mismatch"},
      {InstanceProvider::Local, [](ReceiptHints& h) { h.format = "zip"; }, "Unsupported pack receipt provider"},
      {InstanceProvider::Local, [](ReceiptHints& h) { h.format = "vantor"; }, "Instance archive receipt/provider mismatch"},
      {InstanceProvider::Local,
       [](ReceiptHints& h) { h.format = "vantor", h.provider = InstanceProvider::Local, h.origin = RemoteOrigin{}; },
       "Instance archive receipt cannot claim a remote pack origin"},
      {InstanceProvider::Modrinth, [](ReceiptHints& h) { h.files.push_back(h.files[0]); }, "Duplicate pack receipt path"},
      {InstanceProvider::Modrinth, [](ReceiptHints& h) { h.files[0].sha512.pop_back(); }, "Invalid imported file fingerprint"},
      {InstanceProvider::Modrinth, [](ReceiptHints& h) { h.files[0].size = 2147483649ull; }, "Invalid imported file fingerprint"},
      {InstanceProvider::Modrinth, [](ReceiptHints& h) { h.files[0].downloads.assign(17, "https://cdn.modrinth.com/x"); },
       "Too many pack receipt sources"},
      {InstanceProvider::Modrinth, [](ReceiptHints& h) { h.files[0].downloads = {"https://evil.example/x"}; },
       "Invalid pack receipt source URL"},
      {InstanceProvider::Modrinth, [](ReceiptHints& h) { h.files.push_back(file_entry("MODS/A.JAR")); },
       "Case-colliding modpack paths"},
      {InstanceProvider::Modrinth, [](ReceiptHints& h) { h.files[0].path = "pack-receipt.json"; },
       "Modpack cannot supply launcher/runtime executables or receipts: \"pack-receipt.json\""},
  };
  for (const Row& r : rows) {
    test::TempDir dir;
    fs::create_directories(dir / "instances/1");
    // The marker has to be there first, since validation compares the receipt with the instance's
    // provider. Without one, the instance would count as local.
    ASSERT_TRUE(publish_instance_provider(dir.path(), 1, r.instance));
    ReceiptHints h;
    h.schema = 1;
    h.format = "mrpack";
    h.files = {file_entry("mods/a.jar")};
    // The edit comes last, so it can override any of the values set above.
    r.edit(h);
    EXPECT_EQ(result_of(validate_pack_receipt(dir.path(), 1, h)), r.expected);
  }
}

TEST(PackReceipt, ReadingLimitsAndWrittenForms) {
  test::TempDir dir;
  // A missing receipt is a success holding no value, not an error, even when the instance folder
  // does not exist. An id of 0 is refused outright.
  EXPECT_EQ(read_pack_receipt(dir.path(), 1), Result<std::optional<ReceiptHints>>(std::nullopt));
  EXPECT_EQ(result_of(read_pack_receipt(dir.path(), 0)), "Invalid instance ID");
  const std::string minimal = R"({"schema": 1, "format": "mrpack", "files": []})";
  // 16777216 bytes is 16 MiB. A receipt padded to exactly that size is read, and one more byte is
  // refused below. The minimal text also shows that an absent name reads as an empty string.
  dir.write("instances/1/pack-receipt.json", minimal + std::string(16777216 - minimal.size(), ' '));
  auto read = read_pack_receipt(dir.path(), 1);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->name, "");
  dir.write("instances/1/pack-receipt.json", minimal + std::string(16777217 - minimal.size(), ' '));
  EXPECT_EQ(result_of(read_pack_receipt(dir.path(), 1)), "Invalid or oversized pack receipt");
  dir.write("instances/1/pack-receipt.json", R"({"schema": 2, "format": "mrpack", "files": []})");
  EXPECT_EQ(result_of(read_pack_receipt(dir.path(), 1)), "Unsupported or oversized pack receipt");
  // The required field is reported at the closing brace, the 33rd character, because only there is
  // it known to be missing.
  dir.write("instances/1/pack-receipt.json", R"({"schema": 1, "format": "mrpack"})");
  EXPECT_EQ(result_of(read_pack_receipt(dir.path(), 1)),
            "Read imported pack identities: missing field `files` at line 1 column 33");

  // One entry with its sources and one without show both written forms: for options.txt the
  // project, version and download keys are left out, not written as null.
  ReceiptFile downloaded = file_entry("mods/a.jar");
  downloaded.project_id = "P";
  downloaded.version_id = "V";
  downloaded.downloads = {"https://cdn.modrinth.com/data/P/versions/V/a.jar"};
  PackReceiptValues values;
  values.format = "mrpack";
  values.name = "N";
  values.loader = Loader::Forge;
  values.files = {downloaded, file_entry("options.txt")};
  // The whole text is compared, so key order and indentation are fixed too. At the top level,
  // unset strings are written as "" and a missing origin as null, and there is no provider key.
  EXPECT_EQ(pack_receipt_text(values),
            "{\n  \"schema\": 1,\n  \"format\": \"mrpack\",\n  \"name\": \"N\",\n  \"version\": \"\",\n"
            "  \"minecraft\": \"\",\n  \"loader\": \"Forge\",\n  \"loader_version\": \"\",\n"
            "  \"archive_sha512\": \"\",\n  \"origin\": null,\n  \"files\": [\n    {\n      \"path\": \"mods/a.jar\",\n"
            "      \"sha512\": \"" + std::string(128, 'A') + "\",\n      \"size\": 3,\n      \"project_id\": \"P\",\n"
            "      \"version_id\": \"V\",\n      \"downloads\": [\n        \"https://cdn.modrinth.com/data/P/versions/V/a.jar\"\n"
            "      ]\n    },\n    {\n      \"path\": \"options.txt\",\n      \"sha512\": \"" + std::string(128, 'A') +
            "\",\n      \"size\": 3\n    }\n  ]\n}");
  ReceiptHints hints;
  hints.schema = 1;
  hints.format = "ftb";
  records::JsonWriter w(records::JsonWriter::Layout::Compact);
  write_receipt_hints(w, hints);
  // Unlike pack_receipt_text, this writer includes the provider key, as null when unset. The files
  // key is written even when the list is empty, which matters because reading a receipt without it
  // fails.
  EXPECT_EQ(w.bytes(),
            R"({"schema":1,"format":"ftb","provider":null,"origin":null,"name":"","version":"","minecraft":"","loader":"","loader_version":"","archive_sha512":"","files":[]})");
}

}  // namespace
}  // namespace vantor::game::modpack
