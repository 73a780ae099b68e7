#pragma once

// Turns the library descriptions of a mod loader's profile into files that are known to lie
// inside <data>/libraries, with a verified SHA-1 and a known size. Every loader file passes
// through here, so a profile can neither write outside the shared library directory (also not
// through a link planted on the way) nor fetch from anything but a plain HTTPS URL.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error_chain.h"
#include "game/download/network_settings.h"
#include "game/download/url.h"
#include "game/minecraft/loader_records.h"
#include "game/minecraft/version_records.h"
#include "game/transfers.h"
#include "records/json_value.h"

namespace vantor::game::minecraft {

// The game maker's Maven repository: where a loader library that states neither `downloads`
// nor `url` comes from.
inline constexpr std::string_view kDefaultLibraryRepository = "https://libraries.minecraft.net/";

struct MavenName {
  // group/with/slashes/artifact/version/artifact-version[-classifier].extension
  std::string relative_path;
  // group:artifact:classifier, the classifier empty for a three-part name; the version is not
  // part of it, so two versions of one library share their key.
  std::string library_key;
  friend bool operator==(const MavenName&, const MavenName&) = default;
};

// group:artifact:version[:classifier][@extension]; the extension defaults to "jar".
Result<MavenName> parse_maven_name(std::string_view name);

// HTTPS with a host, no user name, password or fragment (a query is allowed).
Result<download::Url> validate_loader_library_url(std::string_view text);

// The shared library directory, resolved; "Missing library directory" when it is not there.
Result<std::filesystem::path> canonical_library_dir(const std::filesystem::path& data_dir);

// The file must exist; its canonical path must lie inside the canonical libraries directory
// by whole path components.
Status ensure_inside_library_dir(const std::filesystem::path& data_dir,
                                 const std::filesystem::path& file);

// One artifact of a loader profile, given as any JSON value: downloaded against a stated or
// repository-provided SHA-1 when it has a URL, otherwise a file that an installer generated,
// which must already be in place. The fallback relative path is used when the artifact names
// none. No byte is written before the nearest existing directory above the target is known to
// lie inside the libraries directory.
Result<Artifact> resolve_loader_artifact(const download::DownloadClient& client,
                                         const std::filesystem::path& data_dir,
                                         const records::JsonValue& artifact,
                                         std::optional<std::string_view> fallback_relative_path,
                                         const ProgressSink& sink);

// The SHA-1 of a file, 40 lower-case hexadecimal digits.
Result<std::string> hash_generated_library(const std::filesystem::path& file);

// Re-checks every runtime artifact of a resolved profile without the network: containment,
// size, SHA-1 and, when it has one, its URL. Changes nothing.
Status verify_runtime_artifacts(const std::filesystem::path& data_dir,
                                const OverlayProfile& profile);

}  // namespace vantor::game::minecraft
