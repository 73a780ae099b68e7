/*
 * Produces the native client directory a launch uses, reusing the recorded build or running the
 * launcher tool for a new one. A launch request takes the companion lock, fingerprints the inputs
 * and compares them with the instance's stored record; on a match, the recorded directory is
 * checked and returned. Otherwise the mix-in and enabled mods are written into a temporary input
 * directory, and a BuildContext carries that directory, the mods' pinned revisions and the
 * signature result through the retry functions. Those functions settle which revision is compiled
 * and whether pins count, and each tool result is verified before use. The new record is written
 * last, so a failure on the way leaves the earlier record in place.
 */
#include "game/norvale_bridge/native_prepare.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>

#include <array>
#include <cctype>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include "core/ascii.h"
#include "game/content/listing.h"
#include "game/norvale/build_install.h"
#include "game/norvale/build_trust.h"
#include "game/norvale/metadata.h"
#include "game/norvale_content/listing.h"
#include "game/norvale_content/manifest.h"
#include "game/norvale_lumwing/mixin.h"
#include "launcher_state/store/paths.h"
#include "platform/companion_names.h"
#include "platform/files.h"
#include "records/json_value.h"

namespace vantor::game::norvale_bridge {

namespace {

namespace fs = std::filesystem;
using norvale::Build;
using norvale::CompiledBuild;
using norvale::NativeBuild;

constexpr size_t kShortRevisionChars = 7;
constexpr size_t kRevisionChars = 40;
constexpr size_t kCopyBufferBytes = 8192;

void report(const ProgressSink& sink, std::string text) {
  send_progress(sink, progress_stage_event(std::move(text), 0, 0));
}

// substr clamps the length, so a text shorter than the prefix compares unequal instead of
// throwing. Revisions are compared this way because one side may be abbreviated: "abc1234" matches
// any full revision that begins with those seven characters.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// "A followed by B": B stays the root cause, A is read first.
ErrorChain joined(const ErrorChain& first, const ErrorChain& then) {
  ErrorChain out = then;
  out.context(first.full_text());
  return out;
}

// Everything one preparation passes to the build functions. The reference members point at the
// caller's objects, so a context must not outlive the prepare_norvale_native_build call that made
// it.
struct BuildContext {
  const NorvaleToolContext& tool;
  fs::path input_dir;
  fs::path data_dir;
  const Build& build;
  std::string revision;
  NativeModRevisions revisions;
  // Result of the build signature check. When true, the first tool run ignores the mods' pins and
  // a second run that honours them may follow; when false, the order is the reverse.
  bool legacy = false;
  const SharedCancelFlag& cancel;
  const ProgressSink& sink;
  bool cancelled() const { return cancel && cancel->is_cancelled(); }
};

// One verified tool result: the name the tool printed, the directory derived from that name, and
// the compiled build's own description. native_build_reported hands it out only after the three
// have been checked against each other.
struct ReportedNativeBuild {
  std::string version;
  fs::path dir;
  CompiledBuild compiled;
};

// Tells the user, and the instance's tool log, that the client was compiled on another revision
// than the selected one. Nothing is written when the compiled revision begins with the selected
// one. A log that can't be opened or written is an error for the caller, and preparation stops on
// it.
Status append_installer_log(const fs::path& data_dir, uint64_t instance_id,
                            std::string_view selected, std::string_view compiled,
                            const ProgressSink& sink) {
  if (starts_with(compiled, selected)) return {};
  const std::string text = "Using Norvale " + std::string(compiled.substr(0, kShortRevisionChars)) +
                           " for native mods (selected " + std::string(selected) + ")";
  report(sink, text);
  const fs::path log =
      launcher_state::instance_dir(data_dir, instance_id) / std::string(kToolLogName);
  VANTOR_TRY(platform::UniqueFd fd, platform::open_nofollow(log, O_WRONLY | O_CREAT | O_APPEND));
  return platform::write_fd_all(fd.get(), "[Vantor] " + text + "\n");
}

// The first whitespace-separated word of the output that is a native build name.
std::optional<std::string> reported_name(std::string_view output) {
  // Walks the output line by line and each line word by word, so the name may stand anywhere among
  // other messages. The loop ends by the break once a line reaches the end of the output, which
  // also covers a last line without a newline.
  size_t start = 0;
  while (start <= output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t at = 0;
    while (at < line.size()) {
      while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
      // isspace is undefined for negative values, which a plain char holding a non-ASCII byte can
      // have, hence the casts to unsigned char here and above.
      size_t stop = at;
      while (stop < line.size() && !std::isspace(static_cast<unsigned char>(line[stop]))) ++stop;
      if (stop > at) {
        const std::string_view word = line.substr(at, stop - at);
        if (native_build_short_revision(word)) return std::string(word);
      }
      at = stop;
    }
    if (end == output.size()) break;
    start = end + 1;
  }
  return std::nullopt;
}

// Runs the tool once and accepts its result only after several checks: a build name must be found
// in the output, its directory must fit the requested version, the compiled revision must be
// acceptable for the build and the mods' pins, and the name must agree with that revision. A
// failure at any point is returned as is; retrying is left to the callers.
Result<ReportedNativeBuild> native_build_reported(const BuildContext& context,
                                                  std::string_view version, bool ignore_pins) {
  std::vector<std::string> args{"native-build", context.input_dir.string(), "--version",
                                std::string(version), "--trust-native-code"};
  if (ignore_pins) args.emplace_back("--ignore-pins");
  VANTOR_TRY(const std::string output,
             ensure_norvale_launcher_cli(context.tool, args, std::nullopt));
  const std::optional<std::string> name = reported_name(output);
  if (!name) return fail(std::string(kNoNativeBuildReported));
  ReportedNativeBuild reported{*name, native_build_dir(context.data_dir, *name), {}};
  VANTOR_TRY(reported.compiled, check_lumwing_compatibility(reported.dir, context.build.version));
  VANTOR_TRY_VOID(check_compiled_revision(reported.compiled, context.build, context.revisions));
  // The name carries a shortened revision, which must equal the first seven characters of the
  // revision the build itself declares. A name with "abc1234" is therefore refused when the
  // compiled document begins with "abc1235".
  const std::optional<std::string> short_revision = native_build_short_revision(*name);
  if (!short_revision ||
      *short_revision != std::string_view(reported.compiled.norvale).substr(0, kShortRevisionChars))
    return fail(std::string(kNameRevisionDiffers));
  return reported;
}

// Builds the given version and, for a legacy build only, may run the tool a second time with pins
// honoured. prefix is the revision the first run is expected to use; mods pinned to it gain
// nothing from a retry and are passed over.
Result<ReportedNativeBuild> native_build_retry_pinned(const BuildContext& context,
                                                      std::string_view version,
                                                      std::string_view prefix) {
  Result<ReportedNativeBuild> first = native_build_reported(context, version, context.legacy);
  if (!context.legacy || context.revisions.empty()) return first;
  // Every mod made for another revision is looked at: any one of them missing from the build
  // makes the retry due.
  bool due = false;
  for (const auto& [id, revision] : context.revisions) {
    if (starts_with(revision, prefix)) continue;
    // With a first result at hand, a mod counts as missing when the build lists no mods at all,
    // doesn't list this one, or names it among those left out. A failed first run makes any mod
    // pinned elsewhere sufficient reason.
    due = !first || first->compiled.mods.empty() || !lists_mod(first->compiled.mods, id) ||
          lists_mod(first->compiled.left_out, id);
    if (due) break;
  }
  if (!due || context.cancelled()) return first;
  report(context.sink, std::string(kRetryingPinned));
  // The retry uses the selected build's version even when the first run was given another one, as
  // happens on the rebuild road.
  Result<ReportedNativeBuild> retry = native_build_reported(context, context.build.version, false);
  if (retry) return retry;
  if (context.cancelled()) return retry;
  // With both runs failed, the retry's text is read first and the first run's error stays the root
  // cause. If the first run did succeed, its build is returned below although some mod is missing
  // from it, since a playable client is better than none.
  if (!first) return fail(joined(retry.error(), first.error()));
  return first;
}

// The road for a build on the selected version. A non-legacy build first runs with pins honoured,
// and only a failure leads to a second run that ignores them. Legacy builds return early because
// the inner function has already ignored pins on its first run, so the two kinds of retry never
// both happen and the tool runs at most twice.
Result<ReportedNativeBuild> native_build_retry_unpinned(const BuildContext& context) {
  Result<ReportedNativeBuild> first =
      native_build_retry_pinned(context, context.build.version, context.revision);
  if (first || context.legacy || context.cancelled()) return first;
  // Ignoring pins can change the outcome only if some mod is pinned to another revision than the
  // selected one; without such a mod a second long compile would be wasted.
  bool elsewhere = false;
  for (const auto& entry : context.revisions)
    if (!starts_with(entry.second, context.revision)) elsewhere = true;
  if (!elsewhere) return first;
  report(context.sink, std::string(kRetryingUnpinned));
  Result<ReportedNativeBuild> retry = native_build_reported(context, context.build.version, true);
  if (retry) return retry;
  return fail(joined(first.error(), retry.error()));
}

// symlink_status doesn't follow links, so a link named like the marker doesn't count, wherever it
// points.
bool is_marker_file(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  return !ec && fs::is_regular_file(status);
}

// The rebuild on the recorded revision; nothing here when the old build no longer qualifies.
std::optional<Result<ReportedNativeBuild>> rebuild_road(const BuildContext& context,
                                                        const NativeBuild& old) {
  // The old build qualifies only if its directory still fits the version, declares the recorded
  // revision, suits the current mods' pins, carries the installed marker and holds a client with
  // the recorded digest. Failing any of these gives nullopt, which sends the caller to a fresh
  // build; an error inside the result means that a rebuild was tried and failed.
  const fs::path dir = native_build_dir(context.data_dir, old.version);
  auto compiled = check_lumwing_compatibility(dir, context.build.version);
  if (!compiled || compiled->norvale != old.norvale ||
      !check_compiled_revision(*compiled, context.build, context.revisions) ||
      !is_marker_file(dir / std::string(kInstalledMarkerName)) ||
      !native_client_digest_matches(old, dir / std::string(platform::kNorvaleClientProgram)))
    return std::nullopt;
  report(context.sink, std::string(kRebuildingOn) + old.norvale.substr(0, kShortRevisionChars));
  const fs::path report_path = dir / std::string(kCompiledBuildName);
  // Points the build document's base_norvale at the recorded revision for the duration of the tool
  // run, so that the document names the revision to rebuild on. A lambda is used so that
  // VANTOR_TRY failures land in the result, where the fresh build can still take over.
  auto attempt = [&]() -> Result<ReportedNativeBuild> {
    VANTOR_TRY(const records::JsonValue read,
               norvale::read_norvale_json<records::JsonValue>(report_path));
    const records::JsonObject* object = read.as_object();
    auto text_of = [&](std::string_view key) -> const std::string* {
      const records::JsonValue* value = object ? object->find(key) : nullptr;
      return value ? value->as_string() : nullptr;
    };
    const std::string* base = text_of("base");
    const std::string* norvale = text_of("norvale");
    // The document is read again here, after the checks above, so its base and revision are
    // compared with the record once more before anything is written to it.
    if (!base || *base != old.base || !norvale || *norvale != old.norvale)
      return fail(std::string(kChangedBeforeRebuild));
    // The document already names the wanted revision, so there is nothing to write and nothing to
    // put back.
    if (const std::string* pinned = text_of("base_norvale"); pinned && *pinned == old.norvale)
      return native_build_retry_pinned(context, old.version, old.norvale);
    // A separate copy is edited because read must stay as it was: it is what gets written back
    // after the run, while written is what the file is compared with.
    records::JsonValue written = read;
    written.as_object()->insert("base_norvale", records::JsonValue(old.norvale));
    VANTOR_TRY_VOID(norvale::write_metadata_atomically(report_path, written));
    Result<ReportedNativeBuild> built =
        native_build_retry_pinned(context, old.version, old.norvale);
    // Put the old document back only when the tool left ours alone; its own changes stay.
    if (auto again = norvale::read_norvale_json<records::JsonValue>(report_path);
        again && *again == written) {
      // A failed restore replaces the build's own result, even a successful one, because the
      // document would otherwise keep the temporary value unnoticed.
      if (auto restored = norvale::write_metadata_atomically(report_path, read); !restored)
        return fail(restored.error());
    }
    return built;
  };
  Result<ReportedNativeBuild> rebuilt = attempt();
  // Cancellation ends the work here; going on would start another compile the user no longer
  // wants. For any other failure the fresh build follows, and if that fails too its error is the
  // root cause.
  if (rebuilt || context.cancelled()) return rebuilt;
  Result<ReportedNativeBuild> fresh = native_build_retry_unpinned(context);
  if (fresh) return fresh;
  return Result<ReportedNativeBuild>(fail(joined(rebuilt.error(), fresh.error())));
}

// Unpacks each enabled mod with the native extension into a directory named after its manifest id.
// The first failure stops the whole preparation, so a build is never started with only part of the
// enabled mods.
Status unpack_enabled_native_mods(const fs::path& data_dir, uint64_t instance_id,
                                  const fs::path& input_dir) {
  VANTOR_TRY(const std::vector<content::ContentItem> items,
             norvale_content::list_norvale_content(data_dir, instance_id, ContentKind::Mod));
  for (const content::ContentItem& item : items) {
    if (!item.enabled || !item.file_name.ends_with(norvale_content::kNativeModExtension)) continue;
    VANTOR_TRY(const norvale_content::ContentManifest manifest,
               norvale_content::read_norvale_content_manifest(item.path, ContentKind::Mod, true));
    // The id becomes a directory name beside the launcher's own mix-in, so a mod claiming the
    // reserved id is turned away before anything of it is unpacked.
    if (manifest.id == kLumwingModId)
      return fail("This mod uses the reserved Lumwing integration name");
    const fs::path destination = input_dir / manifest.id;
    std::error_code ec;
    // The directory doubles as the duplicate check: a second mod with the same id finds the first
    // one's directory and is refused instead of being merged into it.
    if (fs::exists(destination, ec) || ec)
      return fail(std::string(kDuplicateNativeModId) + manifest.id);
    VANTOR_TRY_VOID(unpack_native_mod(item.path, destination));
  }
  return {};
}

// Reads the pins from the unpacked input directory, so it must run after the mods have been
// unpacked. Entries without a manifest are passed over, but a manifest without a text id is an
// error.
Result<NativeModRevisions> native_mod_revisions(const fs::path& input_dir) {
  NativeModRevisions revisions;
  std::error_code ec;
  fs::directory_iterator it(input_dir, ec);
  if (ec) return fail(ErrorChain::os(ec.value()));
  for (const fs::directory_entry& entry : it) {
    const fs::path manifest = entry.path() / std::string(kNativeModManifestName);
    if (!fs::is_regular_file(manifest, ec)) continue;
    VANTOR_TRY(const records::JsonValue value,
               norvale::read_norvale_json<records::JsonValue>(manifest));
    const records::JsonObject* object = value.as_object();
    const records::JsonValue* id = object ? object->find("id") : nullptr;
    if (!id || !id->as_string()) return fail(std::string(kMissingNativeModId));
    const records::JsonValue* pin = object->find("norvale");
    // Only a full revision of 40 lowercase hex characters counts as a pin. A mod with a shorter or
    // differently written value is left out of the map and so never causes a retry.
    if (pin && pin->as_string() && is_lower_hex_text(*pin->as_string(), kRevisionChars))
      revisions[*id->as_string()] = *pin->as_string();
  }
  return revisions;
}

// An unreadable record is treated like an absent one and simply leads to a new build. The mods'
// fingerprint isn't an input here: a record made with other mods can still be returned, so the
// caller compares the fingerprint itself before reusing the build, while rebuild_road can start
// from the record without that match.
std::optional<NativeBuild> matching_record(const fs::path& data_dir, uint64_t instance_id,
                                           const Build& build) {
  auto record = norvale::read_norvale_json<NativeBuild>(
      launcher_state::instance_dir(data_dir, instance_id) / std::string(kNativeBuildRecordName));
  if (!record ||
      !native_build_record_matches(*record, build, norvale_lumwing::lumwing_mixin_fingerprint()))
    return std::nullopt;
  return *record;
}

}  // namespace

Status unpack_native_mod(const fs::path& package, const fs::path& destination) {
  VANTOR_TRY_VOID(platform::create_dirs(destination));
  int code = 0;
  zip_t* archive = zip_open(package.c_str(), ZIP_RDONLY, &code);
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(std::move(text));
  }
  // Discarding closes the archive without writing anything back, on every return path below.
  struct Closer {
    zip_t* archive;
    ~Closer() { zip_discard(archive); }
  } closer{archive};
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0 || static_cast<uint64_t>(count) > norvale_content::kMaxContentArchiveEntries)
    return fail("Too many content archive entries");
  uint64_t total = 0;
  std::vector<char> buffer(kCopyBufferBytes);
  for (zip_int64_t index = 0; index < count; ++index) {
    const char* raw = zip_get_name(archive, static_cast<zip_uint64_t>(index), 0);
    if (!raw) return fail(zip_strerror(archive));
    const std::string_view name(raw);
    // Trailing slashes are removed before joining, so "assets/" and "assets" give the same target.
    // A name made of slashes alone has nothing left to create and is skipped.
    std::string_view trimmed = name;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    if (trimmed.empty()) continue;
    VANTOR_TRY(const fs::path target, launcher_state::join_relative_path(destination, trimmed));
    if (name.back() == '/' || name.back() == '\\') {
      VANTOR_TRY_VOID(platform::create_dirs(target));
      continue;
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    // For entries made on Unix, the upper 16 bits of the external attributes hold the file mode. A
    // link stored with attributes 0xA1FF0000 gives 0xA1FF, octal 120777, which S_ISLNK recognises.
    if (zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, &opsys,
                                         &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16))
      return fail("Content archive contains a symbolic link");
    VANTOR_TRY_VOID(platform::create_dirs(target.parent_path()));
    zip_file_t* entry = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
    if (!entry) return fail(zip_strerror(archive));
    // Declared after the archive's closer and in an inner scope, so the entry is closed before the
    // archive is discarded.
    struct EntryCloser {
      zip_file_t* entry;
      ~EntryCloser() { zip_fclose(entry); }
    } entry_closer{entry};
    // O_EXCL makes a second entry with the same path fail rather than overwrite the first, and
    // open_nofollow guards against a link at the target.
    VANTOR_TRY(platform::UniqueFd out,
               platform::open_nofollow(target, O_WRONLY | O_CREAT | O_EXCL | O_TRUNC));
    uint64_t written = 0;
    for (;;) {
      const zip_int64_t got = zip_fread(entry, buffer.data(), buffer.size());
      if (got < 0) return fail(zip_file_strerror(entry));
      if (got == 0) break;
      written += static_cast<uint64_t>(got);
      total += static_cast<uint64_t>(got);
      // Both sums include the chunk just read and are tested before it is written, so the chunk
      // that crosses a limit never reaches the disk. A 20000-byte entry can arrive as 8192, 8192
      // and 3616 bytes, for example.
      if (written > norvale_content::kMaxContentEntryBytes ||
          total > norvale_content::kMaxContentArchiveBytes)
        return fail("Content archive exceeds size limits");
      VANTOR_TRY_VOID(platform::write_fd_all(
          out.get(), std::string_view(buffer.data(), static_cast<size_t>(got))));
    }
  }
  return {};
}

std::string native_build_fingerprint(std::string_view mixin_fingerprint, const Build& build,
                                     const std::optional<std::string>& native_mods) {
  // The three parts are hashed in a fixed order. Changing that order, or the JSON form of the
  // build, makes stored fingerprints stop matching and forces a recompile for each instance.
  std::string input(mixin_fingerprint);
  input += records::write_json_compact(build);
  if (native_mods) input += *native_mods;
  return lower_hex(sha256_of_bytes(std::move(input)));
}

Result<fs::path> prepare_norvale_native_build(const fs::path& data_dir, uint64_t instance_id,
                                              const Build& build, const SharedCancelFlag& cancel,
                                              const ProgressSink& sink,
                                              const NorvaleToolContext& tool) {
  auto cancelled = [&] { return cancel && cancel->is_cancelled(); };
  if (cancelled()) return fail(std::string(kPreparationCancelled));
  const std::string revision(selected_revision(build));
  const std::string& mixin = norvale_lumwing::lumwing_mixin_fingerprint();
  VANTOR_TRY(const std::optional<std::string> mods,
             norvale_content::fingerprint_native_mods(data_dir, instance_id));
  const std::string fingerprint = native_build_fingerprint(mixin, build, mods);
  const std::optional<NativeBuild> old = matching_record(data_dir, instance_id, build);

  // The inputs are unchanged, but the directory may have been altered or removed since, so its
  // revision and client digest are checked again before it is reused.
  if (old && old->fingerprint == fingerprint) {
    const fs::path dir = native_build_dir(data_dir, old->version);
    auto compiled = check_lumwing_compatibility(dir, build.version);
    if (compiled && compiled->norvale == old->norvale &&
        native_client_digest_matches(*old, dir / std::string(platform::kNorvaleClientProgram))) {
      VANTOR_TRY_VOID(append_installer_log(data_dir, instance_id, revision, old->norvale, sink));
      return dir;
    }
    std::error_code ec;
    // Without its marker the faulty directory can't pass rebuild_road's checks either. Removing a
    // marker that is already gone isn't an error; any other failure stops here.
    fs::remove(dir / std::string(kInstalledMarkerName), ec);
    if (ec) return fail(ErrorChain::os(ec.value()));
  }

  report(sink, std::string(kPreparingNativeBuild));
  const fs::path inputs = data_dir / std::string(kBuildInputDirName);
  VANTOR_TRY_VOID(platform::create_dirs(inputs));
  VANTOR_TRY(platform::TempDir input_dir, platform::TempDir::create(inputs, kToolTempPrefix));
  // The directory has to be complete before the next steps: the pins are read from the unpacked
  // manifests, and the context built below hands the path to the tool.
  VANTOR_TRY_VOID(norvale_lumwing::write_lumwing_mixin(input_dir.path()));
  VANTOR_TRY_VOID(unpack_enabled_native_mods(data_dir, instance_id, input_dir.path()));
  VANTOR_TRY(NativeModRevisions revisions, native_mod_revisions(input_dir.path()));
  VANTOR_TRY(const bool legacy, norvale::verify_norvale_build_signature(build, tool.setup.keys));

  const BuildContext context{tool,   input_dir.path(), data_dir,
                             build,  revision,         std::move(revisions),
                             legacy, cancel,           sink};
  std::optional<Result<ReportedNativeBuild>> rebuilt;
  // The rebuild road is taken only when the old client was compiled on another revision than the
  // selected one, for instance old "def5678" with "abc1234" selected. An old build on the selected
  // revision goes through the ordinary road.
  if (old && !starts_with(old->norvale, revision)) rebuilt = rebuild_road(context, *old);
  Result<ReportedNativeBuild> reported =
      rebuilt ? std::move(*rebuilt) : native_build_retry_unpinned(context);
  if (!reported) return fail(reported.error());

  // A cancel that arrives during a successful compile is honoured here, before the log or the
  // record is touched.
  if (cancelled()) return fail(std::string(kPreparationCancelled));
  VANTOR_TRY_VOID(
      append_installer_log(data_dir, instance_id, revision, reported->compiled.norvale, sink));
  VANTOR_TRY(
      const std::string digest,
      norvale::sha256_norvale_file(reported->dir / std::string(platform::kNorvaleClientProgram)));
  // The fingerprint is the one computed before the mods were unpacked. If the mods fingerprint
  // differently at the next launch, the record no longer matches and a new build is made.
  const NativeBuild record{
      fingerprint, mixin, build.version, reported->version, reported->compiled.norvale, digest};
  VANTOR_TRY_VOID(norvale::write_metadata_atomically(
      launcher_state::instance_dir(data_dir, instance_id) / std::string(kNativeBuildRecordName),
      record));
  return reported->dir;
}

Result<fs::path> prepare_norvale_for_launch(const fs::path& data_dir, uint64_t instance_id,
                                            const Build& build, const SharedCancelFlag& cancel,
                                            const ProgressSink& sink,
                                            const LauncherToolSetup& setup) {
  if (cancel && cancel->is_cancelled()) return fail(std::string(kContentOperationCancelled));
  // The guard lives until the function returns, so the record check, the tool run and the record
  // write all happen under one lock. Cancellation is tested first to avoid waiting for the lock in
  // vain.
  VANTOR_TRY(CompanionLockGuard lock, take_companion_lock(cancel));
  NorvaleToolContext tool{data_dir, instance_id, cancel, sink, setup};
  return prepare_norvale_native_build(data_dir, instance_id, build, cancel, sink, tool);
}

}  // namespace vantor::game::norvale_bridge
