/*
 * Remembers the results of Java probes in a JSON file, so an unchanged runtime need not be probed
 * again. probe_java_cached takes a snapshot of the runtime's files and environment, looks for a
 * recent record with an equal snapshot, and otherwise probes and records the answer. Recording
 * takes a second snapshot and drops the answer if the two differ. An unusable cache file counts as
 * empty and a failed write is silent, so cache trouble costs another probe rather than an error.
 * Lookups and updates share one process-wide lock.
 */
#include "game/java_probe_cache/java_probe_cache.h"

#include <openssl/evp.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/file_info.h"
#include "platform/files.h"
#include "records/json.h"

namespace vantor::records {

// [seconds, nanoseconds]
template <>
struct JsonCodec<FileTime> {
  // The output is assigned only once the whole pair was read, so a failed read leaves it
  // untouched.
  static bool read(JsonReader& r, FileTime& out) {
    std::pair<uint64_t, uint32_t> pair;
    if (!JsonCodec<std::pair<uint64_t, uint32_t>>::read(r, pair)) return false;
    out = FileTime{pair.first, pair.second};
    return true;
  }
  static void write(JsonWriter& w, const FileTime& value) {
    JsonCodec<std::pair<uint64_t, uint32_t>>::write(w, {value.seconds, value.nanoseconds});
  }
};

// The quoted names here and in the tables below are the keys in the cache file. Renaming one
// changes the stored format, while renaming a C++ member does not.
template <>
struct JsonRecord<game::java_probe_cache::FileStamp> {
  using T = game::java_probe_cache::FileStamp;
  static constexpr std::string_view name = "FileStamp";
  static constexpr auto fields = std::tuple{
      required("path", &T::path),
      required("size", &T::size),
      required("modified", &T::modified),
  };
};

template <>
struct JsonRecord<game::java::JavaInfo> {
  using T = game::java::JavaInfo;
  static constexpr std::string_view name = "JavaInfo";
  static constexpr auto fields = std::tuple{
      required("major", &T::major),
      required("version", &T::version),
  };
};

// The components are stored by position, in the order of kComponentFiles, without their names.
template <>
struct JsonRecord<game::java_probe_cache::Snapshot> {
  using T = game::java_probe_cache::Snapshot;
  static constexpr std::string_view name = "Snapshot";
  static constexpr auto fields = std::tuple{
      required("executable", &T::executable),
      required("components", &T::components),
      required("environment", &T::environment),
  };
};

template <>
struct JsonRecord<game::java_probe_cache::Record> {
  using T = game::java_probe_cache::Record;
  static constexpr std::string_view name = "Record";
  static constexpr auto fields = std::tuple{
      required("snapshot", &T::snapshot),
      required("info", &T::info),
      required("checked_at", &T::checked_at),
  };
};

// The schema number is compared with kCacheSchema on parsing, and a file with a different one is
// discarded as a whole.
template <>
struct JsonRecord<game::java_probe_cache::Document> {
  using T = game::java_probe_cache::Document;
  static constexpr std::string_view name = "Document";
  static constexpr auto fields = std::tuple{
      required("schema", &T::schema),
      required("records", &T::records),
  };
};

}  // namespace vantor::records

namespace vantor::game::java_probe_cache {

namespace {

// One lock for the cache files of this process: an update reads, merges and writes under
// it, so two updates never lose each other's records.
std::mutex& cache_lock() {
  // Created on first use, which C++ makes thread-safe. The mutex is not recursive, so
  // load_java_probe_cache, called by both holders, must not take it.
  static std::mutex lock;
  return lock;
}

uint64_t unix_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives 0 instead of wrapping to a huge value.
  return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}

bool is_valid_utf8(std::string_view s) { return lossy_utf8(s) == s; }

// The kind is compared first, so a number carried by another kind of error cannot match by chance.
bool same_error(const ErrorChain& e, int code) {
  return e.kind() == ErrorKind::Os && e.os_code() == code;
}

}  // namespace

// Stamps the file a path finally leads to, so two links to one executable share a record. Gives
// nothing for a missing file or a directory.
std::optional<FileStamp> read_file_stamp(const fs::path& path) {
  auto canonical = platform::canonical_path(path);
  if (!canonical) return std::nullopt;
  auto status = platform::file_status(*canonical, /*follow_links=*/true);
  if (!status || status->kind == platform::FileKind::Directory ||
      status->kind == platform::FileKind::Symlink)
    return std::nullopt;
  // The stored seconds are unsigned, and a time before 1970 would wrap.
  if (status->modified_seconds < 0) return std::nullopt;
  // The path becomes JSON text and the key of the record, so it has to survive that unchanged.
  if (!is_valid_utf8(canonical->native())) return std::nullopt;
  return FileStamp{canonical->native(), status->size,
                   records::FileTime{static_cast<uint64_t>(status->modified_seconds),
                                     status->modified_nanoseconds}};
}

// Gives a SHA-256 in hex over the listed variables, in list order. A variable that is set adds its
// length and value after its name, and an unset one adds neither. An empty value still adds eight
// zero bytes, so it differs from an unset one.
std::string environment_digest() {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  for (std::string_view name : kDigestedEnvironment) {
    EVP_DigestUpdate(ctx.get(), name.data(), name.size());
    if (const char* value = std::getenv(std::string(name).c_str())) {
      std::string_view v(value);
      unsigned char length[8];
      uint64_t n = v.size();
      // Lowest byte first whatever the machine: 300 becomes 0x2C, 0x01 and six zeros. The length
      // marks where the value ends, so different values cannot run together into the same input.
      for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(n >> (8 * i));
      EVP_DigestUpdate(ctx.get(), length, sizeof length);
      EVP_DigestUpdate(ctx.get(), v.data(), v.size());
    }
    const unsigned char end = 0xFF;
    EVP_DigestUpdate(ctx.get(), &end, 1);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, so the byte 0xAF becomes "af".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

// Expects the layout home/bin/java: from /opt/jdk/bin/java the home is /opt/jdk. The canonical
// path is used, so a link elsewhere still leads to the real home. Without a snapshot,
// probe_java_cached works uncached.
std::optional<Snapshot> snapshot_java_runtime(const fs::path& java) {
  auto executable = read_file_stamp(java);
  if (!executable) return std::nullopt;
  fs::path exe(executable->path);
  fs::path bin = exe.parent_path();
  // An executable directly in the root directory has no home above its directory.
  if (bin.empty() || bin == exe.root_path()) return std::nullopt;
  fs::path home = bin.parent_path();
  if (home.empty()) return std::nullopt;

  Snapshot snapshot;
  snapshot.executable = std::move(*executable);
  bool any = false;
  for (std::string_view rel : kComponentFiles) {
    // A missing file keeps its place as an empty entry, so positions stay aligned and a file that
    // appears later changes the snapshot.
    snapshot.components.push_back(read_file_stamp(home / rel));
    any = any || snapshot.components.back().has_value();
  }
  // Without any of these files the directory is not taken for a Java runtime.
  if (!any) return std::nullopt;
  snapshot.environment = environment_digest();
  return snapshot;
}

// Takes no lock itself; the lookup and the update call it while holding cache_lock. A missing,
// oversized or unreadable file gives an empty document.
Document load_java_probe_cache(const fs::path& dir) {
  if (!platform::is_real_dir(dir)) return {};
  const fs::path file = dir / kCacheFileName;
  auto status = platform::file_status(file, /*follow_links=*/false);
  if (!status || status->kind != platform::FileKind::Regular || status->size > kMaxCacheFileBytes)
    return {};
  // The cap is applied again because the file can grow after its size was checked.
  auto read = platform::read_file_capped(file, kMaxCacheFileBytes);
  if (!read || read->too_large) return {};
  auto document = parse_java_probe_cache(read->bytes);
  return document ? std::move(*document) : Document{};
}

namespace detail {

std::optional<java::JavaInfo> lookup_java_probe(const fs::path& dir, const Snapshot& snapshot,
                                                uint64_t now) {
  std::lock_guard guard(cache_lock());
  Document document = load_java_probe_cache(dir);
  auto it = document.records.find(snapshot.executable.path);
  if (it == document.records.end()) return std::nullopt;
  const Record& record = it->second;
  // The whole snapshot has to match: one changed size, time, component or variable is a miss. The
  // old record stays until an update replaces it.
  if (!(record.snapshot == snapshot)) return std::nullopt;
  // A record from the future, as after the clock was set back, is not used. Testing that first
  // also keeps the subtraction from wrapping.
  if (record.checked_at > now || now - record.checked_at > kMaxRecordAgeSeconds)
    return std::nullopt;
  return record.info;
}

void record_java_probe(const fs::path& dir, const Snapshot& snapshot, const java::JavaInfo& info,
                       uint64_t now) {
  // One invalid record would make parse_java_probe_cache reject the whole file, so it must not be
  // written.
  if (!java::is_valid_java_info(info)) return;
  // The runtime changed while it was probed: the answer may belong to either state.
  auto again = snapshot_java_runtime(snapshot.executable.path);
  if (!again || !(*again == snapshot)) return;

  // Taken only after the second snapshot, so stamping the runtime's files does not hold up other
  // users of the cache.
  std::lock_guard guard(cache_lock());
  auto dir_status = platform::file_status(dir, /*follow_links=*/false);
  if (!dir_status) {
    // Only a missing directory is created; after other errors the cache is left alone.
    if (!same_error(dir_status.error(), ENOENT)) return;
    if (!platform::create_dirs(dir)) return;
  } else if (dir_status->kind != platform::FileKind::Directory) {
    return;  // Invalid runtime metadata root
  }
  const fs::path file = dir / kCacheFileName;
  // A missing cache file is fine here, because the first update creates it.
  auto file_status = platform::file_status(file, /*follow_links=*/false);
  if (file_status && (file_status->kind == platform::FileKind::Directory ||
                      file_status->kind == platform::FileKind::Symlink))
    return;  // Invalid runtime metadata cache

  // Read again under the lock, so records written since the lookup are kept. A record for the same
  // path is replaced.
  Document document = load_java_probe_cache(dir);
  document.records[snapshot.executable.path] = Record{snapshot, info, now};
  // A file with more records than this would be rejected as a whole on the next load.
  while (document.records.size() > kMaxCacheRecords) {
    // The oldest goes; among equals, the first key in byte order (the map's order).
    auto oldest = document.records.begin();
    for (auto it = document.records.begin(); it != document.records.end(); ++it)
      if (it->second.checked_at < oldest->second.checked_at) oldest = it;
    document.records.erase(oldest);
  }
  std::string text = serialize_java_probe_cache(document);
  // A larger file would be ignored on loading, so the previous one is left in place instead.
  if (text.size() > kMaxCacheFileBytes) return;  // Runtime metadata cache exceeds its limit

  // Created in the cache directory itself, so it is on the same file system as the final name. The
  // content is written and synced before it takes that name, so an interrupted update leaves the
  // earlier file intact.
  auto temp = platform::TempFile::create(dir, kCacheTempPrefix);
  if (!temp) return;
  if (!temp->write_all(text) || !temp->sync()) return;
  (void)temp->persist(file);
}

}  // namespace detail

std::optional<java::JavaInfo> lookup_java_probe(const fs::path& dir, const Snapshot& snapshot) {
  return detail::lookup_java_probe(dir, snapshot, unix_now());
}

void record_java_probe(const fs::path& dir, const Snapshot& snapshot, const java::JavaInfo& info) {
  detail::record_java_probe(dir, snapshot, info, unix_now());
}

// The snapshot has to be taken before the probe, so that record_java_probe can notice a change
// made meanwhile. Errors of the probe are returned and not cached.
Result<uint32_t> probe_java_cached(const CancelFlag& cancel, const fs::path& base_dir,
                                   const fs::path& java) {
  if (cancel.is_cancelled()) return fail_cancelled();
  auto snapshot = snapshot_java_runtime(java);
  if (snapshot) {
    if (auto hit = lookup_java_probe(base_dir, *snapshot)) return hit->major;
  }
  VANTOR_TRY(java::JavaInfo info, java::probe_java_version(cancel, java, {}));
  if (snapshot) record_java_probe(base_dir, *snapshot, info);
  return info.major;
}

// An override goes through the same cache and the same checks; only the order of the arguments
// differs.
Result<uint32_t> probe_java_override(const fs::path& base_dir, const fs::path& java,
                                     const CancelFlag& cancel) {
  return probe_java_cached(cancel, base_dir, java);
}

// All or nothing: one bad record discards the whole document, so callers can rely on each record
// they receive.
std::optional<Document> parse_java_probe_cache(std::string_view bytes) {
  auto document = records::read_json_document<Document>(bytes);
  if (!document || document->schema != kCacheSchema || document->records.size() > kMaxCacheRecords)
    return std::nullopt;
  for (const auto& [key, record] : document->records) {
    // The key has to equal the path inside the snapshot, because lookups and updates both use that
    // path as the key. The fixed counts reject records made with another component list or digest
    // length.
    if (key.size() > kMaxRecordKeyBytes || key != record.snapshot.executable.path ||
        !java::is_valid_java_info(record.info) ||
        record.snapshot.components.size() != kComponentCount ||
        record.snapshot.environment.size() != kEnvironmentDigestChars)
      return std::nullopt;
  }
  return std::move(*document);
}

// Checks no limits; record_java_probe trims the records before the call and tests the text size
// after it.
std::string serialize_java_probe_cache(const Document& document) {
  return records::write_json_compact(document);
}

}  // namespace vantor::game::java_probe_cache
