/*
 * Writes pack receipts as JSON, reads them back from an instance's directory and checks them
 * before their contents are used. read_pack_receipt limits the file's size, schema and file count,
 * and validate_pack_receipt then compares the receipt with the provider recorded for the instance
 * and checks its files. read_imported_pack_identities and load_validated_pack_receipt run both in
 * that order and reduce the result to what their callers need. record_from_receipt needs only the
 * read step. In all of these a missing receipt is an ordinary empty result, while a malformed one
 * is an error.
 */
#include "game/modpack/pack_receipt.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <set>

#include "core/ascii.h"
#include "game/download/url.h"
#include "game/instance_archive/archive_paths.h"
#include "game/modpack/instance_provider.h"
#include "game/modpack/pack_paths.h"
#include "game/modpack/pack_trust.h"
#include "launcher_state/store/paths.h"
#include "platform/file_inspection.h"
#include "records/json.h"

namespace vantor::game::modpack {

namespace fs = std::filesystem;
using launcher_state::InstanceProvider;

namespace {

// Writes exactly one JSON value, null or an object, so the caller must have written the key just
// before.
void write_origin(records::JsonWriter& w, const std::optional<RemoteOrigin>& origin) {
  if (!origin) return w.null();
  w.begin_object();
  w.key("provider");
  w.string(origin->provider);
  w.key("project_id");
  w.string(origin->project_id);
  w.key("version_id");
  w.string(origin->version_id);
  w.end_object();
}

void write_provider(records::JsonWriter& w, const std::optional<InstanceProvider>& provider) {
  if (!provider) return w.null();
  w.string(launcher_state::instance_provider_name(*provider));
}

}  // namespace

void write_receipt_file(records::JsonWriter& w, const ReceiptFile& file) { records::write_json(w, file); }

// Builds the receipt from typed values: the schema is the current constant and the loader is
// turned into its name here. Files are written in the order given, without sorting.
std::string pack_receipt_text(const PackReceiptValues& v) {
  records::JsonWriter w(records::JsonWriter::Layout::Pretty);
  w.begin_object();
  w.key("schema");
  w.unsigned_integer(kPackReceiptSchema);
  w.key("format");
  w.string(v.format);
  if (v.provider) {
    w.key("provider");
    write_provider(w, v.provider);
  }
  // The order of this table is the order of the keys in the output.
  const std::pair<std::string_view, const std::string*> texts[] = {
      {"name", &v.name}, {"version", &v.version}, {"minecraft", &v.minecraft}};
  for (const auto& [key, value] : texts) {
    w.key(key);
    w.string(*value);
  }
  w.key("loader");
  w.string(launcher_state::loader_name(v.loader));
  w.key("loader_version");
  w.string(v.loader_version);
  w.key("archive_sha512");
  w.string(v.archive_sha512);
  w.key("origin");
  write_origin(w, v.origin);
  w.key("files");
  w.begin_array();
  for (const auto& f : v.files) write_receipt_file(w, f);
  w.end_array();
  w.end_object();
  return w.take();
}

// Writes a receipt in the form it was read: schema and loader are copied from the hints rather
// than derived, so even a loader name unknown to receipt_record is kept.
void write_receipt_hints(records::JsonWriter& w, const ReceiptHints& h) {
  w.begin_object();
  w.key("schema");
  w.unsigned_integer(h.schema);
  w.key("format");
  w.string(h.format);
  w.key("provider");
  write_provider(w, h.provider);
  w.key("origin");
  write_origin(w, h.origin);
  const std::pair<std::string_view, const std::string*> texts[] = {
      {"name", &h.name},     {"version", &h.version},
      {"minecraft", &h.minecraft}, {"loader", &h.loader},
      {"loader_version", &h.loader_version}, {"archive_sha512", &h.archive_sha512}};
  for (const auto& [key, value] : texts) {
    w.key(key);
    w.string(*value);
  }
  w.key("files");
  w.begin_array();
  for (const auto& f : h.files) write_receipt_file(w, f);
  w.end_array();
  // Unlike provider and origin, an empty list leaves its key out altogether.
  if (!h.disabled_projects.empty()) {
    w.key("disabled_projects");
    w.begin_array();
    for (const DisabledProject& p : h.disabled_projects) {
      w.begin_object();
      w.key("kind");
      // The enum value is the index into the spellings, so the table must follow the numbering of
      // ContentKind; reordering one without the other would write wrong kinds.
      w.string(records::JsonEnum<ContentKind>::spellings[static_cast<size_t>(p.kind)]);
      w.key("project");
      w.string(p.project);
      w.end_object();
    }
    w.end_array();
  }
  w.end_object();
}

// Checks only that the path starts with /data/, not its further segments, so a match does not mean
// that parse_modrinth_cdn_url can extract identifiers from it. Length is tested before parsing to
// bound the work.
bool is_modrinth_cdn_data_url(std::string_view text) {
  if (text.size() > kMaxTrustedDownloadUrlBytes) return false;
  auto url = download::parse_url(text);
  if (!url || url->scheme() != "https" || !url->has_host() || url->host() != kModrinthCdnHost) return false;
  if (url->has_credentials() || url->port() || url->query() || url->fragment()) return false;
  return url->path().starts_with("/data/");
}

Result<std::optional<ReceiptHints>> read_pack_receipt(const fs::path& data_dir, uint64_t instance_id) {
  if (instance_id == 0) return fail("Invalid instance ID");
  const fs::path dir = launcher_state::instance_dir(data_dir, instance_id);
  // Checked from the outermost directory inwards. An absent one means there can be no receipt;
  // anything present that is not a directory is an error.
  for (const fs::path& p : {data_dir, launcher_state::instances_dir(data_dir), dir}) {
    VANTOR_TRY(platform::PathKind kind, platform::inspect_path(p));
    if (kind == platform::PathKind::Absent) return std::optional<ReceiptHints>();
    if (kind != platform::PathKind::Directory) return fail("Pack receipt directory must be a real directory");
  }
  const fs::path file = dir / kPackReceiptFileName;
  struct stat st{};
  // lstat reports on a symbolic link itself instead of its target, which is what lets the S_ISLNK
  // test below refuse links.
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<ReceiptHints>();
    return fail_errno();
  }
  if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxPackReceiptBytes)
    return fail("Invalid or oversized pack receipt");
  // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO, a kind of file the
  // test above does not rule out.
  VANTOR_TRY(platform::UniqueFd fd, platform::open_nofollow(file, O_RDONLY | O_NONBLOCK));
  // The limit is applied again to the bytes read, since the file can grow or be replaced after
  // lstat.
  VANTOR_TRY(platform::CappedRead read, platform::read_fd_capped(fd.get(), kMaxPackReceiptBytes));
  if (read.too_large) return fail("Pack receipt exceeds metadata limit");
  VANTOR_TRY(ReceiptHints hints, add_error_context(records::read_json_document<ReceiptHints>(read.bytes),
                                                   "Read imported pack identities"));
  if (hints.schema != kPackReceiptSchema || hints.files.size() > kMaxPackReceiptFiles)
    return fail("Unsupported or oversized pack receipt");
  return std::optional<ReceiptHints>(std::move(hints));
}

// Finds the loader by comparing the receipt's text with the name of each known loader, an exact
// match. The loader version is passed on unchecked, even when empty.
std::optional<launcher_state::InstanceRecordFix> receipt_record(const ReceiptHints& receipt,
                                                                uint64_t instance_id) {
  if (receipt.minecraft.empty()) return std::nullopt;
  for (Loader loader : {Loader::Vanilla, Loader::Fabric, Loader::Forge, Loader::NeoForge})
    if (launcher_state::loader_name(loader) == receipt.loader)
      return launcher_state::InstanceRecordFix{instance_id, receipt.minecraft, loader,
                                               receipt.loader_version};
  return std::nullopt;
}

// Does not call validate_pack_receipt, so provider, path and hash rules play no part here; a
// failed read is still passed on as an error.
Result<std::optional<launcher_state::InstanceRecordFix>> record_from_receipt(
    const fs::path& data_dir, uint64_t instance_id) {
  VANTOR_TRY(auto receipt, read_pack_receipt(data_dir, instance_id));
  if (!receipt) return std::optional<launcher_state::InstanceRecordFix>();
  return receipt_record(*receipt, instance_id);
}

// Takes the instance's own provider as the reference and returns it, so that callers can branch on
// it without reading it again. The format chooses both the provider rules and the path rules.
Result<InstanceProvider> validate_pack_receipt(const fs::path& data_dir, uint64_t instance_id,
                                               const ReceiptHints& receipt) {
  VANTOR_TRY(InstanceProvider provider, read_instance_provider(data_dir, instance_id));
  const bool archive = receipt.format == "vantor";
  // An instance archive must name its provider, and it must be the instance's.
  if (archive) {
    if (!receipt.provider || *receipt.provider != provider)
      return fail("Instance archive receipt/provider mismatch");
    if (receipt.origin) return fail("Instance archive receipt cannot claim a remote pack origin");
  } else if (receipt.format == "mrpack" || receipt.format == "ftb") {
    // For the other two formats the format fixes the provider: "ftb" in an instance recorded as
    // Modrinth fails. The receipt may leave its own provider out, but may not contradict the
    // format.
    const bool ftb = receipt.format == "ftb";
    const InstanceProvider expected = ftb ? InstanceProvider::Ftb : InstanceProvider::Modrinth;
    if (provider != expected || (receipt.provider && *receipt.provider != expected))
      return fail("Pack receipt instance/provider mismatch");
    if (receipt.origin && receipt.origin->provider != (ftb ? "ftb" : "modrinth"))
      return fail("Pack receipt origin/provider mismatch");
  } else {
    return fail("Unsupported pack receipt provider");
  }
  std::set<std::string> seen;
  for (const ReceiptFile& f : receipt.files) {
    if (archive) {
      VANTOR_TRY_VOID(instance_archive::validate_archive_file_path(f.path));
    } else {
      VANTOR_TRY_VOID(check_pack_target_path(f.path));
    }
    // Catches exact repeats only. The set also gathers the paths for
    // check_file_directory_conflicts after the loop, which would otherwise never see a repeat.
    if (!seen.insert(f.path).second) return fail("Duplicate pack receipt path");
    // A SHA-512 digest is 64 bytes, hence 128 hex digits.
    if (!is_hex_text(f.sha512, 128) || f.size > kMaxPackReceiptFileBytes)
      return fail("Invalid imported file fingerprint");
    if (f.downloads.size() > kMaxPackReceiptSources) return fail("Too many pack receipt sources");
    // Judged by the instance's provider, not by the receipt's claim, so the FTB-only hosts are
    // open to FTB instances alone.
    for (const auto& url : f.downloads)
      if (!is_trusted_download_url(provider, url)) return fail("Invalid pack receipt source URL");
  }
  VANTOR_TRY_VOID(check_file_directory_conflicts(seen));
  if (receipt.disabled_projects.size() > kMaxPackReceiptFiles)
    return fail("Too many disabled pack projects");
  for (const DisabledProject& p : receipt.disabled_projects)
    if (p.project.empty() || p.project.size() > kMaxDisabledProjectBytes)
      return fail("Invalid disabled pack project");
  return provider;
}

// Yields the files that carry both a project and a version identifier, for providers other than
// FTB. A file lacking either is skipped, but a malformed identifier fails the whole call.
Result<std::vector<ImportedPackIdentity>> read_imported_pack_identities(const fs::path& data_dir,
                                                                        uint64_t instance_id) {
  std::vector<ImportedPackIdentity> out;
  VANTOR_TRY(auto receipt, read_pack_receipt(data_dir, instance_id));
  if (!receipt) return out;
  VANTOR_TRY(InstanceProvider provider, validate_pack_receipt(data_dir, instance_id, *receipt));
  // Comes after validation, so a bad FTB receipt is still reported as an error and not as an empty
  // list.
  if (provider == InstanceProvider::Ftb) return out;
  for (const ReceiptFile& f : receipt->files) {
    if (!f.project_id || !f.version_id) continue;
    VANTOR_TRY_VOID(validate_modrinth_id(*f.project_id));
    VANTOR_TRY_VOID(validate_modrinth_id(*f.version_id));
    // Filled by position, so this must follow the field order of ImportedPackIdentity; path,
    // sha512 and the identifiers are all strings, and a swap would compile.
    ImportedPackIdentity id{f.path, f.sha512, *f.project_id, *f.version_id, {}, f.size};
    // Other hosts are dropped from the list, yet the file stays in the result even when no URL is
    // left.
    for (const auto& url : f.downloads)
      if (is_modrinth_cdn_data_url(url)) id.downloads.push_back(url);
    out.push_back(std::move(id));
  }
  return out;
}

// Unlike read_imported_pack_identities, this covers FTB instances too and ignores identifiers.
// Files without a download URL are left out; the URLs of the others are copied whole, each having
// passed validation.
Result<std::vector<ReceiptSource>> load_validated_pack_receipt(const fs::path& data_dir,
                                                               uint64_t instance_id) {
  std::vector<ReceiptSource> out;
  VANTOR_TRY(auto receipt, read_pack_receipt(data_dir, instance_id));
  if (!receipt) return out;
  VANTOR_TRY_VOID(validate_pack_receipt(data_dir, instance_id, *receipt));
  for (const ReceiptFile& f : receipt->files)
    if (!f.downloads.empty()) out.push_back(ReceiptSource{f.path, f.sha512, f.downloads, f.size});
  return out;
}

}  // namespace vantor::game::modpack
