/*
 * Picks the Java executable that runs the engine. A set override variable decides alone; otherwise
 * candidates from JAVA_HOME, PATH and two runtimes folders are probed in that order, and the first
 * of major 17 or later wins. A runtime is prepared only when no candidate qualifies, and that step
 * alone takes the process-wide lock. The override is probed directly by starting it, while
 * candidates go through the probe in the services argument.
 */
#include "game/ftb/engine_java.h"

#include <re2/re2.h>

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "game/download/network_settings.h"
#include "game/ftb/engine.h"
#include "game/java/discovery.h"
#include "game/java/resolution.h"
#include "game/java_probe_cache/java_probe_cache.h"
#include "platform/file_handles.h"

namespace vantor::game::ftb {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOverrideError =
    "VANTOR_FTB_JAVA must point to a working Java 17+ executable";
constexpr std::string_view kCapturePrefix = ".tmp";

// Held only while the engine runtime is being prepared, so two preparations never download
// or install it at once.
std::mutex engine_runtime_lock;

// The multi-line flag lets the match start at any line, so text printed ahead of the version line
// does no harm. `openjdk version "17.0.2"` gives 17, while the old numbering `java version
// "1.8.0_292"` gives 1, which the comparison with 17 refuses without a special case.
const RE2& java_version_pattern() {
  static const RE2 pattern(R"re((?m)^\s*(?:openjdk|java)(?: version)?\s+"?([0-9]+))re");
  return pattern;
}

Result<fs::path> probe_override(const fs::path& data_dir, std::string_view value,
                                const CancelFlag& cancel) {
  (void)data_dir;
  auto major = probe_engine_java(fs::path(value), cancel, kJavaProbeRunTime);
  // Cancellation keeps its own error so callers can tell it from a bad setting; a failed probe and
  // a too old Java share one message.
  if (!major && major.error().is_cancelled()) return std::unexpected(std::move(major).error());
  if (!major || *major < kEngineJavaMajor) return fail(std::string(kOverrideError));
  std::error_code ec;
  fs::path resolved = fs::canonical(fs::path(value), ec);
  if (ec) return fail(ErrorChain::os(ec.value()).context("Resolve FTB Java override"));
  return resolved;
}

// Relative JAVA_HOME and PATH entries are left out: they would run a java picked by the
// working directory.
std::vector<fs::path> path_candidates() {
  std::vector<fs::path> out = java::java_home_candidates();
  if (const char* path = std::getenv("PATH")) java::list_java_executables(path, out);
  return out;
}

Result<fs::path> prepare_engine_runtime(const fs::path& data_dir, const CancelFlag& cancel,
                                        const ProgressSink& sink,
                                        const FtbJavaServices& services) {
  // Deferred, because a blocking lock could not notice cancellation while another thread
  // downloads. The loop tries every 25 ms instead, and the flag is checked before each try, so a
  // cancelled call never starts preparing even when the lock is free. The guard holds the lock
  // until prepare_runtime has returned.
  std::unique_lock lock(engine_runtime_lock, std::defer_lock);
  while (true) {
    if (cancel.is_cancelled()) return fail_cancelled();
    if (lock.try_lock()) break;
    std::this_thread::sleep_for(kRuntimeLockPollInterval);
  }
  return services.prepare_runtime(data_dir / "ftb-engine", cancel, sink);
}

}  // namespace

Result<uint32_t> probe_engine_java(const fs::path& java, const CancelFlag& cancel,
                                   std::chrono::milliseconds run_time) {
  VANTOR_TRY(auto capture,
             platform::AnonymousFile::create(fs::temp_directory_path(), kCapturePrefix));
  platform::SpawnOptions command = new_hidden_command(java);
  command.args = {"-version"};
  command.stdout_mode = platform::StreamMode::Descriptor;
  command.stdout_descriptor = capture.fd();
  // Java prints the `-version` text to standard error, so both streams share one capture file.
  command.stderr_mode = platform::StreamMode::Descriptor;
  command.stderr_descriptor = capture.fd();
  // One byte above the cap of 131072, so that output which is too long can still grow past the
  // limit that the watch checks.
  command.file_size_limit = kMaxCaptureBytes + 1;
  VANTOR_TRY(platform::Child child,
             add_error_context(platform::spawn_process(command), "Probe FTB engine Java"));
  const platform::AnonymousFile* watched[] = {&capture};
  VANTOR_TRY(platform::ExitStatus status,
             wait_ftb_engine(child, cancel, std::chrono::steady_clock::now() + run_time, watched));
  if (!status.success()) return fail("FTB engine Java version probe failed");
  VANTOR_TRY(std::string text, read_engine_diagnostics(capture));
  std::string digits;
  if (!RE2::PartialMatch(text, java_version_pattern(), &digits)) {
    return fail("Cannot identify FTB engine Java version");
  }
  uint32_t major = 0;
  // Digits alone do not ensure a fit: 4294967296 overflows uint32_t and ends as an invalid major
  // rather than a wrapped small number.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), major);
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return fail("Invalid Java major");
  }
  return major;
}

FtbJavaServices default_ftb_java_services() {
  FtbJavaServices services;
  services.probe_java = [](const fs::path& data_dir, const fs::path& java,
                           const CancelFlag& cancel) {
    return java_probe_cache::probe_java_override(data_dir, java, cancel);
  };
  // Asks for major 17 itself, not the newest Java, and a runtime without the development kit is
  // enough.
  services.prepare_runtime = [](const fs::path& runtime_root, const CancelFlag& cancel,
                                const ProgressSink& sink) -> Result<fs::path> {
    // The client lives only for this call, so it may borrow the operation's flag.
    SharedCancelFlag borrowed(SharedCancelFlag(), const_cast<CancelFlag*>(&cancel));
    VANTOR_TRY(auto client, download::shared_http_client(borrowed));
    return java::ensure_java_runtime(client, runtime_root, kEngineJavaMajor, std::nullopt, sink,
                                     /*allow_download=*/true, /*require_jdk=*/false);
  };
  return services;
}

Result<fs::path> find_ftb_engine_java(const fs::path& data_dir, const CancelFlag& cancel,
                                      const ProgressSink& sink,
                                      const FtbJavaServices& services) {
  if (sink) sink(progress_stage_event(std::string(kFindJavaStage), 0, 0));
  // A variable that is set but empty also counts as set. Its failure is returned as it is, with no
  // fallback to the search.
  if (const char* value = std::getenv(std::string(kEngineJavaVariable).c_str())) {
    return probe_override(data_dir, value, cancel);
  }

  std::vector<fs::path> candidates = path_candidates();
  uint32_t budget = kRuntimeSearchEntries;
  VANTOR_TRY_VOID(java::find_java_executables(data_dir / "runtimes", kRuntimeSearchDepth,
                                              candidates, budget, cancel));
  // prepare_engine_runtime installs below this same "ftb-engine" folder, so a runtime from an
  // earlier run is found here and not prepared again.
  VANTOR_TRY_VOID(java::find_java_executables(data_dir / "ftb-engine" / "runtimes",
                                              kRuntimeSearchDepth, candidates, budget, cancel));

  std::set<fs::path> tried;
  // The cap counts raw entries, before duplicates and broken paths are dropped: of 200 candidates,
  // the last 72 are never looked at.
  const size_t count = std::min(candidates.size(), kMaxJavaCandidates);
  for (size_t i = 0; i < count; ++i) {
    if (cancel.is_cancelled()) return fail_cancelled();
    std::error_code ec;
    fs::path resolved = fs::canonical(candidates[i], ec);
    if (ec) continue;
    fs::file_status status = fs::symlink_status(resolved, ec);
    if (ec || fs::is_directory(status) || fs::is_symlink(status)) continue;
    // Several names often lead to one binary, such as a PATH link and the JAVA_HOME entry.
    // Comparing resolved paths saves the second probe.
    if (!tried.insert(resolved).second) continue;
    auto major = services.probe_java(data_dir, resolved, cancel);
    // A failed probe only moves on to the next candidate. If it failed through cancellation, the
    // check at the top of the loop or the one in prepare_engine_runtime ends the call.
    if (major && *major >= kEngineJavaMajor) return resolved;
  }
  return prepare_engine_runtime(data_dir, cancel, sink, services);
}

}  // namespace vantor::game::ftb
