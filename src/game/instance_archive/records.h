#pragma once

// vantor.index.json inside a .vantor archive. Every record here refuses keys it does not
// define, so an archive from a newer format is refused rather than half read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "launcher_state/store/workspace_records.h"
#include "records/json.h"

namespace vantor::game::instance_archive {

// Whether the archive carries the files' bytes or only describes them for download.
enum class ArchiveVariant : uint8_t { Full, Metadata };

// The instance's settings as the archive carries them.
struct Profile {
  std::optional<launcher_state::Runtime> runtime;  // left out when none
  std::string name;
  std::string minecraft;
  launcher_state::Loader loader = launcher_state::Loader::Vanilla;
  std::string loader_version;
  launcher_state::InstanceProvider provider = launcher_state::InstanceProvider::Local;
  std::optional<launcher_state::InstanceSettings> settings;
  std::string notes;
  std::string group;
  friend bool operator==(const Profile&, const Profile&) = default;
};

struct ArchiveFile {
  std::string path;    // inside the instance
  std::string sha512;  // hexadecimal
  uint64_t size = 0;
  std::vector<std::string> downloads;  // sources of a file that is not embedded
  bool embedded = false;
  friend bool operator==(const ArchiveFile&, const ArchiveFile&) = default;
};

struct Manifest {
  uint32_t schema = 0;
  ArchiveVariant variant = ArchiveVariant::Full;
  Profile profile;
  std::vector<ArchiveFile> files;
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

}  // namespace vantor::game::instance_archive

// ---- JSON mapping (pretty layout). All three records refuse undefined keys.

template <>
struct vantor::records::JsonEnum<vantor::game::instance_archive::ArchiveVariant> {
  static constexpr std::string_view spellings[] = {"full", "metadata"};
};

template <>
struct vantor::records::JsonRecord<vantor::game::instance_archive::Profile> {
  using T = vantor::game::instance_archive::Profile;
  static constexpr std::string_view name = "Profile";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{
      optional("runtime", &T::runtime).omit_when_none(),
      required("name", &T::name),
      required("minecraft", &T::minecraft),
      required("loader", &T::loader),
      required("loader_version", &T::loader_version),
      required("provider", &T::provider),
      optional("settings", &T::settings),
      required("notes", &T::notes),
      required("group", &T::group),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::instance_archive::ArchiveFile> {
  using T = vantor::game::instance_archive::ArchiveFile;
  static constexpr std::string_view name = "ArchiveFile";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{
      required("path", &T::path),         required("sha512", &T::sha512),
      required("size", &T::size),         defaulted("downloads", &T::downloads),
      required("embedded", &T::embedded),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::instance_archive::Manifest> {
  using T = vantor::game::instance_archive::Manifest;
  static constexpr std::string_view name = "Manifest";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{
      required("schema", &T::schema),
      required("variant", &T::variant),
      required("profile", &T::profile),
      required("files", &T::files),
  };
};
