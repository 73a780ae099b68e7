/*
 * Turns a manifest and the entry map of its archive into a PreparedPack. The profile is reduced to
 * a dependency map whose game versions have to validate before other work starts. The `embedded`
 * flag then sends a manifest file either to the index or to the overrides, and the pack gets a
 * short listing of both. Everything is gathered in locals and a PackSnapshot until
 * seal_prepared_pack joins them at the end, so a failure on the way returns an error and no
 * half-built pack.
 */
#include "game/modpack/archive_pack.h"

#include "core/ascii.h"

#include "game/modpack/pack_trust.h"
#include "game/modpack/pack_validation.h"

namespace vantor::game::modpack {

namespace fs = std::filesystem;
using launcher_state::InstanceProvider;

// A Fabric profile with minecraft "1.20.1" and loader_version "0.15.0" gives {"fabric-loader":
// "0.15.0", "minecraft": "1.20.1"}. For Vanilla the loader version is ignored and "minecraft"
// stays the sole key.
std::map<std::string, std::string> build_pack_dependencies(const instance_archive::Profile& profile) {
  std::map<std::string, std::string> deps{{"minecraft", profile.minecraft}};
  switch (profile.loader) {
    case Loader::Vanilla:
      break;
    case Loader::Fabric:
      deps.emplace("fabric-loader", profile.loader_version);
      break;
    case Loader::Forge:
      deps.emplace("forge", profile.loader_version);
      break;
    case Loader::NeoForge:
      deps.emplace("neoforge", profile.loader_version);
      break;
  }
  return deps;
}

// Runs the same check as prepare_archive_pack but drops the parsed versions, for callers that need
// just the verdict.
Status validate_profile_game_versions(const std::map<std::string, std::string>& dependencies) {
  VANTOR_TRY_VOID(validate_pack_game_versions(dependencies));
  return {};
}

Result<PreparedPack> prepare_archive_pack(platform::TempDir temp_dir, fs::path archive_path,
                                          instance_archive::Manifest manifest,
                                          const instance_archive::EmbeddedEntryMap& entries,
                                          const SharedCancelFlag& cancel) {
  // Refers into `manifest`, which therefore has to stay intact until the profile is copied into
  // `origin` below.
  const instance_archive::Profile& profile = manifest.profile;
  VANTOR_TRY(PackGameVersions versions, validate_pack_game_versions(build_pack_dependencies(profile)));

  Index index;
  index.format_version = 1;
  index.game = "minecraft";
  index.version_id = std::string(kArchivePackVersionId);
  index.name = profile.name;
  index.dependencies = build_pack_dependencies(profile);
  for (const instance_archive::ArchiveFile& file : manifest.files) {
    if (file.embedded) continue;
    index.files.push_back(IndexFile{file.path, {{"sha512", file.sha512}}, std::nullopt, file.downloads, file.size});
  }

  VANTOR_TRY(std::vector<instance_archive::EmbeddedPayload> payloads,
             instance_archive::lookup_embedded_payloads(manifest.files, entries));
  // The manifest lists the digest of every embedded file.
  std::map<std::string, std::string> embedded_sha512;
  // Keyed by path so that payloads can be matched back to their digest; if a path is listed twice,
  // the later digest wins.
  for (const instance_archive::ArchiveFile& file : manifest.files)
    if (file.embedded) embedded_sha512[file.path] = ascii_lower(file.sha512);
  std::vector<OverrideEntry> overrides;
  overrides.reserve(payloads.size());
  for (auto& payload : payloads) {
    // Looked up before the path is moved into the OverrideEntry, since the key would be gone
    // afterwards.
    std::string sha512 = embedded_sha512[payload.path];
    overrides.push_back(
        OverrideEntry{std::move(payload.path), payload.entry, payload.size, std::move(sha512)});
  }

  PreparedPack pack;
  // Both listings are copied here, while `index` and `overrides` still hold their contents; they
  // are moved away further down.
  for (const IndexFile& file : index.files) pack.files.push_back(PackEntry{file.path, file.file_size, false});
  for (const OverrideEntry& o : overrides) pack.overrides.push_back(PackEntry{o.path, o.size, false});

  // A null `cancel` means the hashing can't be cancelled. The path is still needed here, so it
  // moves into the snapshot later.
  VANTOR_TRY(std::string archive_sha512,
             hash_file_cancellable(archive_path, cancel ? *cancel : never_cancelled()));
  VANTOR_TRY(PackCleanupSender cleanup, pack_cleanup_sender());

  // Embedded files that also have download sources: they are installed from the archive, and the
  // hint keeps where else they can be had.
  std::map<std::string, ReceiptHint> hints;
  for (const instance_archive::ArchiveFile& file : manifest.files)
    if (file.embedded && !file.downloads.empty())
      hints.emplace(file.path, ReceiptHint{file.path, file.sha512, file.size, file.downloads});

  auto snapshot = std::make_shared<PackSnapshot>();
  snapshot->archive_path = std::move(archive_path);
  snapshot->archive_sha512 = std::move(archive_sha512);
  snapshot->overrides = std::move(overrides);
  snapshot->receipt_hints = std::move(hints);
  snapshot->ftb_pack = profile.provider == InstanceProvider::Ftb;
  ArchiveProfile origin;
  origin.provider = profile.provider;
  if (profile.runtime && profile.runtime->build()) origin.companion_build = *profile.runtime->build();
  origin.profile = profile;

  pack.name = profile.name;
  pack.version_id = std::string(kArchivePackVersionId);
  snapshot->archive_profile = std::move(origin);
  seal_prepared_pack(pack, std::move(snapshot), std::move(index), versions, temp_dir, std::move(cleanup));
  return pack;
}

}  // namespace vantor::game::modpack
