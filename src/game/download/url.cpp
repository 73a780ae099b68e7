/*
 * Turns URL text into its parts and back, in the manner of the WHATWG URL standard, and encodes
 * form data and path segments. UrlParser cleans the input, then walks it byte by byte through a
 * state machine that fills a Url; hosts go through parse_host, which settles on an IPv6 address,
 * an opaque text, an IPv4 address or a domain. Url::href joins the normalised parts again. The
 * IPv6 helpers also serve the parsing and printing of bare addresses. The display functions look
 * for user information even in text that does not parse.
 */
#include "game/download/url.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "core/ascii.h"

namespace vantor::game::download {

namespace {

// Lies outside 0 to 255, the values an input byte can have here, so no byte is mistaken for the
// end.
constexpr int kEof = -1;

// The error texts of the parser. None of them quotes the input.
constexpr std::string_view kRelativeWithoutBase = "relative URL without a base";
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kInvalidPort = "invalid port number";
constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
constexpr std::string_view kInvalidDomainCharacter = "invalid domain character";
constexpr std::string_view kInvalidIdn = "invalid international domain name";

// Takes an int so that kEof can be asked about too; it is no letter.
bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Percent-encode sets of the standard; every byte above 0x7E is in all of them.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// The characters each set adds to the controls and non-ASCII bytes, as a table per set: a
// path is encoded byte by byte, and every request of a download run parses its address.
struct EncodeTables {
  // The 6 is the number of EncodeSet values, which index this array. A new set needs a larger
  // count and an add() call of its own.
  std::array<std::array<bool, 256>, 6> in{};
  constexpr EncodeTables() {
    auto add = [this](EncodeSet set, std::string_view chars) {
      auto& table = in[static_cast<size_t>(set)];
      // Takes in DEL (0x7F) and everything from 0x80; the tilde, 0x7E, stays as it is.
      for (size_t c = 0; c < 256; ++c) table[c] = c < 0x20 || c > 0x7E;
      for (char c : chars) table[static_cast<unsigned char>(c)] = true;
    };
    // Names no extra character, but the call still fills in the base that the sets share.
    add(EncodeSet::C0Control, "");
    add(EncodeSet::Fragment, " \"<>`");
    add(EncodeSet::Query, " \"#<>");
    add(EncodeSet::SpecialQuery, " \"#<>'");
    add(EncodeSet::Path, " \"#<>?`{}");
    add(EncodeSet::Userinfo, " \"#<>?`{}/:;=@[\\]^|");
  }
};
constexpr EncodeTables kEncodeTables;

bool in_encode_set(unsigned char c, EncodeSet set) {
  return kEncodeTables.in[static_cast<size_t>(set)][c];
}

// A byte in the set becomes '%' and two upper-case hex digits, a space for instance %20. '%'
// itself is in no set, so an escape already in the input passes through and is not escaped twice.
void percent_encode_into(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (in_encode_set(c, set)) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  } else {
    out += static_cast<char>(c);
  }
}

std::string percent_encode(std::string_view s, EncodeSet set) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) percent_encode_into(out, static_cast<unsigned char>(c), set);
  return out;
}

// Several parser rules hang on this: for a special scheme a backslash counts as a slash, and the
// host is read as a domain or an IPv4 address instead of being kept opaque.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

bool is_forbidden_host_char(unsigned char c) {
  // The length is given because the text starts with a NUL, at which a view built from the bare
  // literal would end.
  static constexpr std::string_view kForbidden{"\0\t\n\r #/:<>?@[\\]^|", 17};
  return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool is_windows_drive_letter(std::string_view s) {
  // Accepts "C|" too; the Path state rewrites it as "C:" when it is the first segment of a file
  // URL.
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char third = s[2];
  // The drive must be a whole segment: "C:/x" starts with one, "C:x" does not.
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// Escaped dots count as dots here and in is_double_dot, so "%2e%2e" climbs a folder just as ".."
// does.
bool is_single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") ||
         ascii_iequals(s, "%2e%2e");
}

// One part of a lenient IPv4 host: decimal, octal ("0" prefix) or hex ("0x" prefix).
std::optional<uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  // A bare "0x" counts as zero. A bare "0" does not get here empty: it is too short for the octal
  // branch and is read as decimal.
  if (s.empty()) return 0;
  // Anything above 2^32 fails later anyway; saturate so long inputs cannot overflow.
  constexpr uint64_t kSaturated = uint64_t{1} << 40;
  uint64_t value = 0;
  for (char c : s) {
    int digit;
    if (radix == 16 && is_hex_digit(c)) {
      digit = hex_digit_value(c);
    } else if (radix == 10 && is_digit(c)) {
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      // An 8 or 9 after a leading zero ends here, since "08" is no octal number.
      return std::nullopt;
    }
    value = std::min<uint64_t>(value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit),
                               kSaturated);
  }
  return value;
}

// Returns views into the text, which must outlive them. There is at least one part, even for an
// empty text, so callers may use back(); a trailing dot gives an empty last part.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == s.npos ? s.npos : dot - start));
    if (dot == s.npos) break;
    start = dot + 1;
  }
  return parts;
}

bool ends_in_a_number(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts, the last one filling the bytes the others leave. "127.1" gives 127
// and 1: the limit for the last part is 2^24, and 1 + (127 << 24) is 127.0.0.1. The single part
// "2130706433" names the same address.
Result<uint32_t> parse_lenient_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(std::string(kInvalidIpv4));
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    // An empty part in the middle, as in "1..2", is no number and fails the address.
    auto n = parse_ipv4_number(part);
    if (!n) return fail(std::string(kInvalidIpv4));
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail(std::string(kInvalidIpv4));
  // With n parts the last one has 5 - n bytes: it must be below 2^32 when alone and below 256 as
  // the fourth.
  const uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail(std::string(kInvalidIpv4));
  uint64_t value = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) value += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(value);
}

// The standard's IPv6 parser (RFC 4291 text forms, with an optional trailing IPv4 part).
std::optional<std::array<uint16_t, 8>> parse_ipv6_pieces(std::string_view input) {
  // piece_index is the next piece to fill, and compress remembers where "::" stood. Pieces after
  // it are stored near the front first and moved to the end once their number is known.
  std::array<uint16_t, 8> address{};
  size_t piece_index = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  const size_t n = input.size();
  auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : kEof; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(p) != kEof) {
    if (piece_index == 8) return std::nullopt;
    if (at(p) == ':') {
      // With a second "::" the lengths of the two gaps could not be told.
      if (compress) return std::nullopt;
      ++p;
      // "::" takes a piece of its own and so stands for at least one zero: with eight written
      // pieces beside it, the limit of 8 is hit and the address fails.
      ++piece_index;
      compress = piece_index;
      continue;
    }
    uint32_t value = 0;
    size_t length = 0;
    while (length < 4 && is_hex_digit(at(p))) {
      value = value * 0x10 + static_cast<uint32_t>(hex_digit_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits so far were read as hex. Go back and read them again as the first decimal
      // number of an IPv4 part.
      p -= length;
      // The IPv4 part fills two pieces, so at most six may come before it.
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        std::optional<uint32_t> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          uint32_t number = static_cast<uint32_t>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            // A number that began with 0 may not go on: "0" is fine, "01" is refused.
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two numbers share a piece, the first as its high byte: 192 and 168 give 192 * 256 + 168
        // = 0xC0A8.
        address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single ':' at the end, as in "1:", announces a piece that never comes.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // For "1::2" the 2 was stored at index 2, with compress 2 and piece_index 3. One swap moves it
    // to index 7 and leaves zeros between.
    size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& pieces) {
  // The first longest run of two or more zero pieces is compressed.
  std::optional<size_t> compress;
  // Starts at 1 so that a lone zero piece is written out as 0; the strict comparison below keeps
  // the first of two equal runs.
  size_t best_length = 1;
  for (size_t i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_length) {
      best_length = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out;
  bool ignore0 = false;
  for (size_t i = 0; i < 8; ++i) {
    if (ignore0 && pieces[i] == 0) continue;
    ignore0 = false;
    if (compress && *compress == i) {
      // The piece before has already written its ':', so one more completes the "::"; at the very
      // start both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", pieces[i]);
    if (i != 7) out += ':';
  }
  return out;
}

// A host after parsing: its normalised text, with brackets for IPv6, its kind, and an address for
// the IPv4 and IPv6 kinds alone.
struct ParsedHost {
  std::string text;
  HostKind kind;
  std::optional<IpAddress> address;
};

// Gives the lower-case ASCII form of a domain. Plain ASCII names are just lower-cased; names with
// other bytes, or with a label that starts with "xn--", go through libidn2.
Result<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = std::all_of(domain.begin(), domain.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  bool has_a_label = false;
  for (auto label : split_dots(domain))
    if (label.size() >= 4 && ascii_iequals(label.substr(0, 4), "xn--")) has_a_label = true;
  if (ascii && !has_a_label) return ascii_lower(domain);
  // Allocated by libidn2 and released with idn2_free on both ways out. The lower-case copy is
  // taken before that.
  char* output = nullptr;
  int rc = idn2_to_ascii_8z(domain.c_str(), &output, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK || output == nullptr) {
    if (output) idn2_free(output);
    return fail(std::string(kInvalidIdn));
  }
  std::string result = ascii_lower(output);
  idn2_free(output);
  if (result.empty()) return fail(std::string(kInvalidIdn));
  return result;
}

// Brackets mean IPv6 whatever the scheme, and are tested first because '[' and ':' are forbidden
// in the other forms. With `not_special` the rest is kept as opaque text and may be empty;
// otherwise it is decoded, made ASCII, and read as IPv4 when its last part is a number.
Result<ParsedHost> parse_host(std::string_view input, bool not_special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return fail(std::string(kInvalidIpv6));
    auto pieces = parse_ipv6_pieces(input.substr(1, input.size() - 2));
    if (!pieces) return fail(std::string(kInvalidIpv6));
    return ParsedHost{"[" + serialize_ipv6(*pieces) + "]", HostKind::Ipv6, IpAddress::v6(*pieces)};
  }
  if (not_special) {
    for (char c : input)
      if (is_forbidden_host_char(static_cast<unsigned char>(c)))
        return fail(std::string(kInvalidDomainCharacter));
    return ParsedHost{percent_encode(input, EncodeSet::C0Control), HostKind::Opaque, std::nullopt};
  }
  if (input.empty()) return fail(std::string(kEmptyHost));
  // Decoding comes before the character check, so "a%2Fb" becomes "a/b" and is refused for its
  // slash.
  std::string domain = lossy_utf8(percent_decode(input));
  VANTOR_TRY(std::string ascii, domain_to_ascii(domain));
  for (char c : ascii)
    if (is_forbidden_domain_char(static_cast<unsigned char>(c)))
      return fail(std::string(kInvalidDomainCharacter));
  if (ends_in_a_number(ascii)) {
    // A failed IPv4 reading fails the host; it does not fall back to a domain.
    VANTOR_TRY(uint32_t v4, parse_lenient_ipv4(ascii));
    IpAddress address = IpAddress::v4(v4);
    return ParsedHost{address.text(), HostKind::Ipv4, address};
  }
  return ParsedHost{std::move(ascii), HostKind::Domain, std::nullopt};
}

}  // namespace

// Stores the high byte first, so 0x7F000001 becomes 127, 0, 0, 1. v4_value is the reverse.
IpAddress IpAddress::v4(uint32_t value) {
  IpAddress a;
  a.family = Family::V4;
  for (int i = 0; i < 4; ++i)
    a.bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (24 - 8 * i));
  return a;
}

IpAddress IpAddress::v6(const std::array<uint16_t, 8>& pieces) {
  IpAddress a;
  a.family = Family::V6;
  for (size_t i = 0; i < 8; ++i) {
    a.bytes[2 * i] = static_cast<uint8_t>(pieces[i] >> 8);
    a.bytes[2 * i + 1] = static_cast<uint8_t>(pieces[i] & 0xFF);
  }
  return a;
}

uint32_t IpAddress::v4_value() const {
  // The bytes are widened before the shift: a uint8_t would be promoted to int, where 255 << 24
  // does not fit.
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         uint32_t{bytes[3]};
}

std::array<uint16_t, 8> IpAddress::v6_pieces() const {
  std::array<uint16_t, 8> pieces{};
  for (size_t i = 0; i < 8; ++i)
    pieces[i] = static_cast<uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
  return pieces;
}

std::string IpAddress::text() const {
  if (is_v4()) return fmt::format("{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], bytes[3]);
  return serialize_ipv6(v6_pieces());
}

// Stricter than the host parser: IPv6 without brackets, or exactly four decimal IPv4 parts.
// "127.1" and "0x7f.0.0.1" give none, though a URL may use them as hosts.
std::optional<IpAddress> parse_ip_address(std::string_view text) {
  if (text.find(':') != text.npos) {
    auto pieces = parse_ipv6_pieces(text);
    if (!pieces) return std::nullopt;
    return IpAddress::v6(*pieces);
  }
  auto parts = split_dots(text);
  if (parts.size() != 4) return std::nullopt;
  uint32_t value = 0;
  for (auto part : parts) {
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), is_digit))
      return std::nullopt;
    // A leading zero would mean octal to parse_lenient_ipv4, so it is refused instead of being
    // read as decimal; "0" alone passes.
    if (part.size() > 1 && part[0] == '0') return std::nullopt;
    // At most three digits get this far, so atoi cannot overflow.
    uint32_t n = static_cast<uint32_t>(std::atoi(std::string(part).c_str()));
    if (n > 255) return std::nullopt;
    value = (value << 8) | n;
  }
  return IpAddress::v4(value);
}

namespace {
struct Ipv4Range {
  uint32_t base;
  int prefix;
};
bool in_range(uint32_t value, Ipv4Range r) {
  uint32_t mask = r.prefix == 0 ? 0 : ~uint32_t{0} << (32 - r.prefix);
  return (value & mask) == (r.base & mask);
}
constexpr uint32_t ip4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

bool is_public_ipv4(uint32_t v) {
  static constexpr Ipv4Range kRefused[] = {
      {ip4(0, 0, 0, 0), 8},     {ip4(10, 0, 0, 0), 8},      {ip4(100, 64, 0, 0), 10},
      {ip4(127, 0, 0, 0), 8},   {ip4(169, 254, 0, 0), 16},  {ip4(172, 16, 0, 0), 12},
      {ip4(192, 0, 0, 0), 24},  {ip4(192, 0, 2, 0), 24},    {ip4(192, 168, 0, 0), 16},
      {ip4(198, 18, 0, 0), 15}, {ip4(198, 51, 100, 0), 24}, {ip4(203, 0, 113, 0), 24},
      {ip4(224, 0, 0, 0), 3},
  };
  return std::none_of(std::begin(kRefused), std::end(kRefused),
                      [v](const Ipv4Range& r) { return in_range(v, r); });
}

bool v6_prefix_matches(const std::array<uint8_t, 16>& bytes, std::array<uint8_t, 4> prefix_bytes,
                       int prefix) {
  // Compares from the highest bit of the first byte. The prefix may be 32 at most, as prefix_bytes
  // has four bytes. With 23, two whole bytes and the top seven bits of the third count, so
  // 2001:1ff:: still matches 2001::.
  for (int bit = 0; bit < prefix; ++bit) {
    size_t byte = static_cast<size_t>(bit / 8);
    int shift = 7 - bit % 8;
    if (((bytes[byte] >> shift) & 1) != ((prefix_bytes[byte] >> shift) & 1)) return false;
  }
  return true;
}
}  // namespace

bool is_public_ip_address(const IpAddress& address) {
  if (address.is_v4()) return is_public_ipv4(address.v4_value());
  const auto& b = address.bytes;
  // ::ffff:0:0/96 carries an IPv4 address in its last four bytes.
  bool mapped = std::all_of(b.begin(), b.begin() + 10, [](uint8_t x) { return x == 0; }) &&
                b[10] == 0xFF && b[11] == 0xFF;
  if (mapped) return is_public_ipv4(ip4(b[12], b[13], b[14], b[15]));
  struct V6Range {
    std::array<uint8_t, 4> bytes;
    int prefix;
  };
  // First bytes 0x20 to 0x3F pass. Loopback (::1), unique local (fc00::) and link-local (fe80::)
  // addresses fail here and need no entries in the table.
  if (!v6_prefix_matches(b, {0x20, 0x00, 0, 0}, 3)) return false;
  static constexpr V6Range kRefused[] = {
      {{0x20, 0x01, 0x00, 0x00}, 23},
      {{0x20, 0x01, 0x0d, 0xb8}, 32},
      {{0x20, 0x02, 0x00, 0x00}, 16},
      {{0x3f, 0xff, 0x00, 0x00}, 16},
  };
  return std::none_of(std::begin(kRefused), std::end(kRefused),
                      [&](const V6Range& r) { return v6_prefix_matches(b, r.bytes, r.prefix); });
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// The empty text is static, so the reference stays valid for a URL without a host. A missing host
// and an empty one look alike here.
const std::string& Url::host() const {
  static const std::string kNone;
  return host_ ? *host_ : kNone;
}

std::optional<uint16_t> Url::port_or_default() const {
  // The parser drops a port equal to the scheme's default, so an unset port_ does not mean that
  // the text named none.
  if (port_) return port_;
  return default_port(scheme_);
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::string Url::path() const {
  if (opaque_path_) return opaque_path_text_;
  std::string out;
  // Each segment brings the slash before it, so a closing slash is an empty last segment: "a" and
  // "" give "/a/".
  for (const auto& segment : path_segments_) {
    out += '/';
    out += segment;
  }
  return out;
}

Url Url::without_credentials() const {
  Url out = *this;
  out.username_.clear();
  out.password_.clear();
  return out;
}

// Text that parses and has no user information is returned as written, not normalised. With user
// information, the result is the normalised URL without it.
std::string url_for_display(std::string_view text) {
  if (auto url = parse_url(text)) {
    if (!url->has_credentials()) return std::string(text);
    return url->without_credentials().href();
  }
  const size_t scheme_end = text.find("://");
  const size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  // The authority ends at the first '/', '?' or '#', and an '@' after that is kept. The last '@'
  // before it is the one that counts, since a password may hold others.
  const size_t end = std::min(text.find_first_of("/?#", start), text.size());
  const size_t at = text.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, start)) + std::string(text.substr(start + at + 1));
}

std::string proxy_url_for_display(std::string_view text) {
  const size_t at = text.rfind('@');
  if (at == std::string_view::npos) return url_for_display(text);
  if (auto url = parse_url(text); url && url->has_credentials()) {
    std::string shown = url->without_credentials().href();
    // An '@' that is still there could belong to a password that was split at a slash, so such a
    // result goes on to the cut below.
    if (shown.find('@') == std::string::npos) return shown;
  }
  // The scheme is kept only when the text really begins with one: "u:a://b@host" is all
  // user information.
  size_t start = 0;
  const size_t scheme_end = text.find("://");
  if (scheme_end != std::string_view::npos && scheme_end < at && scheme_end > 0 &&
      std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(scheme_end), [](char c) {
        return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
      }))
    start = scheme_end + 3;
  return std::string(text.substr(0, start)) + std::string(text.substr(at + 1));
}

std::string Url::href() const {
  std::string out = scheme_;
  out += ':';
  if (host_) {
    out += "//";
    // A password without a user name is written as ":pw@".
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += *host_;
    if (port_) out += fmt::format(":{}", *port_);
  } else if (!opaque_path_ && path_segments_.size() > 1 && path_segments_[0].empty()) {
    // Without a host, a path whose first segment is empty would start with "//" and be read back
    // as an authority. The "/." prevents that and vanishes when parsed.
    out += "/.";
  }
  out += path();
  // A query that is present but empty still writes its '?', so "a:b?" and "a:b" stay different;
  // the fragment is treated alike.
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

// The basic URL parser of the standard, without its state-override entry points.
class UrlParser {
 public:
  UrlParser(std::string_view input, const Url* base) : base_(base) {
    // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
    size_t begin = 0;
    size_t end = input.size();
    while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
    std::string cleaned;
    cleaned.reserve(end - begin);
    for (size_t i = begin; i < end; ++i)
      if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') cleaned += input[i];
    input_ = lossy_utf8(cleaned);
  }

  Result<Url> run();

 private:
  enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
  };

  // Positions before the start or past the end give kEof, so states may peek at p + 1 without a
  // check.
  int at(long i) const {
    return i >= 0 && static_cast<size_t>(i) < input_.size()
               ? static_cast<unsigned char>(input_[static_cast<size_t>(i)])
               : kEof;
  }
  std::string_view from(long p) const {
    size_t at_p = static_cast<size_t>(p);
    return at_p <= input_.size() ? std::string_view(input_).substr(at_p) : std::string_view();
  }
  bool special() const { return is_special_scheme(url_.scheme_); }
  // Removes the last segment for a ".." or a relative reference. The drive of a file URL stays
  // when it is the sole segment, and an empty path is left as it is.
  void shorten_path() {
    auto& path = url_.path_segments_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0]))
      return;
    if (!path.empty()) path.pop_back();
  }
  Status set_host(std::string_view text, bool not_special) {
    VANTOR_TRY(ParsedHost host, parse_host(text, not_special));
    url_.host_ = std::move(host.text);
    url_.host_kind_ = host.kind;
    url_.host_address_ = host.address;
    return {};
  }
  void set_empty_host() {
    url_.host_ = std::string();
    url_.host_kind_ = HostKind::Empty;
    url_.host_address_.reset();
  }
  // Needs a base. The states that call this are reached only when there is one.
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.host_kind_ = base_->host_kind_;
    url_.host_address_ = base_->host_address_;
    url_.port_ = base_->port_;
  }

  std::string input_;
  // Not owned, and must live until run() returns. Null when there is nothing to resolve against.
  const Url* base_;
  Url url_;
};

// The loop adds 1 to p after each state, so a state that does --p hands the same byte, or the end,
// to the next one. `buffer` collects the piece being read and is emptied when the piece is done;
// FileHost leaves a drive letter in it on purpose.
Result<Url> UrlParser::run() {
  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;

  for (long p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          buffer += ascii_lower(static_cast<char>(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (c != kEof && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer += ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          url_.scheme_ = std::move(buffer);
          buffer.clear();
          if (url_.scheme_ == "file") {
            state = State::File;
          } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
            // With a base of the same scheme, "http:x" is a relative reference; without one it
            // names the host x.
            state = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url_.opaque_path_ = true;
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // No ':' came, so this was no scheme. The loop turns -1 into 0 and the text is read
          // again from its first byte, as for "a/b".
          p = -1;
        }
        break;

      case State::NoScheme:
        // An opaque base such as "mailto:x" has no segments to resolve against, so it accepts
        // nothing but a fragment.
        if (!base_ || (base_->opaque_path_ && c != '#'))
          return fail(std::string(kRelativeWithoutBase));
        if (base_->opaque_path_ && c == '#') {
          url_.scheme_ = base_->scheme_;
          url_.opaque_path_ = true;
          url_.opaque_path_text_ = base_->opaque_path_text_;
          url_.query_ = base_->query_;
          // Must exist before the Fragment state runs, which appends through the optional. Queries
          // are set up in the same way.
          url_.fragment_ = std::string();
          state = State::Fragment;
        } else if (base_->scheme_ != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        // Comes before the next test, because special() reads url_.scheme_.
        url_.scheme_ = base_->scheme_;
        if (c == '/' || (c == '\\' && special())) {
          state = State::RelativeSlash;
        } else {
          copy_authority_from_base();
          url_.path_segments_ = base_->path_segments_;
          // Kept for an empty reference or a bare fragment; a reference with a path or a query of
          // its own replaces it below.
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            // The base's last segment gives way: "d" against "/a/b" gives "/a/d".
            shorten_path();
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          // A single slash keeps the base's host but none of its path.
          copy_authority_from_base();
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // The earlier '@' did not end the user information after all, so it is put back as an
          // escape: "a@b@host" gives the user name "a%40b".
          if (at_sign_seen) buffer = "%40" + buffer;
          at_sign_seen = true;
          for (char b : buffer) {
            // The first ':' splits name from password. The flag outlives the buffer, so text after
            // a further '@' still goes to the password, and later colons are escaped.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            std::string& target = password_token_seen ? url_.password_ : url_.username_;
            percent_encode_into(target, static_cast<unsigned char>(b), EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (c == '\\' && special())) {
          if (at_sign_seen && buffer.empty()) return fail(std::string(kEmptyHost));
          // Goes back to where the host begins. The buffer holds exactly the bytes since the last
          // '@' or the start of the authority, and the extra 1 makes up for the loop's increment.
          p -= static_cast<long>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Host:
        // A colon inside brackets belongs to an IPv6 address and starts no port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail(std::string(kEmptyHost));
          VANTOR_TRY_VOID(set_host(buffer, !special()));
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (c == '\\' && special())) {
          --p;
          if (special() && buffer.empty()) return fail(std::string(kEmptyHost));
          VANTOR_TRY_VOID(set_host(buffer, !special()));
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::Port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (c == '\\' && special())) {
          if (!buffer.empty()) {
            // Leading zeros are allowed; the value must fit in 16 bits.
            uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<uint32_t>(d - '0');
              // Tested after each digit, so port is at most 65535 before the next multiplication
              // and cannot overflow.
              if (port > 65535) return fail(std::string(kInvalidPort));
            }
            auto def = default_port(url_.scheme_);
            if (def && *def == port) {
              url_.port_.reset();
            } else {
              url_.port_ = static_cast<uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return fail(std::string(kInvalidPort));
        }
        break;

      case State::File:
        url_.scheme_ = "file";
        set_empty_host();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base_ && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.host_kind_ = base_->host_kind_;
          url_.host_address_ = base_->host_address_;
          url_.path_segments_ = base_->path_segments_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            if (!starts_with_windows_drive_letter(from(p))) {
              shorten_path();
            } else {
              url_.path_segments_.clear();
            }
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base_ && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            url_.host_kind_ = base_->host_kind_;
            url_.host_address_ = base_->host_address_;
            if (!starts_with_windows_drive_letter(from(p)) && !base_->path_segments_.empty() &&
                is_normalized_windows_drive_letter(base_->path_segments_[0]))
              url_.path_segments_.push_back(base_->path_segments_[0]);
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            state = State::Path;
          } else if (buffer.empty()) {
            set_empty_host();
            state = State::PathStart;
          } else {
            VANTOR_TRY_VOID(set_host(buffer, false));
            if (url_.host_ == "localhost") set_empty_host();
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        if (special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url_.query_ = std::string();
          state = State::Query;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (c == '\\' && special()) || c == '?' || c == '#') {
          const bool slash = c == '/' || (c == '\\' && special());
          if (is_double_dot(buffer)) {
            shorten_path();
            // A closing ".." leaves an empty segment, so "/a/b/.." becomes "/a/". When a slash
            // follows, the next segment takes that place. A closing "." is treated alike.
            if (!slash) url_.path_segments_.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url_.path_segments_.emplace_back();
          } else if (!is_single_dot(buffer)) {
            if (url_.scheme_ == "file" && url_.path_segments_.empty() &&
                is_windows_drive_letter(buffer))
              buffer[1] = ':';
            url_.path_segments_.push_back(std::move(buffer));
          }
          // A moved-from string has unspecified content; clearing it makes it ready for the next
          // segment.
          buffer.clear();
          if (c == '?') {
            url_.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state = State::Fragment;
          }
        } else {
          percent_encode_into(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url_.query_ = std::string();
          state = State::Query;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          percent_encode_into(url_.opaque_path_text_, static_cast<unsigned char>(c),
                              EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (c == '#' || c == kEof) {
          *url_.query_ +=
              percent_encode(buffer, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer.clear();
          if (c == '#') {
            url_.fragment_ = std::string();
            state = State::Fragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Fragment:
        if (c != kEof)
          percent_encode_into(*url_.fragment_, static_cast<unsigned char>(c), EncodeSet::Fragment);
        break;
    }
    if (c == kEof && p >= static_cast<long>(input_.size())) break;
  }
  // Moves the result out, so a parser object serves for one run.
  return std::move(url_);
}

Result<Url> parse_url(std::string_view input, const Url* base) {
  return UrlParser(input, base).run();
}

namespace {

// Hands the encoded form of `text` to `put` piece by piece, so a secret never passes through
// a buffer that is not wiped.
template <class Put>
void form_encode_into(std::string_view text, Put&& put) {
  // A space becomes '+', so a real '+' has to become %2B. The tilde is escaped too, unlike in the
  // encode sets above.
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == ' ') {
      put(std::string_view("+"));
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '*' || c == '-' || c == '.' || c == '_') {
      // The view points at the loop's own copy of the character, so `put` must use the bytes
      // before it returns.
      put(std::string_view(&ch, 1));
    } else {
      const char escape[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
      put(std::string_view(escape, sizeof escape));
    }
  }
}

}  // namespace

std::string form_urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  form_encode_into(text, [&](std::string_view piece) { out += piece; });
  return out;
}

void append_form_urlencoded(records::SecretString& out, std::string_view text) {
  form_encode_into(text, [&](std::string_view piece) { out.append(piece); });
}

std::string serialize_form(std::span<const std::pair<std::string, std::string>> pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // A pair leaves at least its '=', so an empty text means that this is the first one.
    if (!out.empty()) out += '&';
    out += form_urlencode(name);
    out += '=';
    out += form_urlencode(value);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view item = query.substr(0, amp);
    query = amp == query.npos ? std::string_view() : query.substr(amp + 1);
    // Empty items are skipped, and a name alone gets an empty value: "a=1&&b" gives a with 1 and b
    // with nothing.
    if (item.empty()) continue;
    // The first '=' splits the item; later ones stay in the value.
    size_t eq = item.find('=');
    if (eq == item.npos)
      pairs.emplace_back(form_decode(item), std::string());
    else
      pairs.emplace_back(form_decode(item.substr(0, eq)), form_decode(item.substr(eq + 1)));
  }
  return pairs;
}

// Takes raw text. A slash inside it does not split the segment, as "a/b" becomes "a%2Fb"; '%' is
// escaped as well, so text that is already encoded would be encoded twice, "%20" becoming "%2520".
std::string encode_path_segment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : segment) {
    auto c = static_cast<unsigned char>(ch);
    if (in_encode_set(c, EncodeSet::Path) || c == '/' || c == '\\' || c == '%') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace vantor::game::download
