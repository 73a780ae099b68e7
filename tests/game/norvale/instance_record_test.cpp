/*
 * Writes a build's signed record into an instance directory, reads it back against trusted keys,
 * and checks what happens when the entry is damaged, unsigned or not a plain file. The fixture
 * supplies a fresh data directory and a build signed by the key it trusts. Bad entries are planted
 * directly on disk, past the writer, which checks signatures. The presence test and the reader are
 * then asked about the same entry, because their answers can differ.
 */
#include "game/norvale/instance_record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "game/norvale/metadata.h"
#include "launcher_state/store/paths.h"
#include "support/temp_dir.h"
#include "support/test_signer.h"

namespace vantor::game::norvale {
namespace {

namespace fs = std::filesystem;
using launcher_state::Instance;
using launcher_state::Runtime;
using ::testing::HasSubstr;

std::string error_of(const auto& result) {
  return result ? std::string("(no error)") : result.error().full_text();
}

// Members are initialised in the order they are declared, so `signer` must stay above `keys` and
// `build`, which are both made from it.
struct RecordTest : ::testing::Test {
  test::TempDir dir;
  test::TestSigner signer;
  TrustKeys keys = test::trust_keys(&signer);
  Build build = test::signed_build(signer);

  fs::path record(uint64_t id) const {
    return launcher_state::instance_dir(dir.path(), id) / "norvale-instance.json";
  }
  Instance instance(uint64_t id, Runtime runtime) const {
    Instance i;
    i.id = id;
    i.runtime = std::move(runtime);
    return i;
  }
};

TEST_F(RecordTest, WrittenInItsFormAndReadBackVerified) {
  ASSERT_TRUE(write_norvale_instance_build(dir.path(), instance(3, Runtime::norvale(build)), keys));
  // Writing the record also has to leave the instance's game directory in place.
  EXPECT_TRUE(fs::is_directory(launcher_state::instance_game_dir(dir.path(), 3)));
  const std::string text = test::read_file(record(3));
  // This fixes the layout as well as the content: an indent of two spaces, with `version` first
  // and `tag` second.
  EXPECT_TRUE(text.starts_with("{\n  \"version\": \"nightly-2025-01-02-abc1234\",\n  \"tag\": "))
      << text;
  // The text stops at the closing brace, with no newline after it.
  EXPECT_TRUE(text.ends_with("\"\n}")) << text;
  EXPECT_TRUE(is_norvale_instance(dir.path(), 3));
  auto read = read_norvale_instance_build(dir.path(), 3, keys);
  ASSERT_TRUE(read) << read.error().full_text();
  EXPECT_EQ(*read, build);

  // Members in another order are the same record.
  dir.write("instances/4/norvale-instance.json",
            "{\"signature\":" + records::write_json_compact(build.signature) +
                ",\"checksums\":" + records::write_json_compact(build.checksums) +
                ",\"tag\":\"nightly\",\"version\":\"" + build.version + "\"}");
  EXPECT_EQ(read_norvale_instance_build(dir.path(), 4, keys).value(), build);
}

TEST_F(RecordTest, WritingRefusesAnUnsignedBuildAndSkipsJava) {
  dir.write("instances/5/norvale-instance.json", "old");
  Build other = build;
  other.version = "nightly-2025-01-03-abc1234";  // the signature names the first identity
  // The signature no longer fits the changed version, so the write must fail before it touches the
  // file: the old content is still there afterwards.
  EXPECT_EQ(error_of(write_norvale_instance_build(dir.path(), instance(5, Runtime::norvale(other)),
                                                  keys)),
            kNoKeyMatches);
  EXPECT_EQ(test::read_file(record(5)), "old");
  // For a Java runtime the call succeeds without doing anything, so an existing record is neither
  // replaced nor removed.
  EXPECT_TRUE(write_norvale_instance_build(dir.path(), instance(5, Runtime::java()), keys));
  EXPECT_EQ(test::read_file(record(5)), "old");
  // Without keys in the build nothing is written.
  EXPECT_EQ(error_of(write_norvale_instance_build(dir.path(), instance(6, Runtime::norvale(build)),
                                                  TrustKeys{})),
            kNoReleaseKey);
  EXPECT_FALSE(fs::exists(record(6)));
}

TEST_F(RecordTest, WhatTheReaderAndTheTestSayAboutEachEntry) {
  const std::string good = records::write_json_pretty(build);
  dir.write("instances/1/game/.keep", "");  // no record
  fs::create_directories(record(2));        // a directory
  dir.write("elsewhere.json", good);
  // Creating a symlink does not create its parent directories, so the instance directory has to
  // exist first.
  fs::create_directories(record(3).parent_path());
  fs::create_symlink(dir / "elsewhere.json", record(3));  // a link to a valid record
  fs::create_directories(record(4).parent_path());
  fs::create_symlink(dir / "gone.json", record(4));  // a dangling link
  // Drops the closing brace and appends one more member, so `{...}` becomes `{...,"x":""}`.
  dir.write("instances/5/norvale-instance.json", good.substr(0, good.size() - 1) + ",\"x\":\"\"}");
  dir.write("instances/6/norvale-instance.json", R"({"version":"a","version":"a"})");
  dir.write("instances/7/norvale-instance.json",
            R"({"version":1,"tag":"nightly","checksums":"","signature":""})");
  dir.write("instances/8/norvale-instance.json", good + " x");
  // One byte over the limit and all blanks, so the expected message can come only from the size
  // check and not from the parser.
  dir.write("instances/9/norvale-instance.json", std::string(kMaxMetadataBytes + 1, ' '));

  const struct {
    uint64_t id;
    // The presence test follows links and does not look inside: the link to a valid record counts,
    // as do records that fail to parse, while a directory or a dangling link does not.
    bool companion;
    std::string read;  // "none", "build" or part of the error
  } cases[] = {
      {1, false, "none"},
      {2, false, "Expected a regular file: " + record(2).string()},
      {3, true, "Expected a regular file: " + record(3).string()},
      {4, false, "none"},
      {5, true, "unknown field `x`"},
      {6, true, "duplicate field `version`"},
      {7, true, "expected a string"},
      {8, true, "trailing characters"},
      {9, true, std::string(kMetadataTooLarge)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_norvale_instance(dir.path(), c.id), c.companion) << c.id;
    auto read = read_norvale_instance_build(dir.path(), c.id, keys);
    // No record is a success that holds no build, which callers must tell apart from an error.
    if (c.read == "none") {
      ASSERT_TRUE(read) << c.id << ": " << read.error().full_text();
      EXPECT_FALSE(read->has_value()) << c.id;
    } else {
      EXPECT_THAT(error_of(read), HasSubstr(c.read)) << c.id;
    }
  }
}

}  // namespace
}  // namespace vantor::game::norvale
