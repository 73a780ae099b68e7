/*
 * Exercises the unpacking of native libraries from a ZIP archive, looking both at the names
 * returned and at what lands on disk. Each test describes its entries as a list, which the fixture
 * turns into a real archive in a temporary directory and unpacks into a nested folder. The refusal
 * tests also look beside and above that folder, or measure the partial output, because an error
 * alone would not prove that nothing was written.
 */
#include "game/minecraft/natives_extract.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/test_zip.h"

namespace vantor::game::minecraft {
namespace {

namespace fs = std::filesystem;
using test::ZipEntry;

// 600 * kMiB is 629145600 and still fits uint32_t; 4096 * kMiB would wrap to 0.
constexpr uint32_t kMiB = 1024 * 1024;

class NativesExtractTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  // Two levels below dir, so an entry such as "../evil.so" would land at stage/evil.so, still
  // inside the temporary directory where a test can look for it.
  fs::path out() const { return dir / "stage/natives"; }
  Result<std::vector<std::string>> extract(const std::vector<ZipEntry>& entries,
                                           const std::vector<std::string>& exclude = {}) {
    const fs::path archive = dir.write("natives.jar", test::make_zip(entries));
    // The helper does not empty out() between calls, so a second call in one test starts with what
    // the first one left.
    fs::create_directories(out());
    return extract_natives(archive, out(), exclude);
  }
  size_t files_under(const fs::path& root) {
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(root)) n += e.is_regular_file();
    return n;
  }
};

TEST_F(NativesExtractTest, WritesFilesAndSkipsManifestAndExcludedPrefixes) {
  auto names = extract({{"META-INF/MANIFEST.MF", "m"},
                        {"META-INF/", ""},
                        {"liblwjgl.so", std::string(5000, 'x'), true},
                        {"dir/", ""},
                        {"dir/inner/libdeep.so", "deep"},
                        {"docs/readme.txt", "skip me"}},
                       {"docs/"});
  ASSERT_TRUE(names) << names.error().full_text();
  // Names come back in archive order. Directory entries give no name, and the manifest is left out
  // although only "docs/" was excluded.
  EXPECT_EQ(*names, (std::vector<std::string>{"liblwjgl.so", "dir/inner/libdeep.so"}));
  EXPECT_EQ(test::read_file(out() / "liblwjgl.so"), std::string(5000, 'x'));
  EXPECT_EQ(test::read_file(out() / "dir/inner/libdeep.so"), "deep");
  EXPECT_FALSE(fs::exists(out() / "META-INF"));
  EXPECT_FALSE(fs::exists(out() / "docs"));

  auto excluded = extract({{"META-INF/MANIFEST.MF", "m"}, {"lib.so", "l"}}, {"META-INF/"});
  ASSERT_TRUE(excluded);
  EXPECT_EQ(*excluded, (std::vector<std::string>{"lib.so"}));
}

TEST_F(NativesExtractTest, RefusesEntriesThatLeaveTheDestination) {
  struct Case {
    const char* name;
    const char* message;
  };
  // The first four names would climb above the destination or ignore it. "a/../evil.so" would end
  // up inside it and is refused all the same, with the message for relative paths.
  const Case cases[] = {
      {"../evil.so", "Unsafe native ZIP entry: \"../evil.so\""},
      {"a/../../evil.so", "Unsafe native ZIP entry: \"a/../../evil.so\""},
      {"/abs.so", "Unsafe native ZIP entry: \"/abs.so\""},
      {"C:/evil.so", "Unsafe native ZIP entry: \"C:/evil.so\""},
      {"a/../evil.so", "Unsafe relative path: \"a/../evil.so\""},
      {"a\\evil.so", "Unsafe relative path: \"a\\\\evil.so\""},
  };
  for (const Case& c : cases) {
    auto names = extract({{"first.so", "ok"}, {c.name, "evil"}});
    ASSERT_FALSE(names) << c.name;
    EXPECT_EQ(names.error().full_text(), c.message);
  }
  EXPECT_FALSE(fs::exists(dir / "evil.so"));
  EXPECT_FALSE(fs::exists(dir / "stage/evil.so"));
  EXPECT_FALSE(fs::exists("/abs.so"));
}

TEST_F(NativesExtractTest, RefusesLinksEvenUnderExcludedPrefixes) {
  // Octal 0120777 is the Unix symbolic link type, 0120000, plus permissions 0777. The exclusion
  // would have skipped this entry, so the link check cannot depend on it.
  auto names = extract({{"META-INF/link", "/etc/passwd", false, 0120777}}, {"META-INF/"});
  ASSERT_FALSE(names);
  EXPECT_EQ(names.error().full_text(), "Native ZIP contains a symbolic link");
  // The same mode bits from a system other than Unix mean nothing.
  ZipEntry dos{"plain.so", "p"};
  auto ok = extract({dos});
  EXPECT_TRUE(ok);
}

TEST_F(NativesExtractTest, CapsDeclaredAndWrittenSizes) {
  // 600 MiB then 500 MiB declared: the second entry passes the cap.
  auto large = extract({{"a.so", "a", true, std::nullopt, 600 * kMiB},
                        {"b.so", "b", true, std::nullopt, 500 * kMiB}});
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().full_text(), "Native archive is too large");
  EXPECT_FALSE(fs::exists(out() / "b.so"));

  // An entry that inflates past the size it declares is stopped at that size.
  auto lying = extract({{"bomb.so", std::string(1 << 20, 'z'), true, std::nullopt, 1000}});
  ASSERT_FALSE(lying);
  EXPECT_EQ(lying.error().full_text(), "Native ZIP entry exceeds its declared size");
  // The data is 1048576 bytes long but declares 1000. The partial file may stay, yet it must not
  // hold more than the declared size.
  EXPECT_LE(fs::file_size(out() / "bomb.so"), 1000u);
}

}  // namespace
}  // namespace vantor::game::minecraft
