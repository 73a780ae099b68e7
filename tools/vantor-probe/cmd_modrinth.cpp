// Modrinth, image and content-cache subcommands: the request path's URLs and lookups, the
// install rules, the public image fetcher and previews, icon normalising and content
// fingerprints.

#include <charconv>
#include <cstdio>
#include <memory>

#include <QApplication>

#include "core/cancel_flag.h"
#include "core/text.h"
#include "game/content_cache/cache.h"
#include "game/image_http/fetcher.h"
#include "game/image_http/icons.h"
#include "game/image_http/preview.h"
#include "game/modrinth/api.h"
#include "platform/files.h"
#include "probe.h"
#include "records/json.h"
#include "ui/app.h"
#include "ui/content/preview_image.h"
#include "ui/theme.h"

using namespace vantor;
using namespace vantor::game;

namespace {

using probe::kInputCap;
using probe::print_line;
using probe::test_options;

// Accepts decimal digits that fill the whole text and fit 32 bits: "20" passes, while "-5", "10k"
// and "4294967296" are refused. `option` names the culprit in the message.
Result<uint32_t> parse_u32(const std::string& text, std::string_view option) {
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size())
    return fail(fmt::format("{} needs a whole number, not {}", option, text));
  return value;
}

// The message gives the cap in words, so it has to be kept in step with probe::kInputCap.
Result<std::string> read_input(const std::string& path) {
  VANTOR_TRY(auto read, platform::read_file_capped(path, kInputCap));
  if (read.too_large) return fail(format_context("{} is larger than 16 MiB", std::filesystem::path(path)));
  // The explicit move is needed because a member of a local is not moved by a plain return;
  // without it the bytes would be copied.
  return std::move(read.bytes);
}

void yes_no(bool value) { print_line(value ? "yes" : "no"); }

// The search options, taken out before the subcommand's words are read.
Result<std::optional<modrinth::SearchRequest>> take_search_request(probe::Args& args) {
  modrinth::SearchRequest request;
  auto kind = args.option("--kind");
  auto query = args.option("--query");
  request.minecraft_version = args.option("--version");
  request.loader = args.option("--loader");
  request.categories = args.options("--category");
  request.open_source = args.flag("--open-source");
  request.client_side_only = args.flag("--client-only");
  auto sort = args.option("--sort");
  auto offset = args.option("--offset");
  auto limit = args.option("--limit");
  // Comes after all the options have been taken, so that none of them is left among the words.
  // Without --kind the others are dropped unread: a bad --limit is then not reported.
  if (!kind) return std::optional<modrinth::SearchRequest>();
  if (*kind == "mod")
    request.kind = ContentKind::Mod;
  else if (*kind == "resourcepack")
    request.kind = ContentKind::ResourcePack;
  else if (*kind == "shader")
    request.kind = ContentKind::Shader;
  else
    return fail(fmt::format("Unknown content kind: {}", *kind));
  // Options that were not given leave the defaults of SearchRequest in place.
  if (query) request.query = *query;
  if (sort) request.sort = *sort;
  if (offset) {
    VANTOR_TRY(request.offset, parse_u32(*offset, "--offset"));
  }
  if (limit) {
    VANTOR_TRY(request.limit, parse_u32(*limit, "--limit"));
  }
  return std::optional<modrinth::SearchRequest>(std::move(request));
}

// Runs one rule on one text and prints yes or no. A "no" is still a successful run; a wrong word
// count or an unknown rule name is an error.
Status rule(const std::vector<std::string>& rest) {
  if (rest.size() != 2) return fail("usage: vantor-probe modrinth rule id|slug|file-name|cdn-url TEXT");
  const std::string& which = rest[0];
  const std::string& text = rest[1];
  // The identifier check returns a result with an error, of which just success or failure is
  // printed. The flag is what separates the id form from the slug form.
  if (which == "id") yes_no(modrinth::check_modrinth_identifier(text, false).has_value());
  else if (which == "slug") yes_no(modrinth::check_modrinth_identifier(text, true).has_value());
  else if (which == "file-name") yes_no(modrinth::is_safe_file_name(text));
  else if (which == "cdn-url") yes_no(modrinth::is_modrinth_cdn_url(text));
  else return fail(fmt::format("Unknown rule: {}", which));
  return {};
}

// Handles the subcommands in two groups: search-url, rule and installable answer from their
// arguments or a local file and return early, while the lookups further down share one client.
Status modrinth_command(probe::Args& args) {
  auto test = test_options(args);
  // Runs for all subcommands, because its options must be gone before positional() is called. An
  // unknown --kind therefore fails "project" as well as "search-url".
  VANTOR_TRY(auto search, take_search_request(args));
  VANTOR_TRY(auto words, args.positional());
  if (words.empty())
    return fail("usage: vantor-probe modrinth search-url|project|version|hashes|projects|rule|installable ...");
  // A copy, since the next line erases the element it came from and leaves the subcommand's own
  // arguments in `words`.
  const std::optional<std::string> sub = words.front();
  words.erase(words.begin());
  if (*sub == "search-url") {
    if (!search) return fail("search-url needs --kind mod|resourcepack|shader");
    if (!words.empty()) return fail("usage: vantor-probe modrinth search-url --kind K [options]");
    VANTOR_TRY(download::Url url, modrinth::build_search_url(*search));
    print_line(url.href());
    return {};
  }
  if (*sub == "rule") return rule(words);
  if (*sub == "installable") {
    if (words.size() != 1) return fail("usage: vantor-probe modrinth installable FILE");
    VANTOR_TRY(std::string bytes, read_input(words[0]));
    // Not unwrapped with VANTOR_TRY, so that the parse error can be given its context first.
    auto file = records::read_json_document<modrinth::VersionFile>(bytes);
    if (!file) return fail(std::move(file.error()).context("Invalid version file"));
    yes_no(modrinth::is_installable_file(*file));
    return {};
  }
  // The test options go in here, so --ca and --connect-to affect the lookups below and not the
  // subcommands above. An unknown subcommand also gets this far before it is refused.
  modrinth::ModrinthClientOptions options;
  options.http = test;
  VANTOR_TRY(auto client, modrinth::create_modrinth_client(make_cancel_flag(), options));
  if (*sub == "project" || *sub == "version") {
    if (words.size() != 1) return fail(fmt::format("usage: vantor-probe modrinth {} ID", *sub));
    if (*sub == "project") {
      VANTOR_TRY(auto project, modrinth::fetch_modrinth_project(client, words[0]));
      print_line("id: " + project.id);
      print_line("title: " + quoted_text(project.title));
    } else {
      VANTOR_TRY(auto version, modrinth::fetch_modrinth_version(client, words[0]));
      print_line("id: " + version.id);
      print_line("project: " + version.project_id);
    }
    return {};
  }
  if (*sub == "hashes") {
    // All hashes go into one lookup, and the output has a line per entry of its result, with tabs
    // between hash, version id and project id.
    VANTOR_TRY(auto found, modrinth::lookup_version_files(client, words));
    for (const auto& [hash, version] : found)
      print_line(fmt::format("{}\t{}\t{}", hash, version.id, version.project_id));
    return {};
  }
  if (*sub == "projects") {
    VANTOR_TRY(auto projects, modrinth::fetch_projects_bulk(client, words));
    for (const auto& project : projects)
      print_line(fmt::format("{}\t{}", project.id, quoted_text(project.title)));
    return {};
  }
  return fail(fmt::format("Unknown modrinth subcommand: {}", *sub));
}

// `image preview FILE|URL`: the preview the launcher would show, made by the same code. An
// address goes through the client's checks, permits and fetch; a file is read here.
Status image_preview(const std::string& source, const std::optional<std::string>& out,
                     const game::download::HttpTestOptions& test) {
  // SVG text is drawn through the toolkit's fonts, which need an application.
  std::unique_ptr<QApplication> app;
  // Created when the process has no application yet, and destroyed on return from this function.
  // The platform variable is set without overwriting, so a value from the caller's environment
  // wins.
  if (!QCoreApplication::instance()) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // QApplication keeps references to argc and argv for as long as it lives, hence statics rather
    // than temporaries.
    static int argc = 1;
    static char name[] = "vantor-probe";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QApplication>(argc, argv);
    ui::init_launcher_resources();
    ui::load_launcher_fonts(*app);
  }
  Result<std::string> png = std::string();
  if (source.starts_with("https://") || source.find("://") != std::string::npos) {
    // Has to come before the decode, which takes just the source and so has no other way to
    // receive the options.
    ui::content::set_preview_image_test_options(test);
    png = ui::content::decode_preview_image(source);
  } else {
    VANTOR_TRY(std::string bytes, read_input(source));
    // A second, preview-specific limit on top of the one in read_input, applied before the bytes
    // are decoded.
    if (bytes.size() > image_http::kMaxPreviewBytes)
      return fail(std::string(image_http::kPreviewTooLarge));
    png = ui::content::preview_png_from_bytes(bytes);
  }
  if (!png) return std::unexpected(std::move(png.error()));
  // Reads four bytes as a big-endian number: 00 00 02 80 gives 2, then 2 * 256 + 128 = 640. The
  // cast matters, because where char is signed the byte 80 would become negative and set all the
  // upper bits.
  auto be32 = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>((*png)[at + i]);
    return v;
  };
  if (out) {
    // The bytes go to a temporary file beside the target and are put in place after a complete
    // write, so a failed write leaves an existing target as it was. A bare "out.png" has an empty
    // parent, which becomes ".".
    const auto dir = std::filesystem::path(*out).parent_path();
    auto file = platform::TempFile::create(dir.empty() ? std::filesystem::path(".") : dir,
                                           ".preview-");
    if (!file) return fail(std::move(file.error()));
    VANTOR_TRY_VOID(file->write_all(*png));
    VANTOR_TRY_VOID(file->persist(*out));
  }
  // A PNG starts with an 8-byte signature and the length and type of its header chunk, 4 bytes
  // each, so the width is at offset 16 and the height at 20.
  print_line(fmt::format("png {} {}", be32(16), be32(20)));
  return {};
}

Status image_command(probe::Args& args) {
  auto test = test_options(args);
  // test_options supplies the settings shared with the modrinth command; the --resolve entries are
  // added for this command alone and, like the other options, must be taken before the words.
  test.resolve = args.options("--resolve");
  auto out = args.option("--out");
  VANTOR_TRY(auto words, args.positional());
  // Handled ahead of the general word count check, and the one subcommand here that uses --out.
  if (words.size() == 2 && words[0] == "preview") return image_preview(words[1], out, test);
  if (words.size() != 2) return fail("usage: vantor-probe image allowed|fetch URL | preview FILE|URL");
  if (words[0] == "allowed") {
    // Applies the address rule by itself, without starting a fetch; a refused address prints "no"
    // and the command still succeeds.
    yes_no(image_http::is_allowed_image_url(words[1]));
    return {};
  }
  if (words[0] != "fetch") return fail(fmt::format("Unknown image subcommand: {}", words[0]));
  // Uses the same time limits as previews do. The addresses and the status are printed, but the
  // body is not.
  VANTOR_TRY(auto response,
             image_http::fetch_preview_image(words[1], image_http::kPreviewConnectTimeout,
                                             image_http::kPreviewTotalTimeout, test));
  for (const auto& address : response.resolved_addresses()) print_line("address: " + address.text());
  print_line(fmt::format("status: {}", response.status()));
  return {};
}

// Normalises a file into the stored artwork form and decodes that again, so the printed size is
// that of the icon as it would be read back, not of the input.
Status icon_command(probe::Args& args) {
  auto out = args.option("--out");
  VANTOR_TRY(auto words, args.positional());
  if (words.size() != 2 || words[0] != "normalize")
    return fail("usage: vantor-probe icon normalize FILE [--out PNG]");
  VANTOR_TRY(std::string bytes, read_input(words[1]));
  auto artwork = image_http::normalize_content_icon(bytes);
  // A failure in either step leaves this empty, which prints "none" and counts as a successful
  // run.
  auto png = artwork ? image_http::decode_content_icon(*artwork) : std::nullopt;
  if (!png) {
    print_line("none");
    return {};
  }
  // The same big-endian read as in image_preview: 00 00 00 40 gives 64.
  auto be32 = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>((*png)[at + i]);
    return v;
  };
  if (out) {
    auto file = platform::TempFile::create(std::filesystem::path(*out).parent_path().empty()
                                               ? std::filesystem::path(".")
                                               : std::filesystem::path(*out).parent_path(),
                                           ".icon-");
    // Returned before the size line is printed, so a line on standard output means the --out file,
    // if asked for, was written.
    if (!file) return fail(std::move(file.error()));
    VANTOR_TRY_VOID(file->write_all(*png));
    VANTOR_TRY_VOID(file->persist(*out));
  }
  // The third number is the length of the normalised artwork, not of the PNG that --out receives.
  print_line(fmt::format("{} {} {}", be32(16), be32(20), artwork->size()));
  return {};
}

// Reads the file status first and hands it to the fingerprint, then prints the result as five
// fields separated by spaces.
Status content_cache_command(probe::Args& args) {
  VANTOR_TRY(auto words, args.positional());
  if (words.size() != 2 || words[0] != "fingerprint")
    return fail("usage: vantor-probe content-cache fingerprint PATH");
  VANTOR_TRY(auto status, platform::file_status(words[1], false));
  VANTOR_TRY(auto item, content_cache::fingerprint_content_item(words[1], status));
  const auto& fp = item.fingerprint;
  std::string modified = "-";
  // A missing time or tree is printed as "-", so the number of fields stays the same. The
  // nanoseconds are padded to nine digits: 12 seconds and 5 nanoseconds give 12.000000005, where
  // 12.5 would read as half a second.
  if (fp.stamp.modified)
    modified = fmt::format("{}.{:09}", fp.stamp.modified->first, fp.stamp.modified->second);
  print_line(fmt::format("{} {} {} {} {}", fp.stamp.len, modified, fp.tree.value_or("-"),
                         fp.reliable ? "true" : "false", item.size));
  return {};
}

}  // namespace

// The options stand behind the subcommands here but are accepted with all of them, as they are
// taken out before the subcommand is looked at.
VANTOR_PROBE_COMMAND("modrinth",
                     "search-url --kind K [--query Q] [--version V] [--loader L] [--category C]... "
                     "[--open-source] [--client-only] [--sort S] [--offset N] [--limit N] | "
                     "project ID | version ID | hashes SHA512... | projects ID... | "
                     "rule id|slug|file-name|cdn-url TEXT | installable FILE "
                     "[--ca FILE] [--connect-to HOST=IP:PORT]...",
                     modrinth_command);
VANTOR_PROBE_COMMAND("image",
                     "allowed URL | fetch URL | preview FILE|URL [--out PNG] "
                     "[--resolve HOST=ADDR,...]... [--ca FILE] "
                     "[--connect-to HOST=IP:PORT]...",
                     image_command);
VANTOR_PROBE_COMMAND("icon", "normalize FILE [--out PNG]  (prints W H ARTWORK-LENGTH, or none)",
                     icon_command);
VANTOR_PROBE_COMMAND("content-cache", "fingerprint PATH  (prints len modified tree reliable size)",
                     content_cache_command);
