// Modpack subcommands: digests, host trust, pack inspection and preparation, Modrinth search
// and review, import and provider detection.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "core/text.h"
#include "game/download/url.h"
#include "game/ftb/api.h"
#include "game/ftb/version_preparation.h"
#include "game/modpack/instance_provider.h"
#include "game/modpack/modrinth_packs.h"
#include "game/modpack/pack_import.h"
#include "game/modpack/pack_receipt.h"
#include "game/modpack/pack_trust.h"
#include "game/modpack/selected_pack.h"
#include "pack_release.h"
#include "platform/files.h"
#include "probe.h"
#include "records/json.h"

using namespace vantor;
using namespace vantor::game;
using namespace vantor::game::modpack;

Result<PreparedPack> probe::prepare_ftb_release(const std::string& pack, const std::string& version,
                                                const std::optional<std::string>& java,
                                                const download::HttpTestOptions& test,
                                                const SharedCancelFlag& cancel,
                                                const std::optional<std::string>& given_data_dir) {
  ftb::FtbPrepareServices services = ftb::default_ftb_prepare_services();
  if (java) {
    services.find_java = [path = *java](const std::filesystem::path&, const CancelFlag&,
                                        const ProgressSink&) {
      return Result<std::filesystem::path>(path);
    };
  }
  const char* data_dir = given_data_dir ? given_data_dir->c_str() : std::getenv("VANTOR_DATA_DIR");
  if (!java && (!data_dir || !*data_dir))
    return fail("An FTB release needs a data directory: set VANTOR_DATA_DIR or give --java");
  return ftb::prepare_ftb_version(pack, version, cancel, {}, data_dir ? data_dir : "", test,
                                  services);
}

namespace {

constexpr uint64_t kDigestDocumentCap = 1024 * 1024;

void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

using probe::test_options;

Result<uint64_t> parse_number(const std::string& text, std::string_view option) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size())
    return fail(fmt::format("{} needs a whole number, not {}", option, text));
  return value;
}

// Names and paths come from the pack or the service and are shown quoted, so none can forge a
// line or carry an escape sequence to the terminal.
void print_pack(const PreparedPack& pack) {
  std::string out;
  out += fmt::format("name: {}\nversion: {}\nminecraft: {}\nloader: {}\nloader_version: {}\n",
                     quoted_text(pack.name), quoted_text(pack.version_id), pack.minecraft,
                     launcher_state::loader_name(pack.loader), pack.loader_version);
  out += fmt::format("archive_sha512: {}\n", pack.snapshot ? pack.snapshot->archive_sha512 : "");
  if (pack.snapshot && pack.snapshot->origin) {
    const auto& o = *pack.snapshot->origin;
    out += fmt::format("origin: {} {} {}\n", o.provider, o.project_id, o.version_id);
  }
  for (const auto& f : pack.files)
    out += fmt::format("file\t{}\t{}\t{}\n", quoted_text(f.path), f.size,
                       f.optional ? "optional" : "required");
  for (const auto& o : pack.overrides)
    out += fmt::format("override\t{}\t{}\n", quoted_text(o.path), o.size);
  for (const auto& w : pack.warnings) out += fmt::format("warning\t{}\n", w);
  for (const auto& [path, project] : pack.ftb_projects)
    out += fmt::format("ftb_project\t{}\t{}\n", quoted_text(path), project);
  print(out);
}

Status pack_digests(probe::Args& args) {
  const bool ftb = args.flag("--ftb");
  VANTOR_TRY(auto rest, args.positional());
  if (rest.size() != 1) return fail("usage: vantor-probe pack digests JSON [--ftb]");
  std::string text = rest[0];
  if (!text.starts_with("{")) {
    VANTOR_TRY(auto read, platform::read_file_capped(rest[0], kDigestDocumentCap));
    if (read.too_large) return fail("The digest document is larger than 1 MiB");
    text = std::move(read.bytes);
  }
  using Hashes = std::map<std::string, std::string>;
  VANTOR_TRY(Hashes hashes, records::read_json_document<Hashes>(text));
  VANTOR_TRY_VOID(check_pack_file_hashes(hashes, ftb));
  print("ok\n");
  return {};
}

Status pack_trust(probe::Args& args) {
  const bool api_only = args.flag("--api-only");
  const bool redirect = args.flag("--redirect");
  const bool ftb = args.flag("--ftb");
  VANTOR_TRY(auto rest, args.positional());
  if (rest.size() != 1)
    return fail("usage: vantor-probe pack trust URL [--api-only|--redirect|--ftb]");
  VANTOR_TRY(download::Url url, download::parse_url(rest[0]));
  print(is_trusted_pack_host(url, api_only, redirect, ftb) ? "trusted\n" : "untrusted\n");
  return {};
}

Status pack_inspect(probe::Args& args) {
  VANTOR_TRY(auto rest, args.positional());
  if (rest.size() != 1) return fail("usage: vantor-probe pack inspect FILE");
  VANTOR_TRY(PreparedPack pack, inspect_selected_modpack(rest[0], make_cancel_flag(), {}));
  print_pack(pack);
  return {};
}

Status pack_prepare(probe::Args& args) {
  auto test = test_options(args);
  auto project = args.option("--modrinth");
  auto ftb_pack = args.option("--ftb");
  auto java = args.option("--java");
  VANTOR_TRY(auto rest, args.positional());
  if (!project == !ftb_pack || rest.size() != 1)
    return fail(
        "usage: vantor-probe pack prepare (--modrinth PROJECT|--ftb PACK) VERSION [--java PATH]");
  VANTOR_TRY(PreparedPack pack,
             ftb_pack
                 ? probe::prepare_ftb_release(*ftb_pack, rest[0], java, test, make_cancel_flag())
                 : prepare_modrinth_pack_release(*project, rest[0], make_cancel_flag(), {}, test));
  print_pack(pack);
  return {};
}

Status pack_search(probe::Args& args) {
  auto test = test_options(args);
  uint32_t offset = 0;
  if (auto text = args.option("--offset")) {
    VANTOR_TRY(uint64_t n, parse_number(*text, "--offset"));
    if (n > UINT32_MAX) return fail("--offset is too large");
    offset = static_cast<uint32_t>(n);
  }
  VANTOR_TRY(auto rest, args.positional());
  if (rest.size() != 2 || (rest[0] != "modrinth" && rest[0] != "ftb"))
    return fail("usage: vantor-probe pack search (modrinth|ftb) TEXT [--offset N]");
  VANTOR_TRY(PackSearchPage page,
             rest[0] == "ftb"
                 ? ftb::search_ftb_packs(rest[1], offset, make_cancel_flag(), test)
                 : search_modrinth_modpacks(rest[1], offset, make_cancel_flag(), test));
  std::string out = fmt::format("total: {}\n", page.total_hits);
  for (const auto& hit : page.hits)
    out += fmt::format("{}\t{}\t{}\n", hit.project_id, quoted_text(hit.title), hit.downloads);
  print(out);
  return {};
}

Status pack_show(probe::Args& args) {
  auto test = test_options(args);
  VANTOR_TRY(auto rest, args.positional());
  if (rest.size() != 2 || (rest[0] != "modrinth" && rest[0] != "ftb"))
    return fail("usage: vantor-probe pack show (modrinth|ftb) ID");
  VANTOR_TRY(PackDetails details,
             rest[0] == "ftb" ? ftb::read_ftb_pack(rest[1], make_cancel_flag(), test)
                              : read_modrinth_modpack_metadata(rest[1], make_cancel_flag(), test));
  std::string out = fmt::format("title: {}\npage_url: {}\nicon: {}\n", quoted_text(details.title),
                                details.page_url, details.icon_url.value_or(""));
  for (const auto& image : details.gallery)
    out += fmt::format("image\t{}\t{}\n", image.url, quoted_text(image.title));
  for (const auto& v : details.versions)
    out += fmt::format("version\t{}\t{}\t{}\t{}\n", v.id, quoted_text(v.version_number),
                       v.version_type, v.date_published);
  print(out);
  return {};
}

// The text as the service gave it: a developer reads it as the changelog it is. One that holds
// controls, or characters that break or reorder lines, is shown quoted instead.
Status pack_changelog(probe::Args& args) {
  auto test = test_options(args);
  VANTOR_TRY(auto rest, args.positional());
  if (rest.size() != 3 || rest[0] != "ftb")
    return fail("usage: vantor-probe pack changelog ftb PACK VERSION");
  VANTOR_TRY(std::string text,
             ftb::fetch_ftb_changelog(rest[1], rest[2], make_cancel_flag(), test));
  if (!is_printable_text(text, /*line_feeds=*/true)) {
    print(quoted_text(text) + "\n");
    return {};
  }
  print(text.empty() || text.ends_with('\n') ? text : text + "\n");
  return {};
}

Result<std::pair<std::string, uint64_t>> instance_options(probe::Args& args) {
  auto dir = args.option("--data-dir");
  auto id = args.option("--instance");
  if (!dir || !id) return fail("--data-dir and --instance are required");
  VANTOR_TRY(uint64_t n, parse_number(*id, "--instance"));
  return std::pair{*dir, n};
}

Status pack_import(probe::Args& args) {
  auto test = test_options(args);
  VANTOR_TRY(auto where, instance_options(args));
  std::set<std::string> optional;
  for (auto& p : args.options("--optional")) optional.insert(p);
  auto modrinth = args.options("--modrinth");
  auto ftb_pack = args.options("--ftb");
  auto java = args.option("--java");
  VANTOR_TRY(auto rest, args.positional());
  auto cancel = make_cancel_flag();
  Result<PreparedPack> pack = fail(
      "usage: vantor-probe pack import (FILE|--modrinth P V|--ftb P V) --data-dir D --instance N");
  if (modrinth.size() == 1 && ftb_pack.empty() && rest.size() == 1) {
    pack = prepare_modrinth_pack_release(modrinth[0], rest[0], cancel, {}, test);
  } else if (ftb_pack.size() == 1 && modrinth.empty() && rest.size() == 1) {
    pack = probe::prepare_ftb_release(ftb_pack[0], rest[0], java, test, cancel);
  } else if (modrinth.empty() && ftb_pack.empty() && rest.size() == 1) {
    pack = inspect_selected_modpack(rest[0], cancel, {});
  } else {
    return fail(std::move(pack.error()));
  }
  if (!pack) return fail(std::move(pack.error()));
  VANTOR_TRY_VOID(run_pack_import(*pack, where.first, where.second, optional, cancel, {}, test));
  print(fmt::format("provider: {}\n",
                    launcher_state::instance_provider_name(imported_pack_provider(*pack))));
  return {};
}

Status pack_provider(probe::Args& args) {
  VANTOR_TRY(auto where, instance_options(args));
  VANTOR_TRY(auto rest, args.positional());
  if (!rest.empty()) return fail("usage: vantor-probe pack provider --data-dir D --instance N");
  VANTOR_TRY(auto provider, read_instance_provider(where.first, where.second));
  print(fmt::format("provider: {}\n", launcher_state::instance_provider_name(provider)));
  return {};
}

}  // namespace

VANTOR_PROBE_COMMAND("pack digests", "JSON [--ftb]", pack_digests);
VANTOR_PROBE_COMMAND("pack trust", "URL [--api-only|--redirect|--ftb]", pack_trust);
VANTOR_PROBE_COMMAND("pack inspect", "FILE", pack_inspect);
VANTOR_PROBE_COMMAND("pack prepare",
                     "(--modrinth PROJECT|--ftb PACK) VERSION [--java PATH] [--ca FILE] "
                     "[--connect-to HOST=IP:PORT]...",
                     pack_prepare);
VANTOR_PROBE_COMMAND("pack search",
                     "(modrinth|ftb) TEXT [--offset N] [--ca FILE] [--connect-to HOST=IP:PORT]...",
                     pack_search);
VANTOR_PROBE_COMMAND("pack show", "(modrinth|ftb) ID [--ca FILE] [--connect-to HOST=IP:PORT]...",
                     pack_show);
VANTOR_PROBE_COMMAND("pack changelog",
                     "ftb PACK VERSION [--ca FILE] [--connect-to HOST=IP:PORT]...", pack_changelog);
VANTOR_PROBE_COMMAND(
    "pack import",
    "(FILE|--modrinth PROJECT VERSION|--ftb PACK VERSION) --data-dir DIR --instance N "
    "[--optional PATH]... [--java PATH] [--ca FILE] [--connect-to HOST=IP:PORT]...",
    pack_import);
VANTOR_PROBE_COMMAND("pack provider", "--data-dir DIR --instance N", pack_provider);
