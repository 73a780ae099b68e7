#pragma once

// Runs one of the companion build's command-line programs (its resource preparer, its launcher
// tool) as a child the launcher stays in control of: progress lines reach the sink, everything
// it says lands in a log beside the instance, and a run that is cancelled, takes too long or
// talks without end is ended with every process it started.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/process_command.h"
#include "game/transfers.h"

namespace vantor::game::norvale {

// Standard output, and standard error added to the log, must each stay below this per run.
inline constexpr uint64_t kHelperOutputLimit = 33'554'432;
// The longest pause between two looks at the child; a child that exits ends it early.
inline constexpr std::chrono::milliseconds kHelperPollInterval{100};
// What a progress line's fraction is counted out of.
inline constexpr uint64_t kHelperProgressTotal = 1000;

inline constexpr std::string_view kHelperCancelled = "Norvale preparation cancelled";
inline constexpr std::string_view kHelperTimedOut = "Norvale helper timed out; see Console";
inline constexpr std::string_view kHelperOutputExceeded =
    "Norvale helper output exceeded its limit";
inline constexpr std::string_view kMissingLogDirectory = "Missing log directory";
inline constexpr std::string_view kStartHelperContext = "Start Norvale helper";
inline constexpr std::string_view kPreparingResources = "Preparing Norvale resources";

struct HelperOutcome {
  // Exited with code 0; any other code (or a signal) is the caller's to judge.
  bool success = false;
  // All of standard output; byte sequences that are not UTF-8 became U+FFFD.
  std::string output;
};

// Runs `command` with standard input empty, standard output captured and standard error
// appended to `log_path` (created with its directory when missing), and copies the captured
// output into the same log as it arrives. The caller's stream settings are replaced. Whatever
// the outcome, nothing of the run is left when it returns: the child and every process it
// started, in its process group or not, have ended and been reaped.
Result<HelperOutcome> run_norvale_helper(ProcessCommand command, const SharedCancelFlag& cancel,
                                         const ProgressSink& progress,
                                         const std::filesystem::path& log_path,
                                         std::chrono::milliseconds timeout);

}  // namespace vantor::game::norvale
