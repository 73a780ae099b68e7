/*
 * Tests the checks that decide whether a locally compiled client can stand in for a selected
 * build: the name format, the saved record, the compile receipt, the compiled revision, and the
 * client file itself. The shared constants and two helpers describe one consistent build, and the
 * table cases mostly start from it and alter a single detail, so a failure points at one rule. The
 * last test puts the pieces on disk in stages and shows that readiness comes only once the client
 * is there.
 */
#include "game/norvale_bridge/native_build.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "core/ascii.h"
#include "core/error_chain.h"
#include "game/norvale/metadata.h"
#include "launcher_state/store/paths.h"
#include "support/temp_dir.h"

namespace vantor::game::norvale_bridge {
namespace {

namespace fs = std::filesystem;
using norvale::Build;
using norvale::CompiledBuild;
using norvale::NativeBuild;

// A success yields a visible marker instead of a call to error(), so a check that wrongly passes
// shows up as a readable mismatch.
std::string error_of(const auto& result) {
  return result ? std::string("(no error)") : result.error().full_text();
}

constexpr std::string_view kFingerprint = "lumwing-fingerprint";
// 7 + 33 characters make a full 40-digit revision whose first seven match the suffix of kBuild's
// version.
const std::string kRevision = "abc1234" + std::string(33, '0');
const Build kBuild{"nightly-2025-01-02-abc1234", "nightly", "", ""};

// The parts must agree with each other: the name carries the short form of kRevision, and the base
// is kBuild's version.
NativeBuild good_record() {
  return NativeBuild{std::string(64, 'f'),
                     std::string(kFingerprint),
                     kBuild.version,
                     "native-abc1234-0123456789ab",
                     kRevision,
                     std::string(64, 'e')};
}

std::string compiled_text(std::string_view base, std::string_view revision, std::string_view mods,
                          std::string_view left_out = "") {
  // The object stays open here, without its closing brace, so that left_out can still be appended.
  std::string text =
      fmt::format(R"({{"base":"{}","norvale":"{}","mods":[{}])", base, revision, mods);
  if (!left_out.empty()) text += fmt::format(R"(,"left_out":[{}])", left_out);
  // The extra base_norvale key holds no revision, so the compatible case also shows that its value
  // does no harm.
  return text + R"(,"base_norvale":"ignored"})";
}

TEST(NativeBuildChecks, NativeBuildNames) {
  // A valid name has exactly 7 and 12 hex digits after a lower-case prefix. Upper-case digits are
  // accepted and come back with their case unchanged.
  const struct {
    std::string_view name;
    std::optional<std::string> expected;
  } cases[] = {
      {"native-abc1234-0123456789ab", "abc1234"},     {"native-ABC1234-0123456789AB", "ABC1234"},
      {"native-abc123-0123456789ab", std::nullopt},   {"native-abc1234-0123456789a", std::nullopt},
      {"native-abc1234-0123456789abc", std::nullopt}, {"Native-abc1234-0123456789ab", std::nullopt},
      {"native-abc1234_0123456789ab", std::nullopt},  {"native-abc123g-0123456789ab", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(native_build_short_revision(c.name), c.expected) << c.name;
}

TEST(NativeBuildChecks, RecordMatchesTheSelectedBuild) {
  // Matching is stricter than name parsing: native-ABC1234-0123456789ab parses, yet a record with
  // that name is refused.
  const struct {
    std::string_view name;
    void (*edit)(NativeBuild&);
    bool expected;
  } cases[] = {
      {"as recorded", [](NativeBuild&) {}, true},
      {"another mix-in", [](NativeBuild& r) { r.lumwing = "older"; }, false},
      {"no mix-in", [](NativeBuild& r) { r.lumwing.clear(); }, false},
      {"another base", [](NativeBuild& r) { r.base = "nightly-2025-01-03-abc1234"; }, false},
      {"upper-case revision", [](NativeBuild& r) { r.norvale = "ABC1234" + std::string(33, '0'); },
       false},
      {"39-digit revision", [](NativeBuild& r) { r.norvale.pop_back(); }, false},
      {"name of another revision",
       [](NativeBuild& r) { r.version = "native-abc1235-0123456789ab"; }, false},
      {"upper-case name", [](NativeBuild& r) { r.version = "native-ABC1234-0123456789ab"; }, false},
  };
  for (const auto& c : cases) {
    // Each case edits a fresh copy, so changes do not pile up.
    NativeBuild record = good_record();
    c.edit(record);
    EXPECT_EQ(native_build_record_matches(record, kBuild, kFingerprint), c.expected) << c.name;
  }
}

TEST(NativeBuildChecks, LumwingCompatibility) {
  test::TempDir dir;
  const std::string lumwing = R"({"id":"vantor_lumwing"})";
  const std::string exact = compiled_text(kBuild.version, kRevision, lumwing);
  // Some rows fix precedence as well. With both a wrong base and no mix-in, the base error is
  // reported; a mix-in listed in both mods and left_out counts as left out. The padding is JSON
  // whitespace, so only the size differs: exactly kMaxCompiledBuildBytes passes, one more byte
  // fails.
  const struct {
    std::string_view name;
    std::string text;  // empty: a directory of that name
    std::string expected;
  } cases[] = {
      {"compatible", exact, ""},
      {"padded to exactly 1 MiB", exact + std::string(kMaxCompiledBuildBytes - exact.size(), ' '),
       ""},
      {"one byte over", exact + std::string(kMaxCompiledBuildBytes + 1 - exact.size(), ' '),
       std::string(kInvalidBuildReceipt)},
      {"a directory", "", std::string(kInvalidBuildReceipt)},
      {"other base, no mix-in either", compiled_text("nightly-x", kRevision, R"({"id":"a"})"),
       std::string(kOtherBase)},
      {"mix-in left out", compiled_text(kBuild.version, kRevision, lumwing, lumwing),
       std::string(kLumwingLeftOut)},
      {"39-digit revision", compiled_text(kBuild.version, kRevision.substr(1), lumwing),
       std::string(kInvalidCompiledRevision)},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Counting up first gives every case its own directory, 1, 2 and so on, and the write below
    // reuses the same number.
    const fs::path build_dir = dir / std::to_string(++n);
    if (c.text.empty())
      fs::create_directories(build_dir / "native-mods.json");
    else
      dir.write(std::to_string(n) + "/native-mods.json", c.text);
    auto checked = check_lumwing_compatibility(build_dir, kBuild.version);
    EXPECT_EQ(checked ? "" : error_of(checked), c.expected) << c.name;
  }
  // A missing receipt keeps its system error, so callers can tell it from one that is present but
  // invalid.
  EXPECT_EQ(error_of(check_lumwing_compatibility(dir / "absent", kBuild.version)),
            ErrorChain::os(ENOENT).full_text());
}

TEST(NativeBuildChecks, CompiledRevisionMustBeTheBuildsOrAnIncludedModsPin) {
  const std::string other(40, 'd');
  // The mod "dropped" is in both lists, which lets a case show that a pin from a left-out mod does
  // not count.
  CompiledBuild compiled{"b", other, {{"vantor_lumwing"}, {"pinned"}, {"dropped"}}, {{"dropped"}}};
  const struct {
    std::string_view name;
    std::string compiled_revision;
    NativeModRevisions revisions;
    bool expected;
  } cases[] = {
      {"begins with the build's revision", kRevision, {}, true},
      {"another revision, no pin", other, {}, false},
      {"pinned by a compiled mod", other, {{"pinned", other}}, true},
      {"pinned by a mod that was left out", other, {{"dropped", other}}, false},
      {"pinned by a mod that is not compiled", other, {{"absent", other}}, false},
      {"pin of another revision", other, {{"pinned", kRevision}}, false},
  };
  for (const auto& c : cases) {
    // Only the compiled revision and the pins vary; the mod lists stay the same for every case.
    compiled.norvale = c.compiled_revision;
    auto checked = check_compiled_revision(compiled, kBuild, c.revisions);
    EXPECT_EQ(bool(checked), c.expected) << c.name;
    if (!checked) {
      EXPECT_EQ(error_of(checked), kRevisionMismatch) << c.name;
    }
  }
}

TEST(NativeBuildChecks, ReadinessAndClientDigest) {
  test::TempDir dir;
  const NativeBuild record = good_record();
  const fs::path build_dir = dir / "norvale/versions" / record.version;
  // Fatal on failure, because without the record the refusals below would pass for the wrong
  // reason.
  ASSERT_TRUE(norvale::write_metadata_atomically(
      launcher_state::instance_dir(dir.path(), 2) / "norvale-native-build.json", record));
  // With record and receipt both in place, the client is the only thing lacking in the next two
  // checks.
  dir.write("norvale/versions/" + record.version + "/native-mods.json",
            compiled_text(kBuild.version, kRevision, R"({"id":"vantor_lumwing"},{"id":"x"})"));
  EXPECT_FALSE(read_native_build_record(dir.path(), 2, kBuild, kFingerprint));  // no client
  fs::create_directories(build_dir / "norvale-client");
  EXPECT_FALSE(read_native_build_record(dir.path(), 2, kBuild, kFingerprint));  // a directory
  // The directory has to go first, since a symlink cannot be created over an existing path.
  fs::remove(build_dir / "norvale-client");
  dir.write("client-bytes", "the client");
  fs::create_symlink(dir / "client-bytes", build_dir / "norvale-client");
  // Readiness follows links; the digest check does not.
  EXPECT_TRUE(read_native_build_record(dir.path(), 2, kBuild, kFingerprint));
  EXPECT_FALSE(read_native_build_record(dir.path(), 2, kBuild, "another mix-in"));
  // Instance 3 has no record of its own; the one written for instance 2 does not serve it.
  EXPECT_FALSE(read_native_build_record(dir.path(), 3, kBuild, kFingerprint));

  // SHA-256 of "the client", as sha256sum gives it.
  NativeBuild digest = record;
  // The record used for readiness held a run of one repeated letter here, so readiness does not
  // compare digests.
  digest.sha256 = "3d2dec7735de6d7cc8b81e851e74080b3f69a206415df151616453efa0c09a38";
  EXPECT_TRUE(native_client_digest_matches(digest, dir / "client-bytes"));
  EXPECT_FALSE(native_client_digest_matches(digest, build_dir / "norvale-client"));  // a link
  EXPECT_FALSE(native_client_digest_matches(digest, dir / "absent"));
  // The same digest in upper case is refused: the comparison is case-sensitive.
  digest.sha256 = ascii_upper(digest.sha256);
  EXPECT_FALSE(native_client_digest_matches(digest, dir / "client-bytes"));
}

}  // namespace
}  // namespace vantor::game::norvale_bridge
