// The FTB manifest engine itself (the Java program), run with the machine's Java: every
// refusal with its exact diagnostic line, the path and digest rules, and the output bytes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ftb_test_support.h"

namespace vantor::test::ftb {
namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

// A JSON object from raw member values; an override with an empty value removes the member.
std::string object(Members base, const Members& overrides) {
  // A known key is replaced in place, so the member order stays; a new key goes to the end. For
  // example, a size override changes the fourth comma, while type is added after size.
  for (const auto& [key, value] : overrides) {
    auto it = std::find_if(base.begin(), base.end(), [&](const auto& m) { return m.first == key; });
    if (it == base.end()) {
      base.emplace_back(key, value);
    } else {
      it->second = value;
    }
  }
  std::string out = "{";
  for (const auto& [key, value] : base) {
    if (value.empty()) continue;
    // The length, not the index, tells whether a member was already written, because removed
    // members may come first. Only the opening brace has length 1.
    if (out.size() > 1) out += ",";
    out += "\"" + key + "\":" + value;
  }
  return out + "}";
}

// Valid lengths in hex digits for the three digests. Each uses its own letter, so a digest written
// under the wrong member shows up in the output.
const std::string kSha1(40, 'a');
const std::string kSha256(64, 'b');
const std::string kSha512(128, 'c');

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// A record the engine accepts, which ends up as mods/a.jar. Tests change single members, so that
// one rule at a time decides.
std::string file(const Members& overrides = {}) {
  return object({{"path", "\"mods/\""},
                 {"name", "\"a.jar\""},
                 {"url", "\"https://dist.example/a.jar\""},
                 {"sha1", quoted(kSha1)},
                 {"size", "10"}},
                overrides);
}

// id and updated are fixed, so the output test can spell out the targets in full.
std::string target(const std::string& type, const std::string& name, const std::string& version) {
  return "{\"id\":7,\"type\":" + quoted(type) + ",\"name\":" + quoted(name) +
         ",\"version\":" + quoted(version) + ",\"updated\":1700000000}";
}

const std::string kGame = target("game", "minecraft", "1.20.1");
const std::string kForge = target("modloader", "forge", "47.2.0");

std::string array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + "]";
}

// An accepted manifest with one game, one loader and one file. Values in overrides are raw JSON,
// so strings need their own quotes.
std::string manifest(const Members& overrides = {}) {
  return object({{"status", "\"success\""},
                 {"id", "100"},
                 {"parent", "50"},
                 {"name", "\"1.2.3\""},
                 {"targets", array({kGame, kForge})},
                 {"files", array({file()})}},
                overrides);
}

std::string with_files(const std::vector<std::string>& files) {
  return manifest({{"files", array(files)}});
}

// message is the bare diagnostic; expect_refusals adds the program's prefix and the newline.
struct Refusal {
  std::string label;
  std::string manifest;
  std::string message;
};

// Each case starts the engine once. A refusal means exit code 2, one line on stderr and no output
// file.
void expect_refusals(const std::vector<Refusal>& cases) {
  for (const auto& c : cases) {
    RawEngineRun run = run_engine_raw(c.manifest);
    EXPECT_EQ(run.exit_code, 2) << c.label;
    // The whole stream is compared, so a stack trace or a second line would fail the case.
    EXPECT_EQ(run.stderr_text, "FTB manifest engine: " + c.message + "\n") << c.label;
    EXPECT_FALSE(run.wrote_output) << c.label;
  }
}

TEST(FtbEngineRules, DocumentAndIdentity) {
  // An empty file is treated like a JSON null and gets the status message. A missing id or parent
  // is refused like a zero or negative one.
  expect_refusals({
      {"empty file", "", "FTB returned an unsuccessful manifest"},
      {"json null", "null", "FTB returned an unsuccessful manifest"},
      {"status", manifest({{"status", "\"error\""}}), "FTB returned an unsuccessful manifest"},
      {"no status", manifest({{"status", ""}}), "FTB returned an unsuccessful manifest"},
      {"id 0", manifest({{"id", "0"}}), "Invalid FTB pack/version identity"},
      {"no parent", manifest({{"parent", ""}}), "Invalid FTB pack/version identity"},
      {"negative parent", manifest({{"parent", "-4"}}), "Invalid FTB pack/version identity"},
      {"no name", manifest({{"name", ""}}), "Invalid FTB version name"},
      {"long name", manifest({{"name", quoted(std::string(513, 'n'))}}),
       "Invalid FTB version name"},
  });
}

TEST(FtbEngineRules, Targets) {
  // Each of these targets is valid alone. The count message therefore shows that the number is
  // checked before the repeated game is noticed.
  std::vector<std::string> seventeen(17, kGame);
  // The message about duplicates lists only the targets of the repeated type, in manifest order,
  // which is why forge is absent from the two games case. Two loaders get the general message
  // instead, the same one as a missing game.
  expect_refusals({
      {"no targets", manifest({{"targets", "[]"}}), "Invalid FTB component targets"},
      {"targets missing", manifest({{"targets", ""}}), "Invalid FTB component targets"},
      {"17 targets", manifest({{"targets", array(seventeen)}}), "Invalid FTB component targets"},
      {"null target", manifest({{"targets", "[null]"}}), "Incomplete FTB component target"},
      {"no version", manifest({{"targets", "[{\"type\":\"game\",\"name\":\"minecraft\"}]"}}),
       "Incomplete FTB component target"},
      {"dot dot", manifest({{"targets", array({target("game", "minecraft", "1..2")})}}),
       "Unsafe FTB component version"},
      {"leading dash", manifest({{"targets", array({target("game", "minecraft", "-1")})}}),
       "Unsafe FTB component version"},
      {"slash", manifest({{"targets", array({target("game", "minecraft", "1/2")})}}),
       "Unsafe FTB component version"},
      {"81 chars",
       manifest({{"targets", array({target("game", "minecraft", std::string(81, '1'))})}}),
       "Unsafe FTB component version"},
      {"game name", manifest({{"targets", array({target("game", "notch", "1")})}}),
       "Unsupported FTB game: notch"},
      {"quilt", manifest({{"targets", array({kGame, target("modloader", "quilt", "0.1")})}}),
       "Unsupported FTB loader: quilt"},
      {"other type", manifest({{"targets", array({kGame, target("mod", "jei", "1")})}}),
       "Unsupported FTB component: jei"},
      {"other runtime", manifest({{"targets", array({kGame, target("runtime", "graal", "21")})}}),
       "Unsupported FTB component: graal"},
      // The per-target checks all run before the counts.
      {"check order",
       manifest({{"targets", array({kGame, kGame, target("modloader", "quilt", "1")})}}),
       "Unsupported FTB loader: quilt"},
      {"two games",
       manifest({{"targets", array({kGame, kForge, target("game", "minecraft", "1.19.2")})}}),
       "Found more than one target for type 'game'. [minecraft@1.20.1, minecraft@1.19.2]"},
      {"no game", manifest({{"targets", array({kForge})}}),
       "FTB must specify exactly one Minecraft version and at most one loader"},
      {"two loaders",
       manifest({{"targets", array({kGame, kForge, target("modloader", "fabric", "0.15.0")})}}),
       "FTB must specify exactly one Minecraft version and at most one loader"},
      {"two runtimes",
       manifest({{"targets", array({kGame, target("runtime", "java", "17"),
                                    target("runtime", "java", "21")})}}),
       "Found more than one target for type 'runtime'. [java@17, java@21]"},
  });
}

TEST(FtbEngineRules, FileCountsSpecsAndRecords) {
  // The records are null, so the count message proves that the number is checked before any record
  // is looked at.
  std::vector<std::string> nulls(20001, "null");
  // Each file is exactly 2 GiB, which the limit for one file allows. Eight of them make exactly 16
  // GiB, and the ninth takes the total over it.
  std::vector<std::string> big(9, file({{"size", "2147483648"}}));
  // Gives the files the names 0 to 8; with equal names the duplicate path rule would refuse them
  // before the total could.
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = file({{"name", quoted(std::to_string(i))}, {"size", "2147483648"}});
  // Paths are compared after normalising and without regard to case. ./mods// with a.jar becomes
  // mods/a.jar and collides with the first record. The message shows the later record's path in
  // its own spelling, as in Mods/A.jar.
  expect_refusals({
      {"no files", manifest({{"files", ""}}), "FTB file count exceeds 20,000"},
      {"20001 files", with_files(nulls), "FTB file count exceeds 20,000"},
      {"negative memory", manifest({{"specs", "{\"recommended\":-1,\"minimum\":2048}"}}),
       "Negative FTB memory requirement"},
      {"null record", with_files({file(), "null"}), "Null FTB file entry"},
      {"cf-extract", with_files({file({{"type", "\"cf-extract\""}})}),
       "FTB archives requiring CurseForge override extraction are not supported"},
      {"no size", with_files({file({{"size", ""}})}),
       "FTB file exceeds 2 GiB or has unknown size: mods/a.jar"},
      {"negative size", with_files({file({{"size", "-1"}})}),
       "FTB file exceeds 2 GiB or has unknown size: mods/a.jar"},
      {"2 GiB + 1", with_files({file({{"size", "2147483649"}})}),
       "FTB file exceeds 2 GiB or has unknown size: mods/a.jar"},
      {"above 16 GiB", with_files(big), "FTB pack exceeds 16 GiB"},
      {"case collision", with_files({file(), file({{"path", "\"Mods\""}, {"name", "\"A.jar\""}})}),
       "Duplicate/case-colliding FTB path: Mods/A.jar"},
      {"same path after normalising", with_files({file(), file({{"path", "\"./mods//\""}})}),
       "Duplicate/case-colliding FTB path: mods/a.jar"},
  });
  // A server-only record is skipped before any other check of it.
  RawEngineRun skipped = run_engine_raw(with_files(
      {file({{"serveronly", "true"}, {"type", "\"cf-extract\""}, {"size", ""}}), file()}));
  // The skipped record has an unsupported type and no size, and either would refuse the manifest
  // if the record were checked.
  EXPECT_EQ(skipped.exit_code, 0) << skipped.stderr_text;
  EXPECT_NE(skipped.output.find("\"server_only_skipped\":1"), std::string::npos);
  // Exactly 20,000 records pass the count; the first of them is then refused.
  std::vector<std::string> limit(20000, "null");
  expect_refusals({{"20000 files", with_files(limit), "Null FTB file entry"}});
}

TEST(FtbEngineRules, RefusedPaths) {
  // dir and name go into the JSON as they are, so the backslash cases need four backslashes in C++
  // to give the engine one.
  auto in = [](const std::string& dir, const std::string& name) {
    return with_files({file({{"path", quoted(dir)}, {"name", quoted(name)}})});
  };
  // Reserved names are found in any component, in either case and with an extension: CON.txt, aux
  // and the directory lpt9.d are all refused. Doubled slashes are refused in the middle of a
  // directory, though NormalisedPaths accepts them at its end. The too long case has 1000 + 25
  // characters, one more than the longest pair kept there.
  expect_refusals({
      {"dir up", in("mods/..", "a.jar"), "Unsafe FTB path component"},
      {"name up", in("mods", ".."), "Unsafe FTB path component"},
      // Normalised, these would be files named as the folder they lie in.
      {"name dot", in("./mods/", "."), "Unsafe FTB path component"},
      {"empty component", in("mods//x", "a.jar"), "Unsafe FTB path component"},
      {"colon", in("mods", "a:b.jar"), "Unsafe FTB path component"},
      {"trailing dot", in("mods.", "a.jar"), "Unsafe FTB path component"},
      {"trailing space", in("mods", "a.jar "), "Unsafe FTB path component"},
      {"control", in("mods", "a\\u0001.jar"), "Control character in FTB path"},
      {"delete", in("mods", "a\\u007f.jar"), "Control character in FTB path"},
      {"CON.txt", in("", "CON.txt"), "Reserved Windows path component"},
      {"aux", in("config", "aux"), "Reserved Windows path component"},
      {"lpt9 directory", in("lpt9.d/x", "a.jar"), "Reserved Windows path component"},
      {"absolute", in("/mods", "a.jar"), "Absolute or malformed FTB path"},
      {"backslash dir", in("mods\\\\x", "a.jar"), "Absolute or malformed FTB path"},
      {"slash in name", in("mods", "x/a.jar"), "Absolute or malformed FTB path"},
      {"backslash name", in("mods", "x\\\\a.jar"), "Absolute or malformed FTB path"},
      {"only dots", in(".", "."), "Unsafe FTB path component"},
      {"no name", with_files({file({{"name", ""}})}), "Invalid FTB path"},
      {"no dir", with_files({file({{"path", ""}})}), "Invalid FTB path"},
      {"too long", in(std::string(1000, 'd'), std::string(25, 'n')), "Invalid FTB path"},
  });
}

TEST(FtbEngineRules, NormalisedPaths) {
  auto in = [](const std::string& dir, const std::string& name) {
    return with_files({file({{"path", quoted(dir)}, {"name", quoted(name)}})});
  };

  struct Kept {
    std::string dir, name, path;
  };
  // Dot components and trailing slashes disappear from the directory, and an empty or dot
  // directory means the root. COM10 and console only begin like reserved names and are kept. The
  // last case has 999 + 25 characters, and its path is 1025 long with the slash.
  const Kept kept[] = {
      {"./mods/", "a.jar", "mods/a.jar"},
      {"././mods//", "a.jar", "mods/a.jar"},
      {".", "options.txt", "options.txt"},
      {"", "options.txt", "options.txt"},
      {"config/./sub/", "x.toml", "config/sub/x.toml"},
      {"mods", "COM10.jar", "mods/COM10.jar"},
      {"mods", "console.jar", "mods/console.jar"},
      {std::string(999, 'd'), std::string(25, 'n'),
       std::string(999, 'd') + "/" + std::string(25, 'n')},
  };
  for (const auto& k : kept) {
    RawEngineRun run = run_engine_raw(in(k.dir, k.name));
    EXPECT_EQ(run.exit_code, 0) << k.dir << " " << run.stderr_text;
    // The opening brace and the closing quote with its comma are part of the search, so the path
    // has to match as a whole and stand first in its record.
    EXPECT_NE(run.output.find("{\"path\":" + quoted(k.path) + ","), std::string::npos)
        << k.dir << " " << run.output;
  }
}

TEST(FtbEngineRules, Digests) {
  // Builds the nested hashes object, a second source of digests beside the record's own sha1.
  auto hashes = [](const std::string& members) { return "{" + members + "}"; };
  // The member name sets the required length, so a valid SHA-512 under sha256 is malformed. In the
  // conflict case both SHA-1 values are well formed but differ. Blank values count as not
  // published, not as malformed.
  expect_refusals({
      {"39-character sha1", with_files({file({{"sha1", quoted(std::string(39, 'a'))}})}),
       "Malformed FTB checksum"},
      {"not hex", with_files({file({{"sha1", quoted(std::string(39, 'a') + "g")}})}),
       "Malformed FTB checksum"},
      {"sha256 length",
       with_files({file({{"hashes", hashes("\"sha256\":" + quoted(std::string(63, 'b')))}})}),
       "Malformed FTB checksum"},
      {"sha512 in sha256",
       with_files({file({{"hashes", hashes("\"sha256\":" + quoted(kSha512))}})}),
       "Malformed FTB checksum"},
      {"conflict",
       with_files({file({{"hashes", hashes("\"sha1\":" + quoted(std::string(40, 'f')))}})}),
       "Conflicting FTB SHA-1 values: mods/a.jar"},
      {"none", with_files({file({{"sha1", ""}})}), "FTB did not publish a checksum: mods/a.jar"},
      {"blank", with_files({file({{"sha1", "\"  \""}, {"hashes", hashes("\"sha512\":\"\"")}})}),
       "FTB did not publish a checksum: mods/a.jar"},
  });

  struct Kept {
    std::string label, record, digests;
  };
  const std::string upper(40, 'A');
  // Digests are written in lower case and compared that way, so the upper-case copy of the
  // record's sha1 is no conflict. The sha512 fragment runs from optional to the closing brace,
  // which leaves no room for a sha1 or sha256. The murmur members in the last case do not cause a
  // refusal.
  const Kept kept[] = {
      {"upper case", file({{"sha1", quoted(upper)}}), "\"sha1\":" + quoted(std::string(40, 'a'))},
      {"same sha1 twice", file({{"hashes", hashes("\"sha1\":" + quoted(upper))}}),
       "\"sha1\":" + quoted(kSha1)},
      {"sha1 from hashes",
       file({{"sha1", "\"\""}, {"hashes", hashes("\"sha1\":" + quoted(kSha1))}}),
       "\"sha1\":" + quoted(kSha1)},
      {"only sha512", file({{"sha1", ""}, {"hashes", hashes("\"sha512\":" + quoted(kSha512))}}),
       "\"optional\":false,\"sha512\":" + quoted(kSha512) + "}"},
      {"all three",
       file({{"hashes", hashes("\"sha256\":" + quoted(kSha256) + ",\"sha512\":" + quoted(kSha512) +
                               ",\"murmur\":\"1\",\"cfMurmur\":\"2\"")}}),
       "\"sha1\":" + quoted(kSha1) + ",\"sha256\":" + quoted(kSha256) +
           ",\"sha512\":" + quoted(kSha512)},
  };
  for (const auto& k : kept) {
    RawEngineRun run = run_engine_raw(with_files({k.record}));
    EXPECT_EQ(run.exit_code, 0) << k.label << " " << run.stderr_text;
    EXPECT_NE(run.output.find(k.digests), std::string::npos) << k.label << " " << run.output;
  }
}

TEST(FtbEngineRules, OutputDocument) {
  const std::string doc = manifest(
      {{"name", "\"Pack <1> & \\\"more\\\" \\u00e9\""},
       {"targets", array({kGame, kForge, target("runtime", "java", "17.0.8+7")})},
       {"specs", "{\"minimum\":4096,\"recommended\":6144,\"id\":3}"},
       {"files",
        array({file({{"optional", "true"}, {"clientonly", "true"}, {"id", "9"}, {"version", "3"}}),
               file({{"name", "\"b.jar\""},
                     {"url", ""},
                     {"curseforge", "{\"project\":238222,\"file\":4712345}"}}),
               file({{"name", "\"c.jar\""}, {"url", "\" \""}}),
               file({{"path", "\"config\""}, {"name", "\"s.cfg\""}, {"serveronly", "true"}}),
               file({{"path", "\"./\""}, {"name", "\"options.txt\""}, {"size", "0"}})})},
       {"unknown", "{\"x\":[1,2]}"}});
  RawEngineRun run = run_engine_raw(doc);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  // A successful run prints nothing on stderr.
  EXPECT_EQ(run.stderr_text, "");
  // The end shared by all three targets; updated is their last member.
  const std::string t = "\"updated\":1700000000}";
  // The exact comparison fixes member order and spacing. Blocked files stay in files as well, and
  // the CurseForge numbers are added only where the record has them. A missing url is left out,
  // while a blank one is kept as given. The é comes out as its two UTF-8 bytes, and <, > and & are
  // not escaped.
  EXPECT_EQ(
      run.output,
      "{\"id\":100,\"parent\":50,\"name\":\"Pack <1> & \\\"more\\\" \xC3\xA9\","
      "\"targets\":[{\"id\":7,\"version\":\"1.20.1\",\"name\":\"minecraft\",\"type\":\"game\"," +
          t + ",{\"id\":7,\"version\":\"47.2.0\",\"name\":\"forge\",\"type\":\"modloader\"," + t +
          ",{\"id\":7,\"version\":\"17.0.8+7\",\"name\":\"java\",\"type\":\"runtime\"," + t +
          "],"
          "\"files\":["
          "{\"path\":\"mods/a.jar\",\"url\":\"https://dist.example/"
          "a.jar\",\"size\":10,\"optional\":true,"
          "\"sha1\":\"" +
          kSha1 +
          "\"},"
          "{\"path\":\"mods/b.jar\",\"size\":10,\"optional\":false,\"sha1\":\"" +
          kSha1 +
          "\"},"
          "{\"path\":\"mods/c.jar\",\"url\":\" \",\"size\":10,\"optional\":false,\"sha1\":\"" +
          kSha1 +
          "\"},"
          "{\"path\":\"options.txt\",\"url\":\"https://dist.example/a.jar\",\"size\":0,"
          "\"optional\":false,\"sha1\":\"" +
          kSha1 +
          "\"}],"
          "\"blocked\":[\"mods/b.jar (CurseForge 238222/4712345)\",\"mods/c.jar\"],"
          "\"server_only_skipped\":1,\"recommended_memory_mb\":6144,\"minimum_memory_mb\":4096}");

  // Old manifests hold an empty array where the memory object belongs.
  RawEngineRun old = run_engine_raw(manifest({{"specs", "[]"}}));
  ASSERT_EQ(old.exit_code, 0) << old.stderr_text;
  // The closing brace is included, so the two zeros have to be the last members of the document.
  EXPECT_NE(old.output.find("\"recommended_memory_mb\":0,\"minimum_memory_mb\":0}"),
            std::string::npos);
}

TEST(FtbEngineRules, ArgumentsSizeAndExistingOutput) {
  // With one argument instead of two, the engine ends with the usage line.
  RawEngineRun one = run_engine_with_args({"manifest.json"});
  EXPECT_EQ(one.exit_code, 2);
  EXPECT_EQ(one.stderr_text,
            "FTB manifest engine: Expected manifest-input.json normalized-output.json\n");

  constexpr size_t kSixteenMiB = 16u << 20;
  // Exactly 16 MiB is read and parsed; one byte more is refused before parsing.
  std::string padded = manifest();
  // The spaces go in before the final brace, inside the object, where JSON allows them. Adding the
  // limit minus the current size makes the text exactly 16,777,216 bytes.
  padded.insert(padded.size() - 1, kSixteenMiB - padded.size(), ' ');
  RawEngineRun exact = run_engine_raw(padded);
  EXPECT_EQ(exact.exit_code, 0) << exact.stderr_text;
  // Inserts a string of one space, which brings the text to 16,777,217 bytes.
  padded.insert(padded.size() - 1, " ");
  RawEngineRun over = run_engine_raw(padded);
  EXPECT_EQ(over.exit_code, 2);
  EXPECT_EQ(over.stderr_text, "FTB manifest engine: FTB metadata exceeds 16 MiB\n");

  // The engine must not replace a file already at the output path, so the earlier content has to
  // survive. Only the start of the message is compared, up to the exception's name.
  RawEngineRun existing = run_engine_raw(manifest(), /*existing_output=*/true);
  EXPECT_EQ(existing.exit_code, 2);
  EXPECT_EQ(existing.output, "keep");
  EXPECT_TRUE(existing.stderr_text.starts_with("FTB manifest engine: FileAlreadyExistsException: "))
      << existing.stderr_text;

  RawEngineRun malformed = run_engine_raw("{\"status\":");
  EXPECT_EQ(malformed.exit_code, 2);
  EXPECT_TRUE(malformed.stderr_text.starts_with("FTB manifest engine: "));
  // The first newline has to be the last character, so even a parser error is reported on exactly
  // one line. The parser's own wording is left open.
  EXPECT_EQ(malformed.stderr_text.find('\n'), malformed.stderr_text.size() - 1);
}

}  // namespace
}  // namespace vantor::test::ftb
