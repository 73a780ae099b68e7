/*
 * Turns the state of a content page into what it shows and acts on, without touching a widget, a
 * task or the network. A new listing is sorted, then filtered into row indexes, and the selection
 * is cut down to those rows; selection is held by path, so it survives a new sort order. Project
 * versions and selected updates are reduced to a ReviewOrigin, against which an install plan can
 * be checked. The rest builds text and web addresses from plain values. Visible rows are indexes
 * into the item list, so they have to be recomputed whenever that list is replaced.
 */
#include "ui/content/content_state.h"

#include <fmt/format.h>

#include <QString>
#include <QUrl>
#include <algorithm>

#include "game/content_install/instance_gate.h"

namespace vantor::ui::content {

namespace {

std::string lower(const std::string& text) {
  // Goes through QString so that letters outside ASCII are lowered too. The filter text and the
  // row text both pass through here, which is what lets them match.
  return QString::fromStdString(text).toLower().toStdString();
}

// Works on its own copy and swaps one character for one space, so a "\r\n" pair leaves two spaces.
// UTF-8 text stays intact, as no byte of a multi-byte character equals these three.
std::string plain_field(std::string text) {
  for (char& c : text)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  return text;
}

// Sorted by lower-cased title, bytewise; equal keys keep their order.
template <class T>
std::vector<T> sorted_by_title(std::vector<T> items) {
  // Each title is lowered once here instead of in every comparison. The index beside it leads back
  // to the item, so the items themselves stay put until the order is known.
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) keys.emplace_back(lower(items[i].title), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<T> out;
  out.reserve(items.size());
  // Each index occurs once among the keys, so no item is moved from twice.
  for (const auto& key : keys) out.push_back(std::move(items[key.second]));
  return out;
}

// Gives the position among the visible rows, not the index into the items, because a range
// selection runs over the rows as they are shown. A path that the filter hides has none.
std::optional<size_t> visible_position(const ContentPageState& state,
                                       const std::filesystem::path& path) {
  for (size_t i = 0; i < state.visible_rows.size(); ++i)
    if (state.items[state.visible_rows[i]].path == path) return i;
  return std::nullopt;
}

}  // namespace

bool default_norvale_catalog(const ContentPageState& state) {
  return state.target && state.target->runtime.is_norvale() &&
         state.kind != game::ContentKind::ResourcePack;
}

std::string_view catalog_name(const ContentPageState& state) {
  // Follows the catalog in use, which may differ from the one default_norvale_catalog gives for
  // the instance.
  return state.use_norvale_catalog ? "Norvale" : "Modrinth";
}

std::string norvale_update_markdown(const std::string& output) {
  std::string text;
  text.reserve(output.size());
  for (size_t i = 0; i < output.size();) {
    // Near the end of the text compare sees fewer than three characters and so cannot match. Five
    // backquotes become three tildes and two backquotes, too few to close the block.
    if (output.compare(i, 3, "```") == 0) {
      text += "~~~";
      i += 3;
    } else {
      text += output[i++];
    }
  }
  return "```text\n" + text + "\n```";
}

std::string format_content_size(uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  // Whole division rounds down: 1536 bytes read "1 KiB" and 1048575 read "1023 KiB". MiB is the
  // largest unit, so 2 GiB reads "2048.0 MiB".
  if (bytes < 1048576) return fmt::format("{} KiB", bytes / 1024);
  return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / 1048576.0);
}

std::string_view kind_title(game::ContentKind kind) {
  switch (kind) {
    case game::ContentKind::Mod:
      return "Mods";
    case game::ContentKind::ResourcePack:
      return "Resource Packs";
    case game::ContentKind::Shader:
      return "Shader Packs";
  }
  // Reached for a value that no case above names.
  return "Mods";
}

std::string_view download_label(game::ContentKind kind) {
  return kind == game::ContentKind::Mod ? "Download Mods" : "Download Packs";
}

bool installed_row_matches(const std::string& filter, const ContentItem& item) {
  if (filter.empty()) return true;
  // The fields are joined by spaces, so a filter can run from the end of one into the start of the
  // next, such as the end of a file name followed by a version.
  return lower(item.title + " " + item.file_name + " " + item.version).find(filter) !=
         std::string::npos;
}

bool ContentPageState::provider_usable() const {
  return !policy_message && instance_provider && *instance_provider != ls::InstanceProvider::Ftb;
}

void compute_visible_rows(ContentPageState& state) {
  state.visible_rows.clear();
  for (size_t i = 0; i < state.items.size(); ++i)
    if (installed_row_matches(state.filter_text, state.items[i])) state.visible_rows.push_back(i);
  // A row that the filter hides loses its selection for good; clearing the filter brings the row
  // back unselected. This keeps actions on the selection from reaching items out of sight.
  std::set<std::filesystem::path> kept;
  for (size_t row : state.visible_rows)
    if (state.selection.contains(state.items[row].path)) kept.insert(state.items[row].path);
  state.selection = std::move(kept);
  // The anchor can be an unselected row after a toggle switched it off; it is dropped here, and
  // the next range click then acts as a plain or toggling click.
  if (state.selection_anchor && !state.selection.contains(*state.selection_anchor))
    state.selection_anchor.reset();
  ++state.generation;
}

void apply_installed_filter(ContentPageState& state, const std::string& text) {
  state.filter_text = lower(QString::fromStdString(text).trimmed().toStdString());
  compute_visible_rows(state);
  // The selection may just have shrunk, so an open confirmation could be about other items than it
  // was opened for.
  state.remove_confirmation_open = false;
}

void select_installed_content_rows(ContentPageState& state, const std::filesystem::path& path,
                                   SelectModifier modifier) {
  if (state.operation_task) return;
  const auto clicked = visible_position(state, path);
  if (!clicked) return;
  const bool range = modifier == SelectModifier::Range || modifier == SelectModifier::RangeAdd;
  std::optional<size_t> anchor;
  // Without a visible anchor a range has no start: Range then selects the clicked row alone, and
  // RangeAdd toggles it.
  if (range && state.selection_anchor) anchor = visible_position(state, *state.selection_anchor);
  if (anchor) {
    // The anchor stays where it is during range clicks. With the anchor at row 2, a click on row 5
    // selects 2 to 5, and a following Range click on row 0 selects 0 to 2.
    if (modifier != SelectModifier::RangeAdd) state.selection.clear();
    for (size_t i = std::min(*anchor, *clicked); i <= std::max(*anchor, *clicked); ++i)
      state.selection.insert(state.items[state.visible_rows[i]].path);
  } else {
    if (modifier == SelectModifier::Toggle || modifier == SelectModifier::RangeAdd) {
      // erase returns how many paths it removed, so zero means the row was not selected and is to
      // be added.
      if (!state.selection.erase(path)) state.selection.insert(path);
    } else {
      state.selection = {path};
    }
    state.selection_anchor = path;
  }
  state.remove_confirmation_open = false;
}

void store_listing(ContentPageState& state, std::vector<ContentItem> items) {
  // From here until compute_visible_rows runs, the visible rows still index the old list and must
  // not be read.
  state.items = sorted_by_title(std::move(items));
  std::set<std::filesystem::path> present;
  for (const auto& item : state.items) present.insert(item.path);
  std::erase_if(state.selection, [&](const auto& path) { return !present.contains(path); });
  compute_visible_rows(state);
  state.listing_loaded = true;
}

std::vector<std::filesystem::path> selected_paths(const ContentPageState& state) {
  std::vector<std::filesystem::path> out;
  // Walks the items, not the set, since the set is ordered by path and not by title.
  for (const auto& item : state.items)
    if (state.selection.contains(item.path)) out.push_back(item.path);
  return out;
}

std::optional<std::string> single_selected_project(const ContentPageState& state) {
  if (state.selection.size() != 1) return std::nullopt;
  for (const auto& item : state.items)
    if (item.path == *state.selection.begin()) return item.project_id;
  return std::nullopt;
}

bool version_installable(const game::modrinth::Version& version,
                         const game::modrinth::CompatibilityTarget& target,
                         game::ContentKind kind) {
  if (!game::modrinth::version_fits_instance(version, target, kind)) return false;
  return std::any_of(version.files.begin(), version.files.end(),
                     [](const auto& file) { return game::modrinth::is_installable_file(file); });
}

std::optional<std::string> preselected_version(const ProjectDetails& details,
                                               const game::modrinth::CompatibilityTarget& target,
                                               game::ContentKind kind) {
  // Points into the details, which outlive the loop. For a fitting beta followed by a fitting
  // release the release wins; for a beta followed by an alpha the beta does, being first.
  const game::modrinth::Version* fallback = nullptr;
  for (const auto& version : details.versions) {
    if (!version_installable(version, target, kind)) continue;
    if (version.version_type == "release") return version.id;
    if (!fallback) fallback = &version;
  }
  if (fallback) return fallback->id;
  return std::nullopt;
}

ReviewOrigin updates_origin(const ContentPageState& state) {
  ReviewOrigin origin;
  for (const auto& update : state.available_updates)
    if (state.update_selection.contains(update.entry.project_id))
      origin.updates.emplace_back(update.entry.project_id, update.candidate.id);
  // Sorted by project id, then version id, so the same choice of updates gives an equal list
  // however the updates were ordered.
  std::sort(origin.updates.begin(), origin.updates.end());
  return origin;
}

// The result points into the open project, so it is valid only as long as that project is held. A
// chosen id that matches none of its versions gives null.
const game::modrinth::Version* selected_version(const ContentPageState& state) {
  if (!state.project || !state.selected_version_id) return nullptr;
  for (const auto& version : state.project->versions)
    if (version.id == *state.selected_version_id) return &version;
  return nullptr;
}

ReviewOrigin current_origin(const ContentPageState& state) {
  // An open project takes precedence over selected updates. With no version chosen its origin
  // carries an empty version id.
  if (!state.project) return updates_origin(state);
  const auto* version = selected_version(state);
  return ReviewOrigin{state.project->project.id,
                      version ? version->id : std::string(),
                      state.include_optional_dependencies,
                      {}};
}

bool plan_covers_origin(const game::content_install::ContentInstallPlan& plan,
                        const ReviewOrigin& origin) {
  auto has = [&](const std::string& project, const std::string& version) {
    return std::any_of(plan.items.begin(), plan.items.end(), [&](const auto& item) {
      return item.project.id == project && item.version.id == version;
    });
  };
  // A filled update list decides which form the origin has; its project and version fields are
  // then ignored. Extra plan items, such as dependencies, do not matter.
  if (origin.updates.empty()) return has(origin.project_id, origin.version_id);
  return std::all_of(origin.updates.begin(), origin.updates.end(),
                     [&](const auto& entry) { return has(entry.first, entry.second); });
}

game::modrinth::CompatibilityTarget compatibility_target(const ContentPageState& state) {
  game::modrinth::CompatibilityTarget target;
  // Set before the early return, so the shader engine counts even without an instance, while
  // loader and game version keep their defaults.
  target.shader_loader = state.shader_engine;
  if (!state.target) return target;
  target.loader = state.target->loader;
  target.game_version = state.target->runtime.is_norvale()
                            ? std::string(game::content_install::kCompanionMinecraftVersion)
                            : state.target->version;
  return target;
}

std::string content_list_text(const std::vector<ContentItem>& items) {
  std::string out = "Name\tVersion\tEnabled\tFile\n";
  // Sorts a copy, leaving the caller's list as it was. Cleaning the text fields keeps each item on
  // one line of four columns.
  for (const auto& item : sorted_by_title(items))
    out += plain_field(item.title) + "\t" + plain_field(item.version) + "\t" +
           (item.enabled ? "yes" : "no") + "\t" + plain_field(item.file_name) + "\n";
  return out;
}

constexpr std::string_view kModrinthSite = "https://modrinth.com/";

// Joins the parts as they are, without encoding, so both must already be fit for an address path.
std::string modrinth_project_address(std::string_view project_type, std::string_view name) {
  std::string address(kModrinthSite);
  address.append(project_type).append("/").append(name);
  return address;
}

std::optional<std::string> modrinth_homepage(game::ContentKind kind,
                                             const std::string& project_id) {
  QUrl url(QString::fromUtf8(kModrinthSite.data(), static_cast<qsizetype>(kModrinthSite.size())));
  // setPath takes the text as decoded, so a "?" or "#" in the id is encoded into the path and does
  // not start a query or fragment.
  url.setPath(
      QStringLiteral("/%1/%2").arg(QString::fromUtf8(game::content_kind_project_type(kind).data()),
                                   QString::fromStdString(project_id)));
  if (!url.isValid() || url.scheme() != "https" || !url.userInfo().isEmpty() ||
      url.host().isEmpty())
    return std::nullopt;
  return url.toString(QUrl::FullyEncoded).toStdString();
}

std::optional<std::string> content_homepage(const ContentPageState& state,
                                            const std::string& project_id,
                                            std::string_view companion_site) {
  // Depends on the instance and kind, not on the catalog in use, so switching catalogs does not
  // change where the link leads.
  const bool companion = state.target && state.target->runtime.is_norvale() &&
                         state.kind != game::ContentKind::ResourcePack;
  if (!companion) return modrinth_homepage(state.kind, project_id);
  if (companion_site.empty()) return std::nullopt;
  // Each part is encoded whole, so an id read from disk cannot add a query or leave the path.
  QByteArray address =
      QByteArray(companion_site.data(), static_cast<qsizetype>(companion_site.size()));
  // Appended directly, so the site address has to end with a slash.
  address += "mods";
  for (const QString& part : QString::fromStdString(project_id).split(u'/'))
    address += "/" + QUrl::toPercentEncoding(part);
  // The parts are already encoded, hence fromEncoded; strict mode rejects a malformed address
  // instead of repairing it.
  const QUrl url = QUrl::fromEncoded(address, QUrl::StrictMode);
  if (!url.isValid() || (url.scheme() != "https" && url.scheme() != "http") ||
      url.host().isEmpty() || !url.userInfo().isEmpty())
    return std::nullopt;
  return url.toString(QUrl::FullyEncoded).toStdString();
}

std::string compact_title_text(const std::string& title, int scrolled) {
  return scrolled > kCompactTitleScroll ? title : std::string();
}

bool wide_detail_layout(int content_width, int root_font_px, bool has_results) {
  // At a root font of 16 pixels the content must be at least 1200 wide: 1200 - 160 = 1040.
  return has_results && content_width - 10 * root_font_px >= kWideDetailWidth;
}

std::string grouped_count(uint64_t count) {
  std::string digits = std::to_string(count);
  // Works from the right, so the positions still to come are not shifted. 1234567 gets commas at 4
  // and then 1; 100000 gets one at 3 and stops, without a leading comma.
  for (size_t at = digits.size(); at > 3;) {
    at -= 3;
    digits.insert(at, ",");
  }
  return digits;
}

std::string plan_item_dependency(const game::content_install::ContentInstallPlan& plan,
                                 size_t index) {
  // An index outside the plan throws std::out_of_range.
  const auto& item = plan.items.at(index);
  if (!item.is_dependency) return "Selected";
  // Optional only when every item that names it takes it as optional.
  bool optional = false;
  for (const auto& other : plan.items)
    for (const auto& dependency : other.version.dependencies) {
      // A dependency may name its target by project, by version or by both; one match is enough.
      const bool names = (dependency.project_id && *dependency.project_id == item.project.id) ||
                         (dependency.version_id && *dependency.version_id == item.version.id);
      if (!names) continue;
      // One item that requires it settles the answer, while an optional mention has to wait for
      // the rest of the plan.
      if (dependency.dependency_type == "required") return "Required";
      if (dependency.dependency_type == "optional") optional = true;
    }
  // A dependency that no item names as required or optional also reads "Required".
  return optional ? "Optional" : "Required";
}

}  // namespace vantor::ui::content
