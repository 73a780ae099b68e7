#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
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
inline constexpr uint64_t kMaxReplacementJarBytes = 2ull * 1024 * 1024;
// Each capture file of a running engine or Java probe.
inline constexpr uint64_t kMaxCaptureBytes = 128ull * 1024;
inline constexpr auto kEnginePollInterval = std::chrono::milliseconds(25);
inline constexpr auto kEngineRunTime = std::chrono::seconds(30);

// Environment variables that choose a rebuilt engine JAR and the Java that runs it.
inline constexpr std::string_view kEngineJarVariable = "VANTOR_FTB_ENGINE_JAR";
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

// Runs the engine on the manifest bytes in a fresh private directory and reads its result.
// The directory and the capture files never outlive the call.
Result<EngineResult> run_ftb_engine(const std::filesystem::path& java, std::string_view manifest,
                                    const CancelFlag& cancel);

}  // namespace vantor::game::ftb
