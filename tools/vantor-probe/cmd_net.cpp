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
#include "probe.h"

using namespace vantor;
using namespace vantor::game;
using namespace vantor::game::download;

namespace {

Result<uint64_t> parse_count(const std::string& text, std::string_view option) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size())
    return fail(fmt::format("{} needs a whole number, not {}", option, text));
  return value;
}

HttpTestOptions test_options(probe::Args& args) {
  auto net = args.network_options();
  HttpTestOptions options;
  if (net.ca_file) options.extra_ca_file = *net.ca_file;
  options.connect_to = std::move(net.connect_to);
  return options;
}

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

// One event per line: kind, done, total, label and detail, separated by tabs.
std::string event_line(const ProgressEvent& e) {
  return fmt::format("event\t{}\t{}\t{}\t{}\t{}", e.kind, e.done, e.total, e.label,
                     e.detail.value_or(""));
}

Status fetch_command(probe::Args& args) {
  auto test = test_options(args);
  auto max = args.option("--max");
  VANTOR_TRY(auto rest, args.positional());
  if (rest.size() != 1) return fail("usage: vantor-probe fetch URL [--max N]");
  std::optional<uint64_t> shown;
  if (max) {
    VANTOR_TRY(shown, parse_count(*max, "--max"));
  }
  VANTOR_TRY(DownloadClient client, shared_http_client(make_cancel_flag(), test));
  VANTOR_TRY(std::string body, fetch_bytes_limited(client, rest[0]));
  // The body as it came, cut after --max bytes.
  size_t length = shown ? static_cast<size_t>(std::min<uint64_t>(*shown, body.size())) : body.size();
  std::fwrite(body.data(), 1, length, stdout);
  return {};
}

Status download_command(probe::Args& args) {
  auto test = test_options(args);
  std::optional<ExpectedChecksum> expected;
  const std::pair<std::string_view, DigestKind> kinds[] = {
      {"--sha1", DigestKind::Sha1}, {"--sha256", DigestKind::Sha256}, {"--sha512", DigestKind::Sha512}};
  for (const auto& [option, kind] : kinds) {
    if (auto hex = args.option(option)) {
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
  std::mutex out;
  ProgressSink sink = [&out](ProgressEvent e) {
    std::lock_guard lock(out);
    print_line(event_line(e));
  };
  VANTOR_TRY_VOID(download_verified_file(client, rest[0], rest[1], expected, size, sink));
  print_line(fmt::format("downloaded\t{}", rest[1]));
  return {};
}

}  // namespace

VANTOR_PROBE_COMMAND("fetch", "URL [--max N] [--ca FILE] [--connect-to HOST=IP:PORT]...",
                     fetch_command);
VANTOR_PROBE_COMMAND("download",
                     "URL DEST [--sha1|--sha256|--sha512 HEX] [--size N] [--ca FILE] "
                     "[--connect-to HOST=IP:PORT]...",
                     download_command);
