/*
 * Finds out which provider an instance came from and records that answer once. A marker file in
 * the instance folder decides; without one the pack receipt is consulted, and with neither the
 * instance counts as Local. Both files are read through one size-limited helper, while publishing
 * writes a temporary file and then puts it at the marker's name. The Modrinth checks combine the
 * provider with a companion check, whose answer comes from a process-wide probe if one is set.
 */
#include "game/modpack/instance_provider.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <mutex>

#include "game/instance_files/storage.h"
#include "game/modpack/records.h"
#include "launcher_state/store/paths.h"
#include "platform/file_inspection.h"
#include "platform/files.h"
#include "records/json.h"
#include "records/json_value.h"

namespace vantor::game::modpack {

namespace fs = std::filesystem;
using launcher_state::InstanceProvider;

namespace {

constexpr std::string_view kMarkerTempPrefix = ".tmp";

std::mutex& probe_mutex() {
  static std::mutex m;
  return m;
}
// Shared by all threads: hold probe_mutex() while touching the returned reference.
CompanionBuildProbe& probe_slot() {
  static CompanionBuildProbe probe;
  return probe;
}

Status write_marker(const fs::path& dir, const fs::path& target, InstanceProvider provider) {
  const std::string text = provider_marker_text(provider, records::JsonWriter::Layout::Pretty);
  // Created in the target's own folder, so that putting it in place stays within one filesystem.
  VANTOR_TRY(platform::TempFile temp, platform::TempFile::create(dir, kMarkerTempPrefix));
  VANTOR_TRY_VOID(temp.write_all(text));
  // Flushed before the file gets its final name, so that a crash can't leave the marker's name on
  // half-written contents.
  VANTOR_TRY_VOID(temp.sync());
  // A marker that landed is the instance's provider, flushed or not: failing here would make
  // callers undo an instance that already carries it.
  return platform::placed(temp.persist_noclobber(target));
}

}  // namespace

std::string provider_marker_text(InstanceProvider provider, records::JsonWriter::Layout layout) {
  const Marker marker{kInstanceProviderMarkerSchema, provider};
  return layout == records::JsonWriter::Layout::Pretty ? records::write_json_pretty(marker)
                                                       : records::write_json_compact(marker);
}

// An absent file gives an empty optional, whereas an empty file gives an empty string. Just ENOENT
// counts as absent; other errors, such as a denied permission, are returned so that an unreadable
// marker isn't taken for a missing one.
Result<std::optional<std::string>> read_provider_metadata_file(const fs::path& path, uint64_t limit) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail_errno();
  }
  // A file of exactly `limit` bytes passes, one byte more fails.
  if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit)
    return fail("Invalid or oversized instance provider metadata: " + display_path(path));
  // The path may have changed since lstat, so links are refused again at the open. O_NONBLOCK
  // keeps a FIFO without a writer, which the check above lets through, from hanging the open.
  VANTOR_TRY(platform::UniqueFd fd, platform::open_nofollow(path, O_RDONLY | O_NONBLOCK));
  VANTOR_TRY(platform::CappedRead read, platform::read_fd_capped(fd.get(), limit));
  // Catches a file that grew after lstat reported its size.
  if (read.too_large) return fail("Instance provider metadata exceeds limit");
  return std::optional<std::string>(std::move(read.bytes));
}

Result<InstanceProvider> read_instance_provider(const fs::path& data_dir, uint64_t instance_id) {
  const fs::path dir = launcher_state::instance_dir(data_dir, instance_id);
  VANTOR_TRY(platform::PathKind kind, platform::inspect_path(dir));
  // A missing folder reads as Local here, while publish_instance_provider fails with ENOENT for
  // it.
  if (kind == platform::PathKind::Absent) return InstanceProvider::Local;
  if (kind != platform::PathKind::Directory) return fail("Invalid instance directory");

  VANTOR_TRY(auto marker_bytes,
             read_provider_metadata_file(dir / kInstanceProviderFileName, kInstanceProviderMarkerCap));
  // A marker that exists ends the search: if it is malformed or has another schema, the call fails
  // and doesn't fall back to the receipt.
  if (marker_bytes) {
    VANTOR_TRY(Marker marker, add_error_context(records::read_json_document<Marker>(*marker_bytes),
                                                "Read instance provider marker"));
    if (marker.schema != kInstanceProviderMarkerSchema)
      return fail("Unsupported instance provider marker schema");
    return marker.provider;
  }

  VANTOR_TRY(auto receipt_bytes, read_provider_metadata_file(dir / kPackReceiptFileName, kProviderReceiptCap));
  if (!receipt_bytes) return InstanceProvider::Local;
  VANTOR_TRY(records::JsonValue receipt,
             add_error_context(records::read_json_value(*receipt_bytes), "Read imported pack provider"));
  // Both point into `receipt` and stay null when the field is missing or isn't a string; a null
  // matches nothing below.
  const std::string* format = nullptr;
  const std::string* origin_provider = nullptr;
  if (const auto* f = receipt.find("format")) format = f->as_string();
  if (const auto* origin = receipt.find("origin"); origin && origin->as_object())
    if (const auto* p = origin->find("provider")) origin_provider = p->as_string();
  auto is = [](const std::string* s, std::string_view v) { return s && *s == v; };
  // FTB is tested first, so a receipt with format "mrpack" and origin provider "ftb" yields Ftb.
  if (is(format, "ftb") || is(origin_provider, "ftb")) return InstanceProvider::Ftb;
  if (is(format, "mrpack") || is(origin_provider, "modrinth")) return InstanceProvider::Modrinth;
  // An unknown receipt is an error and not Local, since modrinth_integration_allowed would let
  // Local through.
  return fail("Unrecognized imported pack provider; online integration is unavailable");
}

Status publish_instance_provider(const fs::path& data_dir, uint64_t instance_id,
                                 InstanceProvider provider) {
  const fs::path dir = launcher_state::instance_dir(data_dir, instance_id);
  VANTOR_TRY(platform::PathKind kind, platform::inspect_path(dir));
  if (kind == platform::PathKind::Absent) return fail_os(ENOENT);
  if (kind != platform::PathKind::Directory) return fail("Invalid instance directory");

  const fs::path target = dir / kInstanceProviderFileName;
  VANTOR_TRY(auto existing, read_provider_metadata_file(target, kInstanceProviderMarkerCap));
  if (existing) {
    VANTOR_TRY(Marker marker, add_error_context(records::read_json_document<Marker>(*existing),
                                                "Read existing instance provider"));
    // Publishing the same provider again succeeds without writing; a different provider or schema
    // is refused.
    if (marker.schema == kInstanceProviderMarkerSchema && marker.provider == provider) return {};
    return fail("Existing instance provider differs; refusing to replace it");
  }
  return add_error_context(write_marker(dir, target, provider),
                           "Publish instance provider without replacing existing metadata");
}

// Replaces the earlier probe; an empty one brings back the built-in check.
void set_companion_build_probe(CompanionBuildProbe probe) {
  std::lock_guard lock(probe_mutex());
  probe_slot() = std::move(probe);
}

Result<bool> is_companion_instance(const fs::path& data_dir, uint64_t instance_id) {
  CompanionBuildProbe probe;
  {
    // Copied under the lock and called after its release, so a slow probe doesn't block other
    // threads and a probe may itself call set_companion_build_probe without deadlock.
    std::lock_guard lock(probe_mutex());
    probe = probe_slot();
  }
  if (probe) return probe(data_dir, instance_id);
  return instance_files::is_norvale_instance(data_dir, instance_id);
}

// `allow_companion` skips the companion check alone; FTB instances get false either way. A failed
// lookup is returned as an error, not as false.
Result<bool> modrinth_integration_allowed(const fs::path& data_dir, uint64_t instance_id,
                                          bool allow_companion) {
  if (!allow_companion) {
    VANTOR_TRY(bool companion, is_companion_instance(data_dir, instance_id));
    if (companion) return false;
  }
  VANTOR_TRY(InstanceProvider provider, read_instance_provider(data_dir, instance_id));
  return provider != InstanceProvider::Ftb;
}

// The strict form, which turns companion instances away too.
Result<bool> instance_allows_modrinth(const fs::path& data_dir, uint64_t instance_id) {
  return modrinth_integration_allowed(data_dir, instance_id, false);
}

}  // namespace vantor::game::modpack
