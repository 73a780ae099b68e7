#include "game/download/verified_download.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/ascii.h"
#include "game/download/download_batch.h"
#include "game/download/request.h"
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

// Bodies from this size on are hashed on a thread of their own: hashing in the receiving
// thread would hold up the transfer of a large file, which no other file overlaps.
constexpr uint64_t kOverlappedDigestBytes = 8 * 1024 * 1024;
constexpr size_t kDigestSlots = 16;

// A digest fed in the receiving thread and computed either there or, for a large body, on a
// helper thread that takes filled slots of kDownloadBufferBytes while the next ones fill.
class BodyDigest {
 public:
  BodyDigest(RunningDigest digest, bool overlapped) : digest_(std::move(digest)) {
    if (!overlapped) return;
    // Every slot is written before it is read: no zero-filling.
    storage_.reset(new char[kDigestSlots * kDownloadBufferBytes]);
    try {
      worker_ = platform::start_named_thread("vantor-digest",
                                             [this](std::stop_token) { hash_slots(); });
    } catch (const std::system_error&) {
      storage_.reset();  // no thread: hashed in line
    }
  }
  BodyDigest(const BodyDigest&) = delete;
  BodyDigest& operator=(const BodyDigest&) = delete;
  ~BodyDigest() { stop(); }

  void update(std::span<const char> bytes) {
    if (!worker_.joinable()) {
      update_digest(digest_, bytes);
      return;
    }
    while (!bytes.empty()) {
      if (!filling_) {
        std::unique_lock lock(mutex_);
        space_.wait(lock, [&] { return published_ - hashed_ < kDigestSlots; });
        filling_ = storage_.get() + (published_ % kDigestSlots) * kDownloadBufferBytes;
        fill_ = 0;
      }
      const size_t n = std::min(bytes.size(), kDownloadBufferBytes - fill_);
      std::memcpy(filling_ + fill_, bytes.data(), n);
      fill_ += n;
      bytes = bytes.subspan(n);
      if (fill_ == kDownloadBufferBytes) publish();
    }
  }

  std::string finish() {
    if (worker_.joinable()) {
      if (filling_) publish();
      stop();
    }
    return finish_digest_hex(digest_);
  }

 private:
  void publish() {
    {
      std::lock_guard lock(mutex_);
      sizes_[published_ % kDigestSlots] = fill_;
      ++published_;
    }
    filling_ = nullptr;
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

  // The helper thread: hashes every published slot in order until told to end.
  void hash_slots() {
    std::unique_lock lock(mutex_);
    while (true) {
      ready_.wait(lock, [&] { return hashed_ < published_ || ending_; });
      if (hashed_ == published_) return;
      const size_t slot = hashed_ % kDigestSlots;
      const size_t size = sizes_[slot];
      lock.unlock();
      update_digest(digest_,
                    std::span<const char>(storage_.get() + slot * kDownloadBufferBytes, size));
      lock.lock();
      ++hashed_;
      space_.notify_one();
    }
  }

  RunningDigest digest_;
  std::unique_ptr<char[]> storage_;
  std::array<size_t, kDigestSlots> sizes_{};
  char* filling_ = nullptr;  // the slot being filled, owned by the receiving thread
  size_t fill_ = 0;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable space_;
  uint64_t published_ = 0;
  uint64_t hashed_ = 0;
  bool ending_ = false;
  std::jthread worker_;
};

// Everything one call shares between its steps.
struct Download {
  const DownloadClient& client;
  std::string_view url;
  const fs::path& destination;
  fs::path parent;
  const std::optional<ExpectedChecksum>& expected;
  std::optional<uint64_t> expected_size;
  const ProgressSink& reporter;
  std::string name;
  DownloadOptions options;
  // For reading a cached file; the body goes from the transfer's own buffers to the file.
  // Made on first use and never zero-filled, since every read writes it first.
  std::unique_ptr<char[]> buffer;

  // Not asked again, like any other document over the cap.
  ErrorChain over_limit() const {
    return ErrorChain(fmt::format("Metadata exceeds {} MiB: {}", *options.size_limit >> 20,
                                  url_for_display(url)))
        .mark_permanent();
  }

  void emit(ProgressEvent event) const {
    if (reporter) reporter(set_event_detail(std::move(event), name));
  }
  Status cancelled() const { return check_cancelled(client.cancel); }

  // True when the destination already holds the expected file. Errors after the file opened
  // end the call.
  Result<bool> cached_file_matches() {
    auto file = platform::FileReader::open(destination);
    if (!file) return false;
    if (expected_size) {
      VANTOR_TRY(uint64_t size, file->size());
      if (size != *expected_size) return false;
    }
    RunningDigest digest = RunningDigest::start(expected->kind);
    if (!buffer) buffer.reset(new char[kDownloadBufferBytes]);
    while (true) {
      VANTOR_TRY_VOID(cancelled());
      VANTOR_TRY(size_t n, file->read(std::span<char>(buffer.get(), kDownloadBufferBytes)));
      if (n == 0) break;
      update_digest(digest, std::span<const char>(buffer.get(), n));
    }
    if (!ascii_iequals(finish_digest_hex(digest), expected->hex)) return false;
    VANTOR_TRY(uint64_t size, file->size());
    emit(progress_transfer_event("Using verified cached file", size, size));
    return true;
  }

  Status attempt() {
    VANTOR_TRY_VOID(cancelled());
    emit(progress_stage_event("Connecting to download server…", 0, 0));
    // A size limit is no expected size: only a known size lengthens the request's deadline.
    VANTOR_TRY(HttpResponse response,
               send_with_retry(client, url, RequestLimits{.expected_bytes = expected_size}));
    const std::optional<uint64_t> declared = response.content_length();
    const uint64_t total = expected_size ? *expected_size : declared.value_or(0);
    if (options.size_limit && declared.value_or(0) > *options.size_limit) return fail(over_limit());
    // A server that announces another size is refused before anything is read, so one that
    // declares far more and then holds the connection open cannot keep the attempt waiting.
    if (expected_size && declared && *declared != *expected_size)
      return fail(fmt::format("Size mismatch: expected {}, the server declares {}", *expected_size,
                              *declared));
    // Downloads that a crash or kill interrupted would otherwise stay beside their files. A
    // pool run's downloads share their directories, and a run leaves no leftovers of its own.
    DownloadBatch* batch = current_download_batch();
    if (!batch || batch->first_visit(parent))
      platform::remove_stale_temporaries(parent, kDownloadTempPrefix, platform::TempKind::File);
    VANTOR_TRY(platform::TempFile temp, platform::TempFile::create(parent, kDownloadTempPrefix));
    // From here on every failure drops `temp`, which closes and deletes it.
    RunningDigest digest =
        RunningDigest::start(expected ? std::optional(expected->kind) : std::nullopt);
    BodyDigest hasher(std::move(digest),
                      expected && expected_size && *expected_size >= kOverlappedDigestBytes);
    auto noted = std::chrono::steady_clock::now();
    const std::string downloading = fmt::format("Downloading {}", name);
    emit(progress_transfer_event(downloading, 0, total));
    VANTOR_TRY_VOID(cancelled());
    uint64_t count = 0;
    // The body is written and hashed where it arrives, without a copy on the way.
    bool refused = false;
    auto refuse = [&](ErrorChain error) -> Status {
      refused = true;
      return fail(std::move(error));
    };
    // Without a declared length the end of the body is the server's to give; the file ends
    // once its expected bytes are in, whatever the server does with the connection after.
    const bool ends_at_expected_size = expected_size && !declared;
    bool complete = false;
    Status body = response.read_body([&](std::span<const char> bytes) -> Status {
      auto written = temp.write_all(std::as_bytes(bytes));
      if (!written) return refuse(std::move(written.error()).context("Write downloaded file"));
      hasher.update(bytes);
      count += bytes.size();
      if (expected_size && count > *expected_size)
        return refuse(ErrorChain("Downloaded file is larger than expected"));
      if (options.size_limit && count > *options.size_limit) return refuse(over_limit());
      if (ends_at_expected_size && count == *expected_size) {
        complete = true;
        return fail(ErrorChain("All expected bytes received"));
      }
      const auto now = std::chrono::steady_clock::now();
      if (now - noted >= kByteEventInterval) {
        emit(progress_transfer_event(downloading, count, total));
        noted = now;
      }
      Status go_on = cancelled();
      if (!go_on) return refuse(std::move(go_on.error()));
      return {};
    });
    if (!body && !complete) {
      if (body.error().is_cancelled()) return fail_cancelled();
      if (refused) return body;
      return fail(std::move(body.error()).context("Read download stream"));
    }
    emit(progress_stage_event("Verifying downloaded file…", 0, 0));
    if (expected_size && count != *expected_size)
      return fail(fmt::format("Size mismatch: expected {}, received {}", *expected_size, count));
    if (expected && !ascii_iequals(hasher.finish(), expected->hex))
      return fail("Checksum mismatch; unverified download discarded");
    emit(progress_stage_event("Saving verified file…", 0, 0));
    if (batch && batch->defers_commit()) {
      // The batch's committer gives the file its name once its data is durable.
      VANTOR_TRY_VOID(batch->hand_over(std::move(temp), destination, parent));
      emit(progress_transfer_event(fmt::format("Downloaded and verified {}", name), count, total));
      return {};
    }
    platform::GroupFlush* group = batch ? batch->group_flush() : nullptr;
    if (group) {
      VANTOR_TRY_VOID(group->flush(temp.fd(), parent, client.cancel.get()));
    } else {
      VANTOR_TRY_VOID(temp.sync());
    }
    VANTOR_TRY_VOID(cancelled());
    auto stored = platform::rename_replace(temp.path(), destination);
    if (!stored)
      return fail(std::move(stored.error()).context(format_context("Store {}", destination)));
    // The verified file is in place; a directory that cannot be flushed does not undo that.
    if (group) {
      (void)group->after_rename(temp.fd(), parent);
    } else {
      (void)platform::fsync_dir(parent);
    }
    temp.keep();
    emit(progress_transfer_event(fmt::format("Downloaded and verified {}", name), count, total));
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
  if (expected && !is_valid_expected(*expected)) return fail("Invalid expected checksum");
  Download d{client,   url,           destination, {},
             expected, expected_size, reporter,    display_path(destination.filename()),
             options,  nullptr};

  if (expected) {
    d.emit(progress_stage_event("Checking cached file…", 0, 0));
    VANTOR_TRY(bool cached, d.cached_file_matches());
    if (cached) return {};
  }

  if (destination.empty() || destination == destination.root_path())
    return fail("Download destination has no parent");
  d.parent = destination.parent_path();
  if (d.parent.empty()) d.parent = ".";
  auto created = platform::create_dirs(d.parent);
  if (!created)
    return fail(std::move(created.error()).context(format_context("Create {}", d.parent)));

  for (int attempt = 1;; ++attempt) {
    Status result = d.attempt();
    if (result) return {};
    if (client.cancel && client.cancel->is_cancelled()) return fail_cancelled();
    // A refusal that cannot change is not asked again.
    if (attempt == kDownloadAttempts || result.error().is_permanent())
      return fail(std::move(result.error()).context(format_context("Download {}", destination)));
    d.emit(progress_stage_event(
        fmt::format("Retrying download (attempt {}/{})…", attempt + 1, kDownloadAttempts), 0, 0));
    VANTOR_TRY_VOID(detail::retry_wait(client, attempt == 1 ? 1 : 2));
  }
}

}  // namespace vantor::game::download
