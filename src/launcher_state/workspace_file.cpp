#include "launcher_state/workspace_file.h"

#include <cstdlib>
#include <limits>

#include "core/wipe.h"
#include "launcher_state/legacy_import.h"
#include "launcher_state/store/paths.h"
#include "launcher_state/workspace_model.h"
#include "platform/file_inspection.h"
#include "platform/files.h"
#include "platform/known_folders.h"

namespace vantor::launcher_state {

namespace {

// The launcher's own folders under the roaming application data folder.
constexpr std::string_view kConfigFolders[] = {"Morrowfen", "Vantor", "config"};
// Folders of the earlier launcher whose settings are imported once, best first.
constexpr std::string_view kLegacyAppFolders[] = {"dev.morrowfen.launcher", "MorrowfenLauncher"};
constexpr std::string_view kLegacyFileName = "app.ron";

// The roaming folder, when both application data folders can be obtained.
std::optional<fs::path> roaming_folder() {
  auto local = platform::local_data_dir();
  auto roaming = platform::roaming_data_dir();
  if (!local || !roaming) return std::nullopt;
  return *roaming;
}

std::optional<fs::path> default_workspace_path() {
  auto roaming = roaming_folder();
  if (!roaming) return std::nullopt;
  fs::path path = *roaming;
  for (auto folder : kConfigFolders) path /= folder;
  return path / kWorkspaceFileName;
}

// Which StoredWorkspace format the document declares, when it is a JSON object whose
// `format_version` is an unsigned integer; read before the workspace is mapped.
std::optional<uint64_t> declared_format_version(std::string_view document) {
  auto tree = records::read_json_value(document);
  if (!tree) return std::nullopt;
  const records::JsonValue* version = tree->find("format_version");
  auto number = version ? version->as_u64() : std::nullopt;
  // A value that does not fit is the mapping's error, not another format.
  if (!number || *number > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return number;
}

Result<Workspace> read_workspace_document(const fs::path& path, std::string_view document) {
  if (auto version = declared_format_version(document);
      version && *version != kWorkspaceFormatVersion)
    return fail(format_context("Workspace {} uses unsupported format {}", path, *version));
  VANTOR_TRY(StoredWorkspace stored,
             add_formatted_error_context(deserialize_stored_workspace(document),
                                         "Cannot read workspace JSON at {}", path));
  if (stored.format_version != kWorkspaceFormatVersion)
    return fail(
        format_context("Workspace {} uses unsupported format {}", path, stored.format_version));
  return normalize_workspace(std::move(stored.workspace));
}

// The first legacy candidate that yields a workspace, normalised, or none.
Result<std::optional<LoadedWorkspace>> import_from_candidates(const WorkspaceFile& file) {
  VANTOR_TRY(auto imported, import_legacy_workspace(file.legacy_candidates));
  if (!imported) return std::optional<LoadedWorkspace>();
  LoadedWorkspace loaded{normalize_workspace(std::move(imported->workspace)),
                         {LoadSource::Kind::Legacy, std::move(imported->source)}};
  return std::optional<LoadedWorkspace>(std::move(loaded));
}

// Steps 7 to 10 of a save: a fresh temporary file beside the target, flushed, then renamed
// over it; the temporary file is removed on every failure. Once the rename landed the new
// workspace is the one on disk, so the save has happened even if the directory flush fails.
Status publish_workspace(const fs::path& path, const fs::path& parent, std::string_view text) {
  // Saves that a crash interrupted leave their whole document behind, once per crash.
  platform::remove_stale_temporaries(parent, kWorkspaceTempPrefix, platform::TempKind::File);
  VANTOR_TRY(platform::TempFile temp,
             add_error_context(platform::TempFile::create(parent, kWorkspaceTempPrefix),
                               "Cannot create a temporary workspace file"));
  VANTOR_TRY_VOID(add_error_context(temp.write_all(text), "Cannot write the workspace"));
  VANTOR_TRY_VOID(add_error_context(temp.sync(), "Cannot sync the workspace"));
  VANTOR_TRY_VOID(add_formatted_error_context(platform::rename_replace(temp.path(), path),
                                              "Cannot replace workspace {}", path));
  temp.keep();
  // The rename itself reaches the disk only with its directory.
  (void)platform::flush_placed(parent);
  return {};
}

}  // namespace

Result<fs::path> resolve_workspace_path(std::string_view text) {
  if (text.empty()) return fail("Workspace path is empty");
  fs::path path{std::string(text)};
  if (path.is_absolute()) return path;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec)
    return std::unexpected(ErrorChain::os(ec.value()).context("Cannot resolve the workspace path"));
  return cwd / path;
}

std::vector<fs::path> legacy_workspace_candidates() {
  std::vector<fs::path> candidates;
  // Both candidates hang off the same folder: when it cannot be obtained, each is skipped.
  auto roaming = roaming_folder();
  if (!roaming) return candidates;
  for (auto folder : kLegacyAppFolders)
    candidates.push_back(*roaming / folder / "data" / kLegacyFileName);
  return candidates;
}

Result<WorkspaceFile> resolve_workspace_file(
    std::shared_ptr<platform::CredentialStore> credentials) {
  WorkspaceFile file;
  file.proxy_password = std::make_shared<ProxyPasswordVault>(std::move(credentials));
  auto default_path = default_workspace_path();
  auto candidates = legacy_workspace_candidates();
  if (const char* value = std::getenv(kWorkspaceFileVariable)) {
    VANTOR_TRY(file.path, resolve_workspace_path(value));
  } else if (const char* data_dir = std::getenv(kDataDirVariable)) {
    if (!*data_dir) return fail("Workspace path is empty");
    VANTOR_TRY(file.path,
               resolve_workspace_path((fs::path(data_dir) / kWorkspaceFileName).string()));
  } else if (default_path) {
    file.path = std::move(*default_path);
    file.legacy_candidates = std::move(candidates);
  } else {
    return fail("Cannot locate the launcher configuration directory");
  }
  return file;
}

bool proxy_password_needed(const Preferences& preferences) {
  return preferences.proxy_mode == ProxyMode::Custom && !preferences.proxy_username.empty();
}

Result<LoadedWorkspace> load_workspace(WorkspaceFile& file, ProxyPasswordRead read) {
  file.loaded = false;
  VANTOR_TRY(auto bytes, read_settings_file(file.path));
  LoadedWorkspace loaded;
  if (bytes) {
    VANTOR_TRY(loaded.workspace, read_workspace_document(file.path, *bytes));
    loaded.source.kind = LoadSource::Kind::File;
  } else {
    VANTOR_TRY(auto imported, import_from_candidates(file));
    if (imported)
      loaded = std::move(*imported);
    else
      loaded.workspace = default_workspace();
  }
  // A password still held in the document wins; the next save moves it to the store.
  std::string& password = loaded.workspace.preferences.proxy_password;
  if (password.empty() && file.proxy_password) {
    if (read == ProxyPasswordRead::AtLoad || proxy_password_needed(loaded.workspace.preferences))
      password = file.proxy_password->recall();
    else
      loaded.proxy_password_pending = true;
  }
  file.loaded = true;
  return loaded;
}

Status save_workspace(const WorkspaceFile& file, const Workspace& workspace) {
  if (!file.loaded)
    return fail(format_context("Load the workspace successfully before saving to {}", file.path));
  StoredWorkspace stored{kWorkspaceFormatVersion, normalize_workspace(workspace)};
  std::string& password = stored.workspace.preferences.proxy_password;
  // Stored first, so a password that leaves the document is already in the store. A store
  // that cannot be reached does not fail the save: the password stays in the launcher's
  // memory, the next save stores it again, and the failure is reported on its own.
  if (file.proxy_password) file.proxy_password->keep_or_note(password);
  wipe_string(password);

  std::string text = serialize_stored_workspace(stored);
  if (text.size() >= kWorkspaceLimitBytes)
    return fail(format_context("Workspace exceeds the {} MiB save limit", kWorkspaceLimitMiB));
  text += '\n';

  const fs::path parent = file.path.parent_path();
  if (parent.empty() || !file.path.has_filename()) return fail("Workspace path has no parent");
  VANTOR_TRY_VOID(add_formatted_error_context(platform::create_dirs(parent),
                                              "Cannot create configuration directory {}", parent));
  VANTOR_TRY_VOID(check_workspace_target(file.path));
  return publish_workspace(file.path, parent, text);
}

}  // namespace vantor::launcher_state
