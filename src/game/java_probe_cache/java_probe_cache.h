#pragma once

// game/java_probe_cache/: remembered probe answers of Java homes, kept while the home is unchanged.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/java/java_probe.h"
#include "game/java_probe_cache/file_stamp.h"

namespace vantor::game::java_probe_cache {

namespace fs = std::filesystem;

inline constexpr std::string_view kCacheFileName = "java-runtime-probes.json";
inline constexpr std::string_view kCacheTempPrefix = ".vantor-java-probes-";
inline constexpr uint32_t kCacheSchema = 1;
inline constexpr uint64_t kMaxCacheFileBytes = 4 * 1024 * 1024;
inline constexpr size_t kMaxCacheRecords = 256;
inline constexpr size_t kMaxRecordKeyBytes = 32 * 1024;
inline constexpr uint64_t kMaxRecordAgeSeconds = 30 * 24 * 60 * 60;
inline constexpr size_t kComponentCount = 6;
inline constexpr size_t kEnvironmentDigestChars = 64;

// Files of a Java home whose change means the probe answer may have changed, relative to
// the directory above the executable's own.
inline constexpr std::string_view kComponentFiles[kComponentCount] = {
    "release",       "lib/server/libjvm.so", "lib/server/libjvm.dylib", "bin/server/jvm.dll",
    "lib/libjli.so", "lib/jli/libjli.dylib"};

// Variables that change what a Java prints or which libraries it loads. Only their digest is
// stored.
inline constexpr std::string_view kDigestedEnvironment[] = {"PATH",
                                                            "JAVA_HOME",
                                                            "JAVA_TOOL_OPTIONS",
                                                            "JDK_JAVA_OPTIONS",
                                                            "_JAVA_OPTIONS",
                                                            "LD_LIBRARY_PATH",
                                                            "LD_PRELOAD",
                                                            "DYLD_LIBRARY_PATH",
                                                            "DYLD_INSERT_LIBRARIES"};

// What a probe answer depends on.
struct Snapshot {
  FileStamp executable;
  // Exactly kComponentCount places, in the order of kComponentFiles; none where a file is
  // absent or cannot be stamped.
  std::vector<std::optional<FileStamp>> components;
  std::string environment;  // 64 lower-case hexadecimal digits
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

struct Record {
  Snapshot snapshot;
  java::JavaInfo info;
  uint64_t checked_at = 0;
  friend bool operator==(const Record&, const Record&) = default;
};

// The whole cache file. The map's byte order is the order the records are written in.
struct Document {
  uint32_t schema = kCacheSchema;
  std::map<std::string, Record> records;
  friend bool operator==(const Document&, const Document&) = default;
};

std::optional<FileStamp> read_file_stamp(const fs::path& path);
std::optional<Snapshot> snapshot_java_runtime(const fs::path& java);
// The digest of the variables above as they are now.
std::string environment_digest();

// Any problem reads as the empty cache.
Document load_java_probe_cache(const fs::path& dir);
std::optional<java::JavaInfo> lookup_java_probe(const fs::path& dir, const Snapshot& snapshot);
// Stores the answer; every failure is dropped.
void record_java_probe(const fs::path& dir, const Snapshot& snapshot, const java::JavaInfo& info);

namespace detail {
// The two cache operations at a given Unix time, for tests of the age limit.
std::optional<java::JavaInfo> lookup_java_probe(const fs::path& dir, const Snapshot& snapshot,
                                                uint64_t now);
void record_java_probe(const fs::path& dir, const Snapshot& snapshot, const java::JavaInfo& info,
                       uint64_t now);
}  // namespace detail

// The document as the file holds it, and back. Parsing applies every check of a readable
// cache and gives nothing for a document that fails one.
std::optional<Document> parse_java_probe_cache(std::string_view bytes);
std::string serialize_java_probe_cache(const Document& document);

// The major version of `java`, from the cache of `base_dir` when the runtime is unchanged.
Result<uint32_t> probe_java_cached(const CancelFlag& cancel, const fs::path& base_dir,
                                   const fs::path& java);
// probe_java_cached of a Java path the user configured, taken as given.
Result<uint32_t> probe_java_override(const fs::path& base_dir, const fs::path& java,
                                     const CancelFlag& cancel);

}  // namespace vantor::game::java_probe_cache
