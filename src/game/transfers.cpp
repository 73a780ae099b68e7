/*
 * Builds progress events and tracks the byte counts and states of a group of files downloaded
 * together. Row updates arrive through a reporter sink or a state change, adjust the row and the
 * group's sums under one mutex, and then pass through notify_locked, which throttles them and
 * hands an event with a copy of the rows to the group's sink. Group handles and the sinks made
 * from them share one state object, which lives as long as the last of them.
 */
#include "game/transfers.h"

#include <algorithm>
#include <mutex>

namespace vantor::game {

std::string_view transfer_state_label(TransferState state) {
  switch (state) {
    case TransferState::Queued:
      return "Queued";
    case TransferState::Downloading:
      return "Downloading";
    case TransferState::Verifying:
      return "Verifying";
    case TransferState::Complete:
      return "Complete";
    case TransferState::Failed:
      return "Failed";
    case TransferState::Stopped:
      return "Stopped";
    case TransferState::Cancelled:
      return "Cancelled";
  }
  // Reached only by a value outside the enumerators, such as one cast from a larger number.
  return "Queued";
}

bool is_final_transfer_state(TransferState state) {
  return state == TransferState::Complete || state == TransferState::Failed ||
         state == TransferState::Stopped || state == TransferState::Cancelled;
}

namespace {
ProgressEvent make_event(std::string label, uint64_t done, uint64_t total, uint8_t kind) {
  ProgressEvent event;
  event.label = std::move(label);
  event.done = done;
  event.total = total;
  event.kind = kind;
  return event;
}
}  // namespace

ProgressEvent progress_stage_event(std::string label, uint64_t done, uint64_t total) {
  return make_event(std::move(label), done, total, kProgressStage);
}
ProgressEvent progress_count_event(std::string label, uint64_t done, uint64_t total) {
  return make_event(std::move(label), done, total, kProgressCount);
}
ProgressEvent progress_transfer_event(std::string label, uint64_t done, uint64_t total) {
  return make_event(std::move(label), done, total, kProgressTransfer);
}

ProgressEvent set_event_detail(ProgressEvent event, std::string text) {
  event.detail = std::move(text);
  return event;
}

// The detail holds a value even when no text is given, which differs from an event whose detail
// was never set.
ProgressEvent set_event_detail_from(ProgressEvent event, std::optional<std::string_view> text) {
  event.detail = std::string(text.value_or(std::string_view()));
  return event;
}

ProgressEvent set_event_subprogress(ProgressEvent event, std::string text, uint64_t done,
                                    uint64_t total) {
  event.secondary = ProgressSecondary{std::move(text), done, total};
  return event;
}

ProgressSink with_event_subprogress(ProgressSink sink, std::string text, uint64_t done,
                                    uint64_t total) {
  // The text is copied for each event, not moved, because the returned sink may run many times.
  return [sink = std::move(sink), text = std::move(text), done, total](ProgressEvent event) {
    event.secondary = ProgressSecondary{text, done, total};
    if (sink) sink(std::move(event));
  };
}

// The group's done stays equal to the sum of the rows' done: whoever changes a row must add the
// same difference here. The total is fixed once the group has begun.
struct TransferGroup::Shared {
  std::shared_ptr<const std::string> name;
  ProgressSink sink;
  TransferClock clock;

  std::mutex mutex;
  std::vector<TransferItem> items;
  uint64_t done = 0;
  uint64_t total = 0;
  uint64_t completed = 0;
  std::optional<std::chrono::steady_clock::time_point> last_emitted;

  std::shared_ptr<const TransferSnapshot> snapshot_locked() const {
    return std::make_shared<const TransferSnapshot>(
        TransferSnapshot{items, done, total, completed});
  }

  // Called with the mutex held; the sink runs under it too, so snapshots leave in order.
  void notify_locked(bool force) {
    // With the last snapshot at 1000 ms, an unforced call at 1050 ms is dropped and one at 1080 ms
    // goes out. A dropped call loses no data, since the next snapshot carries the current rows. A
    // clock that steps back counts as no time elapsed.
    if (!force && last_emitted) {
      auto now = clock();
      auto elapsed = now > *last_emitted ? now - *last_emitted : std::chrono::nanoseconds(0);
      if (elapsed < kSnapshotInterval) return;
    }
    ProgressEvent event = progress_transfer_event(*name, done, total);
    // The main line counts bytes, the secondary line counts completed rows.
    event.secondary = ProgressSecondary{*name, completed, static_cast<uint64_t>(items.size())};
    event.items = snapshot_locked();
    if (sink) sink(std::move(event));
    // Read again after the sink returns, so time spent in the sink does not use up the interval.
    last_emitted = clock();
  }
};

TransferGroup begin_transfer_group(std::string name, const std::vector<TransferEntry>& entries,
                                   ProgressSink sink, TransferClock clock) {
  auto shared = std::make_shared<TransferGroup::Shared>();
  shared->name = std::make_shared<const std::string>(std::move(name));
  shared->sink = std::move(sink);
  shared->clock =
      clock ? std::move(clock) : TransferClock([] { return std::chrono::steady_clock::now(); });
  // Every row's name lives in one block with one count: a snapshot copies every row, and a
  // count per name was a separate cache line to touch for each row of every snapshot.
  auto names = std::make_shared<std::vector<std::string>>();
  // The list must be complete before the rows take pointers into it, because growing it would move
  // the strings.
  names->reserve(entries.size());
  for (const auto& entry : entries) names->push_back(entry.name);
  shared->items.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    shared->items.push_back(TransferItem{std::shared_ptr<const std::string>(names, &(*names)[i]), 0,
                                         entries[i].total, TransferState::Queued});
    shared->total += entries[i].total;
  }
  std::lock_guard lock(shared->mutex);
  shared->notify_locked(true);
  return TransferGroup(shared);
}

ProgressSink make_item_reporter(const TransferGroup& group, size_t index) {
  // The captured copy of the group keeps its state alive as long as the reporter exists.
  return [group, index](ProgressEvent event) { add_transfer_progress(group, index, event); };
}

void add_transfer_progress(const TransferGroup& group, size_t index, const ProgressEvent& event) {
  if (event.kind != kProgressTransfer) return;
  auto& g = *group.shared();
  std::lock_guard lock(g.mutex);
  TransferItem& item = g.items.at(index);
  // Capped so that a row never passes its total: 120 reported against 100 is stored as 100.
  const uint64_t next = std::min(event.done, item.total);
  // Unsigned wrap-around adds a negative difference when a transfer restarts from zero.
  g.done += next - item.done;
  item.done = next;
  g.notify_locked(false);
}

void set_transfer_item_state(const TransferGroup& group, size_t index, TransferState state) {
  auto& g = *group.shared();
  std::lock_guard lock(g.mutex);
  TransferItem& item = g.items.at(index);
  // Repeating the current state neither counts a completion twice nor emits anything.
  if (item.state == state) return;
  const uint64_t before = item.done;
  // Reaching either state fills the row whatever was reported before. A row at 30 of 100 jumps to
  // 100, and the group's done rises by 70 below.
  if (state == TransferState::Verifying || state == TransferState::Complete) item.done = item.total;
  if (state == TransferState::Complete) ++g.completed;
  item.state = state;
  g.done += item.done - before;
  // Taken after the increment above, so the completion of the last row sees itself counted and is
  // not throttled away.
  const bool all_complete = g.completed == g.items.size();
  bool force;
  switch (state) {
    case TransferState::Downloading:
      force = g.completed == 0 || all_complete;
      break;
    case TransferState::Failed:
    case TransferState::Cancelled:
      force = true;
      break;
    default:
      force = all_complete;
      break;
  }
  g.notify_locked(force);
}

void announce_transfer_group(const TransferGroup& group) {
  auto& g = *group.shared();
  std::lock_guard lock(g.mutex);
  g.notify_locked(true);
}

void stop_transfer_group(const TransferGroup& group, bool cancelled) {
  auto& g = *group.shared();
  std::lock_guard lock(g.mutex);
  // Rows already in a final state keep it, and byte counts stay where they were.
  for (auto& item : g.items)
    if (!is_final_transfer_state(item.state))
      item.state = cancelled ? TransferState::Cancelled : TransferState::Stopped;
  g.notify_locked(true);
}

ProgressSink transfer_group_snapshot(const TransferGroup& group) {
  auto shared = group.shared();
  std::shared_ptr<const TransferSnapshot> frozen;
  {
    // The lock covers only the copying of the rows. The returned sink calls the group's sink
    // without the mutex and without the throttle, and leaves the time of the last snapshot
    // unchanged.
    std::lock_guard lock(shared->mutex);
    frozen = shared->snapshot_locked();
  }
  return [shared, frozen](ProgressEvent event) {
    event.items = frozen;
    if (shared->sink) shared->sink(std::move(event));
  };
}

}  // namespace vantor::game
