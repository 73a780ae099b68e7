// `archive export` writes a .vantor archive of one instance directory; `instance files ...`
// run the copy, storage checks and file browser of the instance-files code directly on a data
// directory, without a workspace; `instance group` checks a group name.
#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <fstream>

#include "core/ascii.h"
#include "game/instance_archive/export.h"
#include "game/instance_files/browser.h"
#include "game/instance_files/copy.h"
#include "game/instance_files/storage.h"
#include "probe.h"

using namespace vantor;
using namespace vantor::game;

namespace {

// Turns command-line arguments into one call of the archive or instance-files code and prints the
// outcome as plain text on stdout. Most handlers read their options first through the small
// helpers, which give either a value or an error, then refuse stray words, and only then start the
// work, so a mistyped command stops before any export, copy or delete begins. Errors go back to
// the caller as the returned Status, and success lines are printed only after the work is done.
// The registrations at the end tie command words and usage text to the handlers, which share no
// state.
void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Absent and malformed options give separate errors, so 0 is an ordinary value here and never
// stands for "not given".
Result<uint64_t> number_option(probe::Args& args, std::string_view name) {
  auto text = args.option(name);
  if (!text) return fail(fmt::format("{} N is required", name));
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The end check makes the whole text count: for "12x" from_chars yields 12 but stops at the x,
  // so the option is refused. Empty text, a leading sign and values too large for 64 bits fail
  // through ec.
  if (ec != std::errc() || end != text->data() + text->size()) return fail(fmt::format("Invalid {}", name));
  return value;
}

// Only absence is an error here. What the text holds is left to the caller to check.
Result<std::string> text_option(probe::Args& args, std::string_view name) {
  auto text = args.option(name);
  if (!text) return fail(fmt::format("{} is required", name));
  return *text;
}

// Callers run this after reading their options and flags, so that only words no option has claimed
// are left to complain about. The message names just the first of them.
Status no_positional(probe::Args& args) {
  VANTOR_TRY(auto rest, args.positional());
  if (!rest.empty()) return fail("unexpected argument " + rest[0]);
  return {};
}

// Lower-casing first lets "NeoForge" and "FABRIC" match; section_option, by contrast, compares the
// text exactly as typed.
Result<launcher_state::Loader> loader_named(std::string_view text) {
  const std::string lower = ascii_lower(text);
  if (lower == "vanilla") return launcher_state::Loader::Vanilla;
  if (lower == "fabric") return launcher_state::Loader::Fabric;
  if (lower == "forge") return launcher_state::Loader::Forge;
  if (lower == "neoforge") return launcher_state::Loader::NeoForge;
  return fail("--loader must be vanilla, fabric, forge or neoforge");
}

// Case matters: "Worlds" is refused. A missing option returns early with the message of
// text_option, not the list of sections.
Result<instance_files::InstanceFileSection> section_option(probe::Args& args) {
  VANTOR_TRY(std::string text, text_option(args, "--section"));
  using S = instance_files::InstanceFileSection;
  if (text == "worlds") return S::Worlds;
  if (text == "servers") return S::Servers;
  if (text == "screenshots") return S::Screenshots;
  if (text == "logs") return S::Logs;
  return fail("--section must be worlds, servers, screenshots or logs");
}

// The Instance is put together by hand from the options. Fields not set below keep their defaults,
// so an export that needs more of the record must set it here.
Status archive_export(probe::Args& args) {
  auto net = args.network_options();
  VANTOR_TRY(std::string data_dir, text_option(args, "--data-dir"));
  launcher_state::Instance instance;
  VANTOR_TRY(instance.id, number_option(args, "--instance"));
  VANTOR_TRY(instance.version, text_option(args, "--minecraft"));
  // Without --loader the field keeps the default of Instance. An unknown name ends the command and
  // does not fall back to that default.
  if (auto loader = args.option("--loader")) {
    VANTOR_TRY(instance.loader, loader_named(*loader));
  }
  instance.loader_version = args.option("--loader-version").value_or("");
  VANTOR_TRY(std::string variant_text, text_option(args, "--variant"));
  VANTOR_TRY(std::string destination, text_option(args, "--to"));
  instance_archive::Profile profile;
  // Needs instance.id to be set already: with --instance 7 and no --name the archive is called
  // "Instance 7".
  profile.name = args.option("--name").value_or(fmt::format("Instance {}", instance.id));
  // Copied before profile is moved into the export call below; after that move profile.name could
  // no longer be relied on.
  instance.name = profile.name;
  profile.notes = args.option("--notes").value_or("");
  profile.group = args.option("--group").value_or("");
  VANTOR_TRY_VOID(no_positional(args));
  // The choice below treats whatever is not "full" as metadata, so without this check a typo such
  // as "ful" would quietly export the smaller variant.
  if (variant_text != "full" && variant_text != "metadata") return fail("--variant must be full or metadata");
  const auto variant =
      variant_text == "full" ? instance_archive::ArchiveVariant::Full : instance_archive::ArchiveVariant::Metadata;
  modrinth::ModrinthClientOptions test;
  if (net.ca_file) test.http.extra_ca_file = *net.ca_file;
  test.http.connect_to = std::move(net.connect_to);
  // No handle to the cancel flag is kept, so nothing in this command can stop an export once it
  // has begun.
  VANTOR_TRY(instance_archive::ArchiveExportSummary summary,
             instance_archive::start_instance_export(data_dir, instance, std::move(profile), variant, destination,
                                                     make_cancel_flag(), {},
                                                     instance_archive::default_export_services(test)));
  // Reached only when the export succeeded, since a failure has already returned above.
  print(fmt::format("files: {}\nembedded: {}\ndownloads: {}\nbytes: {}\n", summary.files, summary.embedded,
                    summary.downloads, summary.bytes));
  return {};
}

Status files_copy(probe::Args& args) {
  VANTOR_TRY(std::string data_dir, text_option(args, "--data-dir"));
  VANTOR_TRY(uint64_t from, number_option(args, "--from"));
  VANTOR_TRY(uint64_t to, number_option(args, "--to"));
  // Worlds are left out unless asked for. The flag has to be read before no_positional, like the
  // options.
  const bool worlds = args.flag("--worlds");
  VANTOR_TRY_VOID(no_positional(args));
  // Nothing sets this local flag; it is there because the call asks for one. The same holds for
  // the other handlers that declare it.
  const CancelFlag cancel;
  VANTOR_TRY_VOID(instance_files::copy_instance(data_dir, from, to, worlds, cancel, {},
                                                *instance_archive::default_content_store()));
  print("ok\n");
  return {};
}

Status files_next_id(probe::Args& args) {
  VANTOR_TRY(std::string data_dir, text_option(args, "--data-dir"));
  VANTOR_TRY(uint64_t next, number_option(args, "--next"));
  VANTOR_TRY_VOID(no_positional(args));
  const CancelFlag cancel;
  VANTOR_TRY(uint64_t id, instance_files::inspect_instance_storage(data_dir, next, cancel));
  // Prints the id the storage check returned and does not echo --next, as a bare number that a
  // script can read directly.
  print(fmt::format("{}\n", id));
  return {};
}

Status files_delete(probe::Args& args) {
  VANTOR_TRY(std::string data_dir, text_option(args, "--data-dir"));
  // The id has no default, so leaving out --instance is an error and can never mean deleting
  // instance 0.
  VANTOR_TRY(uint64_t id, number_option(args, "--instance"));
  VANTOR_TRY_VOID(no_positional(args));
  VANTOR_TRY_VOID(instance_files::delete_instance_files(data_dir, id));
  print("ok\n");
  return {};
}

Status files_list(probe::Args& args) {
  VANTOR_TRY(std::string data_dir, text_option(args, "--data-dir"));
  VANTOR_TRY(uint64_t id, number_option(args, "--instance"));
  VANTOR_TRY(auto section, section_option(args));
  VANTOR_TRY_VOID(no_positional(args));
  const CancelFlag cancel;
  VANTOR_TRY(instance_files::InstanceFileListing listing,
             instance_files::list_instance_files(data_dir, id, section, cancel));
  // When the listing has no folder the line stays, with nothing after the colon, so the first two
  // lines are the same for every listing.
  std::string out = fmt::format("folder: {}\ntruncated: {}\n", listing.folder ? display_path(*listing.folder) : "",
                                listing.truncated ? "yes" : "no");
  for (const auto& item : listing.items)
    out += fmt::format("item\t{}\t{}\t{}\n", item.name, item.size, item.is_folder ? "folder" : "file");
  print(out);
  return {};
}

Status files_preview(probe::Args& args) {
  VANTOR_TRY(std::string data_dir, text_option(args, "--data-dir"));
  VANTOR_TRY(uint64_t id, number_option(args, "--instance"));
  VANTOR_TRY(auto section, section_option(args));
  VANTOR_TRY(std::string path, text_option(args, "--path"));
  VANTOR_TRY(std::string out_file, text_option(args, "--out"));
  VANTOR_TRY_VOID(no_positional(args));
  const CancelFlag cancel;
  VANTOR_TRY(instance_files::InstanceFilePreview preview,
             instance_files::preview_instance_file(data_dir, id, section, path, cancel));
  std::string bytes;
  // get_if gives null when the preview is an image. The else branch relies on there being just
  // these two kinds: std::get throws on another one, so a new kind needs its own branch.
  if (auto* text = std::get_if<instance_files::TextPreview>(&preview)) {
    bytes = text->text;
    print(text->limited ? "text limited\n" : "text full\n");
  } else {
    bytes = std::get<instance_files::ImagePreview>(preview).png;
    print("image\n");
  }
  // Binary mode keeps PNG bytes and line endings unchanged on platforms that translate newlines.
  // The content goes to the file, while stdout only tells its kind.
  std::ofstream(out_file, std::ios::binary) << bytes;
  return {};
}

Status files_open(probe::Args& args) {
  VANTOR_TRY(std::string data_dir, text_option(args, "--data-dir"));
  VANTOR_TRY(uint64_t id, number_option(args, "--instance"));
  VANTOR_TRY(auto section, section_option(args));
  // Stays empty without --path, which lets the called code tell "no item chosen" from a given
  // path.
  std::optional<std::filesystem::path> selected;
  if (auto path = args.option("--path")) selected = *path;
  VANTOR_TRY_VOID(no_positional(args));
  const CancelFlag cancel;
  VANTOR_TRY(std::filesystem::path dir, instance_files::open_instance_file_item(data_dir, id, section, selected, cancel));
  print(display_path(dir) + "\n");
  return {};
}

Status group_check(probe::Args& args) {
  VANTOR_TRY(auto rest, args.positional());
  // A name with spaces must be quoted into one argument: My Group without quotes arrives as two
  // words and gets the usage message.
  if (rest.size() != 1) return fail("usage: vantor-probe instance group TEXT");
  VANTOR_TRY_VOID(instance_files::validate_group_name(rest[0]));
  print("ok\n");
  return {};
}

}  // namespace

// The usage strings here are written by hand and not derived from the handlers, so a new or
// renamed option has to be changed in both places.
VANTOR_PROBE_COMMAND("archive export",
                     "--data-dir D --instance N --minecraft V [--loader L --loader-version V] --variant full|metadata "
                     "--to PATH [--name T] [--notes T] [--group T] [--ca FILE] [--connect-to HOST=IP:PORT]...",
                     archive_export);
VANTOR_PROBE_COMMAND("instance files copy", "--data-dir D --from N --to M [--worlds]", files_copy);
VANTOR_PROBE_COMMAND("instance files next-id", "--data-dir D --next N", files_next_id);
VANTOR_PROBE_COMMAND("instance files delete", "--data-dir D --instance N", files_delete);
VANTOR_PROBE_COMMAND("instance files list", "--data-dir D --instance N --section worlds|servers|screenshots|logs",
                     files_list);
VANTOR_PROBE_COMMAND("instance files preview", "--data-dir D --instance N --section S --path P --out FILE",
                     files_preview);
VANTOR_PROBE_COMMAND("instance files open", "--data-dir D --instance N --section S [--path P]", files_open);
VANTOR_PROBE_COMMAND("instance group", "TEXT", group_check);
