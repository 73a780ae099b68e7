// The runtime files of a pool run as transfers of one request loop on one thread. A thread per
// download spent most of its time asleep waiting for its own connection, and each wake-up was
// a switch of its own; one loop waits for all of them at once. Every rule of a verified
// download (the cached file, the retries, the checks while bytes stream, the batch commit)
// comes from the same parts the blocking download uses.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "game/download/download_batch.h"
#include "game/download/http_request_loop.h"
#include "game/download/pool.h"
#include "game/download/request.h"
#include "game/download/verified_body.h"
#include "game/download/verified_download.h"
#include "platform/files.h"
#include "platform/thread.h"

namespace vantor::game::download::detail {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The longest the loop sleeps between looks at its flag and its timers.
constexpr std::chrono::milliseconds kLoopWait{100};
// Transfers one loop thread drives at most. Its thread does the TLS, the digest and the writes
// of every transfer it drives, so one loop for all of them made its thread the bottleneck and
// doubled a run's time; a thread per transfer spent most of its time asleep and waking. A few
// transfers per loop keeps each thread busy without making it the limit.
constexpr size_t kTransfersPerLoop = 3;

// What the loops of one run share: the next file to claim and the first failure.
struct Claims {
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mutex;
  // The first file that failed for good, in time; no file starts after it.
  std::optional<ErrorChain> first_error;
  // Folders that did not exist when a loop first came to them: this run made them, so
  // nothing in them can be a file kept from before.
  std::mutex folders_mutex;
  std::unordered_set<std::string> made_folders;
};

struct LoopRun;

// One place of the loop: the file it downloads now, through its attempts and their requests.
struct FileSlot final : LoopRequest, DownloadSteps {
  enum class Phase : uint8_t { Free, InFlight, Waiting };
  // Where a request stands: no successful head yet (its failures follow the request retry
  // policy), a head refused by that policy, a head whose file could not be opened, or a body
  // streaming into its temporary.
  enum class Stage : uint8_t { Request, Judged, Refused, Body };

  LoopRun* run = nullptr;
  size_t index = 0;
  const RuntimeFile* file = nullptr;
  std::optional<ExpectedChecksum> expected;
  fs::path parent;
  // The folder was made by this run: nothing is at the destination yet.
  bool fresh_folder = false;
  Phase phase = Phase::Free;
  Stage stage = Stage::Request;
  int file_attempt = 1;
  uint32_t request_attempt = 0;
  std::optional<uint64_t> judged_retry;
  // The next wait ends in a new attempt of the file rather than another request of this one.
  bool resume_file = false;
  Clock::time_point resume_at;
  std::optional<VerifiedBody> body;

  void claim(size_t at, const RuntimeFile& f);
  void start_request();
  void resume();
  void wait_then(uint64_t seconds, bool next_file_attempt);
  void attempt_failed(ErrorChain error);
  void failed(ErrorChain error);
  Status commit();

  Status on_head(const HttpResponseHead& head) override;
  Status on_body(std::span<const char> bytes) override { return body->take(bytes); }
  void on_end(Status result) override;
  void step(DownloadStep step, uint64_t done, uint64_t) override;
};

struct LoopRun {
  const DownloadClient& client;
  const TransferGroup& group;
  DownloadBatch& batch;
  DownloadBatch::Placer& placer;
  HttpRequestLoop& loop;
  Claims& claims;
  ReceivingThread receiving;
  // Folders made (or found) by this loop, each with whether the run made it: each is made
  // once, not once per file.
  std::unordered_map<std::string, bool> folders;
  // For the cached-file checks, made on first use.
  std::unique_ptr<char[]> buffer;

  bool cancelled() const { return client.cancel && client.cancel->is_cancelled(); }

  // Makes `dir` where it is missing: true when this run made it.
  Result<bool> make_folder(const fs::path& dir) {
    if (auto known = folders.find(dir.native()); known != folders.end()) return known->second;
    const bool absent = platform::path_absent(dir);
    auto created = platform::create_dirs(dir);
    if (!created) return fail(std::move(created.error()).context(format_context("Create {}", dir)));
    bool made = absent;
    {
      std::lock_guard lock(claims.folders_mutex);
      if (absent)
        claims.made_folders.insert(dir.native());
      else
        made = claims.made_folders.contains(dir.native());
    }
    folders.emplace(dir.native(), made);
    return made;
  }
};

void FileSlot::step(DownloadStep step, uint64_t done, uint64_t) {
  // The row shows bytes only; the stage texts of a blocking download have no reader here.
  if (step == DownloadStep::Verifying || step == DownloadStep::Saving) return;
  // An event without texts: the row takes its bytes and nothing of it is allocated.
  ProgressEvent event;
  event.kind = kProgressTransfer;
  event.done = done;
  add_transfer_progress(run->group, index, event);
}

void FileSlot::failed(ErrorChain error) {
  phase = Phase::Free;
  body.reset();
  run->claims.failed.store(true, std::memory_order_release);
  set_transfer_item_state(run->group, index,
                          run->cancelled() ? TransferState::Cancelled : TransferState::Failed);
  std::lock_guard lock(run->claims.mutex);
  if (!run->claims.first_error) run->claims.first_error = std::move(error);
}

void FileSlot::claim(size_t at, const RuntimeFile& f) {
  index = at;
  file = &f;
  set_transfer_item_state(run->group, index, TransferState::Downloading);
  expected.emplace(ExpectedChecksum{DigestKind::Sha1, f.sha1});
  if (Status valid = check_expected(expected); !valid) return failed(std::move(valid.error()));
  auto folder = download_parent(f.destination);
  if (!folder) return failed(std::move(folder.error()));
  parent = std::move(*folder);
  auto made = run->make_folder(parent);
  if (!made) return failed(std::move(made.error()));
  fresh_folder = *made;
  // A folder this run made holds only what the run itself puts there: looking for a file
  // kept from before would cost a failed open for every file of a fresh installation.
  if (!*made) {
    auto cached = cached_file_matches(f.destination, *expected, f.size, run->client.cancel,
                                      run->buffer, *this);
    if (!cached) return failed(std::move(cached.error()));
    if (*cached) {
      set_transfer_item_state(run->group, index, TransferState::Complete);
      return;
    }
  }
  file_attempt = 1;
  request_attempt = 0;
  phase = Phase::InFlight;
  start_request();
}

void FileSlot::start_request() {
  phase = Phase::InFlight;
  stage = Stage::Request;
  judged_retry.reset();
  if (Status go_on = check_cancelled(run->client.cancel); !go_on)
    return attempt_failed(std::move(go_on.error()));
  if (run->client.attempts == 0)
    return attempt_failed(
        ErrorChain(fmt::format("Request failed: {}", url_for_display(file->url))));
  // A request that cannot start fails as one whose connection failed.
  Status started = run->loop.start(*this, file->url, RequestLimits{.expected_bytes = file->size});
  if (!started) on_end(std::move(started));
}

Status FileSlot::on_head(const HttpResponseHead& head) {
  AttemptVerdict verdict = judge_response(run->client, file->url, head.status(),
                                          head.header("retry-after"), request_attempt);
  if (verdict.error) {
    stage = Stage::Judged;
    judged_retry = verdict.retry_after;
    return fail(std::move(*verdict.error));
  }
  stage = Stage::Refused;
  body.emplace(expected, file->size, DownloadOptions{}, file->url, run->client.cancel, *this);
  VANTOR_TRY_VOID(
      body->begin(head.content_length(), parent, &run->batch, run->receiving, fresh_folder));
  stage = Stage::Body;
  return {};
}

void FileSlot::on_end(Status result) {
  switch (stage) {
    case Stage::Request:
    case Stage::Judged: {
      if (result) return attempt_failed(ErrorChain("Download ended without a response"));
      AttemptVerdict verdict;
      if (stage == Stage::Judged) {
        verdict.error = std::move(result.error());
        verdict.retry_after = judged_retry;
      } else {
        verdict = judge_failure(run->client, file->url, std::move(result.error()), request_attempt);
      }
      if (!verdict.retry_after) return attempt_failed(std::move(*verdict.error));
      ++request_attempt;
      return wait_then(*verdict.retry_after, false);
    }
    case Stage::Refused:
      // The head was taken, but its file could not be opened (nor its size accepted).
      if (result) return attempt_failed(ErrorChain("Download ended without a file"));
      return attempt_failed(std::move(result.error()));
    case Stage::Body:
      break;
  }
  Status attempt = body->finish(std::move(result));
  if (attempt) attempt = commit();
  body.reset();
  if (!attempt) return attempt_failed(std::move(attempt.error()));
  phase = Phase::Free;
}

Status FileSlot::commit() {
  const size_t row = index;
  const TransferGroup& group = run->group;
  // The row is Complete only once the file has its name, which the committer gives later; a
  // round that fails fails the row too.
  SettledHandOver settled([group, row](const Status& placed) {
    set_transfer_item_state(group, row,
                            placed                          ? TransferState::Complete
                            : placed.error().is_cancelled() ? TransferState::Cancelled
                                                            : TransferState::Failed);
  });
  VANTOR_TRY_VOID(
      run->batch.hand_over(std::move(body->temp()), file->destination, parent, &run->placer));
  step(DownloadStep::Done, body->count(), body->total());
  return {};
}

void FileSlot::attempt_failed(ErrorChain error) {
  body.reset();
  auto wait = next_download_attempt(run->client, file_attempt, std::move(error), file->destination);
  if (!wait) return failed(std::move(wait.error()));
  wait_then(*wait, true);
}

void FileSlot::wait_then(uint64_t seconds, bool next_file_attempt) {
  resume_file = next_file_attempt;
  // Nothing of a failed attempt is kept: until the next one receives bytes, its row has none.
  step(DownloadStep::Received, 0, 0);
  if (retry_wait_replaced()) {
    // A test's wait returns at once; the next request goes out on the next round.
    Status waited = retry_wait(run->client, seconds);
    if (!waited) return failed(std::move(waited.error()));
    seconds = 0;
  }
  phase = Phase::Waiting;
  resume_at = Clock::now() + std::chrono::seconds(seconds);
}

void FileSlot::resume() {
  if (resume_file) {
    ++file_attempt;
    request_attempt = 0;
  }
  start_request();
}

void run_loop(std::span<const RuntimeFile> files, size_t width, const TransferGroup& group,
              const DownloadClient& client, DownloadBatch& batch, Claims& claims) {
  HttpRequestLoop loop(client.http, client.cancel);
  const ReceivingThread receiving = width > 1 ? ReceivingThread::Shared : ReceivingThread::Own;
  // It outlives the slots: on the way out it waits for every file they handed over.
  DownloadBatch::Placer placer(batch);
  LoopRun run{client, group, batch, placer, loop, claims, receiving, {}, nullptr};
  std::vector<FileSlot> slots(width);
  for (FileSlot& slot : slots) slot.run = &run;
  bool claimed_all = false;
  while (true) {
    // The files of earlier rounds get their names between transfers.
    placer.place();
    const bool cancelled = run.cancelled();
    // A file after a failure, or after the flag was set, is not started: its row stays Queued.
    for (FileSlot& slot : slots)
      while (slot.phase == FileSlot::Phase::Free && !claimed_all && !cancelled &&
             !claims.failed.load(std::memory_order_acquire)) {
        const size_t next = claims.next.fetch_add(1, std::memory_order_relaxed);
        if (next >= files.size()) {
          claimed_all = true;
          break;
        }
        slot.claim(next, files[next]);
      }
    auto wait = kLoopWait;
    bool busy = false;
    const auto now = Clock::now();
    for (FileSlot& slot : slots) {
      if (slot.phase == FileSlot::Phase::Waiting) {
        if (cancelled) {
          slot.failed(ErrorChain::cancelled());
        } else if (now >= slot.resume_at) {
          slot.resume();
          wait = std::chrono::milliseconds(0);
        } else {
          wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(slot.resume_at - now));
        }
      }
      busy = busy || slot.phase != FileSlot::Phase::Free;
    }
    if (!busy) break;
    loop.run_once(wait);
  }
  placer.drain();
}

}  // namespace

Status download_runtime_files_in_loop(std::span<const RuntimeFile> files, size_t concurrency,
                                      const TransferGroup& group, const DownloadClient& client) {
  const size_t width = download_pool_size(concurrency, files.size());
  const size_t loops = (width + kTransfersPerLoop - 1) / kTransfersPerLoop;
  DownloadBatch batch(DeferredCommit{client.cancel, {}});
  Claims claims;
  // A slot left false means its thread ended without finishing its loop.
  std::vector<char> ended(loops, 0);
  std::optional<ErrorChain> start_error;
  {
    std::vector<std::jthread> threads;
    threads.reserve(loops);
    for (size_t i = 0; i < loops; ++i) {
      // The transfers spread evenly: 6 as 3 and 3, 4 as 2 and 2, 5 as 3 and 2.
      const size_t share = width / loops + (i < width % loops ? 1 : 0);
      try {
        threads.push_back(platform::start_named_thread(
            std::string(kDownloadThreadName), [&, i, share](std::stop_token) {
              try {
                run_loop(files, share, group, client, batch, claims);
                ended[i] = 1;
              } catch (...) {
              }
              // A loop that stopped leaves its files to no one: the others stop claiming too.
              if (!ended[i]) claims.failed.store(true, std::memory_order_release);
            }));
      } catch (const std::system_error& e) {
        claims.failed.store(true, std::memory_order_release);
        start_error = ErrorChain::os(e.code().value());
        break;
      }
    }
  }  // every loop thread joined
  // Every file handed over gets its name, durably, or the round's error, before this returns.
  Status committed = batch.finish();
  if (!committed) return committed;
  if (start_error) return fail(std::move(*start_error));
  for (size_t i = 0; i < loops; ++i)
    if (!ended[i]) return fail(std::string(kDownloadWorkerStopped));
  if (claims.first_error) return fail(std::move(*claims.first_error));
  return check_cancelled(client.cancel);
}

}  // namespace vantor::game::download::detail
