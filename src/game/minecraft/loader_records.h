#pragma once

// Loader catalogues, the Fabric metadata cache, loader profiles and the installation
// receipts kept in an instance.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/minecraft/version_records.h"
#include "records/json.h"

namespace vantor::game::minecraft {

// One Fabric loader version as the metadata service lists it.
struct LoaderVersion {
  std::string version;
  bool stable = false;
  friend bool operator==(const LoaderVersion&, const LoaderVersion&) = default;
};

// One element of the Fabric loader list for a game version.
struct CatalogueEntry {
  LoaderVersion loader;
  friend bool operator==(const CatalogueEntry&, const CatalogueEntry&) = default;
};

// One Forge, NeoForge or Fabric build of a loader catalogue for one game version.
struct LoaderBuild {
  std::string version;
  bool stable = false;
  bool recommended = false;
  friend bool operator==(const LoaderBuild&, const LoaderBuild&) = default;
};

// One cached document of the Fabric metadata service.
struct CachedMetadata {
  std::string minecraft;
  std::optional<std::string> loader_version;
  records::JsonValue value;
  friend bool operator==(const CachedMetadata&, const CachedMetadata&) = default;
};

// A loader library's artifact as the profile states it, before it is resolved.
struct RawArtifact {
  std::string path;
  std::string url;
  std::string sha1;
  std::optional<uint64_t> size;
  friend bool operator==(const RawArtifact&, const RawArtifact&) = default;
};

// A loader profile, laid over the game version it inherits from.
struct OverlayProfile {
  std::optional<std::string> id;
  std::string inherits_from;
  std::optional<std::string> main_class;
  Arguments arguments;
  std::vector<Library> libraries;
  // Files that a loader's official installer produced while it ran.
  std::vector<Artifact> runtime_artifacts;
  friend bool operator==(const OverlayProfile&, const OverlayProfile&) = default;
};

// loader-overlay.json of an instance.
struct OverlayReceipt {
  uint32_t schema = 0;
  std::string identity;
  std::string base_version;
  std::string os;
  std::string arch;
  std::string os_version;
  std::string profile_sha1;
  OverlayProfile profile;
  std::vector<std::string> native_files;
  bool own_natives = false;
  friend bool operator==(const OverlayReceipt&, const OverlayReceipt&) = default;
};

// vanilla-installed.json of an instance.
struct InstalledReceipt {
  uint32_t schema = 0;
  std::string version;
  std::string version_sha1;
  std::string os;
  std::string arch;
  std::vector<std::string> native_files;
  friend bool operator==(const InstalledReceipt&, const InstalledReceipt&) = default;
};

// SHA-1 of the profile's compact form, 40 lower-case hexadecimal digits. Receipts written
// earlier are checked against it, so the compact form must never change.
std::string overlay_profile_sha1(const OverlayProfile& profile);

}  // namespace vantor::game::minecraft

// ---- JSON mapping. No record here refuses keys it does not define.

template <>
struct vantor::records::JsonRecord<vantor::game::minecraft::LoaderVersion> {
  using T = vantor::game::minecraft::LoaderVersion;
  static constexpr std::string_view name = "LoaderVersion";
  static constexpr auto fields =
      std::tuple{required("version", &T::version), required("stable", &T::stable)};
};

template <>
struct vantor::records::JsonRecord<vantor::game::minecraft::CatalogueEntry> {
  using T = vantor::game::minecraft::CatalogueEntry;
  static constexpr std::string_view name = "CatalogueEntry";
  static constexpr auto fields = std::tuple{required("loader", &T::loader)};
};

template <>
struct vantor::records::JsonRecord<vantor::game::minecraft::LoaderBuild> {
  using T = vantor::game::minecraft::LoaderBuild;
  static constexpr std::string_view name = "LoaderBuild";
  static constexpr auto fields = std::tuple{
      required("version", &T::version),
      required("stable", &T::stable),
      required("recommended", &T::recommended),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::minecraft::CachedMetadata> {
  using T = vantor::game::minecraft::CachedMetadata;
  static constexpr std::string_view name = "CachedMetadata";
  static constexpr auto fields = std::tuple{
      required("minecraft", &T::minecraft),
      optional("loader_version", &T::loader_version),
      required("value", &T::value),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::minecraft::RawArtifact> {
  using T = vantor::game::minecraft::RawArtifact;
  static constexpr std::string_view name = "RawArtifact";
  static constexpr auto fields = std::tuple{
      defaulted("path", &T::path),
      defaulted("url", &T::url),
      defaulted("sha1", &T::sha1),
      optional("size", &T::size),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::minecraft::OverlayProfile> {
  using T = vantor::game::minecraft::OverlayProfile;
  static constexpr std::string_view name = "OverlayProfile";
  static constexpr auto fields = std::tuple{
      optional("id", &T::id),
      required("inheritsFrom", &T::inherits_from),
      optional("mainClass", &T::main_class),
      defaulted("arguments", &T::arguments),
      defaulted("libraries", &T::libraries),
      defaulted("_vantorRuntimeArtifacts", &T::runtime_artifacts),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::minecraft::OverlayReceipt> {
  using T = vantor::game::minecraft::OverlayReceipt;
  static constexpr std::string_view name = "OverlayReceipt";
  static constexpr auto fields = std::tuple{
      required("schema", &T::schema),
      required("identity", &T::identity),
      required("base_version", &T::base_version),
      required("os", &T::os),
      required("arch", &T::arch),
      required("os_version", &T::os_version),
      required("profile_sha1", &T::profile_sha1),
      required("profile", &T::profile),
      required("native_files", &T::native_files),
      required("own_natives", &T::own_natives),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::minecraft::InstalledReceipt> {
  using T = vantor::game::minecraft::InstalledReceipt;
  static constexpr std::string_view name = "InstalledReceipt";
  static constexpr auto fields = std::tuple{
      required("schema", &T::schema),
      required("version", &T::version),
      required("version_sha1", &T::version_sha1),
      required("os", &T::os),
      required("arch", &T::arch),
      required("native_files", &T::native_files),
  };
};
