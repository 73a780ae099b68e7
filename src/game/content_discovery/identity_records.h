#pragma once

// The records of the content identity cache as its file holds them; records.h maps them to
// JSON, identity_cache.h loads and saves them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "game/content_kind.h"

namespace vantor::game::content_discovery {

inline constexpr uint32_t kIdentityCacheSchema = 1;

// An identified Modrinth version file.
struct Identity {
  std::string project_id;
  std::string version_id;
  std::string title;
  std::string version_number;
  std::string date_published;
  ContentKind kind = ContentKind::Mod;
  std::string sha512;  // lower case
  uint64_t size = 0;
  std::string download_url;  // a safe CDN address, or empty
  friend bool operator==(const Identity&, const Identity&) = default;
};

// `failed` is written 0 or 1; a boolean reads as well.
struct FailedFlag {
  bool value = false;
  FailedFlag() = default;
  FailedFlag(bool v) : value(v) {}  // NOLINT: used as a plain bool
  operator bool() const { return value; }
  friend bool operator==(const FailedFlag&, const FailedFlag&) = default;
};

struct Record {
  std::optional<Identity> identity;  // none: no acceptable answer, or a failed lookup
  uint64_t checked = 0;              // Unix seconds
  uint64_t expires = 0;              // Unix second from which a negative record may be asked again
  FailedFlag failed;
  friend bool operator==(const Record&, const Record&) = default;
};

struct ProjectInfo {
  std::string title;
  ContentKind kind = ContentKind::Mod;
  friend bool operator==(const ProjectInfo&, const ProjectInfo&) = default;
};

struct Store {
  uint32_t schema = kIdentityCacheSchema;
  std::map<std::string, Record> records;        // by lower-case SHA-512
  std::map<std::string, ProjectInfo> projects;  // by project id
  friend bool operator==(const Store&, const Store&) = default;
};

}  // namespace vantor::game::content_discovery
