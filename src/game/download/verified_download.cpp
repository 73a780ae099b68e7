#include "game/download/verified_download.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/ascii.h"
#include "game/download/download_batch.h"
#include "game/download/request.h"
#include "game/download/verified_body.h"
#include "platform/file_reader.h"
#include "platform/files.h"
#include "platform/thread.h"

namespace vantor::game::download {

namespace fs = std::filesystem;

namespace {

// Byte events of one call leave at most this often.
constexpr std::chrono::milliseconds kByteEventInterval{100};

bool is_valid_expected(const ExpectedChecksum& expected) {
  return is_hex_text(expected.hex, digest_hex_length(expected.kind));
}

// Bodies from this size on, when their receiving thread serves them alone, are hashed on a
// thread of their own: hashing in line would hold up the transfer, which nothing else overlaps.
constexpr uint64_t kOverlappedDigestBytes = 8 * 1024 * 1024;
// The helper is told of written bytes this many at a time, and reads them back in pieces of
// this size.
constexpr uint64_t kDigestPublishBytes = 1024 * 1024;
constexpr size_t kDigestReadBytes = 1024 * 1024;

// A digest fed in the receiving thread and computed either there or, for a large body, on a
// helper thread that reads back from the file what the receiving thread wrote. The receiving
// thread then neither hashes nor copies: its bytes go once to the file, and the helper takes
// them from the page cache. What is hashed is what the file holds.
class BodyDigest {
 public:
  // `fd`: the file the body is written to, read back by the helper; -1 to hash in line.
  BodyDigest(RunningDigest digest, int fd) : digest_(std::move(digest)), fd_(fd) {
    if (fd_ < 0) return;
    try {
      worker_ =
          platform::start_named_thread("vantor-digest", [this](std::stop_token) { hash_file(); });
    } catch (const std::system_error&) {
      fd_ = -1;  // no thread: hashed in line
    }
  }
  BodyDigest(const BodyDigest&) = delete;
  BodyDigest& operator=(const BodyDigest&) = delete;
  ~BodyDigest() {
    // A body dropped before its end is not hashed further.
    abandoned_.store(true, std::memory_order_relaxed);
    stop();
  }

  // After `bytes` were written to the file, when the helper reads them back.
  void update(std::span<const char> bytes) {
    if (!worker_.joinable()) {
      update_digest(digest_, bytes);
      return;
    }
    written_ += bytes.size();
    if (written_ - told_ >= kDigestPublishBytes) publish();
  }

  // Empty when the file could not be read back: nothing then matches.
  std::string finish() {
    if (worker_.joinable()) {
      publish();
      stop();
      if (read_failed_) return {};
    }
    return finish_digest_hex(digest_);
  }

 private:
  void publish() {
    told_ = written_;
    {
      std::lock_guard lock(mutex_);
      published_ = written_;
    }
    ready_.notify_one();
  }

  void stop() {
    if (!worker_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    ready_.notify_one();
    worker_.join();
  }

  // The helper thread: hashes the file's bytes up to each published length, in order, until
  // told to end.
  void hash_file() {
    std::unique_ptr<char[]> buffer(new char[kDigestReadBytes]);
    uint64_t hashed = 0;
    std::unique_lock lock(mutex_);
    while (true) {
      ready_.wait(lock, [&] { return hashed < published_ || ending_; });
      const uint64_t target = published_;
      if (hashed == target) return;
      lock.unlock();
      while (hashed < target && !read_failed_ && !abandoned_.load(std::memory_order_relaxed)) {
        const size_t want =
            static_cast<size_t>(std::min<uint64_t>(kDigestReadBytes, target - hashed));
        const ssize_t n = ::pread(fd_, buffer.get(), want, static_cast<off_t>(hashed));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          read_failed_ = true;
          break;
        }
        update_digest(digest_, std::span<const char>(buffer.get(), static_cast<size_t>(n)));
        hashed += static_cast<uint64_t>(n);
      }
      lock.lock();
      if (read_failed_ || abandoned_.load(std::memory_order_relaxed)) return;
    }
  }

  RunningDigest digest_;
  int fd_ = -1;
  // Owned by the receiving thread: bytes written, and bytes the helper was told of.
  uint64_t written_ = 0;
  uint64_t told_ = 0;
  std::mutex mutex_;
  std::condition_variable ready_;
  uint64_t published_ = 0;
  bool ending_ = false;
  // Written by the helper only, read once it has been joined.
  bool read_failed_ = false;
  std::atomic<bool> abandoned_{false};
  std::jthread worker_;
};

// The texts of a call's progress, for its reporter.
struct ReportedSteps final : detail::DownloadSteps {
  const ProgressSink& reporter;
  std::string name;
  // Made once per attempt, for the many byte events of its body.
  std::string downloading;

  ReportedSteps(const ProgressSink& sink, std::string shown)
      : reporter(sink), name(std::move(shown)) {}

  void emit(ProgressEvent event) const {
    if (reporter) reporter(set_event_detail(std::move(event), name));
  }
  void step(detail::DownloadStep step, uint64_t done, uint64_t total) override {
    using detail::DownloadStep;
    switch (step) {
      case DownloadStep::Cached:
        emit(progress_transfer_event("Using verified cached file", done, total));
        break;
      case DownloadStep::Started:
        downloading = fmt::format("Downloading {}", name);
        emit(progress_transfer_event(downloading, done, total));
        break;
      case DownloadStep::Received:
        emit(progress_transfer_event(downloading, done, total));
        break;
      case DownloadStep::Verifying:
        emit(progress_stage_event("Verifying downloaded file…", 0, 0));
        break;
      case DownloadStep::Saving:
        emit(progress_stage_event("Saving verified file…", 0, 0));
        break;
      case DownloadStep::Done:
        emit(progress_transfer_event(fmt::format("Downloaded and verified {}", name), done, total));
        break;
    }
  }
};

}  // namespace

namespace detail {

struct VerifiedBody::Hasher : BodyDigest {
  using BodyDigest::BodyDigest;
};

Status check_expected(const std::optional<ExpectedChecksum>& expected) {
  if (expected && !is_valid_expected(*expected)) return fail("Invalid expected checksum");
  return {};
}

Result<fs::path> download_parent(const fs::path& destination) {
  if (destination.empty() || destination == destination.root_path())
    return fail("Download destination has no parent");
  fs::path parent = destination.parent_path();
  if (parent.empty()) parent = ".";
  return parent;
}

Result<bool> cached_file_matches(const fs::path& destination, const ExpectedChecksum& expected,
                                 std::optional<uint64_t> expected_size,
                                 const SharedCancelFlag& cancel, std::unique_ptr<char[]>& buffer,
                                 DownloadSteps& steps) {
  auto file = platform::FileReader::open(destination);
  if (!file) return false;
  if (expected_size) {
    VANTOR_TRY(uint64_t size, file->size());
    if (size != *expected_size) return false;
  }
  RunningDigest digest = RunningDigest::start(expected.kind);
  if (!buffer) buffer.reset(new char[kDownloadBufferBytes]);
  while (true) {
    VANTOR_TRY_VOID(check_cancelled(cancel));
    VANTOR_TRY(size_t n, file->read(std::span<char>(buffer.get(), kDownloadBufferBytes)));
    if (n == 0) break;
    update_digest(digest, std::span<const char>(buffer.get(), n));
  }
  if (!ascii_iequals(finish_digest_hex(digest), expected.hex)) return false;
  VANTOR_TRY(uint64_t size, file->size());
  steps.step(DownloadStep::Cached, size, size);
  return true;
}

Result<uint64_t> next_download_attempt(const DownloadClient& client, int attempt, ErrorChain error,
                                       const fs::path& destination) {
  if (client.cancel && client.cancel->is_cancelled()) return fail_cancelled();
  // A refusal that cannot change is not asked again.
  if (attempt >= kDownloadAttempts || error.is_permanent())
    return fail(std::move(error).context(format_context("Download {}", destination)));
  return uint64_t{attempt == 1 ? 1u : 2u};
}

VerifiedBody::VerifiedBody(const std::optional<ExpectedChecksum>& expected,
                           std::optional<uint64_t> expected_size, const DownloadOptions& options,
                           std::string_view url, SharedCancelFlag cancel, DownloadSteps& steps)
    : expected_(expected),
      expected_size_(expected_size),
      size_limit_(options.size_limit),
      size_limit_message_(options.size_limit_message),
      url_(url),
      cancel_(std::move(cancel)),
      steps_(steps) {}

VerifiedBody::~VerifiedBody() = default;

// Not asked again, like any other document over the cap.
ErrorChain VerifiedBody::over_limit() const {
  if (!size_limit_message_.empty()) return ErrorChain(size_limit_message_).mark_permanent();
  return ErrorChain(
             fmt::format("Metadata exceeds {} MiB: {}", *size_limit_ >> 20, url_for_display(url_)))
      .mark_permanent();
}

Status VerifiedBody::refuse(ErrorChain error) {
  refused_ = true;
  return fail(std::move(error));
}

Status VerifiedBody::begin(std::optional<uint64_t> declared, const fs::path& parent,
                           DownloadBatch* batch, ReceivingThread thread, bool absent) {
  total_ = expected_size_ ? *expected_size_ : declared.value_or(0);
  if (size_limit_ && declared.value_or(0) > *size_limit_) return fail(over_limit());
  // A server that announces another size is refused before anything is read, so one that
  // declares far more and then holds the connection open cannot keep the attempt waiting.
  if (expected_size_ && declared && *declared != *expected_size_)
    return fail(fmt::format("Size mismatch: expected {}, the server declares {}", *expected_size_,
                            *declared));
  // Downloads that a crash or kill interrupted would otherwise stay beside their files. A
  // pool run's downloads share their directories, and a run leaves no leftovers of its own.
  if (!batch || batch->first_visit(parent))
    platform::remove_stale_temporaries(parent, kDownloadTempPrefix, platform::TempKind::File);
  VANTOR_TRY(platform::TempFile temp,
             absent ? platform::TempFile::create_unnamed(parent, kDownloadTempPrefix)
                    : platform::TempFile::create(parent, kDownloadTempPrefix));
  // From here on every failure drops the temporary, which closes and deletes it.
  temp_.emplace(std::move(temp));
  hasher_ = std::make_unique<Hasher>(
      RunningDigest::start(expected_ ? std::optional(expected_->kind) : std::nullopt),
      thread == ReceivingThread::Own && expected_ && expected_size_ &&
              *expected_size_ >= kOverlappedDigestBytes
          ? temp_->fd()
          : -1);
  // Without a declared length the end of the body is the server's to give; the file ends
  // once its expected bytes are in, whatever the server does with the connection after.
  ends_at_expected_size_ = expected_size_ && !declared;
  noted_ = std::chrono::steady_clock::now();
  steps_.step(DownloadStep::Started, 0, total_);
  return check_cancelled(cancel_);
}

Status VerifiedBody::take(std::span<const char> bytes) {
  // The body is written and hashed where it arrives, without a copy on the way.
  auto written = temp_->write_all(std::as_bytes(bytes));
  if (!written) return refuse(std::move(written.error()).context("Write downloaded file"));
  hasher_->update(bytes);
  count_ += bytes.size();
  if (expected_size_ && count_ > *expected_size_)
    return refuse(ErrorChain("Downloaded file is larger than expected"));
  if (size_limit_ && count_ > *size_limit_) return refuse(over_limit());
  if (ends_at_expected_size_ && count_ == *expected_size_) {
    complete_ = true;
    return fail(ErrorChain("All expected bytes received"));
  }
  const auto now = std::chrono::steady_clock::now();
  if (now - noted_ >= kByteEventInterval) {
    steps_.step(DownloadStep::Received, count_, total_);
    noted_ = now;
  }
  Status go_on = check_cancelled(cancel_);
  if (!go_on) return refuse(std::move(go_on.error()));
  return {};
}

Status VerifiedBody::finish(Status body) {
  if (!body && !complete_) {
    if (body.error().is_cancelled()) return fail_cancelled();
    if (refused_) return body;
    return fail(std::move(body.error()).context("Read download stream"));
  }
  steps_.step(DownloadStep::Verifying, 0, 0);
  if (expected_size_ && count_ != *expected_size_)
    return fail(fmt::format("Size mismatch: expected {}, received {}", *expected_size_, count_));
  if (expected_ && !ascii_iequals(hasher_->finish(), expected_->hex))
    return fail("Checksum mismatch; unverified download discarded");
  steps_.step(DownloadStep::Saving, 0, 0);
  return {};
}

}  // namespace detail

namespace {

// Everything one call shares between its steps.
struct Download {
  const DownloadClient& client;
  std::string_view url;
  const fs::path& destination;
  fs::path parent;
  const std::optional<ExpectedChecksum>& expected;
  std::optional<uint64_t> expected_size;
  ReportedSteps steps;
  DownloadOptions options;
  // For reading a cached file; the body goes from the transfer's own buffers to the file.
  std::unique_ptr<char[]> buffer;

  Status cancelled() const { return check_cancelled(client.cancel); }

  Status attempt() {
    VANTOR_TRY_VOID(cancelled());
    steps.emit(progress_stage_event("Connecting to download server…", 0, 0));
    // A size limit is no expected size: only a known size lengthens the request's deadline.
    VANTOR_TRY(HttpResponse response,
               send_with_retry(client, url, RequestLimits{.expected_bytes = expected_size}));
    DownloadBatch* batch = current_download_batch();
    detail::VerifiedBody body(expected, expected_size, options, url, client.cancel, steps);
    VANTOR_TRY_VOID(
        body.begin(response.content_length(), parent, batch, detail::ReceivingThread::Own));
    VANTOR_TRY_VOID(body.finish(
        response.read_body([&](std::span<const char> bytes) { return body.take(bytes); })));
    platform::TempFile& temp = body.temp();
    if (batch && batch->defers_commit()) {
      // The batch's committer gives the file its name once its data is durable.
      VANTOR_TRY_VOID(batch->hand_over(std::move(temp), destination, parent));
      steps.step(detail::DownloadStep::Done, body.count(), body.total());
      return {};
    }
    platform::GroupFlush* group = batch ? batch->group_flush() : nullptr;
    if (group) {
      VANTOR_TRY_VOID(group->flush(temp.fd(), parent, client.cancel.get()));
    } else {
      VANTOR_TRY_VOID(temp.sync());
    }
    VANTOR_TRY_VOID(cancelled());
    auto stored = temp.name_over(destination);
    if (!stored)
      return fail(std::move(stored.error()).context(format_context("Store {}", destination)));
    // The verified file is in place; a directory that cannot be flushed does not undo that.
    if (group) {
      (void)group->after_rename(temp.fd(), parent);
    } else {
      (void)platform::fsync_dir(parent);
    }
    temp.keep();
    steps.step(detail::DownloadStep::Done, body.count(), body.total());
    return {};
  }
};

}  // namespace

Status download_verified_file(const DownloadClient& client, std::string_view url,
                              const fs::path& destination,
                              const std::optional<ExpectedChecksum>& expected,
                              std::optional<uint64_t> expected_size, const ProgressSink& reporter) {
  return download_verified_file(client, url, destination, expected, expected_size, reporter,
                                DownloadOptions{});
}

Status download_verified_file(const DownloadClient& client, std::string_view url,
                              const fs::path& destination,
                              const std::optional<ExpectedChecksum>& expected,
                              std::optional<uint64_t> expected_size, const ProgressSink& reporter,
                              const DownloadOptions& options) {
  VANTOR_TRY_VOID(check_cancelled(client.cancel));
  VANTOR_TRY_VOID(detail::check_expected(expected));
  Download d{client,
             url,
             destination,
             {},
             expected,
             expected_size,
             ReportedSteps(reporter, display_path(destination.filename())),
             options,
             nullptr};

  if (expected) {
    d.steps.emit(progress_stage_event("Checking cached file…", 0, 0));
    VANTOR_TRY(bool cached, detail::cached_file_matches(destination, *expected, expected_size,
                                                        client.cancel, d.buffer, d.steps));
    if (cached) return {};
  }

  VANTOR_TRY(d.parent, detail::download_parent(destination));
  auto created = platform::create_dirs(d.parent);
  if (!created)
    return fail(std::move(created.error()).context(format_context("Create {}", d.parent)));

  for (int attempt = 1;; ++attempt) {
    Status result = d.attempt();
    if (result) return {};
    VANTOR_TRY(uint64_t wait, detail::next_download_attempt(
                                  client, attempt, std::move(result.error()), destination));
    // The failed attempt's bytes are gone: the bar starts over from nothing, not full nor busy.
    d.steps.emit(progress_transfer_event(
        fmt::format("Retrying download (attempt {}/{})…", attempt + 1, kDownloadAttempts), 0,
        expected_size.value_or(0)));
    VANTOR_TRY_VOID(detail::retry_wait(client, wait));
  }
}

}  // namespace vantor::game::download
