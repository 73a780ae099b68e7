#pragma once

// What an install or update is made of before anything is downloaded: the checked list of
// Modrinth versions with the one file each will place, and the rules a file must pass to be
// installed as content. The planners build plans; the executor applies the same rules again.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_chain.h"
#include "game/content_kind.h"
#include "game/download/verified_download.h"
#include "game/modrinth/records.h"
#include "game/modrinth/rules.h"

namespace vantor::game::content_install {

// What versions are checked against: Minecraft version, shader engine and loader.
using ContentProfile = modrinth::CompatibilityTarget;

inline constexpr size_t kMaxPlanItems = 64;
inline constexpr uint64_t kMaxPlanBytes = 4294967296ull;
inline constexpr uint64_t kMaxContentFileBytes = 2147483648ull;
inline constexpr size_t kSha512HexLength = 128;
inline constexpr size_t kSha1HexLength = 40;

struct ContentPlanItem {
  modrinth::Project project;
  modrinth::Version version;
  modrinth::VersionFile file;
  ContentKind kind = ContentKind::Mod;
  bool is_dependency = false;
};

struct ContentInstallPlan {
  std::vector<ContentPlanItem> items;  // every dependency before the item that needs it
  std::vector<std::string> warnings;
  ContentProfile profile;
  uint64_t instance_id = 0;
};

// A published digest, as published.
using ContentChecksum = download::ExpectedChecksum;

Status check_content_file_rules(const modrinth::VersionFile& file, ContentKind kind);
bool is_installable_content_file(const modrinth::VersionFile& file, ContentKind kind);
// The first installable primary file, else the first installable one.
Result<modrinth::VersionFile> primary_content_file(const modrinth::Version& version,
                                                   ContentKind kind);
// The published SHA-512 when there is one (even beside a SHA-1), else the SHA-1.
Result<ContentChecksum> choose_content_checksum(const modrinth::VersionFile& file);
Result<uint64_t> total_download_size(const std::vector<ContentPlanItem>& items);
Result<ContentKind> parse_dependency_project_type(std::string_view project_type);

// The digest of a file read in 64 KiB blocks, lower-case hex; the flag is tested before each
// block. The file is opened without following a link or waiting on a FIFO.
Result<std::string> file_digest_hex(const std::filesystem::path& path, download::DigestKind kind,
                                    const CancelFlag& cancel);

}  // namespace vantor::game::content_install
