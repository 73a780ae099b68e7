#pragma once

// The Modpacks page's own state, and what the page's steps (results, detail, review, the archive
// picker) may ask of the page that holds it. The steps never reach each other: what one step
// needs from another goes through the page.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "launcher_state/store/pack_records.h"
#include "launcher_state/workflows/modpack_operations.h"
#include "ui/launcher.h"

namespace vantor::ui::modpacks {

// The page's provider switch is the launcher state's catalog choice.
using PackProvider = launcher_state::PackCatalog;
using launcher_state::kPackPageSize;
using launcher_state::valid_pack_search_text;

enum class PackStep : uint8_t { Results = 0, Detail = 1, Review = 2 };
enum class DetailTab : uint8_t { Description = 0, Versions = 1, Gallery = 2 };

// The page's own state; it lives as long as the view, so leaving the page and coming back
// shows the same query, results, selection and step.
struct ModpacksPageState {
  // Update mode: the instance whose pack is updated. None: a new instance is imported.
  std::optional<InstanceId> update_instance;
  PackProvider provider = PackProvider::Modrinth;
  PackStep step = PackStep::Results;
  DetailTab detail_tab = DetailTab::Description;
  std::optional<launcher_state::PackHit> selected_pack;
  std::vector<std::string> version_ids;
  std::optional<size_t> selected_version;
  std::string last_query;
  bool search_submitted = false;
  std::optional<std::string> notice;
  bool picker_open = false;
  launcher_state::SharedPreparedPack review;
  std::set<std::string> optional_selection;
};

// The page as its steps see it: the state they draw from and change, the flags every step
// shares, and the one action a step hands to another (a result row opens its pack).
class PackPageHost {
 public:
  virtual Launcher& launcher() const = 0;
  virtual ModpacksPageState& page_state() = 0;
  // Busy: the archive dialog is open, an instance operation runs or the workspace is
  // read-only. The install lock adds creations, file operations and active game jobs.
  virtual bool page_busy() const = 0;
  virtual bool install_locked() const = 0;
  // The Session's loaded pack is the selected one, from the page's catalog.
  virtual bool detail_loaded() const = 0;
  // The Session's release check when it belongs to the instance being updated.
  virtual const launcher_state::PackUpdateLink* update_link() const = 0;
  // The Session's hits when they answer the page's provider and last query.
  virtual const std::vector<launcher_state::PackHit>* shown_hits() const = 0;
  // The page notice follows an action's outcome: its error, or none.
  virtual void set_outcome(const Status& outcome) = 0;
  virtual void render() = 0;
  // Redraws the page and then the view around it.
  virtual void refresh() = 0;
  // Back inside the page; true when the page handled it.
  virtual bool step_back() = 0;
  virtual void open_pack_detail(const launcher_state::PackHit& hit) = 0;

 protected:
  ~PackPageHost() = default;
};

}  // namespace vantor::ui::modpacks
