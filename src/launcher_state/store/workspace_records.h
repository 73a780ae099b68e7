/*
 * Defines the launcher's persistent model and the JSON descriptions that turn it into
 * workspace.json and back. Workspace holds the list of instances, and beside it maps keyed by
 * instance id for groups, settings, notes and providers, so adding or removing an instance has to
 * keep the list, the maps and the selection in step. Runtime is the one type here that manages
 * heap storage; it clones its build on copy, which lets Instance and Workspace be copied and
 * compared as plain values. StoredWorkspace wraps the workspace with a format version and is the
 * unit that is read and written.
 */
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error_chain.h"
#include "game/accounts/records.h"
#include "game/norvale/build.h"
#include "launcher_state/store/preferences.h"
#include "records/json.h"

namespace vantor::launcher_state {

using InstanceId = uint64_t;

enum class Loader : uint8_t { Vanilla, Fabric, Forge, NeoForge };
enum class InstanceProvider : uint8_t { Local, Modrinth, Ftb };

// "local", "modrinth" or "ftb".
std::string instance_provider_name(InstanceProvider provider);
// "Vanilla", "Fabric", "Forge" or "NeoForge".
std::string_view loader_name(Loader loader);

// The game version and loader an instance record is brought into line with, as its pack
// receipt names them.
struct InstanceRecordFix {
  // Names the record to change; when no instance has this id, follow_receipt leaves the workspace
  // as it is.
  InstanceId id = 0;
  std::string version;
  Loader loader = Loader::Vanilla;
  std::string loader_version;
  friend bool operator==(const InstanceRecordFix&, const InstanceRecordFix&) = default;
};

// Which engine runs an instance: the Java edition, or the companion client with the build it
// owns. A java runtime carries no build storage.
class Runtime {
 public:
  Runtime() = default;
  static Runtime java() { return Runtime(); }
  // The engine is told by whether a build is held, not by what it contains, so even a
  // default-constructed Build yields a norvale runtime.
  static Runtime norvale(game::norvale::Build build) {
    Runtime r;
    r.build_ = std::make_unique<game::norvale::Build>(std::move(build));
    return r;
  }
  // Clones the build so that two runtimes never share one; a java source has none and gives a java
  // copy.
  Runtime(const Runtime& other)
      : build_(other.build_ ? std::make_unique<game::norvale::Build>(*other.build_) : nullptr) {}
  // Makes the full copy first and then moves it in, so an allocation that throws leaves the target
  // with its old build. The self check merely spares a needless clone.
  Runtime& operator=(const Runtime& other) {
    if (this != &other) *this = Runtime(other);
    return *this;
  }
  // Moving takes the build away and leaves the source null, which means a moved-from norvale
  // runtime reads as java.
  Runtime(Runtime&&) noexcept = default;
  Runtime& operator=(Runtime&&) noexcept = default;

  bool is_java() const { return !build_; }
  bool is_norvale() const { return build_ != nullptr; }
  // The companion build of a norvale runtime; null for java.
  const game::norvale::Build* build() const { return build_.get(); }

  // Written by hand because a defaulted comparison would compare the pointers, and two clones of
  // one build would then differ. The first line settles each case with a java side, so both
  // pointers are set when the builds are compared.
  friend bool operator==(const Runtime& a, const Runtime& b) {
    if (a.is_java() || b.is_java()) return a.is_java() == b.is_java();
    return *a.build_ == *b.build_;
  }

 private:
  // Null stands for java. There is no separate engine tag that could disagree with it.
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
  // Nothing in the type ties this id to an entry of instances; code that removes an instance has
  // to look after it.
  std::optional<InstanceId> selected;
  uint32_t memory_gb = 4;
  bool keep_open = true;
  bool reduce_motion = false;
  std::string player_name = "Player";
  std::optional<game::accounts::SavedAccount> lumwing_account;
  std::string java_path;
  // These four maps describe instances from outside their records, so erasing an element of
  // instances alone leaves its entries behind under the old id.
  InstanceMap<std::string> instance_groups;
  InstanceMap<InstanceSettings> instance_settings;
  InstanceMap<std::string> instance_notes;
  InstanceMap<InstanceProvider> instance_providers;
  uint32_t schema_version = 1;
  // Starts at 1 while Instance::id defaults to 0, so a default-made record does not carry the
  // first value held here.
  InstanceId next_id = 1;

  friend bool operator==(const Workspace&, const Workspace&) = default;
};

// The whole of workspace.json.
struct StoredWorkspace {
  // Separate from Workspace::schema_version, which sits one level deeper: this one is a required
  // key, the inner one a defaulted key.
  uint32_t format_version = 1;
  Workspace workspace;
  friend bool operator==(const StoredWorkspace&, const StoredWorkspace&) = default;
};

// The whole document, read by the JSON rules of the launcher's own documents.
Result<StoredWorkspace> deserialize_stored_workspace(std::string_view document);
// The pretty form, without the final line feed.
std::string serialize_stored_workspace(const StoredWorkspace& stored);

}  // namespace vantor::launcher_state

// loader_name returns these same strings, so changing one alters both the name given to callers
// and the spelling in saved documents.
template <>
struct vantor::records::JsonEnum<vantor::launcher_state::Loader> {
  static constexpr std::string_view spellings[] = {"Vanilla", "Fabric", "Forge", "NeoForge"};
};

template <>
struct vantor::records::JsonEnum<vantor::launcher_state::InstanceProvider> {
  static constexpr std::string_view spellings[] = {"local", "modrinth", "ftb"};
};

// Adjacently tagged: {"engine": "java"} or {"engine": "norvale", "build": {...}}.
template <>
struct vantor::records::JsonCodec<vantor::launcher_state::Runtime> {
  using Runtime = vantor::launcher_state::Runtime;
  using Build = vantor::game::norvale::Build;
  // This array and the two after it are parallel: index 0 is java and index 1 is norvale, the same
  // numbers that read and write use below.
  static constexpr std::string_view kSpellings[] = {"java", "norvale"};
  static constexpr std::string_view kVariantNames[] = {"Java", "Norvale"};
  static constexpr bool kUnit[] = {true, false};
  static constexpr AdjacentlyTagged kForm{"Runtime",  "engine",      "build",
                                          kSpellings, kVariantNames, kUnit};

  // The build is read into a local and out is assigned only after the whole value has been read,
  // so a failed read leaves out untouched. For java the local build is simply dropped.
  static bool read(JsonReader& r, Runtime& out) {
    size_t variant = 0;
    Build build;
    if (!read_adjacently_tagged(r, kForm, variant, [&](JsonReader& from, size_t) {
          return JsonCodec<Build>::read(from, build);
        }))
      return false;
    out = variant == 0 ? Runtime::java() : Runtime::norvale(std::move(build));
    return true;
  }
  static void write(JsonWriter& w, const Runtime& value) {
    // The callback dereferences build(), which is null for java. It relies on not being called for
    // variant 0, so kUnit[0] has to stay true.
    write_adjacently_tagged(w, kForm, value.is_java() ? 0 : 1, [&](JsonWriter& to, size_t) {
      JsonCodec<Build>::write(to, *value.build());
    });
  }
};

template <>
struct vantor::records::JsonRecord<vantor::launcher_state::Instance> {
  using T = vantor::launcher_state::Instance;
  static constexpr std::string_view name = "Instance";
  // The first four keys are required. The other two are defaulted, and their members start as an
  // empty loader version and a java runtime.
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      required("name", &T::name),
      required("loader", &T::loader),
      required("version", &T::version),
      defaulted("loader_version", &T::loader_version),
      defaulted("runtime", &T::runtime),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::launcher_state::LinuxLaunchSettings> {
  using T = vantor::launcher_state::LinuxLaunchSettings;
  static constexpr std::string_view name = "LinuxLaunchSettings";
  static constexpr auto fields =
      std::tuple{defaulted("gamemode", &T::gamemode), defaulted("mangohud", &T::mangohud)};
};

template <>
struct vantor::records::JsonRecord<vantor::launcher_state::InstanceSettings> {
  using T = vantor::launcher_state::InstanceSettings;
  static constexpr std::string_view name = "InstanceSettings";
  static constexpr bool array_optional_tail_as_none = true;
  static constexpr auto fields = std::tuple{
      optional("memory_gb", &T::memory_gb),
      optional("java_path", &T::java_path),
      defaulted("linux", &T::linux),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::launcher_state::Workspace> {
  using T = vantor::launcher_state::Workspace;
  static constexpr std::string_view name = "Workspace";
  static constexpr bool array_optional_tail_as_none = true;
  // No key is required here, unlike in StoredWorkspace. The two std::optional members use
  // optional, the others defaulted.
  static constexpr auto fields = std::tuple{
      defaulted("preferences", &T::preferences),
      defaulted("instances", &T::instances),
      optional("selected", &T::selected),
      defaulted("memory_gb", &T::memory_gb),
      defaulted("keep_open", &T::keep_open),
      defaulted("reduce_motion", &T::reduce_motion),
      defaulted("player_name", &T::player_name),
      optional("lumwing_account", &T::lumwing_account),
      defaulted("java_path", &T::java_path),
      defaulted("instance_groups", &T::instance_groups),
      defaulted("instance_settings", &T::instance_settings),
      defaulted("instance_notes", &T::instance_notes),
      defaulted("instance_providers", &T::instance_providers),
      defaulted("schema_version", &T::schema_version),
      defaulted("next_id", &T::next_id),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::launcher_state::StoredWorkspace> {
  using T = vantor::launcher_state::StoredWorkspace;
  static constexpr std::string_view name = "StoredWorkspace";
  static constexpr auto fields = std::tuple{
      required("format_version", &T::format_version),
      required("workspace", &T::workspace),
  };
};
