// Installed-content subcommands: the listing of an instance, the managed index, the metadata
// reader and key lookup, and identification through the identity cache.

#include <charconv>
#include <cstdio>

#include "core/cancel_flag.h"
#include "game/content/key_lookup.h"
#include "game/content/listing.h"
#include "game/content/metadata.h"
#include "game/content_discovery/discovery.h"
#include "game/content_install/index.h"
#include "game/image_http/icons.h"
#include "game/modrinth/client.h"
#include "platform/file_info.h"
#include "platform/files.h"
#include "probe.h"
#include "records/json.h"

using namespace vantor;
using namespace vantor::game;

namespace {

using probe::kInputCap;
using probe::print_line;

// One field of a tab-separated line: tabs and line breaks would split it.
std::string field(std::string_view text) {
  // Each of these characters becomes one space, so the length is kept: "a", CR, LF, "b" turns into
  // "a", two spaces, "b".
  std::string out(text);
  for (char& c : out)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return out;
}

// Takes the optional as args.option returns it, so callers need no check of their own; parse_items
// passes a plain string, which converts.
Result<ContentKind> parse_kind(const std::optional<std::string>& text) {
  if (!text) return fail("--kind is required (mod, resourcepack or shader)");
  if (auto kind = parse_content_kind(*text)) return *kind;
  return fail(fmt::format("Unknown content kind: {}", *text));
}

Result<uint64_t> parse_u64(std::string_view text, std::string_view what) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: "5GB" parses as 5 with no error code and is caught only because parsing
  // stopped before the end, while a number above the 64-bit range is caught by ec.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    return fail(fmt::format("{} needs a whole number, not {}", what, text));
  return value;
}

Result<std::filesystem::path> data_dir_of(probe::Args& args) {
  auto dir = args.option("--data-dir");
  if (!dir) return fail("--data-dir is required");
  return std::filesystem::path(*dir);
}

Result<uint64_t> instance_of(probe::Args& args) {
  auto id = args.option("--instance");
  if (!id) return fail("--instance is required");
  return parse_u64(*id, "--instance");
}

// Splits each word at its first two colons. For "ab12:2048:mod" these are at 4 and 9, so the hash
// is "ab12", the size is the 4 characters from 5 on, "2048", and the kind is "mod". One bad word
// fails the whole list.
Result<std::vector<content_discovery::DiscoveryItem>> parse_items(const std::vector<std::string>& words) {
  std::vector<content_discovery::DiscoveryItem> items;
  for (const auto& word : words) {
    size_t first = word.find(':');
    // Keeps npos when there is no first colon. Adding 1 to npos would wrap to 0 and start the
    // search again from the beginning.
    size_t second = first == std::string::npos ? first : word.find(':', first + 1);
    if (second == std::string::npos) return fail(fmt::format("expected SHA512:SIZE:KIND, not {}", word));
    VANTOR_TRY(uint64_t size, parse_u64(std::string_view(word).substr(first + 1, second - first - 1), "SIZE"));
    VANTOR_TRY(ContentKind kind, parse_kind(word.substr(second + 1)));
    items.push_back({word.substr(0, first), size, kind});
  }
  return items;
}

// A matching hash is not enough: size and kind must agree with what was asked too. Items without a
// match print nothing, so there may be fewer lines than items. Lines follow the order of the
// arguments, not that of the map.
void print_identities(const std::vector<content_discovery::DiscoveryItem>& items,
                      const std::map<std::string, content_discovery::Identity>& found) {
  for (const auto& item : items)
    if (auto it = found.find(item.sha512);
        it != found.end() && it->second.size == item.size && it->second.kind == item.kind)
      print_line(item.sha512 + "\t" + it->second.project_id + "\t" + it->second.version_id + "\t" +
                 it->second.download_url);
}

// Without the network options the client keeps its default settings. The cancel flag is created
// just for this client, and no command here sets it.
Result<modrinth::ModrinthClient> client_of(probe::Args& args) {
  auto net = args.network_options();
  modrinth::ModrinthClientOptions options;
  if (net.ca_file) options.http.extra_ca_file = *net.ca_file;
  options.http.connect_to = std::move(net.connect_to);
  return modrinth::create_modrinth_client(make_cancel_flag(), options);
}

// "WxH" of the artwork's PNG, or "none".
std::string artwork_size(const std::optional<std::string>& artwork) {
  if (!artwork) return "none";
  auto png = image_http::decode_content_icon(*artwork);
  // A PNG starts with an 8-byte signature, then the 4-byte length and 4-byte type of the IHDR
  // chunk, then width and height of 4 bytes each. That puts width at 16 and height at 20, so 24
  // bytes are the least that can be read.
  if (!png || png->size() < 24) return "none";
  auto be32 = [&](size_t at) {
    uint32_t v = 0;
    // PNG numbers have the highest byte first: bytes 0, 0, 1, 0 give 256. The cast to unsigned
    // char matters, because a plain char of 0x80 or more can be negative and would fill the upper
    // bits with ones.
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>((*png)[at + i]);
    return v;
  };
  return fmt::format("{}x{}", be32(16), be32(20));
}

Status list_command(probe::Args& args) {
  VANTOR_TRY(auto data_dir, data_dir_of(args));
  VANTOR_TRY(uint64_t instance, instance_of(args));
  VANTOR_TRY(ContentKind kind, parse_kind(args.option("--kind")));
  VANTOR_TRY(auto rest, args.positional());
  if (!rest.empty()) return fail("usage: vantor-probe content list --data-dir DIR --instance ID --kind K");
  VANTOR_TRY(auto items, content::list_instance_content(data_dir, instance, kind));
  auto yes_no = [](bool v) { return std::string(v ? "yes" : "no"); };
  // Nine columns in a fixed order. Only the free-text ones pass through field; a missing project
  // id prints as an empty column, so the later positions never shift.
  for (const auto& item : items)
    print_line(field(item.file_name) + "\t" + yes_no(item.enabled) + "\t" + yes_no(item.managed) + "\t" +
               yes_no(item.modified) + "\t" + std::to_string(item.size) + "\t" + item.sha512 + "\t" +
               field(item.title) + "\t" + field(item.version) + "\t" + field(item.project_id.value_or("")));
  return {};
}

Status index_command(probe::Args& args) {
  auto out = args.option("--write");
  VANTOR_TRY(auto words, args.positional());
  // The count is tested first, which makes words[0] here and words[1] below valid to read.
  if (words.size() != 2 || words[0] != "check")
    return fail("usage: vantor-probe content index check FILE [--write OUT]");
  VANTOR_TRY(auto index, content_install::read_content_index_file(words[1]));
  if (out) {
    // The output is rendered from the parsed index and is not a copy of the input, so it shows
    // what survives a read and a write.
    VANTOR_TRY(std::string text, content_install::content_index_document(index));
    VANTOR_TRY_VOID(records::publish_json(*out, text, ".vantor-probe-index-"));
  }
  print_line(fmt::format("entries: {}", index.entries.size()));
  return {};
}

Status metadata_command(probe::Args& args) {
  VANTOR_TRY(ContentKind kind, parse_kind(args.option("--kind")));
  VANTOR_TRY(auto words, args.positional());
  if (words.size() != 1) return fail("usage: vantor-probe content metadata PATH --kind K");
  auto status = platform::file_status(words[0], false);
  // A failed status is not an error at this point: folder becomes false and the path goes to the
  // file reader.
  const bool folder = status && status->kind == platform::FileKind::Directory;
  content::Metadata m = folder ? content::read_pack_folder_metadata(words[0], kind)
                               : content::read_content_metadata(words[0], kind);
  print_line("name: " + m.name);
  print_line("version: " + m.version);
  print_line("description: " + m.description);
  // Written as JSON so that the whole list stays on one line and names containing commas remain
  // distinct.
  print_line("authors: " + records::write_json_compact(m.authors));
  print_line("artwork: " + artwork_size(m.artwork));
  return {};
}

Status toml_key_command(probe::Args& args) {
  VANTOR_TRY(auto words, args.positional());
  if (words.size() != 2) return fail("usage: vantor-probe content toml-key FILE KEY");
  VANTOR_TRY(auto read, platform::read_file_capped(words[0], kInputCap));
  // Checked before the lookup, so a key is never searched for in input that went over the cap.
  if (read.too_large) return fail("input is larger than 16 MiB");
  print_line(content::lookup_metadata_key(read.bytes, words[1]));
  return {};
}

// Serves two commands. With networked false no client is created and only the cached identities
// are printed.
Status discover_command(probe::Args& args, bool networked) {
  VANTOR_TRY(auto data_dir, data_dir_of(args));
  const bool retry = args.flag("--retry-failed");
  // Stays empty in the cached mode. The dereference further down is valid only because that mode
  // returns before reaching it.
  std::optional<modrinth::ModrinthClient> client;
  if (networked) {
    VANTOR_TRY(auto made, client_of(args));
    client = std::move(made);
  }
  VANTOR_TRY(auto words, args.positional());
  // All words are parsed before any lookup, so a bad item prints no partial result.
  VANTOR_TRY(auto items, parse_items(words));
  if (!networked) {
    print_identities(items, content_discovery::cached_identities_for_hashes(data_dir, items));
    return {};
  }
  VANTOR_TRY(auto found, content_discovery::discover_installed_content(*client, data_dir, items, retry));
  print_identities(items, found);
  return {};
}

Status identify_command(probe::Args& args) {
  VANTOR_TRY(auto data_dir, data_dir_of(args));
  VANTOR_TRY(uint64_t instance, instance_of(args));
  VANTOR_TRY(auto client, client_of(args));
  VANTOR_TRY(auto rest, args.positional());
  if (!rest.empty()) return fail("usage: vantor-probe content identify --data-dir DIR --instance ID");
  VANTOR_TRY(auto collected, content_discovery::collect_installed_identities(client, data_dir, instance));
  for (const auto& identity : collected.identities)
    print_line(identity.project_id + "\t" + identity.version_id + "\t" + (identity.managed ? "yes" : "no") + "\t" +
               std::string(content_kind_spelling(identity.kind)));
  // A closing count, printed even when it is 0, since files without an identity get no line of
  // their own.
  print_line(fmt::format("unidentified: {}", collected.unidentified));
  return {};
}

}  // namespace

VANTOR_PROBE_COMMAND("content list", "--data-dir DIR --instance ID --kind K", list_command);
VANTOR_PROBE_COMMAND("content index", "check FILE [--write OUT]  (prints entries: N)", index_command);
VANTOR_PROBE_COMMAND("content metadata", "PATH --kind K", metadata_command);
VANTOR_PROBE_COMMAND("content toml-key", "FILE KEY", toml_key_command);
// discover_command takes a second argument that a command handler has no place for, so these
// lambdas fix it: true here, false for the cached command.
VANTOR_PROBE_COMMAND("content discover", "--data-dir DIR [--retry-failed] SHA512:SIZE:KIND...",
                     [](probe::Args& a) { return discover_command(a, true); });
VANTOR_PROBE_COMMAND("content cached", "--data-dir DIR SHA512:SIZE:KIND...",
                     [](probe::Args& a) { return discover_command(a, false); });
VANTOR_PROBE_COMMAND("content identify", "--data-dir DIR --instance ID", identify_command);
