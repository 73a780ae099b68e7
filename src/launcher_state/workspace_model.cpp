/*
 * Keeps a Workspace consistent with itself: numbers in range, next_id kept up with the ids in use,
 * and per-instance maps that match the instance list. normalize_workspace runs
 * repair_workspace_model and then fixes the workspace-level values, while the editing functions
 * change one record at a time. Adding and copying both go through insert_instance_record, which
 * validates before it takes an id. The state is all in the Workspace passed in, and refusals come
 * back as an empty optional or false.
 */
#include "launcher_state/workspace_model.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "core/text.h"

namespace vantor::launcher_state {

namespace {

// Marks the end of the id space: take_fresh_instance_id never hands it out, so the id + 1 stored
// in next_id cannot wrap to 0.
constexpr uint64_t kLastId = std::numeric_limits<uint64_t>::max();

// Ranges of the numeric preferences, and what a float that is not finite becomes.
constexpr uint32_t kMinMemoryMbRange[] = {128, 262'144};
constexpr uint32_t kWidthRange[] = {320, 16'384};
constexpr uint32_t kHeightRange[] = {240, 16'384};
constexpr float kConsoleFontSizeRange[] = {10.0f, 24.0f};
constexpr float kConsoleFontSizeNotFinite = 12.5f;
constexpr uint64_t kConsoleHistoryRange[] = {100, 50'000};
constexpr float kTileWidthRange[] = {110.0f, 240.0f};
constexpr float kTileWidthNotFinite = 160.0f;
constexpr float kUiScaleRange[] = {0.75f, 1.75f};
constexpr float kUiScaleNotFinite = 1.0f;
constexpr uint64_t kConnectTimeoutRange[] = {5, 120};
constexpr uint64_t kRequestTimeoutRange[] = {15, 1'800};
constexpr uint32_t kAttemptsRange[] = {1, 10};
constexpr uint64_t kConcurrentDownloadsRange[] = {1, 16};
constexpr uint32_t kMemoryGbRange[] = {kMinMemoryGb, kMaxMemoryGb};

// T is deduced from both arguments, so a value and its range must have exactly the same type.
template <class T>
void clamp_to(T& value, const T (&range)[2]) {
  value = std::clamp(value, range[0], range[1]);
}

// The finite test comes first because std::clamp returns NaN unchanged. Infinity takes the
// fallback too, not the nearest bound: a ui_scale of 3.0 becomes 1.75, but an infinite one becomes
// 1.0.
void clamp_float(float& value, const float (&range)[2], float not_finite) {
  value = std::isfinite(value) ? std::clamp(value, range[0], range[1]) : not_finite;
}

// Early workspaces came with up to three ready-made instances; they are removed once.
struct SampleInstance {
  InstanceId id;
  Loader loader;
  std::string_view version;
  std::string_view names[2];
};
constexpr SampleInstance kSampleInstances[] = {
    {1, Loader::Vanilla, "1.21.5", {"Vanilla 1.21.5", "The quiet world"}},
    {2, Loader::Fabric, "1.21.4", {"Fabric 1.21.4", "A little more"}},
    {3, Loader::Forge, "1.20.1", {"Forge 1.20.1", "Above & beyond"}},
};

// Id, loader, version and one of the two names must all match, so a renamed sample is kept: id 2
// with Fabric 1.21.4 matches as "A little more" but not as "My world".
bool is_sample_instance(const Instance& instance) {
  for (const auto& sample : kSampleInstances) {
    if (instance.id == sample.id && instance.loader == sample.loader &&
        instance.version == sample.version &&
        (instance.name == sample.names[0] || instance.name == sample.names[1]))
      return true;
  }
  return false;
}

bool is_version_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// Version ids of new instances: like a path component, without '+'.
bool is_valid_version_id(std::string_view version) {
  // "." and ".." consist of allowed characters, so the character test alone would let these
  // directory names through.
  return !version.empty() && version != "." && version != ".." &&
         std::all_of(version.begin(), version.end(), is_version_char);
}

bool is_valid_loader_version(std::string_view version) {
  return !version.empty() && version != "." && version != ".." &&
         std::all_of(version.begin(), version.end(),
                     [](char c) { return c == '+' || is_version_char(c); });
}

std::optional<InstanceId> largest_instance_id(const Workspace& workspace) {
  std::optional<InstanceId> largest;
  for (const auto& instance : workspace.instances)
    if (!largest || instance.id > *largest) largest = instance.id;
  return largest;
}

template <class V>
void drop_missing(InstanceMap<V>& map, const std::unordered_set<InstanceId>& ids) {
  std::erase_if(map, [&](const auto& entry) { return !ids.contains(entry.first); });
}

void select_first_or_none(Workspace& workspace) {
  if (workspace.instances.empty())
    workspace.selected.reset();
  else
    workspace.selected = workspace.instances.front().id;
}

// next_char moves pos past one character, so start to pos spans its bytes and a multi-byte
// character is copied or dropped whole.
std::string without_control_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    size_t start = pos;
    if (!is_control(next_char(text, pos))) out.append(text.substr(start, pos - start));
  }
  return out;
}

}  // namespace

Workspace default_workspace() { return Workspace(); }

void clamp_preferences(Preferences& p) {
  clamp_to(p.min_memory_mb, kMinMemoryMbRange);
  clamp_to(p.width, kWidthRange);
  clamp_to(p.height, kHeightRange);
  clamp_float(p.console_font_size, kConsoleFontSizeRange, kConsoleFontSizeNotFinite);
  clamp_to(p.console_history, kConsoleHistoryRange);
  clamp_float(p.tile_width, kTileWidthRange, kTileWidthNotFinite);
  clamp_float(p.ui_scale, kUiScaleRange, kUiScaleNotFinite);
  clamp_to(p.connect_timeout, kConnectTimeoutRange);
  clamp_to(p.request_timeout, kRequestTimeoutRange);
  clamp_to(p.attempts, kAttemptsRange);
  clamp_to(p.concurrent_downloads, kConcurrentDownloadsRange);
}

void repair_workspace_model(Workspace& workspace) {
  clamp_preferences(workspace.preferences);

  // Raised before the sample clean-up, so the ids of removed samples are never given out again.
  const auto largest = largest_instance_id(workspace);
  // Stops at kLastId instead of wrapping to 0. With instances 1, 2 and 7 this gives 8: a next_id
  // of 5 is raised to 8, while one of 20 stays.
  const InstanceId above_largest = !largest ? 1 : *largest == kLastId ? kLastId : *largest + 1;
  workspace.next_id = std::max(workspace.next_id, above_largest);

  if (workspace.schema_version == 0) {
    std::erase_if(workspace.instances, is_sample_instance);
    workspace.schema_version = 1;
  }

  // Collected after the sample clean-up, so the map entries of removed samples are dropped below
  // and a selection that named one moves to the first remaining instance.
  std::unordered_set<InstanceId> ids;
  for (const auto& instance : workspace.instances) ids.insert(instance.id);
  drop_missing(workspace.instance_groups, ids);
  drop_missing(workspace.instance_settings, ids);
  drop_missing(workspace.instance_notes, ids);
  drop_missing(workspace.instance_providers, ids);

  if (!workspace.selected || !ids.contains(*workspace.selected)) select_first_or_none(workspace);
}

Workspace normalize_workspace(Workspace workspace) {
  repair_workspace_model(workspace);
  clamp_to(workspace.memory_gb, kMemoryGbRange);
  // Control characters go before the trimming, since one at either end could otherwise shield the
  // spaces behind it. The result needs a named variable because trim_white_space returns a view
  // into it. A name with nothing left becomes kDefaultPlayerName.
  const std::string printable = without_control_chars(workspace.player_name);
  std::string name(first_chars(trim_white_space(printable), kMaxPlayerNameChars));
  workspace.player_name = name.empty() ? std::string(kDefaultPlayerName) : std::move(name);
  return workspace;
}

bool is_valid_instance_name(std::string_view name) {
  const size_t count = char_count(name);
  return count >= 1 && count <= kMaxInstanceNameChars && !has_control_char(name);
}

// With ids 1 and 4 listed and next_id 9, the result is 9 and next_id becomes 10; with ids 1 and 9
// and next_id 3, the result is 10 and next_id becomes 11. On failure next_id is left unchanged.
std::optional<InstanceId> take_fresh_instance_id(Workspace& workspace) {
  const auto largest = largest_instance_id(workspace);
  if (largest == kLastId) return std::nullopt;
  const InstanceId id = std::max(largest ? *largest + 1 : 1, workspace.next_id);
  if (id == kLastId) return std::nullopt;
  workspace.next_id = id + 1;
  return id;
}

std::optional<InstanceId> insert_instance_record(Workspace& workspace, std::string_view name,
                                                 Loader loader, std::string_view version) {
  const std::string_view trimmed = trim_white_space(name);
  // Checked before an id is taken, so a refused name or version leaves next_id and the rest of the
  // workspace unchanged.
  if (!is_valid_instance_name(trimmed) || !is_valid_version_id(version)) return std::nullopt;
  const std::optional<InstanceId> id = take_fresh_instance_id(workspace);
  if (!id) return std::nullopt;

  Instance instance;
  instance.id = *id;
  instance.name = std::string(trimmed);
  instance.loader = loader;
  instance.version = std::string(version);
  workspace.instances.push_back(std::move(instance));
  workspace.selected = *id;
  workspace.instance_providers[*id] = InstanceProvider::Local;
  return id;
}

std::optional<InstanceId> add_instance_record(Workspace& workspace, std::string_view name,
                                              Loader loader, std::string_view version,
                                              std::string_view loader_version) {
  // Vanilla must come with an empty loader version, the other loaders with a valid one. Testing
  // this before the insert means a refusal leaves no half-filled record behind.
  if (loader == Loader::Vanilla ? !loader_version.empty()
                                : !is_valid_loader_version(loader_version))
    return std::nullopt;
  auto id = insert_instance_record(workspace, name, loader, version);
  if (id) find_instance(workspace, *id)->loader_version = std::string(loader_version);
  return id;
}

std::optional<InstanceId> prepare_instance_copy(Workspace& workspace, InstanceId source_id,
                                                std::string_view new_name) {
  const Instance* found = find_instance(workspace, source_id);
  if (!found) return std::nullopt;
  const Instance source = *found;  // the list may move when the copy is appended
  auto id = insert_instance_record(workspace, new_name, source.loader, source.version);
  if (!id) return std::nullopt;

  Instance& copy = *find_instance(workspace, *id);
  copy.runtime = source.runtime;
  copy.loader_version = source.loader_version;
  // A source without an entry leaves the copy without one. Inserting into a std::map keeps `it`
  // valid, so its value can still be read during the assignment.
  const auto copy_entry = [&](auto& map) {
    if (auto it = map.find(source_id); it != map.end()) map[*id] = it->second;
  };
  copy_entry(workspace.instance_groups);
  copy_entry(workspace.instance_settings);
  copy_entry(workspace.instance_notes);
  // insert_instance_record has already marked the new instance Local, so a source without a
  // provider entry needs an erase here; copy_entry would leave that mark in place.
  if (auto it = workspace.instance_providers.find(source_id);
      it != workspace.instance_providers.end())
    workspace.instance_providers[*id] = it->second;
  else
    workspace.instance_providers.erase(*id);
  return id;
}

// next_id is not lowered, so a removed id below it is not given out again. The selection is
// handled last, when the list holds only the remaining instances.
void remove_instance_record(Workspace& workspace, InstanceId id) {
  std::erase_if(workspace.instances, [&](const Instance& i) { return i.id == id; });
  workspace.instance_groups.erase(id);
  workspace.instance_settings.erase(id);
  workspace.instance_notes.erase(id);
  workspace.instance_providers.erase(id);
  if (workspace.selected == id) select_first_or_none(workspace);
}

bool set_instance_name(Workspace& workspace, InstanceId id, std::string_view name) {
  const std::string_view trimmed = trim_white_space(name);
  if (!is_valid_instance_name(trimmed)) return false;
  Instance* instance = find_instance(workspace, id);
  if (!instance) return false;
  instance->name = std::string(trimmed);
  return true;
}

bool set_instance_group(Workspace& workspace, InstanceId id, std::string_view group) {
  const std::string_view trimmed = trim_white_space(group);
  if (char_count(trimmed) > kMaxGroupChars || has_control_char(trimmed)) return false;
  // Without this check an unknown id would create a group entry that belongs to no instance.
  if (!find_instance(workspace, id)) return false;
  if (trimmed.empty())
    workspace.instance_groups.erase(id);
  else
    workspace.instance_groups[id] = std::string(trimmed);
  return true;
}

// Searches in list order. The pointer leads into workspace.instances, so do not keep it across an
// insertion or removal there.
Instance* find_instance(Workspace& workspace, InstanceId id) {
  for (auto& instance : workspace.instances)
    if (instance.id == id) return &instance;
  return nullptr;
}

const Instance* find_instance(const Workspace& workspace, InstanceId id) {
  for (const auto& instance : workspace.instances)
    if (instance.id == id) return &instance;
  return nullptr;
}

// Null both when nothing is selected and when the selected id has no record, so one check covers
// the two cases.
const Instance* selected_instance(const Workspace& workspace) {
  return workspace.selected ? find_instance(workspace, *workspace.selected) : nullptr;
}

std::set<InstanceId> listed_instance_ids(const Workspace& workspace) {
  std::set<InstanceId> ids;
  for (const Instance& instance : workspace.instances) ids.insert(instance.id);
  return ids;
}

// Returns a copy, which stays valid when the group map is changed later.
std::string instance_group(const Workspace& workspace, InstanceId id) {
  auto it = workspace.instance_groups.find(id);
  return it == workspace.instance_groups.end() ? std::string() : it->second;
}

}  // namespace vantor::launcher_state
