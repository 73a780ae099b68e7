#pragma once

// The session log: the header the job writes, and the game's two output streams copied into
// it by two reader threads with every occurrence of the session's local token hidden, even
// one split across reads.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error_chain.h"
#include "platform/files.h"
#include "platform/process.h"
#include "records/secret_string.h"

namespace vantor::game::service {

inline constexpr std::string_view kSessionHidden = "[session hidden]";
inline constexpr std::string_view kGameLogThreadName = "lumwing-game-log";
inline constexpr std::string_view kMissingGameOutput = "Missing game output";
inline constexpr std::string_view kMissingGameErrorOutput = "Missing game error output";
inline constexpr std::string_view kLogUnavailable = "Log unavailable";
inline constexpr size_t kReadBlockBytes = 8192;
inline constexpr auto kReaderJoinDeadline = std::chrono::seconds(2);

// One open handle of launcher.log shared by the readers of one game; one write at a time.
struct SessionLog {
  explicit SessionLog(platform::UniqueFd file) : fd(std::move(file)) {}
  std::mutex mutex;
  platform::UniqueFd fd;
};

Status write_session_log(SessionLog& log, std::string_view bytes);

// The token filter of one stream: takes what was read, gives what may be written now. Holds
// back at most the last k - 1 bytes after the last line feed, so a token split over two reads
// is still found. Its buffer is wiped when it is released.
class SessionTokenFilter {
 public:
  // Room for what one read block and a held-back token start need, taken once: bytes that
  // may hold part of the token are never left behind by a reallocation.
  explicit SessionTokenFilter(records::SecretString token) : token_(std::move(token)) {
    pending_.reserve(token_.size() + kReadBlockBytes);
  }
  ~SessionTokenFilter() { wipe(); }
  SessionTokenFilter(const SessionTokenFilter&) = delete;
  SessionTokenFilter& operator=(const SessionTokenFilter&) = delete;

  // The bytes to write after `bytes` were read; empty `bytes` is the end of the stream.
  std::string feed(std::string_view bytes);
  void wipe();
  // TEST ONLY: where the held-back bytes live.
  const char* pending_storage() const { return pending_.data(); }

 private:
  std::string flush(size_t limit);
  records::SecretString token_;
  std::string pending_;
};

// Copies one stream into the log through the filter until it ends. A failed write does not
// stop the reading: the rest is drained and dropped, so the game never blocks on a full pipe.
Status filter_session_output(int stream, const records::SecretString& token, SessionLog& log);

// A reader thread; its state is its own, so it may outlive the job.
struct OutputReader {
  // Ready once the reader has released everything it held.
  std::future<void> finished;
  std::thread thread;
};
using OutputReaders = std::vector<OutputReader>;

// Starts the two readers over the game's output and error pipes, each writing through its own
// duplicate of `log_fd`. On failure the game's group is ended and reaped.
Result<OutputReaders> capture_game_output(platform::Child& game, int log_fd,
                                          const records::SecretString& token);

// Waits for the readers with one shared deadline; one still running then is left to end on
// its own when its stream closes.
void join_output_readers(OutputReaders& readers,
                         std::chrono::milliseconds deadline = kReaderJoinDeadline);

// The header lines the job writes before the game starts.
std::string minecraft_header(std::string_view version_id, uint32_t java_major,
                             std::string_view player_name, const std::filesystem::path& java);
std::string norvale_header(std::string_view player_name, const std::filesystem::path& runtime);
std::string warning_line(std::string_view warning);
std::string loader_line(std::string_view loader_name, std::string_view loader_version);

// Creates or truncates launcher.log for writing, refusing a link in its place.
Result<platform::UniqueFd> create_session_log(const std::filesystem::path& path);

}  // namespace vantor::game::service
