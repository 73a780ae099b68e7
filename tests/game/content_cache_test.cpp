/*
 * Exercises the metadata cache of a content folder on real temporary directories. A fingerprint
 * taken from an item on disk decides whether a stored payload may be reused, and the payloads live
 * in an index that is read from and written to .index/metadata.json inside the folder. The usual
 * order is to read the index, look up by key and fingerprint, put or prune, then write; an index
 * that is not dirty leaves the file as it was. Further tests cover documents that load as empty,
 * size limits, links, artwork lookup and folder locks.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "game/content_cache/cache.h"
#include "support/temp_dir.h"

namespace vantor::game::content_cache {
namespace {

namespace fs = std::filesystem;

// The result is dereferenced unchecked, so callers must pass a path that exists.
platform::FileStatus status_of(const fs::path& p) { return *platform::file_status(p, false); }

// Takes fingerprint and size from the item on disk, so that a later lookup with a fresh
// fingerprint can match. The made-up digest is filled in only when the fingerprint has no tree
// value.
Payload payload_for(const fs::path& item, std::string name) {
  auto fp = fingerprint_content_item(item, status_of(item));
  EXPECT_TRUE(fp) << fp.error().full_text();
  Payload p;
  p.fingerprint = fp->fingerprint;
  p.size = fp->size;
  if (!fp->fingerprint.tree) p.sha512 = std::string(128, 'a');
  p.metadata.name = std::move(name);
  p.metadata.authors = {"someone"};
  return p;
}

// The conversion is needed because the file clock's epoch need not be the Unix epoch. A negative
// count gives a time before 1970.
void set_time(const fs::path& p, std::chrono::seconds since_epoch) {
  fs::last_write_time(p, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(since_epoch)));
}

TEST(ContentCache, AnUnchangedFolderIsReadFromTheCacheAndNotRewritten) {
  test::TempDir dir;
  const fs::path jar = dir.write("mods/a.jar", "jar bytes");
  dir.write("mods/pack/assets/icon.png", "png");
  const fs::path pack = dir / "mods/pack";
  {
    // The folder's mutex is held over the whole read, put and write, so that two users of one
    // folder cannot overwrite each other's entries. The handle is declared before the guard and so
    // outlives it.
    auto lock = shared_directory_handle(dir / "mods");
    std::lock_guard held(*lock);
    auto index = read_content_metadata_index(dir / "mods", ContentKind::Mod);
    EXPECT_TRUE(index.entries.empty());
    put_content_metadata(index, content_cache_key("a.jar", false), payload_for(jar, "A"));
    // The flag true yields the key disabled:pack, which is the name the prune calls below must
    // use.
    put_content_metadata(index, content_cache_key("pack", true), payload_for(pack, "P"));
    EXPECT_TRUE(index.dirty);
    write_content_metadata_index(index);
  }
  const fs::path document = dir / "mods/.index/metadata.json";
  const std::string written = test::read_file(document);
  EXPECT_THAT(written, ::testing::StartsWith("{\"schema\":2,\"kind\":\"mods\",\"entries\":{"));
  const auto before = status_of(document);

  auto index = read_content_metadata_index(dir / "mods", ContentKind::Mod);
  ASSERT_EQ(index.entries.size(), 2u);
  auto jar_fp = fingerprint_content_item(jar, status_of(jar));
  auto hit = cached_content_metadata(index, "active:a.jar", jar_fp->fingerprint);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->metadata.name, "A");
  // Putting back the very payload that was just read must not mark the index dirty, or each pass
  // over an unchanged folder would rewrite the document.
  put_content_metadata(index, "active:a.jar", *hit);
  // Prune takes the keys to keep and tells whether it dropped an entry. Both stored keys are
  // listed, so it has nothing to do.
  EXPECT_FALSE(prune_content_metadata(index, {"active:a.jar", "disabled:pack"}));
  EXPECT_FALSE(index.dirty);
  write_content_metadata_index(index);
  const auto after = status_of(document);
  // Comparing contents alone would miss a rewrite with identical bytes; the modification time,
  // down to the nanosecond, shows that too.
  EXPECT_EQ(after.modified_seconds, before.modified_seconds);
  EXPECT_EQ(after.modified_nanoseconds, before.modified_nanoseconds);
  EXPECT_EQ(test::read_file(document), written);
  // The wrong kind for the folder reads as empty.
  EXPECT_TRUE(read_content_metadata_index(dir / "mods", ContentKind::Shader).entries.empty());

  // disabled:pack is no longer among the keys to keep, so its entry goes and the index now needs
  // writing.
  EXPECT_TRUE(prune_content_metadata(index, {"active:a.jar"}));
  EXPECT_TRUE(index.dirty);
}

// Each case is read as the document of a resource pack folder. One bad field or entry empties the
// whole index, and even then the index is not dirty, so reading alone gives no cause to overwrite
// the file.
TEST(ContentCache, UnusableDocumentsLoadAsEmpty) {
  const std::string entry =
      R"("active:a.jar":{"fingerprint":{"stamp":{"len":1,"modified":[1,2]},"tree":null,"reliable":true},"size":1,"sha512":"SHA","metadata":{"name":"","version":"","description":"","authors":[]}})";
  auto document = [&](std::string schema, std::string kind, std::string entries) {
    return "{\"schema\":" + schema + ",\"kind\":\"" + kind + "\",\"entries\":{" + entries + "}}";
  };
  // The placeholder is in capitals because find is case-sensitive and would otherwise stop at the
  // sha512 field name in front of it.
  auto with_sha = [&](std::string sha) {
    std::string e = entry;
    e.replace(e.find("SHA"), 3, sha);
    return e;
  };
  struct Case {
    std::string what;
    std::string text;
    size_t entries;
  };
  // An empty digest and one of 128 hex digits in capitals both load, while 127 digits do not. For
  // the bad key, the quoted text "active:a.jar" is 14 characters long, so substr(14) starts at the
  // colon behind it and the new key has no name after its prefix.
  const Case cases[] = {
      {"valid", document("2", "resourcepacks", with_sha("")), 1},
      {"digest", document("2", "resourcepacks", with_sha(std::string(128, 'F'))), 1},
      {"schema 1", document("1", "resourcepacks", with_sha("")), 0},
      {"kind", document("2", "mods", with_sha("")), 0},
      {"short digest", document("2", "resourcepacks", with_sha(std::string(127, 'a'))), 0},
      {"bad key", document("2", "resourcepacks", "\"active:\"" + with_sha("").substr(14)), 0},
      {"field twice", "{\"schema\":2,\"schema\":2,\"kind\":\"resourcepacks\",\"entries\":{}}", 0},
      {"not json", "{", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    dir.write("rp/.index/metadata.json", c.text);
    auto index = read_content_metadata_index(dir / "rp", ContentKind::ResourcePack);
    EXPECT_EQ(index.entries.size(), c.entries);
    EXPECT_FALSE(index.dirty);
  }
}

TEST(ContentCache, EntryCountLimit) {
  test::TempDir dir;
  const fs::path folder = dir / "shaderpacks";
  fs::create_directories(folder);
  ContentMetadataIndex index = read_content_metadata_index(folder, ContentKind::Shader);
  Payload p;
  for (size_t i = 0; i < kMaxEntries; ++i) put_content_metadata(index, "active:" + std::to_string(i), p);
  ASSERT_EQ(index.entries.size(), kMaxEntries);
  // The index is full, so a new key is dropped without an error. Replacing the payload of a key
  // that is already there still works, since the count does not grow.
  put_content_metadata(index, "active:new", p);
  EXPECT_FALSE(index.entries.contains("active:new"));
  p.metadata.name = "changed";
  put_content_metadata(index, "active:7", p);
  EXPECT_EQ(index.entries.at("active:7").metadata.name, "changed");
  write_content_metadata_index(index);
  EXPECT_EQ(read_content_metadata_index(folder, ContentKind::Shader).entries.size(), kMaxEntries);

  // One more entry in the document discards it whole.
  std::string text = test::read_file(folder / ".index/metadata.json");
  const std::string extra =
      R"("disabled:x":{"fingerprint":{"stamp":{"len":0,"modified":null},"tree":null,"reliable":false},"size":0,"sha512":"","metadata":{"name":"","version":"","description":"","authors":[]}},)";
  // The text searched for is 11 characters long, so the extra entry lands just behind the opening
  // brace, and its trailing comma joins it to the entries that follow. The document then holds
  // kMaxEntries + 1 entries.
  text.insert(text.find("\"entries\":{") + 11, extra);
  dir.write("shaderpacks/.index/metadata.json", text);
  EXPECT_TRUE(read_content_metadata_index(folder, ContentKind::Shader).entries.empty());
}

// Variant 0 makes .index a link to a directory, variant 1 puts a directory in the place of
// metadata.json, and variant 2 makes metadata.json itself a link. In each, the write must leave
// the file in elsewhere empty, and the next read must find no entries.
TEST(ContentCache, LinksAndDirectoriesWhereTheDocumentBelongs) {
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    test::TempDir dir;
    const fs::path folder = dir / "mods";
    fs::create_directories(folder);
    dir.write("elsewhere/metadata.json", "");
    if (variant == 0) fs::create_directory_symlink(dir / "elsewhere", folder / ".index");
    if (variant == 1) fs::create_directories(folder / ".index/metadata.json");
    if (variant == 2) {
      fs::create_directories(folder / ".index");
      fs::create_symlink(dir / "elsewhere/metadata.json", folder / ".index/metadata.json");
    }
    auto index = read_content_metadata_index(folder, ContentKind::Mod);
    Payload p;
    put_content_metadata(index, "active:a.jar", p);
    write_content_metadata_index(index);
    EXPECT_EQ(test::read_file(dir / "elsewhere/metadata.json"), "");
    EXPECT_TRUE(read_content_metadata_index(folder, ContentKind::Mod).entries.empty());
  }
}

TEST(ContentCache, Keys) {
  // The prefix follows the flag and not the file name: a.jar.disabled passed with false still gets
  // active.
  EXPECT_EQ(content_cache_key("a.jar.disabled", false), "active:a.jar.disabled");
  EXPECT_EQ(content_cache_key("pack", true), "disabled:pack");
  struct Case {
    std::string key;
    bool valid;
  };
  // The prefix must match in case, and the name behind it may have 1 to 4096 characters without
  // slash, backslash or NUL. The explicit length 10 keeps the NUL and the b after it in the last
  // key; without it the string would end at active:a, which is valid.
  const Case cases[] = {{"active:a", true},
                        {"disabled:a", true},
                        {"active:", false},
                        {"Active:a", false},
                        {"active:" + std::string(4096, 'n'), true},
                        {"active:" + std::string(4097, 'n'), false},
                        {"active:a/b", false},
                        {"active:a\\b", false},
                        {std::string("active:a\0b", 10), false}};
  for (const auto& c : cases) EXPECT_EQ(parse_content_cache_key(c.key).has_value(), c.valid) << c.key;
}

TEST(ContentCache, Fingerprints) {
  test::TempDir dir;
  const fs::path old_jar = dir.write("old.jar", "x");
  // A time before 1970 has no place in the unsigned seconds of a stamp, so the fingerprint carries
  // no modified time and counts as unreliable.
  set_time(old_jar, std::chrono::seconds(-100));
  auto old_fp = fingerprint_content_item(old_jar, status_of(old_jar));
  ASSERT_TRUE(old_fp);
  EXPECT_FALSE(old_fp->fingerprint.stamp.modified);
  EXPECT_FALSE(old_fp->fingerprint.reliable);
  ContentMetadataIndex index;
  Payload stored;
  stored.fingerprint = old_fp->fingerprint;
  stored.size = 1;
  put_content_metadata(index, "active:old.jar", stored);
  // An unreliable fingerprint is no hit even when it equals the stored one, because a change to
  // the file could go unnoticed.
  EXPECT_FALSE(cached_content_metadata(index, "active:old.jar", old_fp->fingerprint));

  const fs::path deep = dir.write("pack/a/b/c.txt", "abc");
  dir.write("pack/z.txt", "zz");
  set_time(deep, std::chrono::seconds(1000));
  auto first = fingerprint_content_item(dir / "pack", status_of(dir / "pack"));
  ASSERT_TRUE(first);
  // The size of a directory is the sum of its files at all depths: 3 bytes in c.txt and 2 in
  // z.txt.
  EXPECT_EQ(first->size, 5u);
  EXPECT_EQ(first->fingerprint.tree->size(), 64u);
  EXPECT_TRUE(first->fingerprint.reliable);
  put_content_metadata(index, "active:pack", Payload{first->fingerprint, first->size, "", {}});
  // Only the time of a file three levels down changes here, not its name, size or bytes. The tree
  // value must still differ, so that the stored entry stops matching.
  set_time(deep, std::chrono::seconds(2000));
  auto second = fingerprint_content_item(dir / "pack", status_of(dir / "pack"));
  EXPECT_NE(second->fingerprint.tree, first->fingerprint.tree);
  EXPECT_FALSE(cached_content_metadata(index, "active:pack", second->fingerprint));
  // Putting the old time back restores the first tree value, so the stored entry matches again.
  set_time(deep, std::chrono::seconds(1000));
  EXPECT_TRUE(cached_content_metadata(index, "active:pack",
                                      fingerprint_content_item(dir / "pack", status_of(dir / "pack"))
                                          ->fingerprint));

  // One link anywhere in the pack fails the whole fingerprint, even though this one points to a
  // file of the same pack.
  fs::create_symlink(deep, dir / "pack/link");
  EXPECT_EQ(fingerprint_content_item(dir / "pack", status_of(dir / "pack")).error().full_text(),
            "Pack directories cannot contain symbolic links");
  fs::create_symlink(old_jar, dir / "link.jar");
  EXPECT_EQ(fingerprint_content_item(dir / "link.jar", status_of(dir / "link.jar")).error().full_text(),
            "Content must not be a symbolic link");
}

TEST(ContentCache, PackTreeLimits) {
  test::TempDir dir;
  fs::path level = dir / "deep";
  // Builds kMaxTreeDepth folders below deep, which is one too many. Removing the innermost leaves
  // kMaxTreeDepth - 1, which passes.
  for (size_t i = 0; i < kMaxTreeDepth; ++i) level /= "d";
  fs::create_directories(level);
  auto deep = fingerprint_content_item(dir / "deep", status_of(dir / "deep"));
  EXPECT_EQ(deep.error().full_text(), "Pack directory is nested too deeply");
  fs::remove(level);
  EXPECT_TRUE(fingerprint_content_item(dir / "deep", status_of(dir / "deep")));

  // 100 folders of 999 files: exactly the limit.
  const fs::path wide = dir / "wide";
  // Counting the folders themselves, the tree holds 100 * (1 + 999) = 100000 entries, and the file
  // added afterwards makes it 100001.
  for (int d = 0; d < 100; ++d) {
    const fs::path sub = wide / std::to_string(d);
    fs::create_directories(sub);
    // The temporary stream creates an empty file and closes it at once, so the loop does not pile
    // up open files.
    for (int f = 0; f < 999; ++f) std::ofstream(sub / std::to_string(f));
  }
  EXPECT_TRUE(fingerprint_content_item(wide, status_of(wide)));
  std::ofstream(wide / "one-more");
  EXPECT_EQ(fingerprint_content_item(wide, status_of(wide)).error().full_text(),
            "Pack directory has too many entries");
}

TEST(ContentCache, ArtworkFollowsTheFileAcrossItsNames) {
  ContentMetadataIndex index;
  Payload p;
  p.fingerprint.stamp.len = 3;
  p.size = 3;
  p.sha512 = std::string(128, 'c');
  p.metadata.artwork = "iVBORw0KGgo=";
  put_content_metadata(index, "active:x.jar", p);
  // The entry was stored under active:x.jar, but the lookup also accepts the file's disabled name
  // and a digest in capitals. Name and digest must both fit: another digest, an empty one or
  // another file name finds nothing.
  EXPECT_EQ(cached_content_artwork(index, "x.jar.disabled", std::string(128, 'C')), "iVBORw0KGgo=");
  EXPECT_EQ(cached_content_artwork(index, "x.jar", std::string(128, 'c')), "iVBORw0KGgo=");
  EXPECT_FALSE(cached_content_artwork(index, "x.jar.disabled", std::string(128, 'd')));
  EXPECT_FALSE(cached_content_artwork(index, "x.jar", ""));
  EXPECT_FALSE(cached_content_artwork(index, "y.jar", std::string(128, 'c')));
}

TEST(ContentCache, FolderLocksAreSharedWhileHeld) {
  auto a = shared_directory_handle("/some/folder");
  auto b = shared_directory_handle("/some/folder");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, shared_directory_handle("/other/folder"));
  // The weak pointer watches the mutex without owning it. It expires once a and b let go, which
  // shows that the lock table keeps no owning reference and does not hold on to mutexes for
  // folders nobody uses.
  std::weak_ptr<std::mutex> gone = a;
  a.reset();
  b.reset();
  EXPECT_TRUE(gone.expired());
  EXPECT_TRUE(shared_directory_handle("/some/folder"));
}

}  // namespace
}  // namespace vantor::game::content_cache
