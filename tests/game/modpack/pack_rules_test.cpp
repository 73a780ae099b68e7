/*
 * Pins down, as tables of input and expected text, what a modpack or instance archive may name and
 * where its files may come from. Paths go through the relative-path, pack-target, archive-file and
 * conflict checks. Declared dependencies, download hosts, digests and CDN links have tests of
 * their own. Most tables run through error_of, which turns success into "ok" and failure into the
 * full message, so a reworded message fails a row just as a changed decision does. The tests share
 * no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "core/text.h"
#include "game/content/local_changes.h"
#include "game/content_discovery/identity_cache.h"
#include "game/content_install/index.h"
#include "game/content_install/install_commit.h"
#include "game/content_install/lock.h"
#include "game/download/verified_download.h"
#include "game/instance_archive/archive_paths.h"
#include "game/instance_files/copy.h"
#include "game/modpack/import_lock.h"
#include "game/modpack/pack_paths.h"
#include "game/modpack/pack_trust.h"
#include "game/modpack/pack_validation.h"
#include "game/modpack/update/update_paths.h"
#include "game/norvale_catalog/shader.h"
#include "game/norvale_content/import.h"
#include "support/temp_dir.h"

namespace vantor::game::modpack {
namespace {

using launcher_state::InstanceProvider;

// Folding success into the text "ok" lets one string column hold both outcomes. A row therefore
// checks which rule refused the input, not merely that something did.
std::string error_of(const Status& s) { return s ? "ok" : s.error().full_text(); }
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? "ok" : r.error().full_text();
}

// A path of `size` bytes made of components of at most 205 bytes.
std::string long_path(size_t size) {
  std::string out(size, 'a');
  // For a size of 1024 the slashes fall at 204, 409, 614 and 819, leaving five components of 204
  // bytes. That keeps the row about total length, well clear of the 241-byte component refused
  // further down.
  for (size_t i = 204; i < size; i += 205) out[i] = '/';
  return out;
}

TEST(PackPaths, RelativePathRules) {
  const std::pair<std::string, std::string> cases[] = {
      {"a/b", "ok"},
      {"a.b/c", "ok"},
      {"COM0", "ok"},
      {long_path(1024), "ok"},
      {long_path(1025), "Unsafe modpack path: \"" + long_path(1025) + "\""},
      {"a//b", "Unsafe modpack path component: \"\""},
      {"a/./b", "Unsafe modpack path component: \".\""},
      {"a/../b", "Unsafe modpack path component: \"..\""},
      {"/a", "Unsafe modpack path: \"/a\""},
      {"a/", "Unsafe modpack path: \"a/\""},
      {"a\\b", "Unsafe modpack path: \"a\\\\b\""},
      {"c:x", "Unsafe modpack path: \"c:x\""},
      {"a\x7f", "Unsafe modpack path: \"a\\u{7f}\""},
      {"config/\xC3\xA9t\xC3\xA9.txt", "ok"},
      // Raw bytes would be written into the instance's own documents, which must be UTF-8.
      {"config/\xE9t\xE9.txt", "Instance filenames must be valid UTF-8"},
      {"config/\xC3", "Instance filenames must be valid UTF-8"},
      {"config/\xED\xA0\x80.txt", "Instance filenames must be valid UTF-8"},
      {"CON", "Unsafe modpack path component: \"CON\""},
      {"x/con.txt", "Unsafe modpack path component: \"con.txt\""},
      {"COM1.log", "Unsafe modpack path component: \"COM1.log\""},
      {"nul .txt", "Unsafe modpack path component: \"nul .txt\""},
      {"LPT\xC2\xB9", "Unsafe modpack path component: \"LPT\xC2\xB9\""},
      {"a.", "Unsafe modpack path component: \"a.\""},
      {"a ", "Unsafe modpack path component: \"a \""},
      {"a?b", "Unsafe modpack path component: \"a?b\""},
      {std::string(241, 'c'), "Unsafe modpack path component: \"" + std::string(241, 'c') + "\""},
  };
  // EXPECT keeps going after a failed row, and the streamed path says which row it was.
  for (const auto& [path, expected] : cases) EXPECT_EQ(error_of(validate_archive_relative_path(path)), expected) << path;
}

TEST(PackPaths, TargetRules) {
  // Extensions match in any case, and a file named just "so" is refused like one ending in it. The
  // receipt name is reserved only at the top: config/pack-receipt.json passes and
  // pack-receipt.json does not. A cache path gets a message of its own without the path in it.
  const std::pair<std::string, std::string> cases[] = {
      {"mods/x.jar", "ok"},
      {"config/pack-receipt.json", "ok"},
      {"mods/tool.EXE", "Modpack cannot supply launcher/runtime executables or receipts: \"mods/tool.EXE\""},
      {"script.ps1", "Modpack cannot supply launcher/runtime executables or receipts: \"script.ps1\""},
      {"so", "Modpack cannot supply launcher/runtime executables or receipts: \"so\""},
      {"x/natives/y", "Modpack cannot supply launcher/runtime executables or receipts: \"x/natives/y\""},
      {"pack-receipt.json", "Modpack cannot supply launcher/runtime executables or receipts: \"pack-receipt.json\""},
      {"Mods/.INDEX/a", "Modpack cannot supply a content cache"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(error_of(check_pack_target_path(path)), expected) << path;
}

// Every name an owner gives its temporaries, staging folders and locks in the game tree, at any
// depth and in any case, and a file standing where a game folder must be.
TEST(PackPaths, LauncherNamesAndGameFoldersAreRefused) {
  // The refusal quotes the offending path, so the expected text is built for each name instead of
  // being repeated in every row.
  const auto launcher = [](std::string_view path) {
    return "Modpack cannot supply launcher/runtime executables or receipts: " + quoted_text(path);
  };
  // The names come from their owners' constants, so a row follows a renamed prefix and fails if
  // check_pack_target_path does not cover the new one. The suffixes stand in for the random part
  // of a temporary name. The last rows are spelled out to cover a .tmp name with an extension, a
  // reserved prefix in upper case and the folder for disabled content.
  const std::string refused[] = {
      "mods/" + std::string(content_install::kPublishTempPrefix) + "abcdef",
      "mods/" + std::string(content_install::kPublishTempPrefix) + "x.jar",
      std::string(content_install::kStagingDirPrefix) + "Ab12cd/journal.json",
      std::string(content_install::kContentIndexTempPrefix) + "abcdef",
      std::string(content_install::kContentLockFileName),
      "config/" + std::string(kPackUpdateDirPrefix) + "abcdef",
      std::string(kPackStagePrefix) + "abcdef/x",
      std::string(kPackImportLockName),
      "resourcepacks/" + std::string(download::kDownloadTempPrefix) + "abcdef",
      "shaderpacks/" + std::string(norvale_catalog::kShaderTempPrefix) + "abcdef/a.txt",
      std::string(instance_files::kCopyStagingPrefix) + "abcdef",
      "mods/" + std::string(content_discovery::kIdentityCacheTempPrefix) + "abcdef",
      "mods/" + std::string(norvale_content::kImportStagingPrefix) + "abcdef.jar",
      "mods/" + std::string(content::kStagedCopyPrefix) + "AbC123",
      "config/.tmpAbC123.toml",
      "MODS/.VANTOR-CONTENT-abcdef",
      ".vantor-disabled/mods/a.jar",
  };
  // No path is streamed here because the expected message already holds it.
  for (const auto& path : refused)
    EXPECT_EQ(error_of(check_pack_target_path(path)), launcher(path));
  // A game folder's name is refused as a file only at the top of the tree, in any case: Config
  // fails but config/mods passes. The .tmp form needs exactly six characters after it, so five
  // (abcde) and seven (abcdefg) pass, while .tmpAbC123.toml in the list above is refused.
  const std::pair<std::string, std::string> cases[] = {
      {"mods", "A modpack path is both a file and a directory: \"mods\""},
      {"Config", "A modpack path is both a file and a directory: \"Config\""},
      {"resourcepacks", "A modpack path is both a file and a directory: \"resourcepacks\""},
      {"shaderpacks", "A modpack path is both a file and a directory: \"shaderpacks\""},
      {"saves", "A modpack path is both a file and a directory: \"saves\""},
      // Near misses of the reserved forms stay a pack's to use.
      {"config/mods", "ok"},
      {"config/.tmp", "ok"},
      {"config/.tmpabcde", "ok"},
      {"config/.tmpabcdefg", "ok"},
      {"config/vantor-content-abcdef", "ok"},
      {"config/.content.lock.txt", "ok"},
  };
  for (const auto& [path, expected] : cases)
    EXPECT_EQ(error_of(check_pack_target_path(path)), expected) << path;
}

TEST(PackPaths, ArchiveFileRules) {
  // An instance archive may carry disabled content, which a pack may not:
  // .vantor-disabled/mods/a.jar passes here and is refused by check_pack_target_path. Below that
  // folder there must be a content folder and then a file, so config/a and a bare mods both fail.
  const std::pair<std::string, std::string> cases[] = {
      {"config/pack-receipt.json", "ok"},
      {".vantor-disabled/mods/a.jar", "ok"},
      {"mods/.index/x", "Archive cannot supply a content cache"},
      {"Versions/1.20", "Instance archive cannot supply launcher metadata or shared runtime files: \"Versions/1.20\""},
      {".vantor-stage/x", "Instance archive cannot supply launcher metadata or shared runtime files: \".vantor-stage/x\""},
      {"instance-provider.json", "Instance archive cannot supply launcher metadata or shared runtime files: \"instance-provider.json\""},
      {".vantor-disabled/config/a", "Invalid disabled content path"},
      {".vantor-disabled/mods", "Invalid disabled content path"},
  };
  for (const auto& [path, expected] : cases)
    EXPECT_EQ(error_of(instance_archive::validate_archive_file_path(path)), expected) << path;
  // The .index part matches in any case but the content folder does not. Mods/.index/a is no cache
  // path to this function, although the pack target check refuses Mods/.INDEX/a as one.
  EXPECT_TRUE(instance_archive::is_content_cache_path("norvale-mods/.Index"));
  EXPECT_FALSE(instance_archive::is_content_cache_path("Mods/.index/a"));
}

TEST(PackPaths, ConflictsUseFullLowerCasing) {
  // Lower-casing only ASCII letters would leave É and é distinct and miss this collision.
  EXPECT_EQ(error_of(check_file_directory_conflicts({"a/É.txt", "a/é.txt"})), "Case-colliding modpack paths");
  // The message names the file found below the clashing name, not the file that stands where a
  // folder is needed.
  EXPECT_EQ(error_of(check_file_directory_conflicts({"config", "config/a.txt"})),
            "A modpack path is both a file and a directory: \"config/a.txt\"");
  // The clash is found across a difference in case, since Config and config are one name on a
  // case-insensitive file system.
  EXPECT_EQ(error_of(check_file_directory_conflicts({"Config", "config/a.txt"})),
            "A modpack path is both a file and a directory: \"config/a.txt\"");
  // Only whole components count. The names a.b and ab/c share leading characters with the folder a
  // but do not lie in it.
  EXPECT_EQ(error_of(check_file_directory_conflicts({"a/b", "a.b", "ab/c"})), "ok");
  // The dotted capital İ lower-cases to two code points, an i and a combining dot, so the result
  // can be longer than a one-to-one mapping would give.
  EXPECT_EQ(unicode_lower("ÀÉÎ İ"), "àéî i̇");
}

TEST(PackGameVersions, MinecraftAndLoaderRules) {
  using Deps = std::map<std::string, std::string>;
  const std::pair<Deps, std::string> cases[] = {
      {{{"minecraft", "1.20"}}, "ok"},
      {{{"minecraft", "1.21.4"}, {"fabric-loader", "0.16.9"}}, "ok"},
      {{{"minecraft", "26.1.2"}}, "ok"},
      {{{"minecraft", "1.020"}}, "ok"},
      {{{"minecraft", "1.19.4"}},
       "Modpack requires unsupported Minecraft 1.19.4; this launcher supports official 1.20+ releases"},
      {{{"minecraft", "25.4"}}, "Modpack requires unsupported Minecraft 25.4; this launcher supports official 1.20+ releases"},
      {{{"minecraft", "01.20"}}, "Modpack requires unsupported Minecraft 01.20; this launcher supports official 1.20+ releases"},
      {{{"minecraft", "1.20.1.1"}}, "Modpacks must pin an official numeric Minecraft release"},
      {{{"minecraft", "1"}}, "Modpacks must pin an official numeric Minecraft release"},
      {{{"minecraft", "24w14a"}}, "Modpacks must pin an official numeric Minecraft release"},
      {{{"minecraft", "1.20 1"}}, "Invalid path component: \"1.20 1\""},
      {{}, "Modpack does not declare Minecraft"},
      {{{"minecraft", "1.20.1"}, {"fabric-loader", "1"}, {"forge", "2"}}, "Modpack declares multiple mod loaders"},
      {{{"minecraft", "1.20.1"}, {"forge", "2"}, {"quilt-loader", "1"}}, "Unsupported modpack dependency: \"quilt-loader\""},
  };
  for (const auto& [deps, expected] : cases) EXPECT_EQ(error_of(validate_pack_game_versions(deps)), expected);
  auto vanilla = validate_pack_game_versions({{"minecraft", "1.20.1"}});
  // ASSERT ends the test here, as the next line dereferences the result.
  ASSERT_TRUE(vanilla);
  // With no loader among the dependencies the result is Vanilla with an empty loader version.
  EXPECT_EQ(*vanilla, (PackGameVersions{"1.20.1", Loader::Vanilla, ""}));
  auto neo = validate_pack_game_versions({{"minecraft", "1.21.1"}, {"neoforge", "21.1.77"}});
  ASSERT_TRUE(neo);
  EXPECT_EQ(*neo, (PackGameVersions{"1.21.1", Loader::NeoForge, "21.1.77"}));
}

TEST(PackTrust, HostTable) {
  struct Row {
    std::string url;
    // The flags stand in the order is_trusted_pack_host takes them, followed by the expected
    // answer. Rows fill them by position, so reordering the fields would silently change what
    // every row means.
    bool api_only, redirect, ftb, trusted;
  };
  // The same URL appears under different flags to show what each one changes. With api_only the
  // API host is accepted and the CDN refused; redirect adds objects.githubusercontent.com, but not
  // together with api_only; ftb adds the forgecdn host. Port 443 written out equals none, and
  // another port, plain http or user information is refused on an otherwise accepted host.
  const Row rows[] = {
      {"https://cdn.modrinth.com/data/a/b.jar", false, false, false, true},
      {"https://cdn.modrinth.com:443/x", false, false, false, true},
      {"https://cdn.modrinth.com:8443/x", false, false, false, false},
      {"http://cdn.modrinth.com/x", false, false, false, false},
      {"https://u@cdn.modrinth.com/x", false, false, false, false},
      {"https://u:p@cdn.modrinth.com/x", false, false, false, false},
      {"https://cdn.modrinth.com/x", true, false, false, false},
      {"https://api.modrinth.com/v2/x", true, false, false, true},
      {"https://api.modrinth.com/v2/x", true, true, false, true},
      {"https://api.modrinth.com/v2/x", false, false, false, false},
      {"https://objects.githubusercontent.com/x", false, true, false, true},
      {"https://objects.githubusercontent.com/x", false, false, false, false},
      {"https://objects.githubusercontent.com/x", true, true, false, false},
      {"https://edge.forgecdn.net/files/1/2/x.jar", false, false, false, false},
      {"https://edge.forgecdn.net/files/1/2/x.jar", false, false, true, true},
      {"https://raw.githubusercontent.com/x", false, false, false, true},
      {"https://evil.example/x", false, false, true, false},
  };
  for (const Row& r : rows) {
    auto url = download::parse_url(r.url);
    // Every URL must parse, so that a false below comes from the host rule and not from a
    // malformed URL.
    ASSERT_TRUE(url) << r.url;
    EXPECT_EQ(is_trusted_pack_host(*url, r.api_only, r.redirect, r.ftb), r.trusted) << r.url;
  }
  // A bare ? or # with nothing after it is enough for a refusal, so testing for a non-empty query
  // or fragment would not do.
  EXPECT_FALSE(is_trusted_download_url(InstanceProvider::Modrinth, "https://cdn.modrinth.com/x?"));
  EXPECT_FALSE(is_trusted_download_url(InstanceProvider::Modrinth, "https://cdn.modrinth.com/x#"));
  const std::string base = "https://cdn.modrinth.com/";
  // The limit covers the whole URL. The base is 25 bytes, so 8167 letters make exactly 8192 and
  // one more is refused.
  EXPECT_TRUE(is_trusted_download_url(InstanceProvider::Modrinth, base + std::string(8192 - base.size(), 'a')));
  EXPECT_FALSE(is_trusted_download_url(InstanceProvider::Modrinth, base + std::string(8193 - base.size(), 'a')));
  // The provider decides whether the forgecdn media host is accepted: Ftb takes it, and Local
  // refuses the same URL in the next check.
  EXPECT_TRUE(is_trusted_download_url(InstanceProvider::Ftb, "https://media.forgecdn.net/x"));
  EXPECT_EQ(error_of(require_trusted_download_url("https://media.forgecdn.net/x", InstanceProvider::Local)),
            "Untrusted instance download URL");
}

TEST(PackTrust, DigestRule) {
  using Hashes = std::map<std::string, std::string>;
  // These are the hex lengths of the three digests. The upper-case B shows that either case of hex
  // is accepted.
  const std::string sha512(128, 'a'), sha256(64, 'B'), sha1(40, 'c');
  // The flag marks an FTB pack, the only kind for which sha256 alone is enough. A malformed digest
  // fails the file even beside a valid one: in the last row sha1 would do by itself, yet the
  // 63-digit sha256 is refused. The sha1 made of g has the right length and fails on its digits.
  const std::tuple<Hashes, bool, std::string> cases[] = {
      {{}, false, "A modpack download has no supported mandatory checksum"},
      {{{"md5", "x"}}, false, "A modpack download has no supported mandatory checksum"},
      {{{"sha256", sha256}}, false, "A modpack download has no supported mandatory checksum"},
      {{{"sha256", sha256}}, true, "ok"},
      {{{"sha1", sha1}}, false, "ok"},
      {{{"sha512", sha512}}, false, "ok"},
      {{{"sha1", sha1}, {"sha512", std::string(127, 'a')}}, false, "Invalid expected sha512 hash"},
      {{{"sha512", sha512}, {"sha1", std::string(40, 'g')}}, false, "Invalid expected sha1 hash"},
      {{{"sha256", std::string(63, 'a')}, {"sha1", sha1}}, false, "Invalid expected sha256 hash"},
  };
  for (const auto& [hashes, ftb, expected] : cases) EXPECT_EQ(error_of(check_pack_file_hashes(hashes, ftb)), expected);
}

TEST(PackTrust, HashesFilesAndHonoursCancellation) {
  test::TempDir dir;
  CancelFlag cancel;
  auto empty = hash_file_cancellable(dir.write("empty", ""), cancel);
  ASSERT_TRUE(empty);
  // This is the well-known SHA-512 of empty input: a file without bytes is hashed like any other
  // and is not an error.
  EXPECT_EQ(*empty,
            "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd4741"
            "7a81a538327af927da3e");
  // The same file was hashed a moment ago, so the failure that follows can only come from the
  // flag.
  cancel.cancel();
  EXPECT_EQ(error_of(hash_file_cancellable(dir / "empty", cancel)), "Operation cancelled");
}

TEST(PackUrls, ModrinthCdnAttribution) {
  // Only the exact form data/project/versions/version/file yields ids. A query, a trailing slash,
  // an empty file name, user information, another port or a dot in the project id all give no
  // result, while port 443 written out changes nothing.
  const std::pair<std::string, bool> cases[] = {
      {"https://cdn.modrinth.com/data/AABBCC/versions/XYZ/file.jar", true},
      {"https://cdn.modrinth.com:443/data/AABBCC/versions/XYZ/file.jar", true},
      {"https://cdn.modrinth.com/data/AABBCC/versions/XYZ/file.jar?x=1", false},
      {"https://cdn.modrinth.com/data/AABBCC/versions/XYZ/file.jar/", false},
      {"https://cdn.modrinth.com/data/AABBCC/versions/XYZ/", false},
      {"https://u@cdn.modrinth.com/data/AABBCC/versions/XYZ/file.jar", false},
      {"https://cdn.modrinth.com:8443/data/AABBCC/versions/XYZ/file.jar", false},
      {"https://cdn.modrinth.com/data/AA.BB/versions/XYZ/file.jar", false},
  };
  for (const auto& [url, attributed] : cases) {
    auto ids = parse_modrinth_cdn_url(url);
    EXPECT_EQ(ids.has_value(), attributed) << url;
    // EXPECT does not stop the loop, so an unexpected empty result must not be dereferenced.
    if (ids) {
      // The project id comes first and the version id second.
      EXPECT_EQ(*ids, (std::pair<std::string, std::string>{"AABBCC", "XYZ"}));
    }
  }
}

}  // namespace
}  // namespace vantor::game::modpack
