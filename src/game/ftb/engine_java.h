#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/transfers.h"

namespace vantor::game::ftb {

inline constexpr uint32_t kEngineJavaMajor = 17;
inline constexpr auto kJavaProbeRunTime = std::chrono::seconds(5);
inline constexpr size_t kMaxJavaCandidates = 128;
inline constexpr uint8_t kRuntimeSearchDepth = 5;
inline constexpr uint32_t kRuntimeSearchEntries = 4096;
inline constexpr auto kRuntimeLockPollInterval = std::chrono::milliseconds(25);
inline constexpr std::string_view kFindJavaStage =
    "Looking for Java 17+ for the FTB manifest engine";

// What the Java search uses of the Java runtime subsystem; tests put fakes here.
struct FtbJavaServices {
  // The major version of a Java executable, through the shared Java probe cache.
  std::function<Result<uint32_t>(const std::filesystem::path& data_dir,
                                 const std::filesystem::path& java, const CancelFlag& cancel)>
      probe_java;
  // Makes sure a Java 17 is installed below `runtime_root` ("runtimes" in it), downloading
  // one when needed, and returns its executable.
  std::function<Result<std::filesystem::path>(const std::filesystem::path& runtime_root,
                                              const CancelFlag& cancel, const ProgressSink& sink)>
      prepare_runtime;
};

// The services of this build.
FtbJavaServices default_ftb_java_services();

// A Java 17+ executable to run the engine with: VANTOR_FTB_JAVA alone when it is set, else
// the first good candidate from JAVA_HOME, PATH and the launcher's runtimes, else the engine
// runtime below "ftb-engine" in the data directory, installed once per data directory.
Result<std::filesystem::path> find_ftb_engine_java(
    const std::filesystem::path& data_dir, const CancelFlag& cancel, const ProgressSink& sink,
    const FtbJavaServices& services = default_ftb_java_services());

// Runs `java -version` and reads its major version, failing with the probe's own messages.
Result<uint32_t> probe_engine_java(const std::filesystem::path& java, const CancelFlag& cancel,
                                   std::chrono::milliseconds run_time);

}  // namespace vantor::game::ftb
