/*
 * Checks the unpacking of Java runtime archives, both ZIP and gzipped tar. The first tests cover
 * the pure rules for entry names and link targets; the rest build small archives in memory, write
 * them to a temporary directory and extract them into a subdirectory called out. One image shared
 * by both formats shows what a good archive must produce, and a table of bad archives pairs each
 * with its expected error. Further tests cover the state left behind by a refusal, the size and
 * entry limits, cancellation and unreadable input.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "game/java/runtime_archive.h"
#include "java_test_support.h"
#include "support/temp_dir.h"

namespace vantor::game::java {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(CheckRuntimeArchivePath, AcceptsOnlyPlainRelativeNames) {
  EXPECT_EQ(check_runtime_archive_path("jdk/bin/java").value(), fs::path("jdk/bin/java"));
  // Empty and "." components are dropped, and so is a trailing slash, so several spellings give
  // one path.
  EXPECT_EQ(check_runtime_archive_path("./jdk//bin/./java").value(), fs::path("jdk/bin/java"));
  EXPECT_EQ(check_runtime_archive_path("jdk/lib/").value(), fs::path("jdk/lib"));
  // Any ".." is refused, even in "a/..", which would stay inside the root. "c:x" has no slash
  // after the drive, and a backslash would separate directories on Windows.
  for (std::string name : {"../x", "a/../../x", "a/..", "/etc/passwd", "C:/x", "c:x", "a\\b"}) {
    auto r = check_runtime_archive_path(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().full_text(), "Unsafe runtime archive path: " + name);
  }
  // The byte 0xff never occurs in UTF-8. The message leaves the name out, unlike the one for
  // unsafe paths.
  EXPECT_EQ(check_runtime_archive_path("a\xff").error().full_text(),
            "Non-UTF-8 runtime archive path");
}

TEST(CheckRuntimeLink, ResolvesInsideTheArchiveRoot) {
  // A symbolic link's target is taken from the directory holding the link: "bin" followed by
  // "../lib" gives "lib".
  EXPECT_EQ(check_runtime_link("bin/lib", "../lib", false).value(), fs::path("lib"));
  EXPECT_EQ(check_runtime_link("a/b/c", "./../d", false).value(), fs::path("a/d"));
  // A hard link names its target from the archive root.
  EXPECT_EQ(check_runtime_link("a/b/c", "x/y", true).value(), fs::path("x/y"));
  // A link at the top level has the root as its directory, so a single ".." already leaves it.
  EXPECT_EQ(check_runtime_link("top", "../x", false).error().full_text(),
            "Runtime archive link escapes extraction directory");
  // From "a" the first ".." reaches the root and the second leaves it.
  EXPECT_EQ(check_runtime_link("a/b", "../../x", false).error().full_text(),
            "Runtime archive link escapes extraction directory");
  // As a symbolic link this pair would give "x"; read from the archive root, as a hard link is, it
  // escapes.
  EXPECT_EQ(check_runtime_link("a/b", "../x", true).error().full_text(),
            "Runtime archive link escapes extraction directory");
  EXPECT_EQ(check_runtime_link("a", "/etc", false).error().full_text(),
            "Unsafe runtime link target: /etc");
  EXPECT_EQ(check_runtime_link("a", "x\\y", false).error().full_text(),
            "Unsafe runtime link target: x\\y");
  EXPECT_EQ(check_runtime_link("a", "\xfe", false).error().full_text(),
            "Non-UTF-8 runtime link target");
}

// A JDK-like tree in both formats: executables, nested folders, and the relative links of a
// real image's legal/ folder.
template <class Builder>
Builder jdk_image() {
  // Works for any builder with file, dir and symlink, so both formats are held to the same
  // expectations in expect_jdk_tree.
  Builder b;
  b.dir("jdk-17/");
  b.file("jdk-17/bin/java", "#!/bin/sh\n", 0755);
  b.file("jdk-17/release", "JAVA_VERSION=\"17\"\n");
  b.file("jdk-17/legal/java.base/LICENSE", "license text\n");
  b.symlink("jdk-17/legal/java.desktop/LICENSE", "../java.base/LICENSE");
  // This link names a directory, the one above a file; extraction has to support both.
  b.symlink("jdk-17/legal/java.sql", "java.base");
  // The leading "./" must not produce a second tree. At 70000 bytes the content is also larger
  // than the 65535 a stored gzip block can hold, so the tar.gz form spans several blocks.
  b.file("./jdk-17/lib/modules", std::string(70000, 'm'));
  return b;
}

void expect_jdk_tree(const fs::path& dest) {
  EXPECT_EQ(test::read_file(dest / "jdk-17/release"), "JAVA_VERSION=\"17\"\n");
  EXPECT_EQ(test::read_file(dest / "jdk-17/lib/modules"), std::string(70000, 'm'));
  // The link must keep its relative text. Reading through it on the next line shows that the text
  // also resolves.
  EXPECT_EQ(fs::read_symlink(dest / "jdk-17/legal/java.desktop/LICENSE"), "../java.base/LICENSE");
  EXPECT_EQ(test::read_file(dest / "jdk-17/legal/java.desktop/LICENSE"), "license text\n");
  EXPECT_TRUE(fs::is_directory(dest / "jdk-17/legal/java.sql"));
  struct stat st;
  // Extraction has to carry over the owner's execute bit, without which the unpacked java could
  // not be started, and must not grant it to plain files such as release.
  ASSERT_EQ(::stat((dest / "jdk-17/bin/java").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  ASSERT_EQ(::stat((dest / "jdk-17/release").c_str(), &st), 0);
  EXPECT_FALSE(st.st_mode & S_IXUSR);
}

TEST(ExtractRuntimeArchive, UnpacksAZipImage) {
  test::TempDir dir;
  auto archive = jdk_image<test::ZipBuilder>().write(dir / "jdk.zip");
  // The destination is created before each extraction in these tests; the archive sits beside it,
  // not in it.
  fs::create_directory(dir / "out");
  CancelFlag cancel;
  auto r = extract_runtime_archive(cancel, archive, dir / "out", true);
  ASSERT_TRUE(r) << r.error().full_text();
  expect_jdk_tree(dir / "out");
}

TEST(ExtractRuntimeArchive, UnpacksATarGzImageWithHardLinks) {
  test::TempDir dir;
  auto builder = jdk_image<test::TarBuilder>();
  builder.hardlink("jdk-17/bin/java-copy", "jdk-17/bin/java");
  // Set-id, sticky and shared-write bits never reach the disk.
  builder.file("jdk-17/bin/tool", "x", 07777);
  auto archive = builder.write(dir / "jdk.tar.gz");
  fs::create_directory(dir / "out");
  CancelFlag cancel;
  auto r = extract_runtime_archive(cancel, archive, dir / "out", false);
  ASSERT_TRUE(r) << r.error().full_text();
  expect_jdk_tree(dir / "out");
  // Equivalence means the same file on disk, so an independent copy with equal content would fail
  // here.
  EXPECT_TRUE(fs::equivalent(dir / "out/jdk-17/bin/java-copy", dir / "out/jdk-17/bin/java"));
  struct stat st;
  ASSERT_EQ(::stat((dir / "out/jdk-17/bin/tool").c_str(), &st), 0);
  // The mask joins 07000, the set-id and sticky bits, with 022, write access for group and others.
  // An entry stored as 07777 must keep none of them, though its owner can still execute it.
  EXPECT_EQ(st.st_mode & 07022, 0u);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
}

// One bad archive together with the error it must cause.
struct Refusal {
  std::string name;
  // A function rather than a string, so each archive is built only when its row is run.
  std::function<std::string()> archive;  // the archive's bytes
  // Selects both the file name and the reader used for the bytes.
  bool zip;
  std::string message;  // the whole message, or its start when it ends with "..."
};

// A tar size field of eleven octal digits reaches just below 8 GiB, so 6 GiB can still be declared
// in it.
constexpr uint64_t kSixGiB = 6ull << 30;

std::vector<Refusal> refusals() {
  using test::TarBuilder;
  using test::ZipBuilder;
  // Turns a function that fills a builder into one that returns finished bytes. It is captured by
  // copy because the result is called after refusals() has returned.
  auto zip = [](std::function<void(ZipBuilder&)> f) {
    return [f] {
      ZipBuilder b;
      f(b);
      return b.bytes();
    };
  };
  auto tar = [](std::function<void(TarBuilder&)> f) {
    return [f] {
      TarBuilder b;
      f(b);
      return b.gz_bytes();
    };
  };
  return {
      {"zip parent component", zip([](auto& b) { b.file("ok", "1").file("a/../../evil", "x"); }),
       true, "Unsafe runtime archive path: a/../../evil"},
      {"zip absolute", zip([](auto& b) { b.file("/etc/evil", "x"); }), true,
       "Unsafe runtime archive path: /etc/evil"},
      {"zip drive", zip([](auto& b) { b.file("C:/evil", "x"); }), true,
       "Unsafe runtime archive path: C:/evil"},
      {"zip backslash", zip([](auto& b) { b.file("bin\\evil", "x"); }), true,
       "Unsafe runtime archive path: bin\\evil"},
      {"zip non-UTF-8 name", zip([](auto& b) { b.file("bin/\xff", "x"); }), true,
       "Non-UTF-8 runtime archive path"},
      {"zip link escape", zip([](auto& b) { b.symlink("up", "../outside"); }), true,
       "Runtime archive link escapes extraction directory"},
      {"zip absolute link", zip([](auto& b) { b.symlink("l", "/etc/passwd"); }), true,
       "Unsafe runtime link target: /etc/passwd"},
      {"zip non-UTF-8 link", zip([](auto& b) { b.symlink("l", "\xff"); }), true,
       "Non-UTF-8 runtime link target"},
      {"zip link target too long", zip([](auto& b) { b.symlink("l", std::string(16385, 'a')); }),
       true, "Runtime archive link target is too long"},
      // The reader refuses a repeated name at once; a name repeated in another spelling is
      // refused when its file is created.
      {"zip duplicate name", zip([](auto& b) { b.file("a", "1").file("a", "2"); }), true,
       "File already exists"},
      {"zip duplicate path", zip([](auto& b) { b.file("a", "1").file("./a", "2"); }), true,
       "File exists (os error 17)"},
      {"zip dangling link", zip([](auto& b) { b.symlink("bin/l", "missing"); }), true,
       "Runtime archive contains a dangling or cyclic link: ..."},
      {"zip cyclic links", zip([](auto& b) { b.symlink("a", "b").symlink("b", "a"); }), true,
       "Runtime archive contains a dangling or cyclic link: ..."},
      // Each link stays inside on paper; through the first one the second leads out.
      {"zip escape through a link",
       zip([](auto& b) { b.symlink("here", ".").symlink("out", "here/.."); }), true,
       "Runtime archive link escapes extraction directory"},
      {"zip link parent through a link", zip([](auto& b) {
         // As text "here/.." collapses to the root, but on disk "here" is the destination itself,
         // so "out" leads to its parent. The third link would then need a directory "x" beside the
         // destination, which the test body checks for.
         b.symlink("here", ".").symlink("out", "here/..").symlink("out/x/l", "y");
       }),
       true, "Runtime archive link parent escapes extraction directory"},
      {"tar parent component", tar([](auto& b) { b.file("ok", "1").file("../evil", "x"); }), false,
       "Unsafe runtime archive path: ../evil"},
      {"tar fifo", tar([](auto& b) { b.raw("jdk/fifo", '6'); }), false,
       "Unsupported special file in runtime archive: jdk/fifo"},
      {"tar char device", tar([](auto& b) { b.raw("dev/null", '3'); }), false,
       "Unsupported special file in runtime archive: dev/null"},
      {"tar block device", tar([](auto& b) { b.raw("dev/sda", '4'); }), false,
       "Unsupported special file in runtime archive: dev/sda"},
      // The tar reader would take the first for a regular file and skip the second silently.
      {"tar contiguous file", tar([](auto& b) { b.file("ok", "1").raw("jdk/bin/java", '7', "x"); }),
       false, "Unsupported special file in runtime archive: jdk/bin/java"},
      {"tar pax global header",
       tar([](auto& b) { b.raw("pax_global_header", 'g', "17 comment=hello\n").file("a", "1"); }),
       false, "Unsupported special file in runtime archive: pax_global_header"},
      // An extended header's own data is stepped over, so what follows it is still seen.
      {"tar contiguous file after an extended header", tar([](auto& b) {
         // The leading 16 is the record's own length: two digits, a space, twelve characters of
         // "path=renamed" and the newline. The builder pads the data to a full block, so the next
         // header starts where a reader expects it.
         b.raw("PaxHeaders/a", 'x', "16 path=renamed\n").file("a", "1").raw("c", '7', "x");
       }),
       false, "Unsupported special file in runtime archive: c"},
      {"tar link without target", tar([](auto& b) { b.symlink("l", ""); }), false,
       "Runtime archive link has no target"},
      {"tar hard link to a directory", tar([](auto& b) { b.dir("d/").hardlink("h", "d"); }), false,
       "Unsafe runtime archive hard link"},
      {"tar hard link escape", tar([](auto& b) { b.hardlink("h", "../x"); }), false,
       "Runtime archive link escapes extraction directory"},
      // "sibling" lies beside the destination; the link "out" leads there.
      {"tar hard link outside through a link", tar([](auto& b) {
         // The target text stays inside the root, so a check of the text alone would accept it;
         // the links already on disk have to be followed.
         b.symlink("here", ".").symlink("out", "here/..").hardlink("h", "out/sibling");
       }),
       false, "Unsafe runtime archive hard link"},
      {"tar duplicate file", tar([](auto& b) { b.file("a", "1").file("./a", "2"); }), false,
       "File exists (os error 17)"},
      {"tar declared size over the limit",
       tar([](auto& b) { b.file("one", "1").raw("big", '0', {}, {}, 0644, kSixGiB); }), false,
       "Runtime archive exceeds extraction safety limits"},
  };
}

TEST(ExtractRuntimeArchive, RefusesHostileArchives) {
  for (const Refusal& c : refusals()) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    // Stands where an escaping entry would land, so that tampering outside the destination shows.
    dir.write("sibling", "outside");
    auto archive = dir.write(c.zip ? "a.zip" : "a.tar.gz", c.archive());
    fs::create_directory(dir / "out");
    CancelFlag cancel;
    auto r = extract_runtime_archive(cancel, archive, dir / "out", c.zip);
    ASSERT_FALSE(r);
    // Some messages end in detail the table does not spell out. The three dots are cut off and the
    // rest is compared as a prefix.
    if (c.message.ends_with("...")) {
      EXPECT_THAT(r.error().full_text(), StartsWith(c.message.substr(0, c.message.size() - 3)));
    } else {
      EXPECT_EQ(r.error().full_text(), c.message);
    }
    // An error alone is not enough: nothing beside the destination may have changed or appeared.
    // "evil" and "x" are the names that the "../" rows would create there.
    EXPECT_EQ(test::read_file(dir / "sibling"), "outside");
    EXPECT_FALSE(fs::exists(dir / "evil"));
    EXPECT_FALSE(fs::exists(dir / "x"));
  }
}

TEST(ExtractRuntimeArchive, StopsAtTheFirstRefusedEntry) {
  test::TempDir dir;
  auto archive =
      test::TarBuilder().file("a", "1").file("../evil", "x").file("b", "2").write(dir / "a.tar.gz");
  fs::create_directory(dir / "out");
  CancelFlag cancel;
  ASSERT_FALSE(extract_runtime_archive(cancel, archive, dir / "out", false));
  // Entries are handled in archive order and a refusal does not roll back. What was written before
  // it stays, so a caller cannot take a failed destination for an empty one.
  EXPECT_TRUE(fs::exists(dir / "out/a"));
  EXPECT_FALSE(fs::exists(dir / "out/b"));
  // The size cap is applied before any byte of the offending entry is written.
  auto big = test::TarBuilder()
                 .file("one", "1")
                 .raw("big", '0', "x", {}, 0644, 6ull << 30)
                 .write(dir / "big.tar.gz");
  // A fresh destination, since the first still holds the file from the earlier archive.
  fs::create_directory(dir / "out2");
  ASSERT_FALSE(extract_runtime_archive(cancel, big, dir / "out2", false));
  // The entry declares 6 GiB but carries one byte. Not even an empty file may be left for it.
  EXPECT_FALSE(fs::exists(dir / "out2/big"));
}

TEST(ExtractRuntimeArchive, RefusesTheEntryAfterTheLimit) {
  test::TempDir dir;
  // Names must differ for the ZIP reader, yet all name one directory: "d/" with every bit
  // of the index spelled as "./" or "/".
  auto spelling = [](uint64_t i) {
    std::string name = "d/";
    // For index 5, binary 101, the first and third parts are "./" and the others "/", giving
    // "d/.//./" and fifteen more slashes. Eighteen bits keep indexes below 262144 distinct, so the
    // entry limit has to stay under that for the names to differ.
    for (int bit = 0; bit < 18; ++bit) name += (i >> bit) & 1 ? "./" : "/";
    return name;
  };
  test::ZipBuilder b;
  // Stops one short of the limit, leaving exactly one allowed place for "last". The directory
  // added after it is the first entry over.
  for (uint64_t i = 0; i + 1 < kMaxRuntimeArchiveEntries; ++i) b.dir(spelling(i));
  // The last entry allowed is written; the one after it is refused.
  b.file("last", "x");
  b.dir(spelling(kMaxRuntimeArchiveEntries));
  auto archive = b.write(dir / "over.zip");
  CancelFlag cancel;
  fs::create_directory(dir / "out");
  auto refused = extract_runtime_archive(cancel, archive, dir / "out", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(), "Runtime archive exceeds extraction safety limits");
  // Shows that the limit is inclusive; a check that came one entry too early would lose this file.
  EXPECT_EQ(test::read_file(dir / "out/last"), "x");
}

TEST(ExtractRuntimeArchive, HonoursCancellation) {
  test::TempDir dir;
  auto archive = jdk_image<test::TarBuilder>().write(dir / "jdk.tar.gz");
  fs::create_directory(dir / "out");
  CancelFlag cancel;
  // Set before the call, so a valid archive must leave the destination untouched.
  cancel.cancel();
  auto r = extract_runtime_archive(cancel, archive, dir / "out", false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled());
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

TEST(ExtractRuntimeArchive, ReportsUnreadableArchives) {
  test::TempDir dir;
  // The same bytes go to both readers, and each must report the failure as an archive error.
  auto junk = dir.write("junk", "this is not an archive");
  fs::create_directory(dir / "out");
  CancelFlag cancel;
  auto zip = extract_runtime_archive(cancel, junk, dir / "out", true);
  ASSERT_FALSE(zip);
  EXPECT_EQ(zip.error().kind(), ErrorKind::Archive);
  auto tar = extract_runtime_archive(cancel, junk, dir / "out", false);
  ASSERT_FALSE(tar);
  EXPECT_EQ(tar.error().kind(), ErrorKind::Archive);
}

}  // namespace
}  // namespace vantor::game::java
