// Mutated legacy files and workspace documents must each read to a workspace or to one clean
// error with its position; the sanitized build turns a crash, an overflow or a leak into a
// failure. A fixed seed keeps every run the same.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "launcher_state/legacy_import.h"
#include "support/temp_dir.h"

namespace vantor::launcher_state {
namespace {

// All choices draw from one generator started here, so adding, removing or reordering a draw
// changes every later input. The number printed on a failure names the same input again only while
// the seeds and the draws stay as they are.
constexpr uint64_t kSeed = 0x6c65676163790001;
constexpr int kInputs = 100'000;

// Pieces of the notation that mutations splice in.
const std::vector<std::string> kTokens = {
    "(", ")", "[", "]", "{", "}", ",", ":", "\"", "\\", "'", "/*", "*/", "//", "\n", " ",
    "Some(", "None", "()", "r#\"", "\"#", "b\"", "#![enable(implicit_some)]",
    "#![enable(explicit_struct_names)]", "0x", "_", "-", "+", ".", "e", "1e400", "u8", "inf",
    "NaN", "\\u{", "\\x", "\xC3", "\xFF", "\xE2\x80\xA8", "Workspace", "Build(", "engine:",
    "norvale", "build:", "java", "instances:[", "selected:", "18446744073709551616",
    std::string(40, '['), std::string(40, '('), "r#a.b", "é",
};

struct Seed {
  std::string bytes;
  bool is_file;  // an entry map; otherwise a workspace document
};

// Each fixture joins as a whole file. One that reads and holds an `app` entry also gives that
// entry's text as a document seed, so mutations strike the inner notation directly instead of
// mostly breaking the map around it. Unreadable fixtures still count as file seeds.
std::vector<Seed> seeds() {
  std::vector<Seed> out;
  for (const char* name :
       {"full", "implicit_some", "no_app", "empty_map", "bad_app", "not_utf8"}) {
    Seed file{test::read_fixture(std::string("legacy/") + name + "/app.ron"), true};
    if (auto entries = read_legacy_entries(file.bytes)) {
      if (auto app = entries->find("app"); app != entries->end()) {
        out.push_back({app->second, false});
      }
    }
    out.push_back(std::move(file));
  }
  // Packs rarer forms into one document: nested comments, raw strings, based numbers, suffixes and
  // nested options. Mutations then start close to those branches rather than having to build them
  // from tokens.
  out.push_back({"#![enable(implicit_some, unwrap_newtypes)]\n/* a /* nested */ comment */\n"
                 "Workspace(instance_notes: {0x1F: r##\"raw \"# note\"##, 0b11: \"\\u{E9}\\x41\"},"
                 " preferences: Preferences(ui_scale: 1.5e0, tile_width: .5, sort: Creation),"
                 " extra: ('c', b\"\\xFF\", [1u8, -2i64, +3.0f32], {Some(()): Name(x: None)}),"
                 " selected: 1_000) // tail",
                 false});
  return out;
}

// Applies one edit at byte level, so it may split a multi-byte character. Positions are drawn from
// 0 to size() inclusive, the range that insert, erase, substr and replace accept without throwing,
// even on an empty string.
void mutate(std::string& s, std::mt19937_64& rng, const std::vector<Seed>& all) {
  auto below = [&](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(rng() % n); };
  switch (below(6)) {
    case 0:
      if (!s.empty()) s[below(s.size())] = static_cast<char>(below(256));
      break;
    case 1:
      s.insert(below(s.size() + 1), kTokens[below(kTokens.size())]);
      break;
    case 2: {
      const size_t at = below(s.size() + 1);
      // The count is clipped at the end of the string: with 10 bytes, at = 8 and a count of 5, two
      // bytes go.
      s.erase(at, 1 + below(16));
      break;
    }
    case 3: {
      const size_t at = below(s.size() + 1);
      // Copied out first, so the insertion point may fall inside the repeated piece.
      const std::string piece = s.substr(at, 1 + below(64));
      s.insert(below(s.size() + 1), piece);
      break;
    }
    case 4:
      s.resize(below(s.size() + 1));
      break;
    default: {
      const std::string& other = all[below(all.size())].bytes;
      const size_t from = below(other.size() + 1);
      const size_t at = below(s.size() + 1);
      // Swaps up to 31 bytes for up to 127 of another seed. The source stays intact because the
      // caller mutates its own copy, not an element of `all`.
      s.replace(at, below(32), other.substr(from, below(128)));
      break;
    }
  }
}

// Empty when the result is a workspace or one clean error inside the text; else the fault.
std::string check(const Result<Workspace>& r, std::string_view text) {
  // Lines and columns count from 1, so a zero does not match. The dot does not match a line feed,
  // so a message broken over lines fails too.
  static const std::regex kPosition(".* at line ([1-9][0-9]*) column ([1-9][0-9]*)");
  if (r) return "";
  const ErrorChain& e = r.error();
  if (e.kind() != ErrorKind::Legacy || e.messages().size() != 1) return "not a reader error";
  std::smatch m;
  if (!std::regex_match(e.root(), m, kPosition)) return "no position: " + e.root();
  const size_t lines = 1 + static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  if (std::stoull(m[1].str()) > lines) return "line past the end: " + e.root();
  return "";
}

TEST(LegacyMutation, EveryMutatedInputReadsOrFailsCleanly) {
  const std::vector<Seed> all = seeds();
  std::mt19937_64 rng(kSeed);
  int workspaces = 0, errors = 0;
  for (int i = 0; i < kInputs; ++i) {
    const Seed& seed = all[rng() % all.size()];
    std::string input = seed.bytes;
    const int mutations = 1 + static_cast<int>(rng() % 4);
    for (int m = 0; m < mutations; ++m) mutate(input, rng, all);

    std::string fault;
    bool read = false;
    if (seed.is_file) {
      auto entries = read_legacy_entries(input);
      if (!entries) {
        fault = check(std::unexpected(entries.error()), input);
      } else if (auto app = entries->find("app"); app != entries->end()) {
        auto workspace = parse_legacy_workspace(app->second);
        // Positions are judged against the entry's own text, which is what the parser was given,
        // not against the surrounding file.
        fault = check(workspace, app->second);
        read = workspace.has_value();
      }
    } else {
      auto workspace = parse_legacy_workspace(input);
      fault = check(workspace, input);
      read = workspace.has_value();
    }
    // A file that reads but has no `app` entry arrives here with no fault and `read` still false,
    // so it is counted among the errors.
    ASSERT_EQ(fault, "") << "input " << i << " of seed " << kSeed << ":\n" << input;
    (read ? workspaces : errors) += 1;
  }
  RecordProperty("workspaces", workspaces);
  RecordProperty("errors", errors);
  // The mutations leave enough inputs readable to reach the record mapping.
  EXPECT_GT(workspaces, kInputs / 100);
  // Guards against mutations too weak to break anything: more than 50,000 inputs must end without
  // a workspace.
  EXPECT_GT(errors, kInputs / 2);
}

}  // namespace
}  // namespace vantor::launcher_state
