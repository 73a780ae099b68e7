#pragma once

// game/vantor/: the .vantor archive format: its rules, inspection and embedded payloads.

// The acceptance rules of a .vantor archive index: the export runs them before it writes an
// index and the inspection before it trusts one. Every function here is pure.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error_chain.h"
#include "game/instance_archive/archive_paths.h"
#include "game/instance_archive/records.h"
#include "game/norvale/build_trust.h"

namespace vantor::game::instance_archive {

inline constexpr std::string_view kArchiveIndexName = "vantor.index.json";
inline constexpr std::string_view kArchiveFilesPrefix = "files/";
inline constexpr std::string_view kDisabledContentPrefix = ".vantor-disabled/";

inline constexpr uint64_t kMaxArchiveFileBytes = 17179869184ull;        // 16 GiB on disk
inline constexpr uint64_t kMaxArchiveIndexBytes = 8388608;             // 8 MiB
inline constexpr uint64_t kMaxArchiveEntryBytes = 2147483648ull;       // 2 GiB
inline constexpr uint64_t kMaxArchiveExpandedBytes = 17188257792ull;   // 16 GiB + 8 MiB
inline constexpr size_t kMaxArchiveFileRecords = 19999;
inline constexpr uint64_t kMaxArchiveRecordBytes = 2147483648ull;      // 2 GiB
inline constexpr uint64_t kMaxArchiveRecordTotal = 17179869184ull;     // 16 GiB
inline constexpr size_t kMaxArchiveMirrors = 16;
inline constexpr size_t kArchiveSha512Digits = 128;
inline constexpr size_t kMaxProfileNameBytes = 512;
inline constexpr size_t kMaxProfileNotesBytes = 65536;
inline constexpr size_t kMaxProfileGroupBytes = 128;
inline constexpr uint32_t kMinProfileMemoryGb = 1;
inline constexpr uint32_t kMaxProfileMemoryGb = 256;
inline constexpr size_t kMaxProfileJavaPathBytes = 4096;
inline constexpr std::string_view kCompanionGameVersion = "26.3";

// The first component, after an optional ".vantor-disabled/", is mods, resourcepacks or
// shaderpacks, ignoring ASCII case.
bool is_downloadable_content_path(std::string_view path);

// The rules in their order; the first failure is the result. A companion profile's build must
// verify against `keys`.
Status validate_archive_manifest(const Manifest& manifest,
                                 const norvale::TrustKeys& keys = norvale::built_in_trust_keys());

// The index bytes as a Manifest by the strict record rules; a failure carries the context
// "Parse vantor.index.json".
Result<Manifest> parse_archive_manifest(std::string_view bytes);
// The pretty form with two-space indentation and no trailing newline.
std::string serialize_archive_manifest(const Manifest& manifest);

}  // namespace vantor::game::instance_archive
