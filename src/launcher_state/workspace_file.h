#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_chain.h"
#include "launcher_state/proxy_password.h"
#include "launcher_state/settings_file.h"
#include "launcher_state/store/workspace_records.h"
#include "platform/credential_store.h"

namespace vantor::launcher_state {

namespace fs = std::filesystem;

// Names the workspace file itself.
inline constexpr const char* kWorkspaceFileVariable = "VANTOR_WORKSPACE_FILE";
inline constexpr std::string_view kWorkspaceFileName = "workspace.json";
inline constexpr uint32_t kWorkspaceFormatVersion = 1;
inline constexpr std::string_view kWorkspaceTempPrefix = ".tmp";

// Where workspace.json lives and whether it was loaded; saving is refused until it was.
struct WorkspaceFile {
  fs::path path;
  // app.ron files to import from when `path` does not exist, best first; empty when the
  // location came from the environment.
  std::vector<fs::path> legacy_candidates;
  bool loaded = false;
  // Shared by every copy, so the save thread knows what the credential store holds.
  std::shared_ptr<ProxyPasswordVault> proxy_password;
};

struct LoadSource {
  enum class Kind { Default, File, Legacy };
  Kind kind = Kind::Default;
  // The app.ron that was imported, for Legacy.
  fs::path legacy_path;
  friend bool operator==(const LoadSource&, const LoadSource&) = default;
};

struct LoadedWorkspace {
  Workspace workspace;
  LoadSource source;
  // The proxy password was left in the credential store for recall_proxy_password.
  bool proxy_password_pending = false;
};

// When load_workspace reads the proxy password back from the credential store: at once, or
// only when the network settings need it right away. Reaching the store can mean starting a
// session bus, which a window should not wait for when nothing uses the password yet.
enum class ProxyPasswordRead : uint8_t { AtLoad, WhenNeeded };

// The connection through a proxy with a user name sends the password with every request.
bool proxy_password_needed(const Preferences& preferences);

// Reads the environment; touches no file.
Result<WorkspaceFile> resolve_workspace_file(
    std::shared_ptr<platform::CredentialStore> credentials = platform::system_credential_store());
// A configured path made absolute against the current directory.
Result<fs::path> resolve_workspace_path(std::string_view text);
std::vector<fs::path> legacy_workspace_candidates();

// Reads workspace.json (or imports a legacy file, or starts from the default), normalised,
// with the proxy password completed from the credential store (unless `read` lets it wait:
// then `proxy_password_pending` tells). Writes nothing.
Result<LoadedWorkspace> load_workspace(WorkspaceFile& file,
                                       ProxyPasswordRead read = ProxyPasswordRead::AtLoad);
// Writes a normalised copy atomically; the proxy password goes to the credential store. A
// failure of the credential store alone leaves the save successful; the vault holds it for
// take_store_failure (the password is never written into the document).
Status save_workspace(const WorkspaceFile& file, const Workspace& workspace);

}  // namespace vantor::launcher_state
