/*
 * Reads an instance's installer and game logs for the console and tells which of the two changed
 * last. Both operations build their paths the same way and accept only regular files, so an absent
 * log is an ordinary case and not an error. Text that was read is checked as UTF-8, and only
 * invalid text pays for the replacing conversion.
 */
#include "ui/model/console_logs.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/error_chain.h"
#include "launcher_state/store/paths.h"
#include "platform/file_info.h"
#include "platform/file_tail.h"

namespace vantor::ui {

namespace {

namespace fs = std::filesystem;

// Any source but the installer's gives launcher.log.
fs::path log_path(const fs::path& data_dir, uint64_t instance, uint8_t source) {
  return launcher_state::instance_dir(data_dir, instance) /
         (source == kConsoleInstallerLog ? "installer.log" : "launcher.log");
}

// Only a regular file counts: a planted link or a pipe reads as no log.
std::optional<platform::FileStatus> regular_log(const fs::path& path) {
  auto status = platform::file_status(path, false);
  if (!status || status->kind != platform::FileKind::Regular) return std::nullopt;
  return *status;
}

// Whether lossy_utf8 would give the bytes back unchanged: every sequence complete, shortest,
// and neither a surrogate nor past U+10FFFF. Runs of ASCII, most of any log, go 64 bytes at
// a time (32 without SSE2), then eight.
bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  size_t i = 0;
  while (i < n) {
#ifdef __SSE2__
    if (i + 64 <= n) {
      const auto* at = reinterpret_cast<const __m128i*>(p + i);
      const __m128i any =
          _mm_or_si128(_mm_or_si128(_mm_loadu_si128(at), _mm_loadu_si128(at + 1)),
                       _mm_or_si128(_mm_loadu_si128(at + 2), _mm_loadu_si128(at + 3)));
      // The OR of the four blocks has a top bit set if any of the 64 bytes has one, so a zero mask
      // means pure ASCII.
      if (_mm_movemask_epi8(any) == 0) {
        i += 64;
        continue;
      }
    }
#endif
    if (i + 32 <= n) {
      uint64_t words[4];
      // Copied with memcpy because p + i need not be aligned for a uint64_t.
      std::memcpy(words, p + i, sizeof words);
      if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) == 0) {
        i += 32;
        continue;
      }
    }
    if (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, p + i, sizeof word);
      if ((word & kHighBits) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len = 0;
    // min is the smallest code point that needs this length. The bytes C0 80 decode to 0, below
    // 0x80, and are refused as too long a form.
    uint32_t cp = 0, min = 0;
    if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    } else {
      // A continuation byte (80 to BF) or F8 to FF cannot start a sequence.
      return false;
    }
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

class InstanceLogFiles final : public ConsoleLogSource {
 public:
  std::string load_console_log(const fs::path& data_dir, uint64_t instance, uint8_t source,
                               uint64_t byte_limit) override {
    const fs::path path = log_path(data_dir, instance, source);
    if (!regular_log(path)) return {};
    auto text = platform::read_file_tail(path, byte_limit);
    if (!text) return {};
    // A log is nearly always valid UTF-8: then it is kept as read, without a copy.
    if (is_valid_utf8(*text)) return std::move(*text);
    // A tail that begins inside a character fails the check and comes here too.
    return lossy_utf8(*text);
  }
  bool installer_log_is_newer(const fs::path& data_dir, uint64_t instance) override {
    const auto installer = regular_log(log_path(data_dir, instance, kConsoleInstallerLog));
    if (!installer) return false;
    const auto game = regular_log(log_path(data_dir, instance, kConsoleGameLog));
    if (!game) return true;
    // Nanoseconds decide only when the seconds are equal; with identical times the installer log
    // does not count as newer.
    return std::pair(installer->modified_seconds, installer->modified_nanoseconds) >
           std::pair(game->modified_seconds, game->modified_nanoseconds);
  }
};

}  // namespace

std::shared_ptr<ConsoleLogSource> instance_log_files() {
  return std::make_shared<InstanceLogFiles>();
}

}  // namespace vantor::ui
