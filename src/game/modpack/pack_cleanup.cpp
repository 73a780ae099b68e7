/*
 * Removes temporary directories on a background thread fed by a channel. One static worker,
 * created on first use, serves both the sender factory and the flush, so a flush waits behind
 * requests already queued. Closing the channel ends the worker's loop and lets the thread be
 * joined.
 */
#include "game/modpack/pack_cleanup.h"

#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/thread.h"

namespace vantor::game::modpack {

namespace {

void run_pack_cleanup_worker(const SharedChannel<PackCleanupRequest>& channel) {
  while (auto request = channel->receive()) {
    if (!request->keep && !request->path.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(request->path, ignored);
    }
    // Runs for kept directories too, and before the callback, so a caller woken by it finds the
    // lock already released.
    request->lock.reset();
    if (request->done) request->done();
  }
}

// Kept for the whole run. At exit the channel closes, the worker drains what is queued, and
// the thread is joined.
struct CleanupWorker {
  SharedChannel<PackCleanupRequest> channel;
  std::optional<std::string> start_error;
  std::jthread thread;

  CleanupWorker() : channel(std::make_shared<Channel<PackCleanupRequest>>()) {
    try {
      thread = platform::start_named_thread(std::string(kPackCleanupThreadName),
                                            [ch = channel](std::stop_token) { run_pack_cleanup_worker(ch); });
    } catch (const std::system_error& e) {
      start_error = e.what();
      // No thread will receive from this channel, so it is closed; a flush then sees its send
      // refused instead of waiting forever.
      channel->close();
    }
  }
  ~CleanupWorker() {
    channel->close();
    if (thread.joinable()) thread.join();
  }
};

CleanupWorker& start_pack_cleanup_worker() {
  static CleanupWorker worker;
  return worker;
}

}  // namespace

bool PackCleanupSender::send(PackCleanupRequest request) const {
  return channel_ && channel_->send(std::move(request));
}

Result<PackCleanupSender> pack_cleanup_sender() {
  CleanupWorker& worker = start_pack_cleanup_worker();
  if (worker.start_error)
    return fail(fmt::format("Start modpack snapshot cleanup worker: {}", *worker.start_error));
  return PackCleanupSender(worker.channel);
}

void flush_pack_cleanup() {
  CleanupWorker& worker = start_pack_cleanup_worker();
  auto promise = std::make_shared<std::promise<void>>();
  auto done = promise->get_future();
  // The empty path with the keep mark deletes nothing; the request only marks a place in the
  // queue.
  if (!worker.channel->send(PackCleanupRequest{{}, true, [promise] { promise->set_value(); }, {}})) return;
  done.wait();
}

}  // namespace vantor::game::modpack
