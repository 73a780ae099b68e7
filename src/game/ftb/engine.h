#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/ftb/engine_result.h"
#include "platform/file_handles.h"
#include "platform/process.h"

namespace vantor::game::ftb {

inline constexpr uint64_t kMaxManifestBytes = 16ull * 1024 * 1024;
inline constexpr uint64_t kMaxEngineOutputBytes = 16ull * 1024 * 1024;
// Each capture file of a running engine or Java probe.
inline constexpr uint64_t kMaxCaptureBytes = 128ull * 1024;
inline constexpr auto kEnginePollInterval = std::chrono::milliseconds(25);
inline constexpr auto kEngineRunTime = std::chrono::seconds(30);

// The environment variable that chooses the Java that runs the engine.
inline constexpr std::string_view kEngineJavaVariable = "VANTOR_FTB_JAVA";
inline constexpr std::string_view kEngineMainClass = "VantorFtbEngine";

// A command for the program with standard input from the null device and no console window.
platform::SpawnOptions new_hidden_command(const std::filesystem::path& program);

// Watches a started engine (or Java probe) until it ends: returns its exit status, or fails
// once the deadline passes, a capture file outgrows its limit or the operation is cancelled.
// On every failure the process group is killed and reaped first.
Result<platform::ExitStatus> wait_ftb_engine(
    platform::Child& child, const CancelFlag& cancel,
    std::chrono::steady_clock::time_point deadline,
    std::span<const platform::AnonymousFile* const> watched);

// The first 128 KiB of a capture file, decoded as UTF-8 with invalid sequences replaced.
Result<std::string> read_engine_diagnostics(const platform::AnonymousFile& capture);

// TEST ONLY: what a test runs in place of the built-in engine. The launcher has no setting,
// variable or flag that reaches it.
struct FtbEngineTestOptions {
  std::optional<std::string> engine_jar;  // the bytes written as engine.jar
};

// Runs the built-in engine on the manifest bytes in a fresh private directory and reads its
// result. The directory and the capture files never outlive the call.
Result<EngineResult> run_ftb_engine(const std::filesystem::path& java, std::string_view manifest,
                                    const CancelFlag& cancel,
                                    const FtbEngineTestOptions& test = {});

}  // namespace vantor::game::ftb
