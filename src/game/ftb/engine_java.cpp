#include "game/ftb/engine_java.h"

#include <re2/re2.h>

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "game/ftb/engine.h"
#include "platform/file_handles.h"
#include "platform/system_info.h"

namespace vantor::game::ftb {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOverrideError =
    "VANTOR_FTB_JAVA must point to a working Java 17+ executable";
constexpr std::string_view kCapturePrefix = ".tmp";
// Entries read from one directory by the runtime search.
constexpr size_t kEntriesPerDirectory = 128;
// A fresh probe of the Java runtime subsystem may take this long.
constexpr auto kCandidateProbeRunTime = std::chrono::seconds(10);

// Held only while the engine runtime is being prepared, so two preparations never download
// or install it at once.
std::mutex engine_runtime_lock;

std::string java_executable_name() {
  return "java" + std::string(platform::system_info().executable_suffix);
}

const RE2& java_version_pattern() {
  static const RE2 pattern(R"re((?m)^\s*(?:openjdk|java)(?: version)?\s+"?([0-9]+))re");
  return pattern;
}

Result<fs::path> probe_override(const fs::path& data_dir, std::string_view value,
                                const CancelFlag& cancel) {
  (void)data_dir;
  auto major = probe_engine_java(fs::path(value), cancel, kJavaProbeRunTime);
  if (!major && major.error().is_cancelled()) return std::unexpected(std::move(major).error());
  if (!major || *major < kEngineJavaMajor) return fail(std::string(kOverrideError));
  std::error_code ec;
  fs::path resolved = fs::canonical(fs::path(value), ec);
  if (ec) return fail(ErrorChain::os(ec.value()).context("Resolve FTB Java override"));
  return resolved;
}

std::vector<fs::path> path_candidates() {
  std::vector<fs::path> out;
  const std::string exe = java_executable_name();
  if (const char* home = std::getenv("JAVA_HOME")) out.push_back(fs::path(home) / "bin" / exe);
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (true) {
      size_t colon = rest.find(':');
      std::string_view dir = rest.substr(0, colon);
      if (!dir.empty()) out.push_back(fs::path(dir) / exe);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return out;
}

Result<fs::path> prepare_engine_runtime(const fs::path& data_dir, const CancelFlag& cancel,
                                        const FtbJavaServices& services) {
  std::unique_lock lock(engine_runtime_lock, std::defer_lock);
  while (true) {
    if (cancel.is_cancelled()) return fail_cancelled();
    if (lock.try_lock()) break;
    std::this_thread::sleep_for(kRuntimeLockPollInterval);
  }
  return services.prepare_runtime(data_dir / "ftb-engine", cancel);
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
  command.stderr_mode = platform::StreamMode::Descriptor;
  command.stderr_descriptor = capture.fd();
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
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), major);
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return fail("Invalid Java major");
  }
  return major;
}

Status find_java_executables(const fs::path& dir, int depth, std::vector<fs::path>& found,
                             size_t& budget, const CancelFlag& cancel) {
  if (cancel.is_cancelled()) return fail_cancelled();
  if (found.size() >= kMaxJavaCandidates || budget == 0) return {};
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return {};
  const std::string exe = java_executable_name();
  size_t read = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec || read == kEntriesPerDirectory || budget == 0) break;
    if (found.size() >= kMaxJavaCandidates) break;
    if (cancel.is_cancelled()) return fail_cancelled();
    ++read;
    --budget;
    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    if (entry.is_symlink(type_ec) || type_ec) continue;
    if (entry.is_regular_file(type_ec) && entry.path().filename() == exe) {
      found.push_back(entry.path());
    } else if (depth > 0 && entry.is_directory(type_ec)) {
      VANTOR_TRY_VOID(find_java_executables(entry.path(), depth - 1, found, budget, cancel));
    }
  }
  return {};
}

FtbJavaServices default_ftb_java_services() {
  FtbJavaServices services;
  services.probe_java = [](const fs::path&, const fs::path& java, const CancelFlag& cancel) {
    return probe_engine_java(java, cancel, kCandidateProbeRunTime);
  };
  services.prepare_runtime = [](const fs::path&, const CancelFlag&) -> Result<fs::path> {
    return fail("Java 17 was not found; the Java runtime download is not part of this build");
  };
  return services;
}

Result<fs::path> find_ftb_engine_java(const fs::path& data_dir, const CancelFlag& cancel,
                                      const StageSink& stage, const FtbJavaServices& services) {
  if (stage) stage(kFindJavaStage);
  if (const char* value = std::getenv(std::string(kEngineJavaVariable).c_str())) {
    return probe_override(data_dir, value, cancel);
  }

  std::vector<fs::path> candidates = path_candidates();
  size_t budget = kRuntimeSearchEntries;
  VANTOR_TRY_VOID(find_java_executables(data_dir / "runtimes", kRuntimeSearchDepth, candidates,
                                        budget, cancel));
  VANTOR_TRY_VOID(find_java_executables(data_dir / "ftb-engine" / "runtimes", kRuntimeSearchDepth,
                                        candidates, budget, cancel));

  std::set<fs::path> tried;
  const size_t count = std::min(candidates.size(), kMaxJavaCandidates);
  for (size_t i = 0; i < count; ++i) {
    if (cancel.is_cancelled()) return fail_cancelled();
    std::error_code ec;
    fs::path resolved = fs::canonical(candidates[i], ec);
    if (ec) continue;
    fs::file_status status = fs::symlink_status(resolved, ec);
    if (ec || fs::is_directory(status) || fs::is_symlink(status)) continue;
    if (!tried.insert(resolved).second) continue;
    auto major = services.probe_java(data_dir, resolved, cancel);
    if (major && *major >= kEngineJavaMajor) return resolved;
  }
  return prepare_engine_runtime(data_dir, cancel, services);
}

}  // namespace vantor::game::ftb
