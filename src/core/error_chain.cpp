#include "core/error_chain.h"

#include <cerrno>
#include <cstring>

namespace vantor {

ErrorChain ErrorChain::os(int code) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return ErrorChain(fmt::format("{} (os error {})", text, code), ErrorKind::Os, code);
}

ErrorChain ErrorChain::last_os_error() { return os(errno); }

std::string ErrorChain::full_text() const {
  std::string out;
  for (auto it = messages_.rbegin(); it != messages_.rend(); ++it) {
    if (!out.empty() || it != messages_.rbegin()) out += ": ";
    out += *it;
  }
  return out;
}

namespace {
void append_continued(std::string& out, std::string_view message, std::string_view indent) {
  size_t start = 0;
  bool first = true;
  while (true) {
    size_t nl = message.find('\n', start);
    std::string_view line = message.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (!first) {
      out += '\n';
      out += indent;
    }
    out += line;
    first = false;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}
}  // namespace

std::string ErrorChain::report_text() const {
  std::string out;
  append_continued(out, messages_.back(), "");
  const size_t below = messages_.size() - 1;
  if (below == 0) return out;
  out += "\n\nCaused by:";
  for (size_t i = 0; i < below; ++i) {
    const std::string& message = messages_[below - 1 - i];
    out += '\n';
    if (below == 1) {
      out += "    ";
      append_continued(out, message, "    ");
    } else {
      out += fmt::format("{:>5}: ", i);
      append_continued(out, message, "       ");
    }
  }
  return out;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t len = 0;
    uint32_t cp = 0;
    uint32_t min = 0;
    if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    }
    bool ok = len != 0 && i + len <= n;
    // Each maximal invalid prefix becomes one replacement character.
    size_t consumed = 1;
    if (len != 0) {
      for (size_t k = 1; k < len; ++k) {
        if (i + k >= n || (p[i + k] & 0xC0) != 0x80) {
          ok = false;
          break;
        }
        cp = (cp << 6) | (p[i + k] & 0x3F);
        consumed = k + 1;
      }
    }
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
      ok = false;
      consumed = 1;
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += kReplacement;
      i += consumed;
    }
  }
  return out;
}

std::string display_path(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

}  // namespace vantor
