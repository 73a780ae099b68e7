#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_chain.h"
#include "game/accounts/records.h"
#include "game/norvale/build.h"
#include "launcher_state/preferences.h"

namespace vantor::launcher_state {

using InstanceId = uint64_t;

enum class Loader : uint8_t { Vanilla, Fabric, Forge, NeoForge };
enum class InstanceProvider : uint8_t { Local, Modrinth, Ftb };

// "local", "modrinth" or "ftb".
std::string instance_provider_name(InstanceProvider provider);
// "Vanilla", "Fabric", "Forge" or "NeoForge".
std::string_view loader_name(Loader loader);

// Which engine runs an instance: the Java edition, or the companion client with the build it
// owns. A java runtime carries no build storage.
class Runtime {
 public:
  Runtime() = default;
  static Runtime java() { return Runtime(); }
  static Runtime norvale(game::norvale::Build build) {
    Runtime r;
    r.build_ = std::make_unique<game::norvale::Build>(std::move(build));
    return r;
  }
  Runtime(const Runtime& other)
      : build_(other.build_ ? std::make_unique<game::norvale::Build>(*other.build_) : nullptr) {}
  Runtime& operator=(const Runtime& other) {
    if (this != &other) *this = Runtime(other);
    return *this;
  }
  Runtime(Runtime&&) noexcept = default;
  Runtime& operator=(Runtime&&) noexcept = default;

  bool is_java() const { return !build_; }
  bool is_norvale() const { return build_ != nullptr; }
  // The companion build of a norvale runtime; null for java.
  const game::norvale::Build* build() const { return build_.get(); }

  friend bool operator==(const Runtime& a, const Runtime& b) {
    if (a.is_java() || b.is_java()) return a.is_java() == b.is_java();
    return *a.build_ == *b.build_;
  }

 private:
  std::unique_ptr<game::norvale::Build> build_;
};

struct Instance {
  InstanceId id = 0;
  std::string name;
  Loader loader = Loader::Vanilla;
  std::string version;
  std::string loader_version;
  Runtime runtime;

  friend bool operator==(const Instance&, const Instance&) = default;
};

struct LinuxLaunchSettings {
  bool gamemode = false;
  bool mangohud = false;
  friend bool operator==(const LinuxLaunchSettings&, const LinuxLaunchSettings&) = default;
};

// An instance's overrides; none means the workspace's value applies.
struct InstanceSettings {
  std::optional<uint32_t> memory_gb;
  std::optional<std::string> java_path;
  LinuxLaunchSettings linux;
  friend bool operator==(const InstanceSettings&, const InstanceSettings&) = default;
};

// Maps keyed by instance id iterate (and are written) in ascending id order.
template <class V>
using InstanceMap = std::map<InstanceId, V>;

struct Workspace {
  Preferences preferences;
  std::vector<Instance> instances;
  std::optional<InstanceId> selected;
  uint32_t memory_gb = 4;
  bool keep_open = true;
  bool reduce_motion = false;
  std::string player_name = "Player";
  std::optional<game::accounts::SavedAccount> lumwing_account;
  std::string java_path;
  InstanceMap<std::string> instance_groups;
  InstanceMap<InstanceSettings> instance_settings;
  InstanceMap<std::string> instance_notes;
  InstanceMap<InstanceProvider> instance_providers;
  uint32_t schema_version = 1;
  InstanceId next_id = 1;

  friend bool operator==(const Workspace&, const Workspace&) = default;
};

// The whole of workspace.json.
struct StoredWorkspace {
  uint32_t format_version = 1;
  Workspace workspace;
  friend bool operator==(const StoredWorkspace&, const StoredWorkspace&) = default;
};

// The whole document, read by the JSON rules of the launcher's own documents.
Result<StoredWorkspace> deserialize_stored_workspace(std::string_view document);
// The pretty form, without the final line feed.
std::string serialize_stored_workspace(const StoredWorkspace& stored);

}  // namespace vantor::launcher_state
