// Companion content subcommands on package files: the manifest of a package and the import
// of picked packages into an instance.
#include <fmt/format.h>

#include "game/norvale_content/import.h"
#include "game/norvale_content/manifest.h"
#include "norvale_args.h"
#include "probe.h"

using namespace vantor;
using namespace vantor::game;

namespace {

using probe::print_line;

// Reads one package file and prints four labelled lines. Nothing is printed unless the whole
// manifest was read.
Status manifest_command(probe::Args& args) {
  VANTOR_TRY(ContentKind kind, probe::parse_kind(args.option("--kind")));
  // Passed to the reader, which decides what the extra check covers; the output format stays the
  // same.
  const bool validate = args.flag("--validate");
  VANTOR_TRY(auto words, args.positional());
  if (words.size() != 1)
    return fail("usage: vantor-probe norvale content manifest FILE --kind K [--validate]");
  VANTOR_TRY(auto manifest,
             norvale_content::read_norvale_content_manifest(words[0], kind, validate));
  // These texts come from the package, so each one goes through one_line_field to keep a value
  // from spilling into the next label's line.
  print_line("id: " + probe::one_line_field(manifest.id));
  print_line("name: " + probe::one_line_field(manifest.name));
  print_line("version: " + probe::one_line_field(manifest.version));
  print_line("description: " + probe::one_line_field(manifest.description));
  return {};
}

// Imports all given files in one call and prints the count that call returns.
Status import_command(probe::Args& args) {
  auto data_dir = args.option("--data-dir");
  if (!data_dir) return fail("--data-dir DIR is required");
  VANTOR_TRY(uint64_t instance, probe::instance_id_option(args));
  VANTOR_TRY(ContentKind kind, probe::parse_kind(args.option("--kind")));
  VANTOR_TRY(auto words, args.positional());
  // The words are copied into paths as typed. An empty list is not refused here but handed to the
  // import.
  std::vector<std::filesystem::path> paths(words.begin(), words.end());
  VANTOR_TRY(uint64_t count,
             norvale_content::import_norvale_content_files(*data_dir, instance, kind, paths));
  // Reached only when the import succeeded. On an error no count is printed, not even zero.
  print_line(std::to_string(count));
  return {};
}

}  // namespace

VANTOR_PROBE_COMMAND("norvale content manifest", "FILE --kind K [--validate]", manifest_command);
VANTOR_PROBE_COMMAND("norvale content import", "--data-dir DIR --instance ID --kind K PATH...",
                     import_command);
