#pragma once

// What an instance operation reports and how the state holds it: the latest progress, the one
// event its worker ends with, the handle on the running worker and the status the UI shows.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/cancel_flag.h"
#include "core/channel.h"
#include "core/error_chain.h"
#include "game/transfers.h"
#include "launcher_state/instance_added.h"
#include "launcher_state/store/pack_records.h"
#include "launcher_state/store/workspace_records.h"

namespace vantor::launcher_state {

// The latest progress of a running operation: the worker overwrites it, the UI copies it.
class ProgressSlot {
 public:
  // Moving under the lock cannot fail halfway, so a reader never sees a torn event.
  void publish(game::ProgressEvent event) {
    std::lock_guard lock(mutex_);
    latest_ = std::move(event);
  }
  template <class F>
  void read(F&& f) const {
    std::lock_guard lock(mutex_);
    f(latest_);
  }
  // The UI thread never waits for the worker: a slot held right now is read on a later wake.
  template <class F>
  bool try_read(F&& f) const {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    f(latest_);
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<game::ProgressEvent> latest_;
};

// The successes an operation can end with: InstanceAdded (instance_added.h) and these.
struct InstanceRemoved {
  InstanceId id = 0;
};
struct InstanceExported {
  // The archive that was written.
  std::filesystem::path path;
};
struct PackSearchResults {
  std::string search_text;
  std::vector<PackHit> hits;
  uint32_t page_offset = 0;
  uint32_t total_hits = 0;
  bool ftb = false;
};
struct PackLoaded {
  PackDetails details;
  std::vector<PackVersion> releases;
  bool ftb = false;
};
struct PackPrepared {
  SharedPreparedPack pack;
};
struct RuntimeChanged {
  InstanceId id = 0;
  Runtime runtime;
};
struct PackReleasesChecked {
  PackDetails details;
  std::vector<PackVersion> releases;
  PackUpdateLink release_check;
  InstanceProvider provider = InstanceProvider::Modrinth;
};
struct PackUpdated {
  InstanceId id = 0;
  std::string version;
  Loader loader = Loader::Vanilla;
  std::string loader_version;
  std::optional<PackUpdateLink> release_check;
};

struct OperationFailed {
  std::string text;
  // The user cancelled: shown as cancelled, not as a failure.
  bool cancelled = false;
};

// The one message an operation's worker sends at its end.
using OperationEvent = std::variant<OperationFailed, InstanceAdded, InstanceRemoved,
                                    InstanceExported, PackSearchResults, PackLoaded, PackPrepared,
                                    RuntimeChanged, PackReleasesChecked, PackUpdated>;

// The operation's own work, run on the worker with the operation's flag and progress sink.
// An exception escaping it is reported as a stopped worker.
using OperationWork = std::function<Result<OperationEvent>(const CancelFlag& cancel,
                                                           const game::ProgressSink& progress)>;

inline constexpr std::string_view kOperationBusy = "Wait for the current operation to finish";
inline constexpr std::string_view kCannotStartInstanceWorker = "Cannot start the instance worker";
inline constexpr std::string_view kWorkerPanicked =
    "The instance worker stopped unexpectedly. Inspect the instance files before retrying.";
inline constexpr std::string_view kWorkerVanished =
    "The instance worker stopped unexpectedly. No completion was acknowledged.";

// The state's handle on the operation in progress; present exactly while one runs.
struct OperationWorker {
  std::optional<InstanceId> selection_at_start;
  SharedChannel<OperationEvent> results;
  SharedCancelFlag cancel;
  std::shared_ptr<ProgressSlot> progress;
  // While set, windows refuse to close and no update restart happens.
  bool keeps_windows_open = false;
};

enum class OperationPhase : uint8_t { Running, Cancelling, Complete, Cancelled, Failed };

// What the UI shows of the current or last operation; it stays after the operation ended.
struct OperationStatus {
  // The busy instance.
  std::optional<InstanceId> instance;
  std::string title;
  game::ProgressEvent progress;
  std::optional<std::string> error_text;
  // The file the operation produced (an export's archive).
  std::optional<std::filesystem::path> output_path;
  bool cancellable = false;
  OperationPhase phase = OperationPhase::Running;

  bool active() const {
    return phase == OperationPhase::Running || phase == OperationPhase::Cancelling;
  }
};

}  // namespace vantor::launcher_state
