/*
 * Rebuilds a loader installation from its stored receipt, going from cheap comparisons to checks
 * of the files. The receipt must first match the requested build, base version and running
 * platform, and its profile must match its own checksum. Only then is the profile used to verify
 * runtime artifacts, merged libraries and natives, and to build the result. Each step returns its
 * error at once, so an installation comes back only when all of them pass.
 */
#include "game/minecraft/overlay_check.h"

#include "core/ascii.h"
#include "game/minecraft/game_paths.h"
#include "game/minecraft/json_file.h"
#include "game/minecraft/library_paths.h"
#include "game/minecraft/loader_overlay.h"
#include "game/minecraft/platform_rules.h"
#include "launcher_state/store/paths.h"

namespace vantor::game::minecraft {

namespace fs = std::filesystem;
namespace paths = launcher_state;

Result<GameInstallation> check_loader_overlay(const fs::path& data_dir, uint64_t instance_id,
                                              const GameInstallation& base,
                                              std::string_view build_name) {
  VANTOR_TRY_VOID(paths::validate_path_component(build_name));
  VANTOR_TRY(const fs::path data, absolute_path(data_dir));
  VANTOR_TRY(
      const fs::path receipt_path,
      paths::join_relative_path(paths::instance_dir(data, instance_id), kOverlayReceiptName));
  VANTOR_TRY(const OverlayReceipt receipt,
             add_error_context(read_json_file<OverlayReceipt>(receipt_path),
                               "Loader installation is incomplete; install it first"));

  const RunningPlatform& platform = running_platform();
  // The OS version is compared too, because library rules can depend on it: after a system update
  // the same profile may select other files.
  if (receipt.schema != kOverlayReceiptSchema || receipt.identity != build_name ||
      receipt.base_version != base.base_version || receipt.os != platform.os ||
      receipt.arch != platform.arch || receipt.os_version != platform.os_version) {
    return fail("Loader receipt does not match this loader, Minecraft version, or platform");
  }
  VANTOR_TRY_VOID(check_sha1_text(receipt.profile_sha1));
  VANTOR_TRY(const std::string sha1, profile_sha1(receipt.profile));
  // Hex digits may differ in case between the two texts, so "AB" equals "ab" here.
  if (!ascii_iequals(sha1, receipt.profile_sha1)) return fail("Loader profile checksum mismatch");

  VANTOR_TRY_VOID(verify_runtime_artifacts(data, receipt.profile));
  VANTOR_TRY(const Version merged, merge_overlay_profile(base, receipt.profile));
  VANTOR_TRY_VOID(verify_overlay_libraries(data, merged));

  VANTOR_TRY(const bool own_natives, loader_has_own_natives(base, receipt.profile));
  // The answer is worked out again from the base and the profile instead of being taken from the
  // receipt, as it decides which natives directory is checked next.
  if (own_natives != receipt.own_natives) return fail("Loader native receipt mismatch");
  VANTOR_TRY(const fs::path natives,
             overlay_natives_dir(data, instance_id, base, receipt.profile_sha1, own_natives));
  VANTOR_TRY_VOID(verify_overlay_natives(natives, receipt.native_files));
  return build_loader_installation(data, instance_id, base, receipt.profile, natives);
}

}  // namespace vantor::game::minecraft
