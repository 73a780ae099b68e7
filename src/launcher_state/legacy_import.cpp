/*
 * Reads a workspace out of legacy settings written in RON. The outer document is a map of strings
 * to strings, and one of its entries holds the text of a second RON document, which gets a reader
 * of its own. Control descends from the walk over candidate paths through nested record readers;
 * each pairs a key table with a RecordKeys and picks the target by the index it returns, so table
 * order and case numbers must agree. The first error ends the descent and travels up as a Result,
 * so callers get either a whole workspace or an error.
 */
#include "launcher_state/legacy_import.h"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <span>
#include <type_traits>
#include <variant>

#include "launcher_state/legacy_ron.h"
#include "launcher_state/settings_file.h"
#include "launcher_state/workspace_model.h"

namespace vantor::launcher_state {

namespace {

using game::accounts::Profile;
using game::accounts::Provider;
using game::accounts::SavedAccount;
using game::norvale::Build;

// Limits handed to read_unsigned together with a type name for its range errors.
constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

// The keys of one record as it is read: tells defined keys apart, refuses a defined key given
// twice and names the first required key that never came.
class RecordKeys {
 public:
  // Larger than any table index, so a switch over the index sends it to the default branch.
  static constexpr size_t kUndefined = static_cast<size_t>(-1);

  // Both arguments are kept as views, so the record name and the key table must outlive this
  // object. Each record being read needs a fresh instance, because the marks of seen keys are not
  // reset.
  RecordKeys(std::string_view record, std::span<const std::string_view> keys)
      : record_(record), keys_(keys), seen_(keys.size(), false) {}

  // The key's index in the table, or kUndefined.
  Result<size_t> take(const RonReader& reader, std::string_view key, size_t offset) {
    // A key outside the table leaves no mark, so giving such a key twice is not an error here; the
    // caller decides whether to skip or refuse it.
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] != key) continue;
      if (seen_[i]) {
        return std::unexpected(reader.error_at(offset, fmt::format("duplicate field `{}`", key)));
      }
      // Marked before the value is read, so a seen key means that the key appeared, not that its
      // value was valid. That is enough because a failed value ends the whole record.
      seen_[i] = true;
      return i;
    }
    return kUndefined;
  }

  // Reported at the end of the record, since an absent key has no position of its own.
  ErrorChain missing(const RonReader& reader, size_t index, size_t close) const {
    return reader.error_at(close, fmt::format("missing field `{}` in `{}`", keys_[index], record_));
  }

  // Every key of the table is required: the first absent one fails at `close`.
  Status require_all(const RonReader& reader, size_t close) const {
    return require_first(reader, keys_.size(), close);
  }
  // The first `count` keys of the table are required.
  Status require_first(const RonReader& reader, size_t count, size_t close) const {
    // Goes by table order, not by the order in the document: an Instance that gives only `version`
    // and `name` fails with the missing field `id`, index 0, although `loader` is absent too.
    // Required keys must therefore stand at the front of a table.
    for (size_t i = 0; i < count; ++i) {
      if (!seen_[i]) return std::unexpected(missing(reader, i, close));
    }
    return {};
  }

  // Builds the list from the table, so for a Build it reads: expected one of `version`, `tag`,
  // `checksums`, `signature`.
  ErrorChain unknown(const RonReader& reader, std::string_view key, size_t offset) const {
    std::string expected = "one of ";
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (i > 0) expected += ", ";
      expected += fmt::format("`{}`", keys_[i]);
    }
    return reader.error_at(
        offset, fmt::format("unknown field `{}` in `{}`, expected {}", key, record_, expected));
  }

 private:
  std::string_view record_;
  std::span<const std::string_view> keys_;
  std::vector<bool> seen_;
};

// ---- plain values ----------------------------------------------------------------------------

Status read_into(RonReader& r, uint32_t& out) {
  VANTOR_TRY(const uint64_t value, r.read_unsigned(kU32Max, "u32"));
  // The cast loses nothing because the read was limited to kU32Max.
  out = static_cast<uint32_t>(value);
  return {};
}

// Has its own name instead of being a read_into overload because the type shown in errors varies:
// fields written as `usize` pass that name. No read_into overload takes a uint64_t, so 64-bit
// targets have to come here.
Status read_u64(RonReader& r, uint64_t& out, std::string_view type = "u64") {
  VANTOR_TRY(out, r.read_unsigned(kU64Max, type));
  return {};
}

Status read_into(RonReader& r, float& out) {
  VANTOR_TRY(out, r.read_f32());
  return {};
}

Status read_into(RonReader& r, bool& out) {
  VANTOR_TRY(out, r.read_bool());
  return {};
}

Status read_into(RonReader& r, std::string& out) {
  VANTOR_TRY(out, r.read_string());
  return {};
}

// An enumeration written as the bare name of its variant; `names[i]` spells `values[i]`.
template <class E, size_t N>
Status read_enum(RonReader& r, E& out, const std::string_view (&names)[N], const E (&values)[N],
                 std::string_view key) {
  // Both arrays share the length N, so a name without a value does not compile. Their order is not
  // checked: swapping two entries in one array alone would silently map names to the wrong values.
  VANTOR_TRY(const size_t index, r.read_variant(names, fmt::format("`{}`", key)));
  out = values[index];
  return {};
}

// Each pair of arrays is matched by position, for example "Version" at index 2 with
// SortOrder::Version. The names are the spelling used in the document and must keep their case;
// the providers are lower case, unlike the others.
constexpr std::string_view kSortNames[] = {"Creation", "Name", "Version"};
constexpr SortOrder kSortValues[] = {SortOrder::Creation, SortOrder::Name, SortOrder::Version};
constexpr std::string_view kProxyModeNames[] = {"System", "Direct", "Custom"};
constexpr ProxyMode kProxyModeValues[] = {ProxyMode::System, ProxyMode::Direct, ProxyMode::Custom};
constexpr std::string_view kLoaderNames[] = {"Vanilla", "Fabric", "Forge", "NeoForge"};
constexpr Loader kLoaderValues[] = {Loader::Vanilla, Loader::Fabric, Loader::Forge,
                                    Loader::NeoForge};
constexpr std::string_view kProviderNames[] = {"local", "modrinth", "ftb"};
constexpr InstanceProvider kProviderValues[] = {InstanceProvider::Local, InstanceProvider::Modrinth,
                                                InstanceProvider::Ftb};

// The enumerations among the preferences need read_into overloads because the generic visitor in
// read_preferences picks the reader by the member's type. Loader and InstanceProvider are read
// through read_enum directly.
Status read_into(RonReader& r, SortOrder& out) {
  return read_enum(r, out, kSortNames, kSortValues, "sort");
}
Status read_into(RonReader& r, ProxyMode& out) {
  return read_enum(r, out, kProxyModeNames, kProxyModeValues, "proxy_mode");
}

// `None`, `Some(value)` or, when the document enabled it, the bare value.
template <class T, class F>
Status read_optional_into(RonReader& r, std::optional<T>& out, F&& inner) {
  // Read into a local first, so a failing value leaves `out` as it was. An explicit `None` clears
  // `out`, which matters where the target already holds a default.
  T value{};
  bool present = false;
  VANTOR_TRY_VOID(r.read_optional([&]() -> Status { return inner(value); }, present));
  if (present) {
    out = std::move(value);
  } else {
    out.reset();
  }
  return {};
}

// A map keyed by instance id; an id given twice keeps the later value.
template <class V, class F>
Status read_id_map(RonReader& r, InstanceMap<V>& out, F&& inner) {
  // The map from the document replaces what `out` held instead of merging with it.
  out.clear();
  // Shared by both callbacks: the key callback stores the id here and the value callback files its
  // value under it, so each key has to be read before its value.
  uint64_t id = 0;
  return r.read_map([&]() -> Status { return read_u64(r, id); },
                    [&]() -> Status {
                      // A new value for each entry, so a settings record that omits a key gets the
                      // default and not the setting of the entry before it.
                      V value{};
                      VANTOR_TRY_VOID(inner(value));
                      // With insert_or_assign, `{3: "a", 3: "b"}` ends as 3 with "b"; a plain
                      // insert would keep "a".
                      out.insert_or_assign(id, std::move(value));
                      return {};
                    });
}

// ---- Preferences -----------------------------------------------------------------------------

template <class T>
using PreferenceMember = T Preferences::*;

// One row of the preference table: the key in the document and the member it fills. The variant
// has one alternative for each member type in use; a field of a new type needs an alternative here
// and a reader that the visitor in read_preferences can call.
struct PreferenceField {
  std::string_view key;
  std::variant<PreferenceMember<uint32_t>, PreferenceMember<uint64_t>, PreferenceMember<float>,
               PreferenceMember<bool>, PreferenceMember<std::string>, PreferenceMember<SortOrder>,
               PreferenceMember<ProxyMode>>
      member;
  // The type named in range errors of the 64-bit fields.
  std::string_view type = "u64";
};

// The position of a row is also the index that RecordKeys::take returns, because preference_keys
// copies the keys in this order. Rows may be reordered freely, since key and member move together,
// but a changed key no longer matches existing documents.
const PreferenceField kPreferenceFields[] = {
    {"min_memory_mb", &Preferences::min_memory_mb},
    {"jvm_args", &Preferences::jvm_args},
    {"game_args", &Preferences::game_args},
    {"download_java", &Preferences::download_java},
    {"custom_resolution", &Preferences::custom_resolution},
    {"width", &Preferences::width},
    {"height", &Preferences::height},
    {"fullscreen", &Preferences::fullscreen},
    {"wrapper", &Preferences::wrapper},
    {"pre_launch", &Preferences::pre_launch},
    {"post_exit", &Preferences::post_exit},
    {"environment", &Preferences::environment},
    {"console_on_launch", &Preferences::console_on_launch},
    {"console_on_error", &Preferences::console_on_error},
    {"close_console_on_exit", &Preferences::close_console_on_exit},
    {"console_font_size", &Preferences::console_font_size},
    {"console_history", &Preferences::console_history, "usize"},
    {"console_wrap", &Preferences::console_wrap},
    {"console_follow", &Preferences::console_follow},
    {"sort", &Preferences::sort},
    {"tile_width", &Preferences::tile_width},
    {"instance_list_view", &Preferences::instance_list_view},
    {"ui_scale", &Preferences::ui_scale},
    {"data_directory", &Preferences::data_directory},
    {"proxy_mode", &Preferences::proxy_mode},
    {"proxy_url", &Preferences::proxy_url},
    {"proxy_username", &Preferences::proxy_username},
    {"proxy_password", &Preferences::proxy_password},
    {"connect_timeout", &Preferences::connect_timeout},
    {"request_timeout", &Preferences::request_timeout},
    {"attempts", &Preferences::attempts},
    {"concurrent_downloads", &Preferences::concurrent_downloads, "usize"},
};
constexpr size_t kPreferenceFieldCount = std::size(kPreferenceFields);
// Stops the build when a row is added or dropped without changing this number. It counts the rows
// of the table, not the members of Preferences, so a new member without a row goes unnoticed.
static_assert(kPreferenceFieldCount == 32);

std::span<const std::string_view> preference_keys() {
  // Built once, on the first call, and kept for the rest of the run, so the returned span stays
  // valid while a RecordKeys holds it.
  static const auto keys = [] {
    std::array<std::string_view, kPreferenceFieldCount> out;
    for (size_t i = 0; i < kPreferenceFieldCount; ++i) out[i] = kPreferenceFields[i].key;
    return out;
  }();
  return keys;
}

Result<Preferences> read_preferences(RonReader& r) {
  // Keys that the document omits keep the defaults of Preferences. None is required, so the
  // closing offset from read_record is not used.
  Preferences preferences;
  RecordKeys keys("Preferences", preference_keys());
  VANTOR_TRY_VOID(r.read_record("Preferences", [&](std::string_view key, size_t offset) -> Status {
    VANTOR_TRY(const size_t index, keys.take(r, key, offset));
    // Reads past the value of an undefined key and drops it. The value must still be consumed, or
    // the reader would stand in front of it when the next key is due.
    if (index == RecordKeys::kUndefined) return r.read_value(nullptr);
    const PreferenceField& field = kPreferenceFields[index];
    return std::visit(
        [&](auto member) -> Status {
          auto& target = preferences.*member;
          // `target` is a reference, so the decay is needed for the comparison to match. Without
          // it a uint64_t member would take the other branch, where no read_into overload accepts
          // it.
          if constexpr (std::is_same_v<std::decay_t<decltype(target)>, uint64_t>) {
            return read_u64(r, target, field.type);
          } else {
            return read_into(r, target);
          }
        },
        field.member);
  }));
  return preferences;
}

// ---- runtime and build ------------------------------------------------------------------------

constexpr std::string_view kBuildKeys[] = {"version", "tag", "checksums", "signature"};

// The cases follow the order of kBuildKeys, and the default branch stands for index 3,
// `signature`. It would also accept kUndefined, so callers must turn undefined keys away first.
std::string& build_field(Build& build, size_t index) {
  switch (index) {
    case 0:
      return build.version;
    case 1:
      return build.tag;
    case 2:
      return build.checksums;
    default:
      return build.signature;
  }
}

// A build written where it is read: every key defined, every value a string.
Result<Build> read_build(RonReader& r) {
  Build build;
  RecordKeys keys("Build", kBuildKeys);
  VANTOR_TRY(const size_t close,
             r.read_record("Build", [&](std::string_view key, size_t offset) -> Status {
               VANTOR_TRY(const size_t index, keys.take(r, key, offset));
               // Unlike most records here, a Build refuses undefined keys instead of skipping
               // them. The check has to come before build_field, which would otherwise write the
               // value into `signature`.
               if (index == RecordKeys::kUndefined) {
                 return std::unexpected(keys.unknown(r, key, offset));
               }
               return read_into(r, build_field(build, index));
             }));
  VANTOR_TRY_VOID(keys.require_all(r, close));
  return build;
}

// A build that was held until the runtime's engine named it, by the same rules and with the
// positions of the held value.
Result<Build> build_from_value(const RonReader& r, const RonValue& value) {
  using Kind = RonValue::Kind;
  // Kinds that can be a record or a wrongly written one pass on to the more exact errors below. A
  // unit passes too and, having no keys, ends at the missing field `version`.
  const bool record_like = value.kind == Kind::Record || value.kind == Kind::Unit ||
                           value.kind == Kind::Tuple || value.kind == Kind::Name;
  if (!record_like) return std::unexpected(r.error_at(value.begin, "expected record `Build`"));
  if (value.named && value.text != "Build") {
    return std::unexpected(
        r.error_at(value.begin, fmt::format("expected record `Build`, found `{}`", value.text)));
  }
  // A bare `Build` with no body: the error points behind the name, where the fields should begin.
  if (value.kind == Kind::Name)
    return std::unexpected(r.error_at(value.end, "expected record `Build`"));
  // The explicit_struct_names extension makes the record name mandatory. A held value was read
  // without knowing that it would be a Build, so the rule is applied here.
  if (!value.named && r.extensions().explicit_struct_names) {
    return std::unexpected(r.error_at(value.begin, "missing the record name `Build`"));
  }
  if (value.kind == Kind::Tuple) {
    // Taking the front item relies on a tuple holding at least one item; empty parentheses have to
    // arrive as a unit.
    return std::unexpected(r.error_at(value.items.front().begin, "expected a field name"));
  }
  Build build;
  RecordKeys keys("Build", kBuildKeys);
  // `keys` and `items` run in parallel: the value of keys[i] is items[i]. Each key brings its own
  // offset, so duplicate and unknown key errors point into the held text and not to where the
  // reader stands now.
  for (size_t i = 0; i < value.keys.size(); ++i) {
    const auto& [key, offset] = value.keys[i];
    VANTOR_TRY(const size_t index, keys.take(r, key, offset));
    if (index == RecordKeys::kUndefined) return std::unexpected(keys.unknown(r, key, offset));
    const RonValue& item = value.items[i];
    if (item.kind != Kind::String) {
      return std::unexpected(r.error_at(item.begin, "expected a string"));
    }
    build_field(build, index) = item.text;
  }
  // The last position inside the held value takes the place of the closing offset that read_record
  // supplies in read_build.
  VANTOR_TRY_VOID(keys.require_all(r, value.end - 1));
  return build;
}

// A java runtime carries no build: the key may only hold the unit value or `None`.
Status check_java_build(const RonReader& r, const RonValue& value) {
  // Lets a document spell out that there is no build; leaving the key out altogether is accepted
  // by read_runtime as well.
  if (value.kind == RonValue::Kind::Unit || value.kind == RonValue::Kind::None) return {};
  return std::unexpected(
      r.error_at(value.begin, "expected `()` or `None` as the build of a java runtime"));
}

constexpr std::string_view kRuntimeKeys[] = {"engine", "build"};
constexpr std::string_view kEngineNames[] = {"java", "norvale"};
// Index of "norvale" in kEngineNames; the two must change together.
constexpr size_t kNorvale = 1;

// The meaning of `build` depends on `engine`, but the keys may come in either order. With `engine`
// first, the build is read or checked on the spot. With `build` first, its value is held and
// interpreted as soon as the engine is known. For `(build: (...), engine: norvale)` the build goes
// into `held`, then the engine becomes 1 and build_from_value fills `build`.
Result<Runtime> read_runtime(RonReader& r) {
  RecordKeys keys("Runtime", kRuntimeKeys);
  std::optional<size_t> engine;
  std::optional<RonValue> held;
  std::optional<Build> build;
  // Dereferences the engine, so it may run only after `engine` has been set.
  auto interpret = [&](const RonValue& value) -> Status {
    if (*engine != kNorvale) return check_java_build(r, value);
    VANTOR_TRY(build, build_from_value(r, value));
    return {};
  };
  VANTOR_TRY(const size_t close,
             r.read_record("Runtime", [&](std::string_view key, size_t offset) -> Status {
               VANTOR_TRY(const size_t index, keys.take(r, key, offset));
               if (index == 0) {
                 VANTOR_TRY(engine, r.read_variant(kEngineNames, "`engine`"));
                 // A held value exists here only if `build` came first; otherwise its turn comes
                 // when that key is read. Since take refuses duplicates, the engine cannot change
                 // after a build was interpreted.
                 return held ? interpret(*held) : Status{};
               }
               if (index == 1) {
                 if (engine && *engine == kNorvale) {
                   VANTOR_TRY(build, read_build(r));
                   return {};
                 }
                 // Either the engine is java or it is not known yet. Both cases need the whole
                 // value in memory, the first to check its kind and the second to keep it.
                 RonValue value;
                 VANTOR_TRY_VOID(r.read_value(&value));
                 if (engine) return check_java_build(r, value);
                 held = std::move(value);
                 return {};
               }
               return r.read_value(nullptr);
             }));
  // This check comes first because the lines below dereference the engine. It also catches a
  // record that held a build but never named its engine.
  if (!engine) return std::unexpected(keys.missing(r, 0, close));
  if (*engine != kNorvale) return Runtime::java();
  // Only norvale requires a build: `(engine: norvale)` fails with the missing field `build` in
  // `Runtime`, while `(engine: java)` is complete.
  if (!build) return std::unexpected(keys.missing(r, 1, close));
  return Runtime::norvale(std::move(*build));
}

// ---- instances and their settings ------------------------------------------------------------

constexpr std::string_view kInstanceKeys[] = {"id",      "name",           "loader",
                                              "version", "loader_version", "runtime"};
// Counts the leading entries of kInstanceKeys, so a new optional key belongs behind them; placed
// earlier, it would become required and push `version` out of the check.
constexpr size_t kInstanceRequiredKeys = 4;  // id, name, loader, version

Result<Instance> read_instance(RonReader& r) {
  // If `loader_version` or `runtime` is absent, the default of Instance stays in place.
  Instance instance;
  RecordKeys keys("Instance", kInstanceKeys);
  VANTOR_TRY(const size_t close,
             r.read_record("Instance", [&](std::string_view key, size_t offset) -> Status {
               VANTOR_TRY(const size_t index, keys.take(r, key, offset));
               switch (index) {
                 case 0:
                   return read_u64(r, instance.id);
                 case 1:
                   return read_into(r, instance.name);
                 case 2:
                   return read_enum(r, instance.loader, kLoaderNames, kLoaderValues, "loader");
                 case 3:
                   return read_into(r, instance.version);
                 case 4:
                   return read_into(r, instance.loader_version);
                 case 5: {
                   VANTOR_TRY(instance.runtime, read_runtime(r));
                   return {};
                 }
                 default:
                   return r.read_value(nullptr);
               }
             }));
  // Runs after the record has been read to its end, because the keys may come in any order.
  VANTOR_TRY_VOID(keys.require_first(r, kInstanceRequiredKeys, close));
  return instance;
}

constexpr std::string_view kLinuxKeys[] = {"gamemode", "mangohud"};

Result<LinuxLaunchSettings> read_linux_launch_settings(RonReader& r) {
  // Both switches are optional and keep their defaults when absent, so an empty record is valid.
  LinuxLaunchSettings linux_settings;
  RecordKeys keys("LinuxLaunchSettings", kLinuxKeys);
  VANTOR_TRY_VOID(
      r.read_record("LinuxLaunchSettings", [&](std::string_view key, size_t offset) -> Status {
        VANTOR_TRY(const size_t index, keys.take(r, key, offset));
        if (index == 0) return read_into(r, linux_settings.gamemode);
        if (index == 1) return read_into(r, linux_settings.mangohud);
        return r.read_value(nullptr);
      }));
  return linux_settings;
}

constexpr std::string_view kInstanceSettingsKeys[] = {"memory_gb", "java_path", "linux"};

Result<InstanceSettings> read_instance_settings(RonReader& r) {
  // An absent `memory_gb` or `java_path` leaves the member at its default, and `None` clears it.
  // `linux` is a plain record and is not read as an optional.
  InstanceSettings settings;
  RecordKeys keys("InstanceSettings", kInstanceSettingsKeys);
  VANTOR_TRY_VOID(
      r.read_record("InstanceSettings", [&](std::string_view key, size_t offset) -> Status {
        VANTOR_TRY(const size_t index, keys.take(r, key, offset));
        switch (index) {
          case 0:
            return read_optional_into(r, settings.memory_gb,
                                      [&](uint32_t& v) { return read_into(r, v); });
          case 1:
            return read_optional_into(r, settings.java_path,
                                      [&](std::string& v) { return read_into(r, v); });
          case 2: {
            VANTOR_TRY(settings.linux, read_linux_launch_settings(r));
            return {};
          }
          default:
            return r.read_value(nullptr);
        }
      }));
  return settings;
}

// ---- the saved account -----------------------------------------------------------------------

constexpr std::string_view kProviderKeys[] = {"url", "name"};
constexpr std::string_view kProfileKeys[] = {"id", "name"};
constexpr std::string_view kSavedAccountKeys[] = {"provider", "profile", "remember"};

// A record of two required strings (`Provider`, `Profile`).
Status read_string_pair(RonReader& r, std::string_view record, const std::string_view (&names)[2],
                        std::string& first, std::string& second) {
  // Writes straight into the caller's strings, so after a failure the first may be filled and the
  // second not. read_saved_account copes by passing members of a local account that is dropped on
  // error.
  RecordKeys keys(record, names);
  VANTOR_TRY(const size_t close,
             r.read_record(record, [&](std::string_view key, size_t offset) -> Status {
               VANTOR_TRY(const size_t index, keys.take(r, key, offset));
               if (index == 0) return read_into(r, first);
               if (index == 1) return read_into(r, second);
               return r.read_value(nullptr);
             }));
  return keys.require_all(r, close);
}

Result<SavedAccount> read_saved_account(RonReader& r) {
  SavedAccount account;
  RecordKeys keys("SavedAccount", kSavedAccountKeys);
  VANTOR_TRY(const size_t close,
             r.read_record("SavedAccount", [&](std::string_view key, size_t offset) -> Status {
               VANTOR_TRY(const size_t index, keys.take(r, key, offset));
               switch (index) {
                 case 0:
                   return read_string_pair(r, "Provider", kProviderKeys, account.provider.url,
                                           account.provider.name);
                 case 1:
                   return read_string_pair(r, "Profile", kProfileKeys, account.profile.id,
                                           account.profile.name);
                 case 2:
                   return read_into(r, account.remember);
                 default:
                   return r.read_value(nullptr);
               }
             }));
  // `remember` is required like the other two: an account without it is refused and not given a
  // default.
  VANTOR_TRY_VOID(keys.require_all(r, close));
  return account;
}

// ---- the workspace ---------------------------------------------------------------------------

constexpr std::string_view kWorkspaceKeys[] = {
    "preferences",        "instances",         "selected",
    "memory_gb",          "keep_open",         "reduce_motion",
    "player_name",        "lumwing_account",   "java_path",
    "instance_groups",    "instance_settings", "instance_notes",
    "instance_providers", "schema_version",    "next_id"};

Result<Workspace> read_workspace(RonReader& r) {
  // Starts from the default workspace, so a document may leave out any key at this level.
  Workspace workspace = default_workspace();
  RecordKeys keys("Workspace", kWorkspaceKeys);
  VANTOR_TRY_VOID(r.read_record("Workspace", [&](std::string_view key, size_t offset) -> Status {
    VANTOR_TRY(const size_t index, keys.take(r, key, offset));
    switch (index) {
      case 0: {
        // Replaces the preferences as a whole: keys missing inside the record fall back to the
        // defaults of Preferences, not to what default_workspace set.
        VANTOR_TRY(workspace.preferences, read_preferences(r));
        return {};
      }
      case 1:
        // Drops the instances of the default workspace, so that the list in the document replaces
        // them and an empty list gives an empty workspace.
        workspace.instances.clear();
        return r.read_list([&]() -> Status {
          VANTOR_TRY(Instance instance, read_instance(r));
          workspace.instances.push_back(std::move(instance));
          return {};
        });
      case 2:
        // The id is stored as written; it is not compared with the instance list, which may come
        // later in the document.
        return read_optional_into(r, workspace.selected,
                                  [&](uint64_t& v) { return read_u64(r, v); });
      case 3:
        return read_into(r, workspace.memory_gb);
      case 4:
        return read_into(r, workspace.keep_open);
      case 5:
        return read_into(r, workspace.reduce_motion);
      case 6:
        return read_into(r, workspace.player_name);
      case 7:
        // The inner reader returns a whole SavedAccount or an error, so a partly read account does
        // not reach the workspace.
        return read_optional_into(r, workspace.lumwing_account, [&](SavedAccount& v) -> Status {
          VANTOR_TRY(v, read_saved_account(r));
          return {};
        });
      case 8:
        return read_into(r, workspace.java_path);
      case 9:
        return read_id_map(r, workspace.instance_groups,
                           [&](std::string& v) { return read_into(r, v); });
      case 10:
        return read_id_map(r, workspace.instance_settings, [&](InstanceSettings& v) -> Status {
          VANTOR_TRY(v, read_instance_settings(r));
          return {};
        });
      case 11:
        return read_id_map(r, workspace.instance_notes,
                           [&](std::string& v) { return read_into(r, v); });
      case 12:
        return read_id_map(r, workspace.instance_providers, [&](InstanceProvider& v) {
          return read_enum(r, v, kProviderNames, kProviderValues, "instance_providers");
        });
      case 13:
        return read_into(r, workspace.schema_version);
      case 14:
        return read_u64(r, workspace.next_id);
      default:
        return r.read_value(nullptr);
    }
  }));
  return workspace;
}

}  // namespace

Result<std::map<std::string, std::string>> read_legacy_entries(std::string_view bytes) {
  // Checked before a reader is made, so bytes that are not valid UTF-8 fail here and not in the
  // middle of a parse.
  VANTOR_TRY_VOID(check_ron_utf8(bytes));
  RonReader r(bytes);
  // Extensions must be read before the first value, because they change how later values are read,
  // such as bare optional values and mandatory record names.
  VANTOR_TRY_VOID(r.read_extensions());
  std::map<std::string, std::string> entries;
  // Lives outside the callbacks to carry the key from the first to the second. Moving it into the
  // map is fine because the next key read assigns it anew.
  std::string key;
  VANTOR_TRY_VOID(r.read_map([&]() -> Status { return read_into(r, key); },
                             [&]() -> Status {
                               std::string value;
                               VANTOR_TRY_VOID(read_into(r, value));
                               entries.insert_or_assign(std::move(key), std::move(value));
                               return {};
                             }));
  // Comes after the top-level value; an error here discards the entries already read.
  VANTOR_TRY_VOID(r.finish());
  return entries;
}

Result<Workspace> parse_legacy_workspace(std::string_view text) {
  VANTOR_TRY_VOID(check_ron_utf8(text));
  // The entry's text is a document of its own with its own extensions; those of the outer map do
  // not carry over. Error positions count within this text and not within the settings file.
  RonReader r(text);
  VANTOR_TRY_VOID(r.read_extensions());
  VANTOR_TRY(Workspace workspace, read_workspace(r));
  VANTOR_TRY_VOID(r.finish());
  return workspace;
}

Result<std::optional<LegacyWorkspace>> import_legacy_workspace(
    const std::vector<std::filesystem::path>& candidates) {
  // The order of the candidates is their priority: the first file that contains the workspace
  // entry wins. If the first path has no file, the second lacks the entry and the third has it,
  // the third is imported and a fourth is not opened. A file that cannot be read or parsed ends
  // the walk with an error instead of giving way to the next candidate.
  for (const auto& path : candidates) {
    // The file reader's own errors end the walk unchanged.
    VANTOR_TRY(auto bytes, read_settings_file(path));
    if (!bytes) continue;
    VANTOR_TRY(auto entries,
               add_formatted_error_context(read_legacy_entries(*bytes),
                                           "Cannot read legacy settings at {}", path));
    // The name is turned into a std::string because this map's find takes its key type.
    const auto app = entries.find(std::string(kLegacyWorkspaceEntry));
    if (app == entries.end()) continue;
    VANTOR_TRY(Workspace workspace,
               add_formatted_error_context(parse_legacy_workspace(app->second),
                                           "Cannot import legacy workspace at {}", path));
    // The path goes along so that the caller knows which candidate the workspace came from.
    return std::optional<LegacyWorkspace>(LegacyWorkspace{std::move(workspace), path});
  }
  // An empty optional is a success: no candidate held a workspace, which callers must tell apart
  // from an error.
  return std::optional<LegacyWorkspace>();
}

}  // namespace vantor::launcher_state
