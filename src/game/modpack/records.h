/*
 * Pairs plain value structs with compile-time tables that tie their members to JSON keys. A table
 * lists keys beside pointers to members, and a reader picks the table by naming the struct, as
 * validate_mrpack_archive does with Index. The tables describe shape alone: path rules, size
 * limits and supported versions of an Index are checked after parsing. A member added without a
 * table entry still compiles and takes part in the defaulted comparison, but the mapping does not
 * carry it.
 */
#pragma once

// Modrinth answers about modpacks, the index inside a Modrinth pack, the pack receipt and
// the provider marker of an instance.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "game/content_install/records.h"
#include "game/content_kind.h"
#include "launcher_state/store/workspace_records.h"
#include "records/json.h"

namespace vantor::game::modpack {

// How far a pack file is needed on one side.
enum class SideSupport : uint8_t { Required, Optional, Unsupported };

// `icon_url` is the one member that may be absent; the other keys are mapped as required.
struct PackHit {
  std::string project_id;
  std::string title;
  std::string description;
  std::string author;
  uint64_t downloads = 0;
  std::optional<std::string> icon_url;
  friend bool operator==(const PackHit&, const PackHit&) = default;
};

// One window of the search result. `offset` is where it starts and `total_hits` counts the matches
// overall: with `offset` 20, 20 hits and `total_hits` 95, another 55 follow.
struct PackSearchPage {
  std::vector<PackHit> hits;
  uint32_t offset = 0;
  uint32_t total_hits = 0;
  friend bool operator==(const PackSearchPage&, const PackSearchPage&) = default;
};

// The two keys of a project answer that the modpack code looks at.
struct Project {
  std::string id;
  std::string project_type;
  friend bool operator==(const Project&, const Project&) = default;
};

// `id` identifies the version to the service, while `version_number` is the text its publisher
// chose. The publication date stays text and is not parsed here.
struct PackVersion {
  std::string id;
  std::string name;
  std::string version_number;
  std::string date_published;
  std::string version_type;
  friend bool operator==(const PackVersion&, const PackVersion&) = default;
};

// Digests are looked up by algorithm name, such as `sha512`, and a lookup must allow for a name
// that is not in the map.
struct RemoteFile {
  std::string url;
  std::string filename;
  bool primary = false;
  uint64_t size = 0;
  std::map<std::string, std::string> hashes;  // algorithm -> hexadecimal digest
  friend bool operator==(const RemoteFile&, const RemoteFile&) = default;
};

// Nothing in this record ensures that `files` is non-empty or that exactly one of them is marked
// `primary`, so code that picks a file has to handle both cases.
struct RemoteVersion {
  std::string id;
  std::string project_id;
  std::vector<RemoteFile> files;
  std::string changelog;
  friend bool operator==(const RemoteVersion&, const RemoteVersion&) = default;
};

// The Required defaults agree with how validate_mrpack_archive treats a file that has no `env` at
// all.
struct Environment {
  SideSupport client = SideSupport::Required;
  SideSupport server = SideSupport::Required;
  friend bool operator==(const Environment&, const Environment&) = default;
};

// Holds the values as the index gives them. validate_mrpack_archive then wants 1 to 16
// `downloads`, at most 2 GiB in `file_size`, and a path that differs from the others in more than
// case. Files not meant for the client stay in the index but get no PackEntry.
struct IndexFile {
  std::string path;
  std::map<std::string, std::string> hashes;
  std::optional<Environment> env;
  std::vector<std::string> downloads;
  uint64_t file_size = 0;
  friend bool operator==(const IndexFile&, const IndexFile&) = default;
};

// modrinth.index.json inside a pack archive.
struct Index {
  // Starts at 0, which validate_mrpack_archive refuses; it accepts 1.
  uint32_t format_version = 0;
  std::string game;
  std::string version_id;
  std::string name;
  std::string summary;
  std::vector<IndexFile> files;
  // Maps a component to its version, for example `minecraft` to `1.21.1` and `fabric-loader` to
  // `0.16.0`. validate_pack_game_versions refuses a map without `minecraft`, with two loaders or
  // with a key it does not know.
  std::map<std::string, std::string> dependencies;
  friend bool operator==(const Index&, const Index&) = default;
};

// Where a pack came from; `provider` is free text here.
struct RemoteOrigin {
  std::string provider;
  std::string project_id;
  std::string version_id;
  friend bool operator==(const RemoteOrigin&, const RemoteOrigin&) = default;
};

// `path`, `sha512` and `size` are the required core. The rest may be missing, so code that reads a
// receipt cannot count on a project or a download address for a file.
struct ReceiptFile {
  std::string path;
  std::string sha512;
  uint64_t size = 0;
  std::optional<std::string> project_id;   // written only when present
  std::optional<std::string> version_id;   // written only when present
  std::vector<std::string> downloads;      // written only when not empty
  std::optional<std::string> ftb_project;  // written only when present
  friend bool operator==(const ReceiptFile&, const ReceiptFile&) = default;
};

// A project the player had disabled when a pack update dropped all of its files: a later
// release that brings it back installs it disabled.
struct DisabledProject {
  ContentKind kind = ContentKind::Mod;
  std::string project;
  friend bool operator==(const DisabledProject&, const DisabledProject&) = default;
};

// pack-receipt.json of an instance. `loader` is free text, not the Loader enumeration.
struct ReceiptHints {
  uint32_t schema = 0;
  std::string format;
  // An enumeration value, whereas the `provider` inside `origin` is free text, so the two cannot
  // be compared directly.
  std::optional<launcher_state::InstanceProvider> provider;
  std::optional<RemoteOrigin> origin;
  std::string name;
  std::string version;
  std::string minecraft;
  std::string loader;
  std::string loader_version;
  std::string archive_sha512;
  std::vector<ReceiptFile> files;
  std::vector<DisabledProject> disabled_projects;  // written only when not empty
  friend bool operator==(const ReceiptHints&, const ReceiptHints&) = default;
};

// instance-provider.json of an instance.
struct Marker {
  uint32_t schema = 0;
  launcher_state::InstanceProvider provider = launcher_state::InstanceProvider::Local;
  friend bool operator==(const Marker&, const Marker&) = default;
};

}  // namespace vantor::game::modpack

// ---- JSON mapping. Undefined keys are ignored.

template <>
struct vantor::records::JsonEnum<vantor::game::modpack::SideSupport> {
  // The spellings follow the declaration order of SideSupport. The array names no enumerators, so
  // position is the sole link between the two: a new or moved enumerator needs the same change
  // here.
  static constexpr std::string_view spellings[] = {"required", "optional", "unsupported"};
};

// The tables stand outside the modpack namespace because they specialize a template of
// vantor::records. Tables of nested records come before those of the records that hold them, since
// a specialization must be declared before anything instantiates it.
template <>
struct vantor::records::JsonRecord<vantor::game::modpack::PackHit> {
  using T = vantor::game::modpack::PackHit;
  static constexpr std::string_view name = "PackHit";
  static constexpr auto fields = std::tuple{
      required("project_id", &T::project_id),   required("title", &T::title),
      required("description", &T::description), required("author", &T::author),
      required("downloads", &T::downloads),     optional("icon_url", &T::icon_url),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::modpack::PackSearchPage> {
  using T = vantor::game::modpack::PackSearchPage;
  static constexpr std::string_view name = "PackSearchPage";
  static constexpr auto fields = std::tuple{
      required("hits", &T::hits),
      required("offset", &T::offset),
      required("total_hits", &T::total_hits),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::modpack::Project> {
  using T = vantor::game::modpack::Project;
  static constexpr std::string_view name = "Project";
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      required("project_type", &T::project_type),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::modpack::PackVersion> {
  using T = vantor::game::modpack::PackVersion;
  static constexpr std::string_view name = "PackVersion";
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      required("name", &T::name),
      required("version_number", &T::version_number),
      required("date_published", &T::date_published),
      defaulted("version_type", &T::version_type),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::modpack::RemoteFile> {
  using T = vantor::game::modpack::RemoteFile;
  static constexpr std::string_view name = "RemoteFile";
  static constexpr auto fields = std::tuple{
      required("url", &T::url),         required("filename", &T::filename),
      required("primary", &T::primary), required("size", &T::size),
      required("hashes", &T::hashes),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::modpack::RemoteVersion> {
  using T = vantor::game::modpack::RemoteVersion;
  static constexpr std::string_view name = "RemoteVersion";
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      required("project_id", &T::project_id),
      required("files", &T::files),
      defaulted("changelog", &T::changelog),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::modpack::Environment> {
  using T = vantor::game::modpack::Environment;
  static constexpr std::string_view name = "Environment";
  static constexpr auto fields = std::tuple{
      required("client", &T::client),
      required("server", &T::server),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::modpack::IndexFile> {
  using T = vantor::game::modpack::IndexFile;
  static constexpr std::string_view name = "IndexFile";
  // The key strings follow the index file and not the member names, as `fileSize` shows. `env` is
  // mapped as optional, so a missing one stays empty and can be told from an Environment with
  // default values.
  static constexpr auto fields = std::tuple{
      required("path", &T::path),
      required("hashes", &T::hashes),
      optional("env", &T::env),
      required("downloads", &T::downloads),
      required("fileSize", &T::file_size),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::modpack::Index> {
  using T = vantor::game::modpack::Index;
  static constexpr std::string_view name = "Index";
  // `summary` is the one key here with a default; an empty summary passes the size check in
  // validate_mrpack_archive, whereas an empty name or version id does not.
  static constexpr auto fields = std::tuple{
      required("formatVersion", &T::format_version),
      required("game", &T::game),
      required("versionId", &T::version_id),
      required("name", &T::name),
      defaulted("summary", &T::summary),
      required("files", &T::files),
      required("dependencies", &T::dependencies),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::modpack::RemoteOrigin> {
  using T = vantor::game::modpack::RemoteOrigin;
  static constexpr std::string_view name = "RemoteOrigin";
  // Receipts embed this record under `origin`, so renaming a key here changes the receipt format
  // as well.
  static constexpr auto fields = std::tuple{
      required("provider", &T::provider),
      required("project_id", &T::project_id),
      required("version_id", &T::version_id),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::modpack::ReceiptFile> {
  using T = vantor::game::modpack::ReceiptFile;
  static constexpr std::string_view name = "ReceiptFile";
  // The omit rules leave unset keys out of the written object, so a file with no known source is
  // written with `path`, `sha512` and `size` alone.
  static constexpr auto fields = std::tuple{
      required("path", &T::path),
      required("sha512", &T::sha512),
      required("size", &T::size),
      optional("project_id", &T::project_id).omit_when_none(),
      optional("version_id", &T::version_id).omit_when_none(),
      defaulted("downloads", &T::downloads).omit_when_empty(),
      optional("ftb_project", &T::ftb_project).omit_when_none(),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::modpack::DisabledProject> {
  using T = vantor::game::modpack::DisabledProject;
  static constexpr std::string_view name = "DisabledProject";
  static constexpr auto fields = std::tuple{
      required("kind", &T::kind),
      required("project", &T::project),
  };
};

// Read in declaration order; written with `origin` after the six text keys.
template <>
struct vantor::records::JsonRecord<vantor::game::modpack::ReceiptHints> {
  using T = vantor::game::modpack::ReceiptHints;
  static constexpr std::string_view name = "ReceiptHints";
  // The positions in this tuple matter, because write_fields below picks its entries by index.
  static constexpr auto fields = std::tuple{
      required("schema", &T::schema),
      required("format", &T::format),
      optional("provider", &T::provider),
      optional("origin", &T::origin),
      defaulted("name", &T::name),
      defaulted("version", &T::version),
      defaulted("minecraft", &T::minecraft),
      defaulted("loader", &T::loader),
      defaulted("loader_version", &T::loader_version),
      defaulted("archive_sha512", &T::archive_sha512),
      required("files", &T::files),
      defaulted("disabled_projects", &T::disabled_projects).omit_when_empty(),
  };
  // Holds the same twelve entries, with index 3 (`origin`) moved behind index 9
  // (`archive_sha512`). Inserting a field into `fields` shifts the later indexes, so the numbers
  // here must be adjusted with it, and a field appended there needs its own std::get here to be
  // part of the written order.
  static constexpr auto write_fields = std::tuple{
      std::get<0>(fields), std::get<1>(fields), std::get<2>(fields),  std::get<4>(fields),
      std::get<5>(fields), std::get<6>(fields), std::get<7>(fields),  std::get<8>(fields),
      std::get<9>(fields), std::get<3>(fields), std::get<10>(fields), std::get<11>(fields),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::modpack::Marker> {
  using T = vantor::game::modpack::Marker;
  static constexpr std::string_view name = "Marker";
  static constexpr auto fields = std::tuple{
      required("schema", &T::schema),
      required("provider", &T::provider),
  };
};
