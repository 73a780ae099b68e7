/*
 * Tests the decision whether a Norvale build may be installed, from the text formats it reads up
 * to the digest of a single file. The first tests pin down what counts as a Nightly identity, a
 * checksum line and a key list. The later ones sign builds with generated test keys, spoil some
 * inputs and compare the verdict or the exact refusal text. A signature covers the identity and
 * the checksums together, so a change to one of them calls for signing again.
 */
#include "game/norvale/build_trust.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/base64.h"
#include "platform/companion_names.h"
#include "support/test_signer.h"

namespace vantor::game::norvale {
namespace {

using test::signed_build;
using test::sums_line;
using test::TestSigner;
using test::trust_keys;
using ::testing::HasSubstr;

// Success gives a fixed marker instead of touching an absent error, so a check that expected a
// refusal fails with readable output.
std::string error_of(const auto& result) {
  return result ? std::string("(no error)") : result.error().full_text();
}

// The whole sentence is compared, so a change to the wording in the product must be made here too.
std::string mismatch(std::string_view identity) {
  return fmt::format(
      "{}'s signature doesn't match Norvale's release key, so it was not installed. The "
      "download may have been tampered with: please report it on Discord or GitHub.",
      identity);
}

// An accepted identity is lower-case "nightly-", digits grouped 4-2-2, a hyphen and 7 to 40
// lower-case hex digits. The rows sit on both edges: 6 and 41 digits fail, 7 and 40 pass. Only the
// shape of the date counts, so 9999-99-99 passes.
TEST(BuildTrust, NightlyIdentities) {
  const struct {
    std::string_view text;
    bool expected;
  } cases[] = {
      {"nightly-2025-01-02-abc1234", true},
      {"nightly-9999-99-99-abc1234", true},
      {"nightly-2025-01-02-abc123", false},
      {"nightly-2025-01-02-0123456789abcdef0123456789abcdef01234567", true},
      {"nightly-2025-01-02-0123456789abcdef0123456789abcdef012345678", false},
      {"nightly-2025-01-02-abC1234", false},
      {"nightly-202501-02-abc1234", false},
      {"nightly-2025-1-02-abc1234", false},
      {"nightly-2025-01-02", false},
      {"nightly-2025-01-02-", false},
      {"Nightly-2025-01-02-abc1234", false},
      {"nightly-2025-01-02_abc1234", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_nightly_tag(c.text), c.expected) << c.text;
}

TEST(BuildTrust, ChecksumLines) {
  // Digests go in as capitals and are expected back in lower case, so later comparisons need not
  // care about case.
  const std::string hex(64, 'A');
  const std::string lower(64, 'a');
  const struct {
    std::string text;
    // Entries keep the order of the lines, and duplicates stay: the name "a" listed twice gives
    // two entries. A trailing space belongs to the file name.
    std::vector<SumsEntry> expected;  // empty with `fails`: the parse fails
    bool fails = false;
  } cases[] = {
      {hex + " one.zip", {{"one.zip", lower}}},
      {hex + "  two.zip\n", {{"two.zip", lower}}},
      {hex + " *three.zip\r\n\n   \r\n", {{"three.zip", lower}}},
      {hex + "  name with trailing space \n" + hex + " a\n" + hex + " a",
       {{"name with trailing space ", lower}, {"a", lower}, {"a", lower}}},
      {hex + "\tone.zip", {}, true},
      {std::string(63, 'a') + " one.zip", {}, true},
      {std::string(65, 'a') + " one.zip", {}, true},
      {" " + hex + " one.zip", {}, true},
      {hex + " *", {}, true},
      {std::string(63, 'a') + "g one.zip", {}, true},
  };
  for (const auto& c : cases) {
    auto parsed = parse_signed_sums(c.text);
    if (c.fails) {
      // The message is checked in two halves because the quoted line between them differs from row
      // to row.
      EXPECT_THAT(error_of(parsed), HasSubstr("SHA256SUMS: \"")) << c.text;
      EXPECT_THAT(error_of(parsed), HasSubstr("\" is not `<sha256>  <file>`")) << c.text;
    } else {
      // A failed parse has no value to compare, so this must stop the test before the dereference
      // below.
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().full_text();
      EXPECT_EQ(*parsed, c.expected) << c.text;
    }
  }
  // The offending line is shown quoted, so a control character cannot forge output.
  EXPECT_EQ(error_of(parse_signed_sums("ok\tline\x1b")),
            "SHA256SUMS: \"ok\\tline\\u{1b}\" is not `<sha256>  <file>`");
}

TEST(BuildTrust, KeyLists) {
  TestSigner a, b;
  // Mixes CRLF and LF, indented keys, blank lines and comments; just the two keys may come out, in
  // the order they were listed.
  const std::string text =
      "# official keys\r\n#   of the test\n\n  " + a.key_line() + "  \r\n\n" + b.key_line() + "\n";
  auto keys = parse_release_key_list(text);
  ASSERT_TRUE(keys) << keys.error().full_text();
  EXPECT_EQ(*keys, (ReleaseKeyList{a.public_key(), b.public_key()}));
  EXPECT_TRUE(parse_release_key_list("# none\n\n")->empty());

  // One bad line refuses the whole list, even though a good key follows it.
  EXPECT_THAT(error_of(parse_release_key_list("# c\nnot-base64!\n" + a.key_line())),
              HasSubstr("not-base64!: not base64 ("));
  // This is well-formed base64, and with padding 31 bytes take 44 characters just as 32 do. Only a
  // check of the decoded length can tell them apart.
  const std::string short_key = base64_encode(std::string(31, 'k'));
  EXPECT_EQ(error_of(parse_release_key_list(short_key)),
            short_key + ": not a 32-byte Ed25519 public key");
  // Non-zero trailing bits: not the canonical text of any key.
  std::string loose = a.key_line();
  // A 32-byte key has 256 bits but its 43 characters before the "=" carry 258, so the last one has
  // two spare bits that must be zero. B is 1 and C is 2, so either sets a spare bit; choosing
  // between them ensures that the text really changes.
  loose[loose.size() - 2] = loose[loose.size() - 2] == 'B' ? 'C' : 'B';
  EXPECT_THAT(error_of(parse_release_key_list(loose)), HasSubstr(": not base64 ("));
}

// Where a row has several things wrong, the expected text shows which check comes first. The order
// is path component, identity, channel, size, checksum lines, empty list and finally the
// signature.
TEST(BuildTrust, BuildCheckRunsItsStepsInOrder) {
  TestSigner official, legacy, stranger;
  // The third signer is left out of the trusted keys, so its signatures are well formed but match
  // nothing.
  const TrustKeys keys = trust_keys(&official, &legacy);
  const Build good = signed_build(official);
  // Edits a copy and keeps the old signature. A refusal other than a key mismatch therefore shows
  // that the check ran before the signature was looked at.
  auto with = [&](std::function<void(Build&)> edit) {
    Build b = good;
    edit(b);
    return b;
  };
  // Signs after the edit, so the signature fits the changed build. The channel is not among the
  // signed values.
  auto resigned = [&](std::function<void(Build&)> edit, const TestSigner* by = nullptr) {
    const TestSigner& signer = by ? *by : official;
    Build b = good;
    edit(b);
    b.signature = signer.signature_text(b.version, b.checksums);
    return b;
  };
  std::string sums_at_limit = sums_line(platform::kNorvaleClientArchive);
  // Blank lines are skipped by the parser, so newlines fill the text up to the limit without
  // adding entries. The limit itself is still accepted; one more byte is refused.
  sums_at_limit.append(kMaxChecksumsBytes - sums_at_limit.size(), '\n');
  std::string signature_at_limit = good.signature;
  // The filler lands after the real signature line and forms a line that verifies with no key. The
  // build must still pass, since another line matches.
  signature_at_limit.append(kMaxSignatureBytes - signature_at_limit.size(), '!');

  const struct {
    std::string_view name;
    Build build;
    std::string expected;  // "official", "legacy" or the refusal
  } cases[] = {
      {"signed by the official key", good, "official"},
      {"channel nightly-anything", resigned([](Build& b) { b.tag = "nightly-2025-01-02"; }),
       "official"},
      {"signed by the legacy key only", resigned([](Build&) {}, &legacy), "legacy"},
      {"version with a slash", with([](Build& b) { b.version = "nightly/x"; }),
       "Invalid path component: \"nightly/x\""},
      {"empty channel", with([](Build& b) { b.tag = ""; }), "Invalid path component: \"\""},
      {"six hex digits", with([](Build& b) { b.version = "nightly-2025-01-02-abc123"; }),
       std::string(kUnsupportedIdentity)},
      {"identity refused before the channel", with([](Build& b) {
         // Both the identity and the channel are unacceptable here; the identity's message must
         // win.
         b.version = "1.0.0";
         b.tag = "stable";
       }),
       std::string(kUnsupportedIdentity)},
      {"stable channel", with([](Build& b) { b.tag = "stable"; }),
       std::string(kUnsupportedChannel)},
      {"channel in capitals", with([](Build& b) { b.tag = "Nightly"; }),
       std::string(kUnsupportedChannel)},
      {"checksums of 65535 bytes", resigned([&](Build& b) { b.checksums = sums_at_limit; }),
       "official"},
      {"checksums of 65536 bytes", with([&](Build& b) { b.checksums = sums_at_limit + "\n"; }),
       std::string(kOversizedSignatureMetadata)},
      {"signature of 4095 bytes", with([&](Build& b) { b.signature = signature_at_limit; }),
       "official"},
      {"signature of 4096 bytes", with([&](Build& b) { b.signature = signature_at_limit + "!"; }),
       std::string(kOversizedSignatureMetadata)},
      {"malformed checksum line", with([](Build& b) { b.checksums += "oops\n"; }),
       "SHA256SUMS: \"oops\" is not `<sha256>  <file>`"},
      {"only blank lines, unsigned", with([](Build& b) {
         // The text is not empty but yields no entries. With the signature blank as well, the
         // answer must be about the missing files, not the keys.
         b.checksums = "\n \r\n";
         b.signature = "";
       }),
       std::string(kReleaseHasNoFiles)},
      {"checksums changed after signing", with([](Build& b) { b.checksums += sums_line("x"); }),
       std::string(kNoKeyMatches)},
      {"signed for another identity", with([&](Build& b) {
         // Same key and same checksums, with only the day in the identity changed: a signature
         // cannot be moved to another build.
         b.signature = official.signature_text("nightly-2025-01-03-abc1234", b.checksums);
       }),
       std::string(kNoKeyMatches)},
      {"signed by a key built in nowhere", resigned([](Build&) {}, &stranger),
       std::string(kNoKeyMatches)},
      {"CRLF signature text with the right line second", with([&](Build& b) {
         auto line_of = [&](const TestSigner& signer) {
           const std::string text = signer.signature_text(b.version, b.checksums);
           // Cuts out the signature line without its newline. For "L\nSIG\n" the first newline is
           // at 1 and the size is 6, so it takes 3 characters from position 2.
           return text.substr(text.find('\n') + 1, text.size() - text.find('\n') - 2);
         };
         // The first signature line comes from an unknown key, so the check has to go on to the
         // next line, and the carriage returns must not spoil either.
         b.signature = "label\r\n" + line_of(stranger) + "\r\n" + line_of(official) + "\r\n";
       }),
       "official"},
  };
  for (const auto& c : cases) {
    auto verdict = verify_norvale_build_signature(c.build, keys);
    // The verdict's value is true when a legacy key matched and false when an official one did.
    const std::string got = verdict ? (*verdict ? "legacy" : "official") : error_of(verdict);
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(BuildTrust, KeyOriginAndMissingKeys) {
  TestSigner official, legacy;
  Build both = signed_build(official);
  both.signature += legacy.signature_text(both.version, both.checksums);
  // Both signatures are valid, and the official key takes precedence. With that key gone, the same
  // text counts as legacy.
  EXPECT_EQ(verify_norvale_build_signature(both, trust_keys(&official, &legacy)), false);
  EXPECT_EQ(verify_norvale_build_signature(both, trust_keys(nullptr, &legacy)), true);
  // No key at all: no claim of tampering, whatever signed the build.
  EXPECT_EQ(error_of(verify_norvale_build_signature(both, TrustKeys{})), kNoReleaseKey);
  // Which keys are compiled in depends on the build, so the default-key call has a known answer
  // only when there are none.
  if (built_in_trust_keys().official.empty() && built_in_trust_keys().legacy.empty()) {
    EXPECT_EQ(error_of(verify_norvale_build_signature(both)), kNoReleaseKey);
  }
  EXPECT_EQ(error_of(check_signed_sums(both.version, both.checksums, both.signature, {})),
            kNoReleaseKey);
  // With a key to check against, a failure becomes a mismatch that names the identity, unlike the
  // empty list above.
  EXPECT_EQ(error_of(check_signed_sums(both.version, both.checksums, both.signature,
                                       {TestSigner().public_key()})),
            mismatch(both.version));
}

TEST(BuildTrust, ReleaseFileDigests) {
  TestSigner official, legacy;
  const TrustKeys keys = trust_keys(&official, &legacy);
  // Signed with the legacy key alone, which is enough to get a digest.
  const Build build = signed_build(legacy);
  auto digest = verify_norvale_release(build, platform::kNorvaleClientArchive, keys);
  ASSERT_TRUE(digest) << digest.error().full_text();
  EXPECT_EQ(*digest, std::string(64, 'a'));
  // The signature is good, but a file that the signed list doesn't name is still refused.
  EXPECT_EQ(error_of(verify_norvale_release(build, "norvale-other.zip", keys)),
            "norvale-other.zip is not in nightly-2025-01-02-abc1234's signed checksums, so it "
            "was not installed.");

  // The launcher tool's releases: never Nightly, always signed.
  const std::string sums = sums_line(platform::kNorvaleLauncherArchive, 'C');
  const std::string signature = official.signature_text("v2.1.0", sums);
  // False selects the list with the official key, which signed the text above.
  const ReleaseKeyList& list = release_key_list(false, keys);
  EXPECT_EQ(verify_stable_release_file("v2.1.0", platform::kNorvaleLauncherArchive, sums, signature,
                                       list),
            std::string(64, 'c'));
  // Checksums and signature are missing too, yet the Nightly refusal comes first.
  EXPECT_EQ(error_of(verify_stable_release_file("nightly", "x", std::nullopt, std::nullopt, list)),
            "nightly is a Nightly build: only a launcher with Nightly turned on installs it.");
  EXPECT_EQ(error_of(verify_stable_release_file("v2.1.0", "x", sums, std::nullopt, list)),
            "v2.1.0 is not signed, and Norvale installs only signed releases: pick a newer "
            "version.");
  // The checksums and signature are those of v2.1.0, so presenting them as v2.1.1 must fail.
  EXPECT_EQ(error_of(verify_stable_release_file("v2.1.1", platform::kNorvaleLauncherArchive, sums,
                                                signature, list)),
            mismatch("v2.1.1"));
  // Signed bytes that are not text.
  const std::string binary = sums_line("x") + "\xff\n";
  // The byte 0xFF never occurs in UTF-8. The signature is made over these very bytes, so the
  // refusal can't be blamed on a key.
  EXPECT_EQ(error_of(check_signed_sums("v1", binary, official.signature_text("v1", binary), list)),
            "SHA256SUMS is not text");
}

}  // namespace
}  // namespace vantor::game::norvale
