#include "game/minecraft/game_paths.h"

#include <system_error>

#include "game/download/verified_download.h"
#include "game/minecraft/json_file.h"
#include "launcher_state/paths.h"
#include "platform/file_metadata.h"
#include "platform/file_reader.h"

namespace vantor::game::minecraft {

namespace fs = std::filesystem;
namespace paths = launcher_state;

namespace {
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
}  // namespace

Result<fs::path> client_jar_path(const fs::path& data_dir, std::string_view release_id) {
  VANTOR_TRY(fs::path dir, paths::version_dir(data_dir, release_id));
  return paths::join_relative_path(dir, "client.jar");
}

Result<fs::path> natives_dir(const fs::path& data_dir, uint64_t instance_id,
                             std::string_view version_sha1) {
  VANTOR_TRY_VOID(check_sha1_text(version_sha1));
  std::string relative = "natives/";
  for (char c : version_sha1) relative += ascii_lower(c);
  return paths::join_relative_path(paths::instance_dir(data_dir, instance_id), relative);
}

Result<fs::path> asset_index_path(const fs::path& assets_dir, const Version& version) {
  VANTOR_TRY_VOID(paths::check_path_component(version.asset_index.id));
  return assets_dir / "indexes" / (version.asset_index.id + ".json");
}

Result<fs::path> asset_object_path(const fs::path& data_dir, std::string_view hash) {
  VANTOR_TRY_VOID(check_sha1_text(hash));
  return paths::assets_dir(data_dir) / "objects" / std::string(hash.substr(0, 2)) /
         std::string(hash);
}

Result<fs::path> log_config_path(const fs::path& data_dir, const LoggingFile& file) {
  VANTOR_TRY_VOID(paths::check_path_component(file.id));
  return paths::assets_dir(data_dir) / "log_configs" / file.id;
}

Result<fs::path> absolute_path(const fs::path& path) {
  if (path.is_absolute()) return path;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return fail_os(ec.value());
  return cwd / path;
}

bool is_sha1_text(std::string_view text) {
  if (text.size() != 40) return false;
  for (char c : text) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

Status check_sha1_text(std::string_view text) {
  if (!is_sha1_text(text)) return fail(fmt::format("Invalid SHA-1: {}", text));
  return {};
}

bool sha1_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

Result<std::string> path_to_utf8(const fs::path& path) {
  if (lossy_utf8(path.native()) != path.native()) return fail("Minecraft requires UTF-8 paths");
  return path.native();
}

ErrorChain classpath_not_utf8() { return ErrorChain("Classpath is not UTF-8"); }
ErrorChain native_filename_not_utf8() { return ErrorChain("Native filename is not UTF-8"); }

Status verify_sha1_file(const fs::path& path, std::string_view expected) {
  VANTOR_TRY_VOID(check_sha1_text(expected));
  auto file = platform::FileReader::open(path);
  if (!file) return fail(std::move(file.error()).context(format_context("Missing file {}", path)));
  auto digest = download::RunningDigest::start(download::DigestKind::Sha1);
  std::string buffer(kHashChunkBytes, '\0');
  while (true) {
    VANTOR_TRY(size_t n, file->read(std::span(buffer.data(), buffer.size())));
    if (n == 0) break;
    download::update_digest(digest, std::span<const char>(buffer.data(), n));
  }
  if (!sha1_equal(download::finish_digest_hex(digest), expected)) {
    return fail(format_context("SHA-1 mismatch for {}", path));
  }
  return {};
}

Status check_installed_file(const fs::path& path, uint64_t size) {
  // One lstat and no read: this runs for every library and asset object before each launch.
  // Links are not followed; a link is never an installed file of ours.
  auto meta = platform::query_metadata_nofollow(path);
  if (!meta) {
    return fail(
        std::move(meta.error()).context(format_context("Installed file is missing: {}", path)));
  }
  if (meta->kind != platform::PathKind::RegularFile || meta->size != size) {
    return fail(format_context("Installed file is incomplete: {}", path));
  }
  return {};
}

Result<AssetObjects> read_asset_index(const fs::path& path) {
  return read_json_file<AssetObjects>(path);
}

}  // namespace vantor::game::minecraft
