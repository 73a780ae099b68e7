#pragma once

// Whether an instance's game files are completely installed, decided without the network and
// cheaply enough to be asked on every render: a cache in the game service, the per-instance
// installation-summary.json resting on four file stamps, and memos of the last check.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "launcher_state/store/services.h"
#include "launcher_state/store/workspace_records.h"
#include "records/json_value.h"

namespace vantor::game::service {

namespace fs = std::filesystem;

class NorvaleLauncher;

using launcher_state::InstallationInfo;

inline constexpr std::string_view kInstallationSummaryName = "installation-summary.json";
inline constexpr std::string_view kSummaryTempPrefix = ".tmp";
inline constexpr std::string_view kOverlayReceiptName = "loader-overlay.json";
inline constexpr std::string_view kReadinessThreadName = "vantor-readiness";
inline constexpr uint32_t kSummarySchema = 1;
inline constexpr uint64_t kSummaryByteLimit = 16 * 1024;
inline constexpr uint64_t kVanillaReceiptByteLimit = 1024 * 1024;
inline constexpr uint64_t kOverlayReceiptByteLimit = 8 * 1024 * 1024;
inline constexpr uint64_t kVersionDocumentByteLimit = 8 * 1024 * 1024;
inline constexpr uint32_t kOverlayReceiptSchema = 2;
inline constexpr uint32_t kMaxReadyJavaMajor = 100;
inline constexpr size_t kMaxChecksInFlight = 2;
inline constexpr size_t kReadinessPruneSize = 128;
inline constexpr auto kReadinessRecheckAfter = std::chrono::seconds(5);

struct ReadinessKey {
  uint64_t id = 0;
  std::string minecraft;
  std::string loader_version;
  launcher_state::Loader loader = launcher_state::Loader::Vanilla;
  // The companion build's signature, for an instance on the companion client.
  std::optional<std::string> companion_build;
  friend bool operator==(const ReadinessKey&, const ReadinessKey&) = default;
};

struct ReadinessKeyHash {
  size_t operator()(const ReadinessKey& key) const;
};

struct ReadinessEntry {
  uint64_t running = 0;
  uint64_t generation = 0;
  std::optional<std::chrono::steady_clock::time_point> last_checked;
  std::optional<InstallationInfo> info;
};

struct InstallationKey {
  uint64_t id = 0;
  std::string minecraft;
  launcher_state::Loader loader = launcher_state::Loader::Vanilla;
  std::string build;
  friend bool operator==(const InstallationKey&, const InstallationKey&) = default;
};

struct InstallationKeyHash {
  size_t operator()(const InstallationKey& key) const;
};

struct ReadyFileStamp {
  uint64_t size = 0;
  uint64_t seconds = 0;
  uint32_t nanoseconds = 0;
  friend bool operator==(const ReadyFileStamp&, const ReadyFileStamp&) = default;
};

struct ReadinessStamp {
  ReadyFileStamp vanilla;
  std::optional<ReadyFileStamp> overlay;
  ReadyFileStamp metadata;
  ReadyFileStamp client;
  friend bool operator==(const ReadinessStamp&, const ReadinessStamp&) = default;
};

struct ReadinessSummary {
  uint32_t schema = kSummarySchema;
  InstallationKey identity;
  std::string platform;
  ReadinessStamp stamp;
  InstallationInfo info;
};

// The memos of one owner (the service, or one background check): the stamps and the verdict
// of the last check of each installation. Used by one thread only.
struct ReadinessMemo {
  fs::path data_dir;
  std::shared_ptr<NorvaleLauncher> norvale;
  std::unordered_map<InstallationKey, std::optional<ReadinessStamp>, InstallationKeyHash> stamps;
  std::unordered_map<InstallationKey, InstallationInfo, InstallationKeyHash> infos;
};

ReadinessKey readiness_key(const launcher_state::Instance& instance);
InstallationKey installation_key(const launcher_state::Instance& instance);

// "<os>/<arch>" of the running platform, as receipts and summaries record it.
std::string summary_platform();

std::optional<ReadyFileStamp> read_ready_file_stamp(const fs::path& path);
std::optional<ReadinessStamp> compute_readiness_stamp(const fs::path& data_dir,
                                                      const launcher_state::Instance& instance);
// A regular file (not a link) of 1 to `limit` bytes read through the shared JSON reader;
// nothing for anything else.
std::optional<records::JsonValue> read_small_json_file(const fs::path& path, uint64_t limit);
std::optional<records::JsonValue> read_version_json(const fs::path& version_dir);

// The compact one-line document, members in their fixed order.
std::string summary_json(const ReadinessSummary& summary);
// None for anything that is not a well-formed summary (a member twice, a missing member...).
std::optional<ReadinessSummary> parse_readiness_summary(std::string_view bytes);

// Best effort: every failure is dropped.
void write_installation_summary(const fs::path& data_dir, const launcher_state::Instance& instance,
                                const InstallationInfo& info);

bool check_installation_readiness(ReadinessMemo& memo, const launcher_state::Instance& instance);
std::optional<uint32_t> installation_java_major(ReadinessMemo& memo,
                                                const launcher_state::Instance& instance);

}  // namespace vantor::game::service
