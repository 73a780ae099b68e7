/*
 * Reads one JSON file under a size cap and either prints it back in compact form or just confirms
 * that it parses. Both commands go through the same reader, so they refuse the same files with the
 * same messages.
 */
#include <cstdio>

#include "platform/files.h"
#include "probe.h"
#include "records/json.h"

using namespace vantor;

namespace {

// The cap the probe reads documents under, as the launcher's largest own document.
constexpr uint64_t kProbeJsonCap = 32ull * 1024 * 1024;

Result<records::JsonValue> read_value_file(probe::Args& args, std::string_view usage) {
  VANTOR_TRY(auto rest, args.positional());
  if (rest.size() != 1) return fail(std::string("usage: vantor-probe ") + std::string(usage));
  VANTOR_TRY(auto read, platform::read_file_capped(rest[0], kProbeJsonCap));
  // Checked before parsing, so that a document cut off at the cap is reported as too large and not
  // as broken JSON.
  if (read.too_large)
    return fail(format_context("{} is larger than {} bytes", std::filesystem::path(rest[0]),
                               kProbeJsonCap));
  return records::read_json_value(read.bytes);
}

}  // namespace

VANTOR_PROBE_COMMAND("json-value", "FILE", [](probe::Args& args) -> Status {
  VANTOR_TRY(auto value, read_value_file(args, "json-value FILE"));
  std::string text = records::write_json_compact(value);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return {};
});

// The parsed value is dropped; a parse error has already left through VANTOR_TRY, so "ok" means
// the whole read succeeded.
VANTOR_PROBE_COMMAND("json-check", "FILE", [](probe::Args& args) -> Status {
  VANTOR_TRY(auto value, read_value_file(args, "json-check FILE"));
  (void)value;
  std::puts("ok");
  return {};
});
