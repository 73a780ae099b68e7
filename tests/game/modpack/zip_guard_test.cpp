/*
 * Checks what open_bounded_zip accepts and refuses by building archives with chosen fields,
 * writing them to a temporary directory and comparing the outcome as text. A small valid archive
 * is the starting point; edits to its RawZip description or to its finished bytes produce the
 * broken variants. The last argument of open_bounded_zip picks the mode: false refuses ZIP64 and
 * files over 2 GiB, true admits both within larger bounds. Later tests read entries through the
 * opened archive, cancel a read midway, and open archives made by zip, libzip and ZipWriter.
 */
#include "game/modpack/zip_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <functional>

#include "game/zip_writer.h"
#include "platform/files.h"
#include "support/temp_dir.h"
#include "support/test_zip.h"

namespace vantor::game::modpack {
namespace {

namespace fs = std::filesystem;
using test::RawZip;
using test::RawZipEntry;

// Folds success and failure into one string, so a single comparison covers both and a failing test
// prints the actual refusal.
std::string error_of(const Result<BoundedZip>& r) { return r ? "ok" : r.error().full_text(); }

// The baseline must itself be acceptable, because a case proves its rule only if its own edit is
// the sole reason for refusal. The data is 5 bytes long, the same number that the ZIP64 blocks in
// the table carry.
RawZip one_file() {
  RawZip z;
  z.entries.push_back(RawZipEntry{.name = "a.txt", .data = "hello"});
  return z;
}

// Offset of the first central directory header.
size_t central_at(const std::string& bytes) { return bytes.find(std::string("PK\x01\x02", 4)); }

// The archive is held as a function, so its bytes are built only when its case runs. The label
// appears only in failure output.
struct Case {
  std::string label;
  std::function<std::string()> bytes;
  // Passed straight to open_bounded_zip. Rules about the inside of ZIP64 records need true, since
  // with false the ZIP64 metadata is refused before its contents matter.
  bool archive_mode;
  std::string message;
};

// Edits the description before it is serialised, so build_zip sees the changed fields.
std::string with(std::function<void(RawZip&)> edit) {
  RawZip z = one_file();
  edit(z);
  return test::build_zip(z);
}

// Changes bytes after serialisation. The patch must run last because it locates its target in the
// finished archive: central_at(b) + 32, for instance, is the comment length in the first directory
// header.
std::string patched(std::function<void(RawZip&)> edit, std::function<void(std::string&)> patch) {
  std::string b = with(std::move(edit));
  patch(b);
  return b;
}

TEST(ZipGuard, RefusesEachBrokenRuleWithItsOwnMessage) {
  // The end-of-directory signature. Placed at the end of the archive comment, it occupies the last
  // four bytes of the file, too few for a 22-byte footer, hence the truncated message. The lambdas
  // that use it capture it by reference, so it has to outlive the table.
  const std::string sig("PK\x05\x06", 4);
  // Messages are compared in full, so a case also fails when a different rule answers first.
  // Numeric cases sit one step past their limit: 21 bytes against the 22-byte footer, 20001
  // entries against 20000, 33554433 against 32 MiB (33554432), and a 1025-byte name against 1024.
  // Keep that distance when a limit changes, and update AcceptsTheLimitsThemselves with it.
  const std::vector<Case> cases = {
      {"21 bytes", [] { return std::string(21, '\0'); }, false, "Invalid or oversized ZIP archive"},
      {"no footer", [] { return std::string(64, 'x'); }, false, "Missing ZIP end-of-directory record"},
      {"comment ends in a signature", [&] { return with([&](RawZip& z) { z.comment = "note" + sig; }); }, false,
       "Truncated ZIP footer"},
      {"byte after the comment", [] { return with([](RawZip& z) { z.trailing = "x"; }); }, false,
       "Unsupported trailing or ambiguous ZIP footer"},
      {"ZIP64 pack", [] { return with([](RawZip& z) { z.zip64 = true; }); }, false,
       "ZIP64 modpacks are unsupported; use a bounded ZIP32 archive"},
      {"locator disks", [] { return with([](RawZip& z) { z.zip64 = true, z.locator_disks = 2; }); }, true,
       "Multi-disk ZIP64 archives are unsupported"},
      {"record not before locator", [] { return with([](RawZip& z) { z.zip64 = true, z.locator_offset = 1; }); },
       true, "Invalid or unsupported ZIP64 footer bounds"},
      {"record size", [] { return with([](RawZip& z) { z.zip64 = true, z.zip64_record_size = 45; }); }, true,
       "Invalid ZIP64 end-of-directory record"},
      {"record per-disk count", [] { return with([](RawZip& z) { z.zip64 = true, z.zip64_disk_entries = 2; }); },
       true, "Multi-disk ZIP64 archives are unsupported"},
      {"EOCD count disagrees", [] { return with([](RawZip& z) { z.zip64 = true, z.total_entries = 2; }); }, true,
       "Contradictory ZIP32 and ZIP64 footer metadata"},
      {"escape without locator", [] { return with([](RawZip& z) { z.cd_size = 0xFFFFFFFF; }); }, true,
       "ZIP64 archive is missing its bounded locator"},
      {"EOCD disk", [] { return with([](RawZip& z) { z.disk = 1; }); }, false,
       "Multi-disk ZIP archives are unsupported"},
      {"20,001 entries", [] { return with([](RawZip& z) { z.total_entries = 20001; }); }, false,
       "ZIP has too many entries before metadata allocation"},
      {"directory over 32 MiB", [] { return with([](RawZip& z) { z.cd_size = 33554433; }); }, false,
       "ZIP central directory exceeds the metadata budget"},
      {"self-extracting stub", [] { return "MZstub" + test::build_zip(one_file()); }, false,
       "Invalid ZIP central-directory bounds"},
      {"signature record", [] { return with([](RawZip& z) { z.before_footer = std::string("PK\x05\x05\0\0", 6); }); },
       false, "Invalid ZIP central-directory bounds"},
      {"too small for its entries", [] { return with([](RawZip& z) { z.total_entries = 2; }); }, false,
       "Invalid ZIP central-directory bounds"},
      {"signature in a name", [&] { return with([&](RawZip& z) { z.entries[0].name = "a" + sig; }); }, false,
       "Ambiguous ZIP directory/footer signatures are unsupported"},
      {"header signature",
       [] { return patched([](RawZip&) {}, [](std::string& b) { b[central_at(b) + 3] = 9; }); }, false,
       "Invalid ZIP central-directory entry"},
      {"1,025-byte name", [] { return with([](RawZip& z) { z.entries[0].name = std::string(1025, 'n'); }); },
       false, "ZIP entry name exceeds the path budget"},
      {"entry disk", [] { return with([](RawZip& z) { z.entries[0].disk_start = 1; }); }, false,
       "Multi-disk ZIP entries are unsupported"},
      {"ZIP64 field in a pack", [] { return with([](RawZip& z) { z.entries[0].size_field = 0xFFFFFFFF; }); },
       false, "ZIP64 entries are unsupported"},
      {"encrypted", [] { return with([](RawZip& z) { z.entries[0].flags = 1; }); }, false,
       "Encrypted ZIP entries are unsupported"},
      {"strong encryption", [] { return with([](RawZip& z) { z.entries[0].flags = 1 << 6; }); }, false,
       "Encrypted ZIP entries are unsupported"},
      {"comment past the directory",
       [] { return patched([](RawZip&) {}, [](std::string& b) { b[central_at(b) + 32] = 100; }); }, false,
       "ZIP entry exceeds the central-directory bounds"},
      {"extra header cut", [] { return with([](RawZip& z) { z.entries[0].central_extra = "ab"; }); }, false,
       "Truncated ZIP extra field"},
      {"ZIP64 extra in a pack", [] { return with([](RawZip& z) { z.entries[0].central_extra = test::zip64_extra({5}); }); },
       false, "ZIP64 entry extra fields are unsupported"},
      {"two ZIP64 blocks",
       [] {
         // Both blocks are identical, so the refusal comes from the repetition and not from two
         // values that contradict each other.
         return with([](RawZip& z) { z.entries[0].central_extra = test::zip64_extra({5}) + test::zip64_extra({5}); });
       },
       true, "Duplicate ZIP64 entry metadata"},
      {"ZIP64 block cut", [] { return with([](RawZip& z) { z.entries[0].central_extra = test::zip64_extra({5}).substr(0, 8); }); },
       true, "Truncated ZIP64 extra field"},
      {"other block cut", [] { return with([](RawZip& z) { z.entries[0].central_extra = std::string("\x09\0\x09\0ab", 6); }); },
       false, "ZIP extra field exceeds its metadata bounds"},
      {"escape without block", [] { return with([](RawZip& z) { z.entries[0].size_field = 0xFFFFFFFF; }); }, true,
       "Missing required ZIP64 entry metadata"},
      {"block too short",
       [] {
         return with([](RawZip& z) {
           // Both 32-bit size fields hold the ZIP64 escape value, so the extra block has to supply
           // two 64-bit numbers. It is given just one, the 5.
           z.entries[0].size_field = 0xFFFFFFFF, z.entries[0].compressed_field = 0xFFFFFFFF;
           z.entries[0].central_extra = test::zip64_extra({5});
         });
       },
       true, "Truncated ZIP64 entry metadata"},
      {"2 GiB + 1 without ZIP64", [] { return with([](RawZip& z) { z.entries[0].size_field = 2147483649u; }); }, true,
       "ZIP64 entry exceeds bounded file/data limits"},
      {"fewer entries than the directory holds",
       [] { return with([](RawZip& z) { z.entries.push_back({.name = "b", .data = "b"}), z.total_entries = 1; }); },
       false, "ZIP central-directory entry count/size mismatch"},
      {"entries sharing bytes",
       [] {
         return with([](RawZip& z) {
           // Name and data have the same lengths as in the first entry, so sharing its bytes
           // brings in no difference in size.
           z.entries.push_back({.name = "b.txt", .data = "hello"});
           // Offset 0 is where the first entry's local header starts, so both directory entries
           // now claim the same range.
           z.entries[1].offset_field = 0;
         });
       },
       false, "Overlapping ZIP entries are unsupported"},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    // The same file name is reused, so a case replaces the archive of the one before it. The
    // opened archive is a temporary that is gone before the next write.
    const fs::path file = dir.write("case.zip", c.bytes());
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the label tells
    // which one failed.
    EXPECT_EQ(error_of(open_bounded_zip(file, make_cancel_flag(), c.archive_mode)), c.message) << c.label;
  }
}

TEST(ZipGuard, SizeLimitsOfBothModes) {
  test::TempDir dir;
  const fs::path file = dir / "sparse.zip";
  // Sets the file length without writing data. ftruncate fills the gap with zero bytes that read
  // back normally, so sizes of many gigabytes need hardly any disk space where sparse files are
  // supported.
  auto sized = [&](uint64_t size) {
    platform::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
    EXPECT_EQ(::ftruncate(fd.get(), static_cast<off_t>(size)), 0);
  };
  // One byte over 2 GiB is refused for its size alone.
  sized(2147483649ull);
  EXPECT_EQ(error_of(open_bounded_zip(file, make_cancel_flag(), false)), "Invalid or oversized ZIP archive");
  // Exactly 2 GiB passes the size check and fails only at the footer search, which shows that the
  // limit is inclusive.
  sized(2147483648ull);
  EXPECT_EQ(error_of(open_bounded_zip(file, make_cancel_flag(), false)), "Missing ZIP end-of-directory record");
  // Archive mode has its own ceiling: this is 16 GiB (17179869184) plus one byte.
  sized(17179869185ull);
  EXPECT_EQ(error_of(open_bounded_zip(file, make_cancel_flag(), true)), "Invalid or oversized ZIP archive");
}

TEST(ZipGuard, AcceptsTheLimitsThemselves) {
  test::TempDir dir;
  // An empty archive is 22 bytes of footer.
  EXPECT_EQ(error_of(open_bounded_zip(dir.write("empty.zip", test::build_zip(RawZip{})), nullptr, false)), "ok");
  RawZip many;
  // Distinct names f0 to f19999 with no data keep the archive small while reaching the highest
  // accepted entry count.
  for (int i = 0; i < 20000; ++i) many.entries.push_back({.name = fmt::format("f{}", i), .data = ""});
  auto zip = open_bounded_zip(dir.write("many.zip", test::build_zip(many)), nullptr, false);
  // Must be ASSERT, because the next line dereferences the result.
  ASSERT_TRUE(zip) << zip.error().full_text();
  EXPECT_EQ(zip->entry_count(), 20000u);
  RawZip long_name = one_file();
  // One byte shorter than the name refused in the table.
  long_name.entries[0].name = std::string(1024, 'n');
  EXPECT_EQ(error_of(open_bounded_zip(dir.write("long.zip", test::build_zip(long_name)), nullptr, false)), "ok");
  // An archive-mode entry that merely agrees with its ZIP64 record.
  RawZip agreeing = one_file();
  agreeing.zip64 = true;
  // The 32-bit footer states the real count, 1, beside the ZIP64 record. The table's "EOCD count
  // disagrees" case differs only in stating 2 and is refused.
  agreeing.total_entries = 1;
  EXPECT_EQ(error_of(open_bounded_zip(dir.write("agree.zip", test::build_zip(agreeing)), nullptr, true)), "ok");
}

// Returns the whole content, or "error: " and the message if opening or any read fails. Bytes
// collected before a failed read are dropped, so partial content is never mistaken for success.
std::string read_entry(const BoundedZip& zip, uint64_t index) {
  auto entry = zip.open_entry(index);
  if (!entry) return "error: " + entry.error().full_text();
  std::string out;
  // Deliberately tiny, so longer entries need many calls: 5000 bytes take at least 715 reads. That
  // exercises the state kept between reads.
  char buffer[7];
  for (;;) {
    auto n = entry->read(buffer);
    if (!n) return "error: " + n.error().full_text();
    // A successful read of zero bytes marks the end of the entry.
    if (*n == 0) return out;
    out.append(buffer, *n);
  }
}

TEST(ZipGuard, ReadsEntriesAndChecksLocalHeaders) {
  test::TempDir dir;
  RawZip z = one_file();
  z.entries.push_back({.name = "b.txt", .data = std::string(5000, 'b'), .deflate = true});
  // The directory says c.txt while the local header says x.txt. The archive still opens, and the
  // refusal appears only when this entry is read.
  z.entries.push_back({.name = "c.txt", .data = "c", .local_name = "x.txt"});
  auto zip = open_bounded_zip(dir.write("p.zip", test::build_zip(z)), nullptr, false);
  ASSERT_TRUE(zip) << zip.error().full_text();
  EXPECT_EQ(read_entry(*zip, 0), "hello");
  EXPECT_EQ(read_entry(*zip, 1), std::string(5000, 'b'));
  EXPECT_EQ(read_entry(*zip, 2), "error: Inconsistent ZIP local header");
}

TEST(ZipGuard, ReadsAfterCancellationFail) {
  test::TempDir dir;
  auto cancel = make_cancel_flag();
  auto zip = open_bounded_zip(dir.write("p.zip", test::build_zip(one_file())), cancel, false);
  ASSERT_TRUE(zip);
  auto entry = zip->open_entry(0);
  ASSERT_TRUE(entry);
  // Cancelling after the entry is open shows that the read itself consults the shared flag, not
  // only the opening calls.
  cancel->cancel();
  char buffer[4];
  auto n = entry->read(buffer);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().full_text(), "Pack import cancelled");
  // The flag stays set, so a fresh attempt on the same archive fails too.
  EXPECT_EQ(read_entry(*zip, 0), "error: Pack import cancelled");
}

// Archives made by other writers open and read back through the guard.
TEST(ZipGuard, OpensArchivesOfDebianZipLibzipAndOurWriter) {
  test::TempDir dir;
  dir.write("src/a.txt", "alpha");
  dir.write("src/sub/b.txt", std::string(10000, 'b'));
  // The cd happens in the child shell and leaves the test's own directory alone. The archive goes
  // beside src, so zip does not pack its own output.
  const std::string command =
      fmt::format("cd '{}' && zip -q -r ../debian.zip . 2>&1", (dir / "src").string());
  // Needs the zip command on the machine; without it the status is non-zero and the test stops
  // here.
  ASSERT_EQ(std::system(command.c_str()), 0);

  const fs::path libzip_file = dir / "libzip.zip";
  {
    int error = 0;
    zip_t* archive = zip_open(libzip_file.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
    ASSERT_NE(archive, nullptr);
    static const char kData[] = "alpha";
    // The final 0 tells libzip not to free the buffer. libzip reads it only in zip_close, so the
    // data must stay alive until then.
    zip_source_t* source = zip_source_buffer(archive, kData, 5, 0);
    ASSERT_GE(zip_file_add(archive, "a.txt", source, 0), 0);
    ASSERT_EQ(zip_close(archive), 0);
  }

  const fs::path ours = dir / "ours.zip";
  {
    platform::UniqueFd fd(::open(ours.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
    // The writer gets a raw descriptor, so fd is declared first and outlives it.
    auto writer = ZipWriter::start(fd.get());
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->begin_entry("a.txt", ZipMethod::Stored));
    ASSERT_TRUE(writer->write(std::string_view("alpha")));
    ASSERT_TRUE(writer->end_entry());
    ASSERT_TRUE(writer->begin_entry("sub/", ZipMethod::Stored));
    ASSERT_TRUE(writer->end_entry());
    ASSERT_TRUE(writer->begin_entry("sub/b.txt", ZipMethod::Deflated, 9));
    const std::string bees(10000, 'b');
    ASSERT_TRUE(writer->write(std::string_view(bees)));
    ASSERT_TRUE(writer->end_entry());
    ASSERT_TRUE(writer->finish());
  }

  // Ordinary archives must open in both modes, giving six opens in total.
  for (const fs::path& file : {dir / "debian.zip", libzip_file, ours}) {
    for (bool archive_mode : {false, true}) {
      auto zip = open_bounded_zip(file, nullptr, archive_mode);
      ASSERT_TRUE(zip) << file << ": " << zip.error().full_text();
      bool found = false;
      // Entries are found by name because the writers need not store them in the same order. The
      // libzip archive has no sub/b.txt, so only a.txt is required.
      for (uint64_t i = 0; i < zip->entry_count(); ++i) {
        auto info = zip->entry(i);
        ASSERT_TRUE(info);
        if (info->name == "a.txt") {
          found = true;
          EXPECT_EQ(read_entry(*zip, i), "alpha") << file;
        }
        if (info->name == "sub/b.txt") {
          EXPECT_EQ(read_entry(*zip, i), std::string(10000, 'b')) << file;
        }
      }
      EXPECT_TRUE(found) << file;
    }
  }
  // unzip agrees with what our writer wrote.
  const std::string check = fmt::format("unzip -tq '{}' > /dev/null 2>&1", ours.string());
  EXPECT_EQ(std::system(check.c_str()), 0);
}

// An archive that starts past 4 GiB needs ZIP64 offsets; the hole before it stays sparse.
TEST(ZipGuard, ReadsOurZip64ArchiveBeyondFourGiB) {
  test::TempDir dir;
  const fs::path file = dir / "far.zip";
  {
    platform::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
    // Seeking past the end writes nothing; the archive's first byte lands at 4294967396, which no
    // longer fits in 32 bits.
    ASSERT_GE(::lseek(fd.get(), 4294967296 + 100, SEEK_SET), 0);
    auto writer = ZipWriter::start(fd.get());
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->begin_entry("far.txt", ZipMethod::Deflated));
    ASSERT_TRUE(writer->write(std::string_view("beyond")));
    ASSERT_TRUE(writer->end_entry());
    ASSERT_TRUE(writer->finish());
  }
  // Pack mode stops at the file size, before any ZIP64 record is looked at.
  EXPECT_EQ(error_of(open_bounded_zip(file, nullptr, false)), "Invalid or oversized ZIP archive");
  auto zip = open_bounded_zip(file, nullptr, true);
  ASSERT_TRUE(zip) << zip.error().full_text();
  ASSERT_EQ(zip->entry_count(), 1u);
  // Reading the text back shows that the 64-bit offset was followed, not merely parsed.
  EXPECT_EQ(read_entry(*zip, 0), "beyond");
}

}  // namespace
}  // namespace vantor::game::modpack
