/*
 * Copies a running game's output and error streams into the session log and hides the session
 * token on the way. Two threads each read one pipe, pass the bytes through a filter of their own
 * and write the result to one shared log under its mutex. The filter holds back bytes that might
 * begin a token until more input or the end of the stream settles it. Starting the readers and
 * joining them belong together: threads still running at the deadline are detached, which works
 * because they share ownership of what they use.
 */
#include "game/service/output_capture.h"

#include <algorithm>

#include "core/wipe.h"
#include "game/service/session_handover.h"
#include "platform/file_metadata.h"
#include "platform/thread.h"

namespace vantor::game::service {

namespace fs = std::filesystem;

namespace {

// Also gives the buffer back: a filter that saw one long feed keeps no large block of it.
void wipe_and_release(std::string& text) {
  // Wiped first, because shrink_to_fit may free the block and the freed memory must not still hold
  // the text.
  wipe_string(text);
  text.shrink_to_fit();
}

// Appends without leaving a copy behind: a larger feed than the room taken moves the bytes to
// a bigger buffer and wipes the old one.
void append_wiping(std::string& text, std::string_view more) {
  const size_t needed = text.size() + more.size();
  if (needed > text.capacity()) {
    std::string bigger;
    // Room at least doubles, so a run of small appends does not move and wipe the buffer each
    // time.
    bigger.reserve(std::max(needed, 2 * text.capacity()));
    bigger.append(text);
    wipe_and_release(text);
    text = std::move(bigger);
  }
  text.append(more);
}

}  // namespace

Status write_session_log(SessionLog& log, std::string_view bytes) {
  std::lock_guard lock(log.mutex);
  if (!log.fd.valid()) return fail(std::string(kLogUnavailable));
  return platform::write_fd_all(log.fd.get(), bytes);
}

void SessionTokenFilter::wipe() { wipe_and_release(pending_); }

std::string SessionTokenFilter::feed(std::string_view bytes) {
  const size_t k = token_.size();
  if (bytes.empty()) return flush(pending_.size());
  append_wiping(pending_, bytes);
  const size_t length = pending_.size();
  // For a token of k bytes the last k - 1 stay behind, as they could be the start of a split
  // token. With token "abcd" and "xxabcdyyab" pending, the limit is 10 - 3 = 7: "xx[session
  // hidden]y" goes out and "yab" waits.
  size_t limit = k == 0 ? length : (length >= k - 1 ? length - (k - 1) : 0);
  const size_t last_line_feed = pending_.rfind('\n');
  // A line feed lets everything up to it go at once, so finished lines are not delayed. This
  // relies on the token holding no line feed.
  if (last_line_feed != std::string::npos) limit = std::max(limit, last_line_feed + 1);
  return flush(limit);
}

std::string SessionTokenFilter::flush(size_t limit) {
  std::string out;
  if (limit == 0) return out;
  const std::string& token = token_.reveal();
  size_t p = 0;
  if (token.empty()) {
    p = limit;
    out.assign(pending_, 0, limit);
  } else {
    while (true) {
      const size_t m = pending_.find(token, p);
      if (m != std::string::npos && m < limit) {
        out.append(pending_, p, m - p);
        out.append(kSessionHidden);
        // A match may end past the limit: with "abcd" and "xxabcd" the limit is 3 but p becomes 6.
        // Erasing up to p instead of the limit keeps the token's tail out of the next feed.
        p = m + token.size();
        if (p < limit) continue;
        break;
      }
      out.append(pending_, p, limit - p);
      p = limit;
      break;
    }
  }
  pending_.erase(0, p);
  return out;
}

Status filter_session_output(int stream, const records::SecretString& token, SessionLog& log) {
  SessionTokenFilter filter{records::SecretString(token)};
  std::string block(kReadBlockBytes, '\0');
  Status written;
  Status result;
  while (true) {
    auto n = platform::read_fd_some(stream, std::span(block.data(), block.size()));
    if (!n) {
      result = fail(std::move(n.error()));
      break;
    }
    std::string out = filter.feed(std::string_view(block.data(), *n));
    // The first write error is kept and ends the writing, but not the loop, which goes on emptying
    // the pipe.
    if (!out.empty() && written) written = write_session_log(log, out);
    // Tested after the feed on purpose: the empty read is what makes the filter release its
    // held-back bytes.
    if (*n == 0) break;
  }
  wipe_string(block);
  if (!result) return result;
  return written;
}

Result<OutputReaders> capture_game_output(platform::Child& game, int log_fd,
                                          const records::SecretString& token) {
  // Wrapped in a lambda so that every error return inside it reaches the one place below that ends
  // the game.
  auto start = [&]() -> Result<OutputReaders> {
    if (!game.stdout_pipe().valid()) return fail(std::string(kMissingGameOutput));
    if (!game.stderr_pipe().valid()) return fail(std::string(kMissingGameErrorOutput));
    // Both readers share this one duplicate, so the caller may close log_fd while a detached
    // reader is still writing.
    VANTOR_TRY(platform::UniqueFd copy, platform::duplicate_fd(log_fd));
    auto log = std::make_shared<SessionLog>(std::move(copy));
    OutputReaders readers;
    for (platform::UniqueFd* pipe : {&game.stdout_pipe(), &game.stderr_pipe()}) {
      auto finished = std::make_shared<std::promise<void>>();
      std::future<void> done = finished->get_future();
      auto stream = std::make_shared<platform::UniqueFd>(std::move(*pipe));
      auto own_token = std::make_shared<records::SecretString>(token);
      try {
        std::thread thread([log, finished, stream, own_token] {
          platform::set_current_thread_name(kGameLogThreadName);
          // An exception leaving a thread's function would end the whole launcher.
          try {
            (void)filter_session_output(stream->get(), *own_token, *log);
          } catch (...) {
          }
          own_token->wipe();
          stream->reset();
          // Signalled last: a ready future means the pipe is closed and this thread's token copy
          // is wiped.
          finished->set_value();
        });
        readers.push_back(OutputReader{std::move(done), std::move(thread)});
      } catch (const std::system_error& e) {
        // The first reader may already be running, and destroying a joinable std::thread ends the
        // process. A zero deadline joins it if it has finished and detaches it otherwise.
        join_output_readers(readers, std::chrono::milliseconds(0));
        return fail(ErrorChain::os(e.code().value()));
      }
    }
    return readers;
  };
  auto readers = start();
  if (!readers) game.terminate_group(std::chrono::milliseconds(0));
  return readers;
}

void join_output_readers(OutputReaders& readers, std::chrono::milliseconds deadline) {
  // Fixed once for all readers: if the first takes 1.5 of 2 seconds, the second has 0.5 left.
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (OutputReader& reader : readers) {
    if (!reader.thread.joinable()) continue;
    if (reader.finished.wait_until(until) == std::future_status::ready) {
      reader.thread.join();
    } else {
      // It owns everything it touches and ends when the last holder of its pipe closes it.
      reader.thread.detach();
    }
  }
  readers.clear();
}

std::string minecraft_header(std::string_view version_id, uint32_t java_major,
                             std::string_view player_name, const fs::path& java) {
  return fmt::format(
      "[Vantor] Minecraft {} \u00b7 Java {}\n[Vantor] Lumwing player: {}\n[Vantor] Runtime: {}\n\n",
      version_id, java_major, player_name, display_path(java));
}

std::string norvale_header(std::string_view player_name, const fs::path& runtime) {
  return fmt::format("[Vantor] Norvale \u00b7 Lumwing player: {}\n[Vantor] Runtime: {}\n",
                     player_name, display_path(runtime));
}

std::string warning_line(std::string_view warning) { return fmt::format("[Vantor] {}\n", warning); }

std::string loader_line(std::string_view loader_name, std::string_view loader_version) {
  return fmt::format("[Vantor] Loader: {} {}\n", loader_name, loader_version);
}

Result<platform::UniqueFd> create_session_log(const fs::path& path) {
  return platform::create_file_for_writing(path);
}

}  // namespace vantor::game::service
