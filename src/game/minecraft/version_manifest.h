#pragma once

// The list of releases the launcher offers, with its cached copy, and the reading and checking
// of one release's version document.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_chain.h"
#include "game/download/network_settings.h"
#include "game/minecraft/game_services.h"
#include "game/minecraft/version_records.h"

namespace vantor::game::minecraft {

// The cached copy of the last downloaded list, directly in the versions directory.
inline constexpr std::string_view kVersionManifestCacheName = "version_manifest_v2.json";
inline constexpr uint32_t kMinJavaMajor = 17;
inline constexpr uint32_t kMaxJavaMajor = 100;

// The supported releases in the maker's order. Always tries the service first; a successful
// download refreshes the cache, a failed one falls back to it.
Result<std::vector<Release>> load_version_manifest(const download::DownloadClient& client,
                                                   const std::filesystem::path& versions_dir,
                                                   const GameServices& services = {});

// 1.20 and newer: dotted unsigned numbers, at least two of them.
bool is_supported_release(std::string_view id);
Status validate_release_entry(const Release& release);

// <data>/versions/<id>/version.json
Result<std::filesystem::path> version_document_path(const std::filesystem::path& data_dir,
                                                    std::string_view id);
// The document at `path`, after its SHA-1 and its key values have been checked.
Result<Version> load_version_document(const std::filesystem::path& path, std::string_view id,
                                      std::string_view sha1);

// "YYYY-MM-DD" in UTC; empty for 0 and for anything after the year 9999.
std::string format_unix_date(uint64_t seconds);

}  // namespace vantor::game::minecraft
