#pragma once

// Long instance operations (copy, import, export, modpack work ...) run one at a time on the
// "vantor-instance-operation" thread and end with exactly one OperationEvent.

#include <cstdint>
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
#include "launcher_state/pack_records.h"
#include "launcher_state/workspace_records.h"

namespace vantor::launcher_state {

struct LauncherState;

inline constexpr std::string_view kInstanceOperationThreadName = "vantor-instance-operation";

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

 private:
  mutable std::mutex mutex_;
  std::optional<game::ProgressEvent> latest_;
};

// The successes an operation can end with, numbered by the order of OperationEvent.
struct InstanceAdded {
  Instance record;
  InstanceProvider provider = InstanceProvider::Local;
  std::string group;
  std::optional<InstanceSettings> settings;
  std::optional<std::string> notes;
  bool consumes_prepared_pack = false;
};
struct InstanceRemoved {
  InstanceId id = 0;
};
struct InstanceExported {
  // The completion detail to show, or why the export failed.
  Result<std::optional<std::string>> detail = std::optional<std::string>();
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

struct OperationFailure {
  std::string text;
  bool cancelled = false;
};

// The one message of an operation: a failure, or success 0 to 8 (variant index minus one).
using OperationEvent = std::variant<OperationFailure, InstanceAdded, InstanceRemoved,
                                    InstanceExported, PackSearchResults, PackLoaded, PackPrepared,
                                    RuntimeChanged, PackReleasesChecked, PackUpdated>;

// What an operation body gets to work with on its thread.
struct OperationContext {
  ProgressSlot& progress;
  const CancelFlag& cancel;
};
using InstanceOperation = std::function<OperationEvent(OperationContext&)>;

// The state's handle on the operation in progress.
struct RunningOperation {
  std::optional<InstanceId> instance;
  SharedChannel<OperationEvent> outcome;
  std::shared_ptr<ProgressSlot> progress;
  SharedCancelFlag cancel;
};

// Values of OperationStatus::outcome.
inline constexpr uint8_t kOutcomeRunning = 0;
inline constexpr uint8_t kOutcomeCancelRequested = 1;
inline constexpr uint8_t kOutcomeComplete = 2;
inline constexpr uint8_t kOutcomeCancelled = 3;
inline constexpr uint8_t kOutcomeFailed = 4;

// What the UI shows of the current or last operation; it stays after the operation ended.
struct OperationStatus {
  std::optional<InstanceId> instance;
  std::string title;
  game::ProgressEvent progress;
  bool running = false;
  uint8_t outcome = kOutcomeRunning;
  std::optional<std::string> failure;
  std::optional<std::string> completion_detail;
};

// Refuses while another operation runs; otherwise runs `operation` on its own thread and
// records it as running. `instance` is the instance it works on, if any.
Status start_instance_operation(LauncherState& state, std::string title,
                                std::optional<InstanceId> instance, InstanceOperation operation);

}  // namespace vantor::launcher_state
