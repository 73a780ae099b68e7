#pragma once

// The companion's command-line programs as the tests have them: one scripted stand-in (see
// tests/support/companion_fake/companion_fake.cpp for its script and journal formats) under
// the program names the companion ships, placed in directories or packed into release ZIPs.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_zip.h"

namespace vantor::test {

// The script file the stand-in reads from its own directory.
inline constexpr std::string_view kCompanionScript = "companion-script.json";

// The built stand-in under a program name ("norvale-prepare", "norvale-client",
// "norvale-launcher"); runnable in place.
std::filesystem::path companion_program(std::string_view name);
// The stand-in's executable bytes.
const std::string& companion_program_bytes();

// Copies the stand-in into `dir` under each name (mode 0755) and writes the script beside them
// when it is not empty. Gives `dir`.
std::filesystem::path install_companion_programs(const std::filesystem::path& dir,
                                                 const std::vector<std::string_view>& names,
                                                 std::string_view script = {});

// Where the programs sit inside a release archive.
enum class ZipDepth { Root, OneFolder, TwoFolders };

// A release archive as a maker's tool writes it: no Unix modes, so nothing is executable after
// a plain unpack. The programs, the script (when not empty) and the extra entries all sit
// under the same folder prefix ("", "norvale/" or "norvale/build/"); extra entry names are
// relative to it.
std::string companion_zip(ZipDepth depth, const std::vector<std::string_view>& names,
                          std::string_view script = {}, std::vector<ZipEntry> extra = {});
// The folder prefix `companion_zip` uses for a depth.
std::string companion_zip_prefix(ZipDepth depth);

// One file of a directory the stand-in journalled.
struct CompanionTreeFile {
  std::string path;  // relative, with '/'
  uint64_t size = 0;
  std::string sha256;
  friend bool operator==(const CompanionTreeFile&, const CompanionTreeFile&) = default;
};

// One run of a stand-in, as its journal line tells it.
struct CompanionRun {
  std::string program;
  std::vector<std::string> args;
  std::string cwd;
  std::map<std::string, std::string> env;
  std::map<std::string, std::vector<CompanionTreeFile>> trees;
};

// Every run in a journal, in order; an absent journal has none. A line that cannot be read
// fails the test.
std::vector<CompanionRun> read_companion_journal(const std::filesystem::path& journal);

// SHA-256 in lower-case hex, as the journal gives a file's digest.
std::string companion_sha256(std::string_view bytes);

// A journalled tree in path order, to compare with another.
std::vector<CompanionTreeFile> sorted_tree(std::vector<CompanionTreeFile> tree);
// The Lumwing mix-in's files as a tree journals them below their folder `vantor_lumwing`, in
// path order.
std::vector<CompanionTreeFile> lumwing_mixin_tree();

}  // namespace vantor::test
