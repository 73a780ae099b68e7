// Network subcommands: fetch, download and pool through the shared download client.
#include <charconv>
#include <cstdio>
#include <mutex>

#include "core/cancel_flag.h"
#include "game/download/network_settings.h"
#include "game/download/pool.h"
#include "game/download/request.h"
#include "game/download/verified_download.h"
#include "game/transfers.h"
#include "platform/files.h"
#include "probe.h"
#include "records/json.h"

using namespace vantor;
using namespace vantor::game;
using namespace vantor::game::download;

namespace {
// One line of a pool list.
struct PoolEntry {
  std::string url;
  std::string path;
  uint64_t size = 0;
  std::string sha1;
};
}  // namespace

// The specialization stands outside the unnamed namespace because C++ allows one only in a
// namespace that encloses the primary template. It must also come before pool_command, whose
// read_json_document call for a vector of PoolEntry depends on it.
template <>
struct vantor::records::JsonRecord<PoolEntry> {
  static constexpr std::string_view name = "PoolEntry";
  static constexpr auto fields =
      std::tuple{required("url", &PoolEntry::url), required("path", &PoolEntry::path),
                 required("size", &PoolEntry::size), required("sha1", &PoolEntry::sha1)};
};

namespace {

// The largest pool list the probe reads.
constexpr uint64_t kPoolListCap = 32ull * 1024 * 1024;

// A list's path stays below the target directory: relative, plain names, no "..".
Result<std::filesystem::path> join_list_path(const std::filesystem::path& dir,
                                             const std::string& rel) {
  // These characters are refused in the raw text, before std::filesystem::path parses it, so a
  // list gets the same answer on every platform. On Windows a backslash would split names and a
  // colon could name a drive. "mods/a.jar" passes, while "", "/a" and "C:a" fail.
  if (rel.empty() || rel.front() == '/' || rel.find('\\') != rel.npos || rel.find(':') != rel.npos)
    return fail(fmt::format("Unsafe relative path: {}", rel));
  std::filesystem::path out = dir;
  // Iterating a path yields its parts, and a trailing slash yields an empty one. With dir "out",
  // "mods/./a.jar" gives mods, . and a.jar, and becomes out/mods/a.jar.
  for (const auto& part : std::filesystem::path(rel)) {
    // A ".." is refused wherever it stands instead of being resolved, so "a/../b" fails although
    // it would end up below dir.
    if (part == "..") return fail(fmt::format("Unsafe relative path: {}", rel));
    if (part.empty() || part == ".") continue;
    out /= part;
  }
  return out;
}

// Reads plain decimal digits only, since from_chars takes no leading space, plus sign or, for an
// unsigned type, minus sign. The option name serves only the error text.
Result<uint64_t> parse_count(const std::string& text, std::string_view option) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed. ec reports text without leading digits and values above 64 bits, while
  // end shows where reading stopped: "12k" parses as 12 without an error but leaves the k.
  if (ec != std::errc() || end != text.data() + text.size())
    return fail(fmt::format("{} needs a whole number, not {}", option, text));
  return value;
}

using probe::print_line;
using probe::test_options;

// One event per line: kind, done, total, label and detail, separated by tabs.
std::string event_line(const ProgressEvent& e) {
  // A missing detail prints as an empty last column, so the number of columns does not depend on
  // the event.
  return fmt::format("event\t{}\t{}\t{}\t{}\t{}", e.kind, e.done, e.total, e.label,
                     e.detail.value_or(""));
}

// Holds the whole body in memory and prints it only after the fetch has succeeded, so a failed
// fetch writes no partial output.
Status fetch_command(probe::Args& args) {
  auto test = test_options(args);
  auto max = args.option("--max");
  VANTOR_TRY(auto rest, args.positional());
  if (rest.size() != 1) return fail("usage: vantor-probe fetch URL [--max N]");
  // Unset means the whole body. This differs from --max 0, which prints nothing.
  std::optional<uint64_t> shown;
  if (max) {
    VANTOR_TRY(shown, parse_count(*max, "--max"));
  }
  VANTOR_TRY(DownloadClient client, shared_http_client(make_cancel_flag(), test));
  // The --max value is not passed to the fetch and limits only the printing. For a body of 500
  // bytes, --max 100 prints 100 and --max 900 prints all 500. The minimum is taken in 64 bits,
  // before the cast to size_t, so a huge count cannot be cut to a small one.
  VANTOR_TRY(std::string body, fetch_bytes_limited(client, rest[0]));
  // The body as it came, cut after --max bytes.
  size_t length =
      shown ? static_cast<size_t>(std::min<uint64_t>(*shown, body.size())) : body.size();
  // Written by length and without an added newline, so zero bytes in the body do not end the
  // output early.
  std::fwrite(body.data(), 1, length, stdout);
  return {};
}

// Prints an event line for each call of the sink, then one "downloaded" line if the file was
// accepted. Checksum and size are both optional and go to download_verified_file unset when not
// given.
Status download_command(probe::Args& args) {
  auto test = test_options(args);
  std::optional<ExpectedChecksum> expected;
  const std::pair<std::string_view, DigestKind> kinds[] = {{"--sha1", DigestKind::Sha1},
                                                           {"--sha256", DigestKind::Sha256},
                                                           {"--sha512", DigestKind::Sha512}};
  for (const auto& [option, kind] : kinds) {
    if (auto hex = args.option(option)) {
      // An earlier round of the loop has already set expected, so this option is a second kind of
      // checksum. --sha1 together with --sha256 ends here, before any client is made.
      if (expected) return fail("give at most one of --sha1, --sha256 and --sha512");
      expected = ExpectedChecksum{kind, *hex};
    }
  }
  std::optional<uint64_t> size;
  if (auto text = args.option("--size")) {
    VANTOR_TRY(size, parse_count(*text, "--size"));
  }
  VANTOR_TRY(auto rest, args.positional());
  if (rest.size() != 2) return fail("usage: vantor-probe download URL DEST [options]");
  VANTOR_TRY(DownloadClient client, shared_http_client(make_cancel_flag(), test));
  // The sink holds this mutex by reference and locks it around each print, so lines stay whole if
  // events arrive from several threads. It must outlive the download call below.
  std::mutex out;
  ProgressSink sink = [&out](ProgressEvent e) {
    std::lock_guard lock(out);
    print_line(event_line(e));
  };
  // A failure returns from here, so the "downloaded" line appears only after success.
  VANTOR_TRY_VOID(download_verified_file(client, rest[0], rest[1], expected, size, sink));
  print_line(fmt::format("downloaded\t{}", rest[1]));
  return {};
}

// Checks the complete list before it makes a client, then runs all files as one transfer group and
// reports the final state of each row, whether or not the downloads succeeded.
Status pool_command(probe::Args& args) {
  auto test = test_options(args);
  // The configured value is the default, and --threads replaces it.
  size_t threads = configured_download_concurrency();
  if (auto text = args.option("--threads")) {
    VANTOR_TRY(uint64_t n, parse_count(*text, "--threads"));
    threads = static_cast<size_t>(n);
  }
  VANTOR_TRY(auto rest, args.positional());
  if (rest.size() != 2) return fail("usage: vantor-probe pool LIST DIR [--threads N]");
  VANTOR_TRY(auto read, platform::read_file_capped(rest[0], kPoolListCap));
  // An oversized file is reported through this flag and not as a read error, so it needs its own
  // test before the bytes are parsed.
  if (read.too_large)
    return fail(format_context("{} is larger than 32 MiB", std::filesystem::path(rest[0])));
  // Kept as a result instead of being unwrapped with VANTOR_TRY, so that the error can be given
  // the name of the list file.
  auto entries = records::read_json_document<std::vector<PoolEntry>>(read.bytes);
  if (!entries)
    return fail(std::move(entries.error())
                    .context(format_context("Invalid JSON in {}", std::filesystem::path(rest[0]))));
  std::vector<RuntimeFile> files;
  for (const auto& entry : *entries) {
    // One bad path ends the command here, before any file of the list is requested.
    VANTOR_TRY(auto destination, join_list_path(rest[1], entry.path));
    files.push_back(RuntimeFile{entry.path, destination, entry.url, entry.sha1, entry.size});
  }
  VANTOR_TRY(DownloadClient client, shared_http_client(make_cancel_flag(), test));
  // The group's sink writes to this variable by reference. It is declared before the group and
  // therefore destroyed after it.
  std::shared_ptr<const TransferSnapshot> latest;
  // The group calls its sink under its own lock, one snapshot at a time.
  auto group = begin_transfer_group("Downloads", runtime_file_entries(files),
                                    [&latest](ProgressEvent e) { latest = e.items; });
  // The status is held back and not returned at once, so the rows are printed for a failed run
  // too. It becomes the command's own result at the end.
  Status result = download_runtime_files(files, threads, group, client);
  // The snapshot sink hands back the rows as they are now.
  transfer_group_snapshot(group)(progress_stage_event("Downloads", 0, 0));
  // The snapshot call above has to stay before this loop: latest starts out null and is filled
  // only by the sink.
  for (const auto& item : latest->items)
    print_line(fmt::format("row\t{}\t{}\t{}\t{}", transfer_state_label(item.state), item.done,
                           item.total, *item.name));
  print_line(fmt::format("group\t{}\t{}\t{}", latest->done, latest->total, latest->completed));
  return result;
}

}  // namespace

// This option text and the usage message inside pool_command are separate strings, so a new option
// has to be added to both by hand.
VANTOR_PROBE_COMMAND("pool", "LIST DIR [--threads N] [--ca FILE] [--connect-to HOST=IP:PORT]...",
                     pool_command);
VANTOR_PROBE_COMMAND("fetch", "URL [--max N] [--ca FILE] [--connect-to HOST=IP:PORT]...",
                     fetch_command);
VANTOR_PROBE_COMMAND("download",
                     "URL DEST [--sha1|--sha256|--sha512 HEX] [--size N] [--ca FILE] "
                     "[--connect-to HOST=IP:PORT]...",
                     download_command);
