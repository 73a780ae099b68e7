/*
 * Checks how metadata documents are written and read back. A `Receipt` goes through
 * `write_metadata_atomically` into a temporary directory, and its exact bytes, its re-read value
 * and the temporaries left beside it are compared. Further tests feed hand-written JSON to the
 * reader, offer it files of the wrong kind or size, and inject file-system faults to show which
 * document survives. `error_of` turns results into text so that outcomes can be compared as
 * strings.
 */
#include "game/norvale/metadata.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "core/error_chain.h"
#include "game/norvale/build_records.h"
#include "platform/faults.h"
#include "records/json_value.h"
#include "support/temp_dir.h"

namespace vantor::game::norvale {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A success becomes a fixed text, so a result that should have failed shows up as a plain string
// mismatch and `error()` is not called on a value.
std::string error_of(const auto& result) {
  return result ? std::string("(no error)") : result.error().full_text();
}

// Every entry of `dir` whose name begins with ".tmp".
std::vector<std::string> temporaries(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(kMetadataTempPrefix)) found.push_back(name);
  }
  return found;
}

Receipt sample_receipt() {
  Receipt receipt;
  receipt.platform = "norvale-linux-x64.zip";
  receipt.build = {"nightly-2025-01-02-abc1234", "nightly", "sums\n", "sig\n"};
  // Given out of order; they are written in byte order of their names.
  receipt.files = {
      {"research-lock.json", "c3"}, {"norvale-prepare", "b2"}, {"norvale-client", "a1"}};
  return receipt;
}

TEST(NorvaleMetadata, ReceiptIsWrittenInItsFormAndReadBack) {
  test::TempDir dir;
  const fs::path target = dir / "norvale/versions/nightly-2025-01-02-abc1234/vantor-install.json";
  // None of the directories in `target` exist yet, so this also needs the writer to create them.
  ASSERT_TRUE(write_metadata_atomically(target, sample_receipt()));
  EXPECT_EQ(test::read_file(target),
            "{\n"
            "  \"platform\": \"norvale-linux-x64.zip\",\n"
            "  \"build\": {\n"
            "    \"version\": \"nightly-2025-01-02-abc1234\",\n"
            "    \"tag\": \"nightly\",\n"
            "    \"checksums\": \"sums\\n\",\n"
            "    \"signature\": \"sig\\n\"\n"
            "  },\n"
            "  \"files\": {\n"
            "    \"norvale-client\": \"a1\",\n"
            "    \"norvale-prepare\": \"b2\",\n"
            "    \"research-lock.json\": \"c3\"\n"
            "  }\n"
            "}");
  auto read = read_norvale_json<Receipt>(target);
  ASSERT_TRUE(read) << read.error().full_text();
  EXPECT_EQ(*read, sample_receipt());
  EXPECT_TRUE(temporaries(target.parent_path()).empty());

  // A generic document keeps its members in the order read.
  auto value = records::read_json_document<records::JsonValue>(R"({"z":1,"a":[],"m":{}})");
  ASSERT_TRUE(value);
  // The names z, a, m are in no sorted order, unlike the receipt's `files`, which get sorted.
  // Empty arrays and objects stay on one line.
  ASSERT_TRUE(write_metadata_atomically(dir / "instances.json", *value));
  EXPECT_EQ(test::read_file(dir / "instances.json"),
            "{\n  \"z\": 1,\n  \"a\": [],\n  \"m\": {}\n}");
}

TEST(NorvaleMetadata, ReceiptReadingRules) {
  const std::string build = R"({"version":"v","tag":"t","checksums":"c","signature":"s"})";
  // The rules differ by level: an unknown member beside `build` is skipped, while one inside
  // `build` is an error. In `files` a repeated name is accepted, but a repeated `platform` is not.
  const struct {
    std::string_view name;
    std::string text;
    std::string error;  // empty: reads
  } cases[] = {
      {"members in another order, a future member",
       R"({"schema":2,"files":{"a":"1","a":"2"},"build":)" + build + R"(,"platform":"p"})", ""},
      {"future member inside the build",
       R"({"platform":"p","files":{},"build":{"version":"v","tag":"t","checksums":"c",)"
       R"("signature":"s","schema":2}})",
       "unknown field `schema`"},
      {"no files", R"({"platform":"p","build":)" + build + "}", "missing field `files`"},
      {"platform twice", R"({"platform":"p","platform":"p","build":)" + build + R"(,"files":{}})",
       "duplicate field `platform`"},
      {"text after the value", R"({"platform":"p","build":)" + build + R"(,"files":{}} x)",
       "trailing characters"},
  };
  for (const auto& c : cases) {
    auto read = records::read_json_document<Receipt>(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << c.name << ": " << read.error().full_text();
      // The one case that reads lists "a" twice, as "1" and then "2", and the later value wins. A
      // new case that reads must also list "a", or `at` throws.
      EXPECT_EQ(read->files.at("a"), "2") << c.name;
    } else {
      EXPECT_THAT(error_of(read), HasSubstr(c.error)) << c.name;
    }
  }
}

TEST(NorvaleMetadata, ReaderRefusesWhatIsNotARegularFileOfAtMost8MiB) {
  test::TempDir dir;
  const fs::path valid = dir.write("valid.json", "{}");
  fs::create_directory(dir / "folder.json");
  // The link leads to an existing regular file, so its refusal can come from nothing but the link.
  fs::create_symlink(valid, dir / "link.json");
  // Blanks hold no JSON value. The file at the cap therefore fails too, but in the parser, and the
  // error text tells the two failures apart.
  dir.write("exact.json", std::string(kMaxMetadataBytes, ' '));
  dir.write("over.json", std::string(kMaxMetadataBytes + 1, ' '));

  using Value = records::JsonValue;
  EXPECT_EQ(error_of(read_norvale_json<Value>(dir / "folder.json")),
            "Expected a regular file: " + (dir / "folder.json").string());
  EXPECT_EQ(error_of(read_norvale_json<Value>(dir / "link.json")),
            "Expected a regular file: " + (dir / "link.json").string());
  EXPECT_EQ(error_of(read_norvale_json<Value>(dir / "over.json")), kMetadataTooLarge);
  // Exactly the cap passes the size check and reaches the JSON reader.
  const std::string exact = error_of(read_norvale_json<Value>(dir / "exact.json"));
  EXPECT_NE(exact, kMetadataTooLarge);
  EXPECT_THAT(exact, HasSubstr("EOF while parsing"));
  EXPECT_EQ(error_of(read_norvale_json<Value>(dir / "absent.json")),
            ErrorChain::os(ENOENT).full_text());
}

TEST(NorvaleMetadata, FailedWritesKeepTheOldDocumentAndLeaveNoTemporary) {
  test::TempDir dir;
  const fs::path target = dir / "mod-browser.json";
  ASSERT_TRUE(write_metadata_atomically(target, sample_receipt()));
  const std::string old = test::read_file(target);
  Receipt changed = sample_receipt();
  changed.platform = "other";

  for (platform::FaultPoint point : {platform::FaultPoint::Rename, platform::FaultPoint::FsyncFile,
                                     platform::FaultPoint::Write}) {
    // The scope ends with each pass, so one point's fault does not reach the next pass or the
    // writes after the loop.
    platform::faults::Scope faults;
    platform::faults::inject(point, EIO);
    EXPECT_EQ(error_of(write_metadata_atomically(target, changed)), ErrorChain::os(EIO).full_text())
        << static_cast<int>(point);
    EXPECT_EQ(test::read_file(target), old);
    EXPECT_TRUE(temporaries(dir.path()).empty());
  }
  // The rename landed: a directory that could not be flushed after it is not a failure.
  {
    platform::faults::Scope faults;
    platform::faults::inject(platform::FaultPoint::FsyncDir, EIO);
    EXPECT_TRUE(write_metadata_atomically(target, changed));
    EXPECT_THAT(test::read_file(target), HasSubstr("\"other\""));
  }

  // No fault is injected here. A file cannot be renamed over a directory, so the write fails on
  // its own and still has to leave no temporary.
  fs::create_directory(dir / "taken.json");
  EXPECT_FALSE(write_metadata_atomically(dir / "taken.json", changed));
  EXPECT_TRUE(temporaries(dir.path()).empty());
  // `parent_path()` of "/" is "/" itself and not empty, so a test for an empty parent alone would
  // miss this target.
  EXPECT_EQ(error_of(write_metadata_atomically("/", changed)), kMissingParentDirectory);
  EXPECT_EQ(error_of(write_metadata_atomically("", changed)), kMissingParentDirectory);
}

}  // namespace
}  // namespace vantor::game::norvale
