#include "game/download/verified_download.h"

#include <openssl/evp.h>

#include <chrono>
#include <vector>

#include "game/download/request.h"
#include "platform/file_reader.h"
#include "platform/files.h"

namespace vantor::game::download {

namespace fs = std::filesystem;

namespace {

// Byte events of one call leave at most this often.
constexpr std::chrono::milliseconds kByteEventInterval{100};

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool is_valid_expected(const ExpectedChecksum& expected) {
  if (expected.hex.size() != digest_hex_length(expected.kind)) return false;
  for (char c : expected.hex)
    if (!is_hex_digit(c)) return false;
  return true;
}

const EVP_MD* digest_algorithm(DigestKind kind) {
  switch (kind) {
    case DigestKind::Sha1:
      return EVP_sha1();
    case DigestKind::Sha256:
      return EVP_sha256();
    case DigestKind::Sha512:
      return EVP_sha512();
  }
  return EVP_sha1();
}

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
  std::vector<char> buffer;
  DownloadOptions options;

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
    while (true) {
      VANTOR_TRY_VOID(cancelled());
      VANTOR_TRY(size_t n, file->read(buffer));
      if (n == 0) break;
      update_digest(digest, std::span<const char>(buffer.data(), n));
    }
    if (!equal_ignoring_ascii_case(finish_digest_hex(digest), expected->hex)) return false;
    VANTOR_TRY(uint64_t size, file->size());
    emit(progress_transfer_event("Using verified cached file", size, size));
    return true;
  }

  Status attempt() {
    VANTOR_TRY_VOID(cancelled());
    emit(progress_stage_event("Connecting to download server…", 0, 0));
    std::optional<uint64_t> known = expected_size;
    if (!known) known = options.size_limit;
    VANTOR_TRY(HttpResponse response,
               send_with_retry(client, url, RequestLimits{.expected_bytes = known}));
    const uint64_t total = expected_size ? *expected_size : response.content_length().value_or(0);
    if (options.size_limit && response.content_length().value_or(0) > *options.size_limit)
      return fail(over_limit());
    // Downloads that a crash or kill interrupted would otherwise stay beside their files.
    platform::remove_stale_temporaries(parent, kDownloadTempPrefix, platform::TempKind::File);
    VANTOR_TRY(platform::TempFile temp, platform::TempFile::create(parent, kDownloadTempPrefix));
    // From here on every failure drops `temp`, which closes and deletes it.
    RunningDigest digest =
        RunningDigest::start(expected ? std::optional(expected->kind) : std::nullopt);
    std::fill(buffer.begin(), buffer.end(), '\0');
    auto noted = std::chrono::steady_clock::now();
    const std::string downloading = fmt::format("Downloading {}", name);
    emit(progress_transfer_event(downloading, 0, total));
    VANTOR_TRY_VOID(cancelled());
    uint64_t count = 0;
    while (true) {
      auto read = response.read(buffer);
      if (!read) {
        if (read.error().is_cancelled()) return fail_cancelled();
        return fail(std::move(read.error()).context("Read download stream"));
      }
      const size_t n = *read;
      if (n == 0) break;
      auto written = temp.write_all(std::as_bytes(std::span<const char>(buffer.data(), n)));
      if (!written) return fail(std::move(written.error()).context("Write downloaded file"));
      update_digest(digest, std::span<const char>(buffer.data(), n));
      count += n;
      if (expected_size && count > *expected_size)
        return fail("Downloaded file is larger than expected");
      if (options.size_limit && count > *options.size_limit) return fail(over_limit());
      const auto now = std::chrono::steady_clock::now();
      if (now - noted >= kByteEventInterval) {
        emit(progress_transfer_event(downloading, count, total));
        noted = now;
      }
      VANTOR_TRY_VOID(cancelled());
    }
    emit(progress_stage_event("Verifying downloaded file…", 0, 0));
    if (expected_size && count != *expected_size)
      return fail(fmt::format("Size mismatch: expected {}, received {}", *expected_size, count));
    if (expected && !equal_ignoring_ascii_case(finish_digest_hex(digest), expected->hex))
      return fail("Checksum mismatch; unverified download discarded");
    emit(progress_stage_event("Saving verified file…", 0, 0));
    VANTOR_TRY_VOID(temp.sync());
    VANTOR_TRY_VOID(cancelled());
    auto stored = platform::rename_replace(temp.path(), destination);
    if (!stored)
      return fail(std::move(stored.error()).context(format_context("Store {}", destination)));
    temp.keep();
    // The verified file is in place; a directory that cannot be flushed does not undo that.
    (void)platform::fsync_dir(parent);
    emit(progress_transfer_event(fmt::format("Downloaded and verified {}", name), count, total));
    return {};
  }
};

}  // namespace

size_t digest_hex_length(DigestKind kind) {
  switch (kind) {
    case DigestKind::Sha1:
      return 40;
    case DigestKind::Sha256:
      return 64;
    case DigestKind::Sha512:
      return 128;
  }
  return 40;
}

struct RunningDigest::State {
  EVP_MD_CTX* ctx = nullptr;
  ~State() {
    if (ctx) EVP_MD_CTX_free(ctx);
  }
};

RunningDigest::RunningDigest(std::unique_ptr<State> state) : state_(std::move(state)) {}
RunningDigest::RunningDigest(RunningDigest&&) noexcept = default;
RunningDigest& RunningDigest::operator=(RunningDigest&&) noexcept = default;
RunningDigest::~RunningDigest() = default;

RunningDigest RunningDigest::start(std::optional<DigestKind> kind) {
  if (!kind) return RunningDigest(nullptr);
  auto state = std::make_unique<State>();
  state->ctx = EVP_MD_CTX_new();
  if (!state->ctx || EVP_DigestInit_ex(state->ctx, digest_algorithm(*kind), nullptr) != 1)
    // Without a working digest nothing can match; the final comparison then fails.
    return RunningDigest(nullptr);
  return RunningDigest(std::move(state));
}

void update_digest(RunningDigest& digest, std::span<const char> bytes) {
  if (!digest.state_ || bytes.empty()) return;
  EVP_DigestUpdate(digest.state_->ctx, bytes.data(), bytes.size());
}

std::string finish_digest_hex(RunningDigest& digest) {
  if (!digest.state_) return {};
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(digest.state_->ctx, value, &length) != 1) return {};
  digest.state_.reset();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[value[i] >> 4];
    out += kHex[value[i] & 0xF];
  }
  return out;
}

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
  Download d{client,
             url,
             destination,
             {},
             expected,
             expected_size,
             reporter,
             display_path(destination.filename()),
             std::vector<char>(kDownloadBufferBytes, '\0'),
             options};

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
