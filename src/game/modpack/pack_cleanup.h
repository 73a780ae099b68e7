#pragma once

// Temporary directories of released prepared packs are deleted on one thread of their own, so
// letting go of a pack (often on the UI thread) never waits for a recursive delete.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "core/channel.h"
#include "core/error_chain.h"
#include "platform/files.h"

namespace vantor::game::modpack {

inline constexpr std::string_view kPackCleanupThreadName = "vantor-pack-cleanup";

struct PackCleanupRequest {
  std::filesystem::path path;
  // A directory with the keep mark is received and left in place.
  bool keep = false;
  // Called once the worker is done with the request; lets a caller wait for the hand-over.
  std::function<void()> done;
  // The directory's temporary lock, let go only after the directory is gone, so a sweep of
  // stale temporaries never races the removal.
  platform::UniqueFd lock;
};

// A sending end of the clean-up channel.
class PackCleanupSender {
 public:
  explicit PackCleanupSender(SharedChannel<PackCleanupRequest> channel) : channel_(std::move(channel)) {}
  // False when the worker no longer takes requests; the directory then stays on disk.
  bool send(PackCleanupRequest request) const;

 private:
  SharedChannel<PackCleanupRequest> channel_;
};

// The first call starts "vantor-pack-cleanup"; a start failure is kept for the whole run and
// every call then fails with "Start modpack snapshot cleanup worker: {}".
Result<PackCleanupSender> pack_cleanup_sender();

// Blocks until every request sent before it was handled.
void flush_pack_cleanup();

}  // namespace vantor::game::modpack
