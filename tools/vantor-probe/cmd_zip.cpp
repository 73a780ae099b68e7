// ZIP subcommands: an archive as the guard lets it through.
#include <cstdio>

#include "game/modpack/zip_guard.h"
#include "probe.h"

using namespace vantor;

namespace {

Status zip_check(probe::Args& args) {
  // Taken out before the positional arguments are read, so that FILE alone is left for the count
  // check.
  const bool archive = args.flag("--archive");
  VANTOR_TRY(auto rest, args.positional());
  if (rest.size() != 1) return fail("usage: vantor-probe zip check FILE [--archive]");
  VANTOR_TRY(game::modpack::BoundedZip zip, game::modpack::open_bounded_zip(rest[0], make_cancel_flag(), archive));
  // Collected whole before printing: when a later entry cannot be read, the command returns that
  // error with no partial listing on standard output.
  std::string out = fmt::format("entries {}\n", zip.entry_count());
  for (uint64_t i = 0; i < zip.entry_count(); ++i) {
    VANTOR_TRY(auto info, zip.entry(i));
    out += fmt::format("{}\t{}\t{}\t{}\n", i, lossy_utf8(info.name), info.compressed_size, info.size);
  }
  // Written by length, since a zero byte in an entry name would end a "%s" early.
  std::fwrite(out.data(), 1, out.size(), stdout);
  return {};
}

}  // namespace

VANTOR_PROBE_COMMAND("zip check", "FILE [--archive]", zip_check);
