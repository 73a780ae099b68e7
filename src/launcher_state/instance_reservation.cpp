#include "launcher_state/instance_reservation.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

#include "game/modpack/instance_provider.h"
#include "game/norvale/instance_record.h"
#include "launcher_state/store/paths.h"
#include "launcher_state/store/services.h"
#include "launcher_state/workspace_model.h"
#include "platform/file_inspection.h"
#include "platform/files.h"

namespace vantor::launcher_state {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kLastId = std::numeric_limits<uint64_t>::max();

// A directory entry name that reads entirely as an unsigned 64-bit decimal number: digits
// only, one optional leading '+', leading zeros allowed, no overflow.
std::optional<uint64_t> numeric_name(std::string_view name) {
  if (name.starts_with('+')) name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (kLastId - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Makes sure `dir` is a real directory (not a link), creating it when it is missing.
Status ensure_real_dir(const fs::path& dir, bool with_ancestors) {
  VANTOR_TRY(platform::PathKind kind,
             add_error_context(platform::inspect_path(dir), "Inspect instance storage"));
  if (kind == platform::PathKind::Absent) {
    VANTOR_TRY_VOID(with_ancestors ? platform::create_dirs(dir) : platform::create_dir(dir));
    VANTOR_TRY(kind, add_error_context(platform::inspect_path(dir), "Inspect instance storage"));
  }
  if (kind != platform::PathKind::Directory)
    return fail(format_context("Instance storage is not a real directory: {}", dir));
  return {};
}

// Raises the record's id above every numeric name under `instances`.
Status scan_instance_ids(const fs::path& instances, Instance& record, const CancelFlag& cancel) {
  std::error_code ec;
  fs::directory_iterator it(instances, ec);
  if (ec)
    return std::unexpected(ErrorChain::os(ec.value()).context("Scan existing instance identities"));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (cancel.is_cancelled()) return fail_cancelled();
    if (ec) break;
    const auto n = numeric_name(it->path().filename().native());
    if (!n) continue;
    if (*n == kLastId) return fail(std::string(kNoIdsLeft));
    record.id = std::max(record.id, *n + 1);
  }
  if (ec) return fail_os(ec.value());
  if (cancel.is_cancelled()) return fail_cancelled();
  return {};
}

}  // namespace

Status verify_companion_build(const game::norvale::Build& build, NorvaleBuildCheck* builds) {
  if (builds) return builds->verify_norvale_build_signature(build);
  VANTOR_TRY_VOID(game::norvale::verify_norvale_build_signature(build));
  return {};
}

Status check_instance_markers_supported(const Instance& record, NorvaleBuildCheck* builds) {
  const game::norvale::Build* build = record.runtime.build();
  if (!build) return {};
  return verify_companion_build(*build, builds);
}

Result<Instance> reserve_instance_directory(const fs::path& data_dir, Instance record,
                                            const CancelFlag& cancel, NorvaleBuildCheck* builds) {
  if (cancel.is_cancelled()) return fail_cancelled();
  // Before the directory exists: a refusal afterwards would leave it behind, id and all.
  VANTOR_TRY_VOID(check_instance_markers_supported(record, builds));
  VANTOR_TRY_VOID(ensure_real_dir(data_dir, true));
  if (cancel.is_cancelled()) return fail_cancelled();
  const fs::path instances = instances_dir(data_dir);
  VANTOR_TRY_VOID(ensure_real_dir(instances, false));
  VANTOR_TRY_VOID(scan_instance_ids(instances, record, cancel));
  // The largest id is never handed out: nothing could ever be numbered after it.
  if (record.id == kLastId) return fail(std::string(kNoIdsLeft));

  const fs::path dir = instance_dir(data_dir, record.id);
  if (cancel.is_cancelled()) return fail_cancelled();
  // From here the directory exists and the flag is no longer read.
  VANTOR_TRY_VOID(add_error_context(platform::create_dir(dir),
                                    "Reserve a fresh instance directory without replacing "
                                    "existing files"));
  VANTOR_TRY_VOID(add_formatted_error_context(
      write_instance_markers(data_dir, record, builds),
      "Could not initialize the instance. Partial files, if any, remain at {}", dir));
  return record;
}

Status write_instance_markers(const fs::path& data_dir, const Instance& record,
                              NorvaleBuildCheck* builds) {
  if (record.runtime.is_norvale()) {
    VANTOR_TRY_VOID(check_instance_markers_supported(record, builds));
    VANTOR_TRY_VOID(add_error_context(game::norvale::publish_norvale_instance_build(data_dir, record),
                                      "Publish the companion build record"));
  }
  return game::modpack::publish_instance_provider(data_dir, record.id, InstanceProvider::Local);
}

}  // namespace vantor::launcher_state
