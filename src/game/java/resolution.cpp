/*
 * Picks the Java runtime for a request: a given override, else the first suitable installed one,
 * else a download. The public ensure_java_runtime wraps the client and progress sink into hooks
 * and hands over to the one in detail, which holds the decisions and reaches the network only
 * through hooks.install. Searched candidates are resolved, probed through the cache and compared
 * with the required major; one that fails is skipped, whereas a failing override ends the request.
 */
#include "game/java/resolution.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "game/java/discovery.h"
#include "game/java/java_probe.h"
#include "game/java_probe_cache/java_probe_cache.h"
#include "platform/file_info.h"

namespace vantor::game::java {

namespace fs = std::filesystem;

namespace detail {

namespace {

// The path may be a Java home or the executable itself. The probe here is a direct run, and its
// error is returned with the override's path so the user can tell which setting is at fault.
Result<fs::path> use_override(const CancelFlag& cancel, const fs::path& override_path,
                              uint32_t required_major, bool require_jdk) {
  // A relative override would run whatever program the working directory offers, like a
  // relative PATH or JAVA_HOME entry.
  if (!override_path.is_absolute())
    return fail(format_context("Java override {} is not an absolute path", override_path));
  VANTOR_TRY(JavaExecutables exes, resolve_java_launch_executable(override_path));
  VANTOR_TRY(JavaInfo info,
             add_formatted_error_context(java::probe_java_version(cancel, exes.java, {}),
                                         "Cannot use Java override {}", override_path));
  // The major is compared before javac is looked for, so an override that fails on both counts is
  // reported as the wrong version.
  if (info.major == required_major) {
    if (require_jdk && !has_javac(exes.java)) {
      return fail(format_context(
          "Norvale preparation requires a full JDK {}; the Java override has no javac",
          required_major));
    }
    return exes.javaw;
  }
  return fail(
      format_context("Java override {} is Java {}, but this Minecraft version requires Java {}",
                     override_path, info.major, required_major));
}

}  // namespace

// hooks.stage may be empty, but hooks.install must be set when `allow_download` is true, since it
// is called without a check.
Result<fs::path> ensure_java_runtime(const CancelFlag& cancel, const fs::path& base_dir,
                                     uint32_t required_major,
                                     const std::optional<fs::path>& override_path,
                                     bool allow_download, bool require_jdk,
                                     const ResolutionHooks& hooks) {
  if (required_major == 0) return fail("Invalid required Java major version");
  if (cancel.is_cancelled()) return fail_cancelled();
  // An override is authoritative: it is used or the request fails.
  if (override_path) return use_override(cancel, *override_path, required_major, require_jdk);

  if (hooks.stage) hooks.stage(format_context("Looking for Java {}", required_major));
  // Filled in order of preference, as the first match wins: the managed runtime, then JAVA_HOME,
  // then PATH.
  std::vector<fs::path> candidates;
  const fs::path managed =
      base_dir / kManagedRuntimesDirName / managed_runtime_name(required_major, require_jdk);
  if (platform::is_dir_following(managed)) {
    // A damaged installed runtime only means one source less.
    if (auto found = find_runtime_java_executables(managed))
      candidates.insert(candidates.end(), found->begin(), found->end());
  }
  for (auto& c : java_home_candidates()) candidates.push_back(std::move(c));
  if (const char* path = std::getenv("PATH")) list_java_executables(path, candidates);

  std::vector<fs::path> walked;
  for (const fs::path& candidate : candidates) {
    // Compares paths as written, which drops a directory repeated in PATH. Two spellings of one
    // file are both tried.
    if (std::find(walked.begin(), walked.end(), candidate) != walked.end()) continue;
    walked.push_back(candidate);
    if (cancel.is_cancelled()) return fail_cancelled();
    auto exes = resolve_java_launch_executable(candidate);
    if (!exes) continue;
    auto major = java_probe_cache::probe_java_cached(cancel, base_dir, exes->java);
    // The major must be equal, not merely high enough: a request for 17 passes over 21.
    if (!major || *major != required_major) continue;
    // A JRE of the right major does not end a search for a JDK; a later candidate may have javac.
    if (require_jdk && !has_javac(exes->java)) continue;
    return exes->javaw;
  }
  // A probe stopped by cancellation looks like an unsuitable candidate. Without this check,
  // cancelling during the last one would start a download or report Java as not found.
  if (cancel.is_cancelled()) return fail_cancelled();
  if (!allow_download)
    return fail(
        format_context("Java {} was not found; automatic downloads are disabled", required_major));
  return hooks.install();
}

}  // namespace detail

Result<fs::path> ensure_java_runtime(const download::DownloadClient& client,
                                     const fs::path& base_dir, uint32_t required_major,
                                     const std::optional<fs::path>& override_path,
                                     const ProgressSink& progress, bool allow_download,
                                     bool require_jdk, const AdoptiumApi& api) {
  // A client without a cancel flag gets one that is never set, so the code below needs no null
  // checks.
  const CancelFlag& cancel = client.cancel ? *client.cancel : never_cancelled();
  // The hooks capture by reference, which holds because they are used only during the call below,
  // while the arguments are alive.
  detail::ResolutionHooks hooks{[&](std::string label) {
                                  // The sink is optional. Looking for a runtime has no measurable
                                  // amount, so the event carries zero counts.
                                  if (progress)
                                    progress(progress_stage_event(std::move(label), 0, 0));
                                },
                                [&]() {
                                  return install_adoptium_runtime(client, base_dir, required_major,
                                                                  progress, require_jdk, api);
                                }};
  return detail::ensure_java_runtime(cancel, base_dir, required_major, override_path,
                                     allow_download, require_jdk, hooks);
}

}  // namespace vantor::game::java
