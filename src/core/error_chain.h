#pragma once

#include <fmt/format.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vantor {

// What produced the root cause. Callers rarely branch on it; it lets code tell a
// cancellation or an OS error code apart without parsing text.
enum class ErrorKind {
  Message,    // made by the launcher itself
  Os,         // operating-system error with a code
  Json,       // JSON reading error (message carries the position)
  Legacy,     // legacy settings reading error
  Archive,    // ZIP / tar reading or writing
  Http,       // network transfer
  Regex,      // regular-expression compilation
  Cancelled,  // "Operation cancelled"
  GameFailure,  // the game itself ended badly (exit code, diagnosed start-up failure)
  Rollback,     // undoing a half-done change failed; files may need attention
};

inline constexpr std::string_view kOperationCancelled = "Operation cancelled";

// An owned, immutable-by-convention chain of messages: the root cause first, then every
// context added on the way up. Adding a context never merges or drops anything.
class ErrorChain {
 public:
  explicit ErrorChain(std::string root, ErrorKind kind = ErrorKind::Message, int os_code = 0)
      : kind_(kind), os_code_(os_code) {
    messages_.push_back(std::move(root));
  }

  static ErrorChain message(std::string text) { return ErrorChain(std::move(text)); }
  static ErrorChain cancelled() {
    return ErrorChain(std::string(kOperationCancelled), ErrorKind::Cancelled);
  }
  // The system's text for the code followed by " (os error N)".
  static ErrorChain os(int code);
  // From errno as it is now.
  static ErrorChain last_os_error();
  static ErrorChain of_kind(ErrorKind kind, std::string text) {
    return ErrorChain(std::move(text), kind);
  }

  ErrorChain&& context(std::string text) && {
    messages_.push_back(std::move(text));
    return std::move(*this);
  }
  ErrorChain& context(std::string text) & {
    messages_.push_back(std::move(text));
    return *this;
  }

  ErrorKind kind() const { return kind_; }
  bool is_cancelled() const { return kind_ == ErrorKind::Cancelled; }
  // A refusal that asking again cannot change (a certificate, a redirect the rules refuse):
  // retry loops give up on it at once.
  bool is_permanent() const { return permanent_; }
  ErrorChain&& mark_permanent() && {
    permanent_ = true;
    return std::move(*this);
  }
  int os_code() const { return os_code_; }
  const std::string& root() const { return messages_.front(); }
  // Root cause first, outermost last.
  const std::vector<std::string>& messages() const { return messages_; }

  // The outermost message alone.
  const std::string& short_text() const { return messages_.back(); }
  // Every message from the outermost to the root, joined by ": ".
  std::string full_text() const;
  // Outermost message, then "Caused by:" with one line per lower message.
  std::string report_text() const;

  friend bool operator==(const ErrorChain&, const ErrorChain&) = default;

 private:
  std::vector<std::string> messages_;
  ErrorKind kind_;
  int os_code_;
  bool permanent_ = false;
};

template <class T>
using Result = std::expected<T, ErrorChain>;
using Status = std::expected<void, ErrorChain>;

inline std::unexpected<ErrorChain> fail(std::string text) {
  return std::unexpected(ErrorChain(std::move(text)));
}
inline std::unexpected<ErrorChain> fail(ErrorChain e) { return std::unexpected(std::move(e)); }
inline std::unexpected<ErrorChain> fail_os(int code) { return std::unexpected(ErrorChain::os(code)); }
inline std::unexpected<ErrorChain> fail_errno() {
  return std::unexpected(ErrorChain::last_os_error());
}
inline std::unexpected<ErrorChain> fail_cancelled() {
  return std::unexpected(ErrorChain::cancelled());
}

// A path in the platform's native form; bytes that are not valid UTF-8 become U+FFFD.
std::string display_path(const std::filesystem::path& path);
// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

namespace detail {
template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

template <class A>
decltype(auto) format_arg(const A& a) {
  if constexpr (std::is_convertible_v<const A&, const std::filesystem::path&> &&
                !std::is_convertible_v<const A&, std::string_view>) {
    return display_path(a);
  } else if constexpr (std::is_same_v<std::decay_t<A>, ErrorChain>) {
    return a.full_text();
  } else {
    return (a);
  }
}
}  // namespace detail

// Fixed context on a failed result; a value passes through untouched.
template <class R>
  requires detail::is_expected<std::decay_t<R>>::value
std::decay_t<R> add_error_context(R&& result, std::string_view text) {
  if (result) return std::forward<R>(result);
  return std::unexpected(std::move(result.error()).context(std::string(text)));
}

// An empty optional becomes a new chain whose only message is the text.
template <class T>
Result<T> add_error_context(std::optional<T> value, std::string_view text) {
  if (value) return std::move(*value);
  return std::unexpected(ErrorChain(std::string(text)));
}

// Like add_error_context, but the message is formatted only once a failure is seen.
template <class R, class... A>
  requires detail::is_expected<std::decay_t<R>>::value
std::decay_t<R> add_formatted_error_context(R&& result, fmt::format_string<decltype(detail::format_arg(std::declval<const A&>()))...> templ,
                                            const A&... args) {
  if (result) return std::forward<R>(result);
  return std::unexpected(
      std::move(result.error()).context(fmt::format(templ, detail::format_arg(args)...)));
}

template <class T, class... A>
Result<T> add_formatted_error_context(std::optional<T> value,
                                      fmt::format_string<decltype(detail::format_arg(std::declval<const A&>()))...> templ,
                                      const A&... args) {
  if (value) return std::move(*value);
  return std::unexpected(ErrorChain(fmt::format(templ, detail::format_arg(args)...)));
}

// Formats a context message with the same placeholder rules, for wrapping by hand.
template <class... A>
std::string format_context(fmt::format_string<decltype(detail::format_arg(std::declval<const A&>()))...> templ,
                           const A&... args) {
  return fmt::format(templ, detail::format_arg(args)...);
}

}  // namespace vantor

// Early return on failure: VANTOR_TRY(auto x, expr); or VANTOR_TRY_VOID(expr);
#define VANTOR_CONCAT_INNER(a, b) a##b
#define VANTOR_CONCAT(a, b) VANTOR_CONCAT_INNER(a, b)
#define VANTOR_TRY_IMPL(tmp, decl, expr)                             \
  auto tmp = (expr);                                                 \
  if (!tmp) return std::unexpected(std::move(tmp).error());          \
  decl = std::move(*tmp)
#define VANTOR_TRY(decl, expr) VANTOR_TRY_IMPL(VANTOR_CONCAT(vantor_try_, __LINE__), decl, expr)
#define VANTOR_TRY_VOID(expr)                                                   \
  do {                                                                          \
    auto vantor_try_void_ = (expr);                                             \
    if (!vantor_try_void_) return std::unexpected(std::move(vantor_try_void_).error()); \
  } while (0)
