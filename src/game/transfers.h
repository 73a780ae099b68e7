#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantor::game {

enum class TransferState : uint8_t {
  Queued = 0,
  Downloading = 1,
  Verifying = 2,
  Complete = 3,
  Failed = 4,
  Stopped = 5,
  Cancelled = 6,
};

// "Queued", "Downloading", ... : the display label of a state is its name.
std::string_view transfer_state_label(TransferState state);
// Complete, Failed, Stopped and Cancelled end a row; the others do not.
bool is_final_transfer_state(TransferState state);

struct TransferItem {
  std::shared_ptr<const std::string> name;
  uint64_t done = 0;
  uint64_t total = 0;
  TransferState state = TransferState::Queued;
};

// The rows of a group at one moment; never changes once taken.
struct TransferSnapshot {
  std::vector<TransferItem> items;
  uint64_t done = 0;
  uint64_t total = 0;
  uint64_t completed = 0;
};

struct ProgressSecondary {
  std::string text;
  uint64_t done = 0;
  uint64_t total = 0;
  friend bool operator==(const ProgressSecondary&, const ProgressSecondary&) = default;
};

// Kinds of ProgressEvent::kind.
inline constexpr uint8_t kProgressStage = 0;
inline constexpr uint8_t kProgressCount = 1;
inline constexpr uint8_t kProgressTransfer = 2;

struct ProgressEvent {
  std::string label;
  std::optional<std::string> detail;
  std::optional<ProgressSecondary> secondary;
  uint64_t done = 0;
  uint64_t total = 0;
  std::shared_ptr<const TransferSnapshot> items;
  uint8_t kind = kProgressStage;
};

// The caller's callback for progress. It is called from worker threads, possibly several at
// once; it must return quickly and never call back into the transfer group that called it.
// An empty sink receives nothing.
using ProgressSink = std::function<void(ProgressEvent)>;

// Hands the event to the sink, when there is one.
inline void send_progress(const ProgressSink& sink, ProgressEvent event) {
  if (sink) sink(std::move(event));
}

ProgressEvent progress_stage_event(std::string label, uint64_t done, uint64_t total);
ProgressEvent progress_count_event(std::string label, uint64_t done, uint64_t total);
ProgressEvent progress_transfer_event(std::string label, uint64_t done, uint64_t total);
ProgressEvent set_event_detail(ProgressEvent event, std::string text);
// The detail becomes the given text, or the empty text when none is given.
ProgressEvent set_event_detail_from(ProgressEvent event, std::optional<std::string_view> text);
ProgressEvent set_event_subprogress(ProgressEvent event, std::string text, uint64_t done,
                                    uint64_t total);
// Forwards every event to `sink` with its secondary line replaced by (text, done, total).
ProgressSink with_event_subprogress(ProgressSink sink, std::string text, uint64_t done,
                                    uint64_t total);

// Unforced snapshots leave a group at most this often.
inline constexpr std::chrono::nanoseconds kSnapshotInterval = std::chrono::milliseconds(80);

// The monotonic clock a group throttles by; tests give their own.
using TransferClock = std::function<std::chrono::steady_clock::time_point()>;

// A fixed list of files downloaded together. Copies are cheap and share one group; every
// operation holds the group's one mutex for its whole duration, the sink call included.
class TransferGroup {
 public:
  struct Shared;
  explicit TransferGroup(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  const std::shared_ptr<Shared>& shared() const { return shared_; }

 private:
  std::shared_ptr<Shared> shared_;
};

struct TransferEntry {
  std::string name;
  uint64_t total = 0;
};

// One Queued row per entry; emits the first snapshot at once.
TransferGroup begin_transfer_group(std::string name, const std::vector<TransferEntry>& entries,
                                   ProgressSink sink, TransferClock clock = {});
// A sink bound to one row: kind 2 events become the row's byte progress, others are dropped.
ProgressSink make_item_reporter(const TransferGroup& group, size_t index);
void add_transfer_progress(const TransferGroup& group, size_t index, const ProgressEvent& event);
void set_transfer_item_state(const TransferGroup& group, size_t index, TransferState state);
// Emits a snapshot of the rows as they are now, whenever the last one left.
void announce_transfer_group(const TransferGroup& group);
// Every unfinished row becomes Cancelled (flag set) or Stopped; emits a snapshot at once.
void stop_transfer_group(const TransferGroup& group, bool cancelled);
// Freezes the rows now; the returned sink forwards every event to the group's sink with
// that frozen snapshot attached.
ProgressSink transfer_group_snapshot(const TransferGroup& group);

}  // namespace vantor::game
