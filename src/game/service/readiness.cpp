/*
 * Decides whether an instance is completely installed and which Java version it asks for, without
 * hashing its files. A stamp of sizes and modification times is taken first and compared with the
 * memo. If it differs, a saved summary that carries the same stamp gives the verdict, and failing
 * that the receipts and version.json are read and a new summary is written. Stamp, identity and
 * platform tie a summary to one state of the installation, so a change in any of them leads back
 * to the receipts. Companion instances bypass all this and ask their own launcher.
 */
#include "game/service/readiness.h"

#include <functional>

#include "game/minecraft/install_check.h"
#include "game/minecraft/platform_rules.h"
#include "game/minecraft/vanilla_install.h"
#include "game/service/launch_session.h"
#include "launcher_state/store/paths.h"
#include "platform/file_info.h"
#include "platform/files.h"
#include "records/json_writer.h"

namespace vantor::game::service {

namespace paths = launcher_state;
using launcher_state::Instance;
using launcher_state::Loader;
using records::JsonValue;

namespace {

constexpr std::string_view kVersionDocumentName = "version.json";
constexpr std::string_view kClientJarName = "client.jar";
constexpr uint32_t kMaxNanoseconds = 999'999'999;

// Mixes the running seed into itself, so the order of the fields counts and two fields with equal
// hashes do not cancel out as they would with a plain xor.
void hash_combine(size_t& seed, size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// A regular file that is not a link, with a size and a time from 1970 on.
std::optional<platform::FileStatus> plain_file(const fs::path& path) {
  auto status = platform::file_status(path, false);
  // Times before 1970 are refused because stamps keep seconds unsigned, where -1 would become 2^64
  // - 1.
  if (!status || status->kind != platform::FileKind::Regular || status->modified_seconds < 0)
    return std::nullopt;
  return *status;
}

std::optional<std::string> read_capped_document(const fs::path& path, uint64_t limit) {
  auto status = plain_file(path);
  if (!status || status->size == 0 || status->size > limit) return std::nullopt;
  // The cap is applied again while reading, since the file can grow after its size was checked.
  auto read = platform::read_file_capped(path, limit);
  if (!read || read->too_large) return std::nullopt;
  return std::move(read->bytes);
}

// An integer written as one (not 1.0, not a text) equal to `expected`.
bool integer_equals(const JsonValue* value, uint64_t expected) {
  if (!value) return false;
  if (value->kind() == JsonValue::Kind::Unsigned) return value->as_u64() == expected;
  if (value->kind() == JsonValue::Kind::Signed) {
    auto v = value->as_i64();
    return v && *v >= 0 && static_cast<uint64_t>(*v) == expected;
  }
  return false;
}

// Negative numbers, fractions and texts give no value, so callers can treat a present result as a
// valid unsigned number.
std::optional<uint64_t> integer_value(const JsonValue* value) {
  if (!value) return std::nullopt;
  if (value->kind() == JsonValue::Kind::Unsigned) return value->as_u64();
  if (value->kind() == JsonValue::Kind::Signed) {
    auto v = value->as_i64();
    if (v && *v >= 0) return static_cast<uint64_t>(*v);
  }
  return std::nullopt;
}

bool string_equals(const JsonValue* value, std::string_view expected) {
  const std::string* text = value ? value->as_string() : nullptr;
  return text && *text == expected;
}

// Compares with the same names that summary_json writes. An unknown name makes the whole summary
// unreadable, which sends the check back to the receipts.
std::optional<Loader> loader_from_name(std::string_view name) {
  for (Loader loader : {Loader::Vanilla, Loader::Fabric, Loader::Forge, Loader::NeoForge})
    if (launcher_state::loader_name(loader) == name) return loader;
  return std::nullopt;
}

void write_file_stamp(records::JsonWriter& w, const ReadyFileStamp& stamp) {
  w.begin_object();
  w.key("size");
  w.unsigned_integer(stamp.size);
  w.key("modified");
  w.begin_array();
  w.unsigned_integer(stamp.seconds);
  w.unsigned_integer(stamp.nanoseconds);
  w.end_array();
  w.end_object();
}

// Reads what write_file_stamp writes: {"size":120,"modified":[50,7]} becomes size 120, 50 seconds
// and 7 nanoseconds. A pair with a third element, or nanoseconds of 1000000000, is refused.
std::optional<ReadyFileStamp> parse_file_stamp(const JsonValue* value) {
  if (!value || !value->as_object()) return std::nullopt;
  auto size = integer_value(value->find("size"));
  const JsonValue* modified = value->find("modified");
  const auto* pair = modified ? modified->as_array() : nullptr;
  if (!size || !pair || pair->size() != 2) return std::nullopt;
  auto seconds = integer_value(&(*pair)[0]);
  auto nanoseconds = integer_value(&(*pair)[1]);
  if (!seconds || !nanoseconds || *nanoseconds > kMaxNanoseconds) return std::nullopt;
  return ReadyFileStamp{*size, *seconds, static_cast<uint32_t>(*nanoseconds)};
}

// Receipts made for another system or processor do not count, for instance after the data
// directory was copied to a different machine.
bool receipt_platform_matches(const JsonValue& receipt) {
  const minecraft::RunningPlatform& platform = minecraft::running_platform();
  return string_equals(receipt.find("os"), platform.os) &&
         string_equals(receipt.find("arch"), platform.arch);
}

// A missing or out-of-range version gives no value, which callers take as unknown and not as a
// broken installation.
std::optional<uint32_t> document_java_major(const JsonValue& document) {
  const JsonValue* java = document.find("javaVersion");
  auto major = integer_value(java ? java->find("majorVersion") : nullptr);
  if (!major || *major < 1 || *major > kMaxReadyJavaMajor) return std::nullopt;
  return static_cast<uint32_t>(*major);
}

// The verdict from the receipts and the version document alone.
InstallationInfo receipt_route(const fs::path& data_dir, const Instance& instance) {
  const InstallationInfo not_ready{};
  const fs::path instance_dir = paths::instance_dir(data_dir, instance.id);
  // Needed for every loader, because a loader's overlay is installed on top of the plain game.
  auto vanilla = read_small_json_file(instance_dir / minecraft::kInstalledReceiptName,
                                      kVanillaReceiptByteLimit);
  if (!vanilla || !vanilla->as_object() || !integer_equals(vanilla->find("schema"), 1) ||
      !string_equals(vanilla->find("version"), instance.version) ||
      !receipt_platform_matches(*vanilla))
    return not_ready;
  if (instance.loader != Loader::Vanilla) {
    // The overlay must name both this exact loader build and the game version below it; a receipt
    // left from an earlier loader version fails the identity comparison.
    auto build_name = minecraft::installation_build_name(instance);
    if (!build_name) return not_ready;
    auto overlay = read_small_json_file(instance_dir / kOverlayReceiptName, kOverlayReceiptByteLimit);
    if (!overlay || !overlay->as_object() ||
        !integer_equals(overlay->find("schema"), kOverlayReceiptSchema) ||
        !string_equals(overlay->find("identity"), *build_name) ||
        !string_equals(overlay->find("base_version"), instance.version) ||
        !receipt_platform_matches(*overlay))
      return not_ready;
  }
  auto version_dir = paths::version_dir(data_dir, instance.version);
  if (!version_dir) return not_ready;
  auto document = read_version_json(*version_dir);
  // The directory's name is not enough: the document inside must name the same version.
  if (!document || !string_equals(document->find("id"), instance.version)) return not_ready;
  const InstallationInfo info{true, document_java_major(*document)};
  // Saved so that the next check can stop at the summary. A failed write is not reported, and the
  // verdict stands without it.
  write_installation_summary(data_dir, instance, info);
  return info;
}

// The verdict of a summary that still matches the installation.
std::optional<InstallationInfo> summary_route(const fs::path& data_dir, const Instance& instance,
                                              const ReadinessStamp& stamp) {
  const fs::path path = paths::instance_dir(data_dir, instance.id) / kInstallationSummaryName;
  auto bytes = read_capped_document(path, kSummaryByteLimit);
  if (!bytes) return std::nullopt;
  auto summary = parse_readiness_summary(*bytes);
  if (!summary || summary->schema != kSummarySchema ||
      !(summary->identity == installation_key(instance)) ||
      summary->platform != summary_platform() || !(summary->stamp == stamp))
    return std::nullopt;
  return summary->info;
}

}  // namespace

size_t ReadinessKeyHash::operator()(const ReadinessKey& key) const {
  size_t seed = std::hash<uint64_t>{}(key.id);
  hash_combine(seed, std::hash<std::string>{}(key.minecraft));
  hash_combine(seed, std::hash<std::string>{}(key.loader_version));
  hash_combine(seed, static_cast<size_t>(key.loader));
  // A missing build adds 0 while a present one adds its hash plus one, so a build whose hash is 0
  // still differs from none.
  hash_combine(seed, key.companion_build ? std::hash<std::string>{}(*key.companion_build) + 1 : 0);
  return seed;
}

size_t InstallationKeyHash::operator()(const InstallationKey& key) const {
  size_t seed = std::hash<uint64_t>{}(key.id);
  hash_combine(seed, std::hash<std::string>{}(key.minecraft));
  hash_combine(seed, static_cast<size_t>(key.loader));
  hash_combine(seed, std::hash<std::string>{}(key.build));
  return seed;
}

// Unlike installation_key this also carries the companion build's signature, so two instances that
// differ only in that build get different keys. Without a build the field stays empty.
ReadinessKey readiness_key(const Instance& instance) {
  ReadinessKey key{instance.id, instance.version, instance.loader_version, instance.loader, {}};
  if (const norvale::Build* build = instance.runtime.build()) key.companion_build = build->signature;
  return key;
}

// Serves both as the memo's key and as the identity inside the summary. The loader version is part
// of it, so changing the loader version misses in both places.
InstallationKey installation_key(const Instance& instance) {
  return InstallationKey{instance.id, instance.version, instance.loader, instance.loader_version};
}

std::string summary_platform() {
  const minecraft::RunningPlatform& platform = minecraft::running_platform();
  return platform.os + "/" + platform.arch;
}

// An empty file gets no stamp, so a receipt or jar that was created but never filled counts as
// missing.
std::optional<ReadyFileStamp> read_ready_file_stamp(const fs::path& path) {
  auto status = plain_file(path);
  if (!status || status->size == 0) return std::nullopt;
  return ReadyFileStamp{status->size, static_cast<uint64_t>(status->modified_seconds),
                        status->modified_nanoseconds};
}

// Looks at sizes and times and reads no contents, which keeps it cheap enough to run on every
// check. One missing piece means no stamp at all, and without a stamp an installation is never
// reported ready.
std::optional<ReadinessStamp> compute_readiness_stamp(const fs::path& data_dir,
                                                      const Instance& instance) {
  auto version_dir = paths::version_dir(data_dir, instance.version);
  if (!version_dir) return std::nullopt;
  const fs::path instance_dir = paths::instance_dir(data_dir, instance.id);
  for (const fs::path& dir :
       {data_dir, paths::instances_dir(data_dir), instance_dir,
        paths::instance_game_dir(data_dir, instance.id), paths::versions_dir(data_dir), *version_dir}) {
    // Each directory is tested on its own, because the state of the last one says nothing about
    // what stands above it.
    if (!platform::is_real_dir(dir)) return std::nullopt;
  }
  ReadinessStamp stamp;
  auto vanilla = read_ready_file_stamp(instance_dir / minecraft::kInstalledReceiptName);
  if (!vanilla) return std::nullopt;
  stamp.vanilla = *vanilla;
  // A vanilla instance leaves the overlay empty, even if an old overlay receipt still lies in its
  // directory.
  if (instance.loader != Loader::Vanilla) {
    auto overlay = read_ready_file_stamp(instance_dir / kOverlayReceiptName);
    if (!overlay) return std::nullopt;
    stamp.overlay = *overlay;
  }
  auto metadata = read_ready_file_stamp(*version_dir / kVersionDocumentName);
  // The receipt check does not look at the client jar; it is this stamp that makes a missing or
  // empty jar count as not installed.
  auto client = read_ready_file_stamp(*version_dir / kClientJarName);
  if (!metadata || !client) return std::nullopt;
  stamp.metadata = *metadata;
  stamp.client = *client;
  return stamp;
}

// Missing, empty, oversized and malformed files all give the same empty result, so callers cannot
// tell them apart and treat them as absent.
std::optional<JsonValue> read_small_json_file(const fs::path& path, uint64_t limit) {
  auto bytes = read_capped_document(path, limit);
  if (!bytes) return std::nullopt;
  auto value = records::read_json_value(*bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::optional<JsonValue> read_version_json(const fs::path& version_dir) {
  return read_small_json_file(version_dir / kVersionDocumentName, kVersionDocumentByteLimit);
}

// Key names and value types must stay in step with parse_readiness_summary. When the layout
// changes, kSummarySchema has to change too, so that older summaries are passed over.
std::string summary_json(const ReadinessSummary& summary) {
  records::JsonWriter w(records::JsonWriter::Layout::Compact);
  w.begin_object();
  w.key("schema");
  w.unsigned_integer(summary.schema);
  w.key("identity");
  w.begin_object();
  w.key("id");
  w.unsigned_integer(summary.identity.id);
  w.key("minecraft");
  w.string(summary.identity.minecraft);
  w.key("loader");
  w.string(launcher_state::loader_name(summary.identity.loader));
  w.key("build");
  w.string(summary.identity.build);
  w.end_object();
  w.key("platform");
  w.string(summary.platform);
  w.key("stamp");
  w.begin_object();
  w.key("vanilla");
  write_file_stamp(w, summary.stamp.vanilla);
  w.key("overlay");
  if (summary.stamp.overlay) {
    write_file_stamp(w, *summary.stamp.overlay);
  } else {
    w.null();
  }
  w.key("metadata");
  write_file_stamp(w, summary.stamp.metadata);
  w.key("client");
  write_file_stamp(w, summary.stamp.client);
  w.end_object();
  w.key("info");
  w.begin_object();
  w.key("ready");
  w.boolean(summary.info.ready);
  w.key("java_major");
  if (summary.info.java_major) {
    w.unsigned_integer(*summary.info.java_major);
  } else {
    w.null();
  }
  w.end_object();
  w.end_object();
  return w.take();
}

// Checks form only: one missing or mistyped required field rejects the whole summary. Whether it
// still fits the instance is decided in summary_route.
std::optional<ReadinessSummary> parse_readiness_summary(std::string_view bytes) {
  auto parsed = records::read_json_value(bytes, true);
  if (!parsed || !parsed->as_object()) return std::nullopt;
  const JsonValue& doc = *parsed;
  ReadinessSummary out;
  auto schema = integer_value(doc.find("schema"));
  const JsonValue* identity = doc.find("identity");
  const JsonValue* platform = doc.find("platform");
  const JsonValue* stamp = doc.find("stamp");
  const JsonValue* info = doc.find("info");
  // The range is checked before the number is narrowed; otherwise 4294967297 would be cut down to
  // 1 and could pass for another schema.
  if (!schema || *schema > UINT32_MAX || !identity || !identity->as_object() || !platform ||
      !platform->as_string() || !stamp || !stamp->as_object() || !info || !info->as_object())
    return std::nullopt;
  out.schema = static_cast<uint32_t>(*schema);
  out.platform = *platform->as_string();

  auto id = integer_value(identity->find("id"));
  const JsonValue* minecraft = identity->find("minecraft");
  const JsonValue* loader = identity->find("loader");
  const JsonValue* build = identity->find("build");
  if (!id || !minecraft || !minecraft->as_string() || !loader || !loader->as_string() || !build ||
      !build->as_string())
    return std::nullopt;
  auto loader_value = loader_from_name(*loader->as_string());
  if (!loader_value) return std::nullopt;
  out.identity = InstallationKey{*id, *minecraft->as_string(), *loader_value, *build->as_string()};

  auto vanilla = parse_file_stamp(stamp->find("vanilla"));
  auto metadata = parse_file_stamp(stamp->find("metadata"));
  auto client = parse_file_stamp(stamp->find("client"));
  if (!vanilla || !metadata || !client) return std::nullopt;
  out.stamp.vanilla = *vanilla;
  out.stamp.metadata = *metadata;
  out.stamp.client = *client;
  // Null and a missing key both mean no overlay, but a value that is present and malformed rejects
  // the summary.
  if (const JsonValue* overlay = stamp->find("overlay"); overlay && !overlay->is_null()) {
    auto value = parse_file_stamp(overlay);
    if (!value) return std::nullopt;
    out.stamp.overlay = *value;
  }

  const JsonValue* ready = info->find("ready");
  // Tests that a boolean is there, not that it is true; a stored false is read as a valid verdict.
  if (!ready || !ready->as_bool()) return std::nullopt;
  out.info.ready = *ready->as_bool();
  if (const JsonValue* major = info->find("java_major"); major && !major->is_null()) {
    auto value = integer_value(major);
    if (!value || *value > UINT32_MAX) return std::nullopt;
    out.info.java_major = static_cast<uint32_t>(*value);
  }
  return out;
}

void write_installation_summary(const fs::path& data_dir, const Instance& instance,
                                const InstallationInfo& info) {
  auto stamp = compute_readiness_stamp(data_dir, instance);
  // Without a stamp there is nothing to tie the summary to, so none is written and an existing one
  // stays as it is.
  if (!stamp) return;
  const fs::path instance_dir = paths::instance_dir(data_dir, instance.id);
  const fs::path target = instance_dir / kInstallationSummaryName;
  // A directory or a link in the summary's place is left alone; the launcher then works without a
  // saved summary.
  if (auto existing = platform::file_status(target, false);
      existing && (existing->kind == platform::FileKind::Directory ||
                   existing->kind == platform::FileKind::Symlink))
    return;
  // Created in the target's own directory so that the rename stays on one file system and readers
  // see either the old summary or the whole new one.
  auto temp = platform::TempFile::create(instance_dir, kSummaryTempPrefix);
  if (!temp) return;
  const ReadinessSummary summary{kSummarySchema, installation_key(instance), summary_platform(),
                                 *stamp, info};
  if (!temp->write_all(summary_json(summary))) return;
  temp->close();
  // A cache: losing it to a crash costs one receipt check, so no flush to disk.
  if (!platform::rename_replace(temp->path(), target)) return;
  (void)temp->keep();
}

// Tries the cheapest source first: the memo, then the summary, then the receipts. The stamp is
// taken anew on every call, so a changed file is noticed even when the memo holds an answer.
bool check_installation_readiness(ReadinessMemo& memo, const Instance& instance) {
  if (instance.runtime.is_norvale())
    return memo.norvale && memo.norvale->norvale_installation_ready(memo.data_dir, instance);
  const InstallationKey key = installation_key(instance);
  const std::optional<ReadinessStamp> stamp = compute_readiness_stamp(memo.data_dir, instance);
  // Two empty stamps are equal as well, so an incomplete installation is answered from the memo
  // until its files can be stamped.
  if (auto seen = memo.stamps.find(key); seen != memo.stamps.end() && seen->second == stamp) {
    if (auto known = memo.infos.find(key); known != memo.infos.end()) return known->second.ready;
  }
  // Stays at its default, not ready, when there is no stamp; neither the summary nor the receipts
  // are read then.
  InstallationInfo verdict;
  if (stamp) {
    if (auto summary = summary_route(memo.data_dir, instance, *stamp)) {
      verdict = *summary;
    } else {
      verdict = receipt_route(memo.data_dir, instance);
    }
  }
  // Stamp and verdict are stored together, because a new stamp beside an old verdict would make
  // the next call return the outdated answer.
  memo.stamps.insert_or_assign(key, stamp);
  memo.infos.insert_or_assign(key, verdict);
  return verdict.ready;
}

// Runs the readiness check first so that the memo holds a current verdict, then takes the Java
// version from it. Companion instances return early because their check puts nothing in the memo.
// An empty result means the version is unknown or the instance is not ready.
std::optional<uint32_t> installation_java_major(ReadinessMemo& memo, const Instance& instance) {
  if (instance.runtime.is_norvale()) return std::nullopt;
  (void)check_installation_readiness(memo, instance);
  auto known = memo.infos.find(installation_key(instance));
  if (known == memo.infos.end()) return std::nullopt;
  return known->second.java_major;
}

}  // namespace vantor::game::service
