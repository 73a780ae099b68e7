/*
 * Describes the catalog's JSON records twice: as plain structs, and as JsonRecord specialisations
 * that pair each key with a member for the generic reader. A caller reads Index, picks an element
 * of its projects by id and passes that one to map_raw_project, which yields the versions, files
 * and build reports below it. The order of fields in a mapping matters as well as the key names,
 * because a record may also be written as an array, and records.cpp finds some members there by
 * position.
 */
#pragma once

// The companion catalog document and the projects inside it. Projects stay JSON values
// while the index is read and are mapped one at a time from the tree.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error_chain.h"
#include "records/json.h"

namespace vantor::game::norvale_catalog {

// Revocations also steer installs: the catalog copy handed to the companion's launcher tool
// revokes the project's other artifacts, so that one release is left to take.
struct Revocation {
  std::string id;
  std::optional<std::string> sha256;
  std::string reason;
  friend bool operator==(const Revocation&, const Revocation&) = default;
};

struct Index {
  uint32_t schema = 0;
  std::vector<records::JsonValue> projects;
  std::vector<Revocation> revoked;
  friend bool operator==(const Index&, const Index&) = default;
};

// The artifact of a catalog version.
struct File {
  // The shader installer uses this as the file name in the shader packs folder and in the receipt,
  // after checking it.
  std::string name;
  std::string url;
  uint64_t size = 0;
  // Must pass is_sha256_hex before a shader is downloaded; the receipt stores it unchanged behind
  // a prefix, and a later update compares it with the installed file's digest.
  std::string sha256;
  // Checked together with the project's key once the shader has been downloaded.
  std::optional<std::string> signature;
  friend bool operator==(const File&, const File&) = default;
};

// A report that a version fails to build on a companion revision.
struct BrokenOn {
  std::string norvale;
  std::string code;
  friend bool operator==(const BrokenOn&, const BrokenOn&) = default;
};

struct RawVersion {
  // Compared as plain text, without version ordering, when the shader installer looks for a
  // release; the first equal one wins.
  std::string version;
  std::string published;
  std::string changelog;
  std::string api;
  std::string game;
  std::vector<std::string> capabilities;
  std::optional<uint32_t> api_level;
  std::optional<uint32_t> hooks;
  std::vector<BrokenOn> broken_on;
  File file;
  friend bool operator==(const RawVersion&, const RawVersion&) = default;
};

struct RawProject {
  // Matched exactly, and the first project with the id wins; receipts store it to tie an installed
  // shader to its project.
  std::string id;
  std::string kind;  // any text; the catalog module decides which kinds it knows
  std::string name;
  std::string summary;
  std::string description;
  std::vector<std::string> authors;
  std::string license;
  std::string source;
  std::optional<std::string> key;  // public key that signs the project's artifacts
  std::optional<std::string> icon;
  std::vector<std::string> categories;
  std::vector<std::string> tags;
  std::vector<std::string> screenshots;
  uint64_t downloads = 0;
  uint64_t stars = 0;
  std::vector<RawVersion> versions;
  friend bool operator==(const RawProject&, const RawProject&) = default;
};

// Maps one element of the index's `projects` (the tree path): no duplicate key can be met
// and errors carry no position.
Result<RawProject> map_raw_project(const records::JsonValue& value);

}  // namespace vantor::game::norvale_catalog

// ---- JSON mapping. Undefined keys are ignored.

template <>
struct vantor::records::JsonRecord<vantor::game::norvale_catalog::Revocation> {
  using T = vantor::game::norvale_catalog::Revocation;
  static constexpr std::string_view name = "Revocation";
  static constexpr bool array_optional_tail_as_none = true;
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      optional("sha256", &T::sha256),
      defaulted("reason", &T::reason),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::norvale_catalog::Index> {
  using T = vantor::game::norvale_catalog::Index;
  static constexpr std::string_view name = "Index";
  static constexpr auto fields = std::tuple{
      required("schema", &T::schema),
      required("projects", &T::projects),
      defaulted("revoked", &T::revoked),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::norvale_catalog::File> {
  using T = vantor::game::norvale_catalog::File;
  static constexpr std::string_view name = "File";
  static constexpr bool array_optional_tail_as_none = true;
  static constexpr auto fields = std::tuple{
      required("name", &T::name),           required("url", &T::url),
      required("size", &T::size),           required("sha256", &T::sha256),
      optional("signature", &T::signature),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::norvale_catalog::BrokenOn> {
  using T = vantor::game::norvale_catalog::BrokenOn;
  static constexpr std::string_view name = "BrokenOn";
  static constexpr auto fields = std::tuple{
      required("norvale", &T::norvale),
      required("code", &T::code),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::norvale_catalog::RawVersion> {
  using T = vantor::game::norvale_catalog::RawVersion;
  static constexpr std::string_view name = "RawVersion";
  static constexpr bool array_optional_tail_as_none = true;
  // The array form relies on this order: check_lengths in records.cpp reads broken_on at index 8
  // and file at index 9, so moving or inserting a key here means changing those numbers.
  static constexpr auto fields = std::tuple{
      required("version", &T::version),
      defaulted("published", &T::published),
      defaulted("changelog", &T::changelog),
      required("api", &T::api),
      required("game", &T::game),
      defaulted("capabilities", &T::capabilities),
      optional("api_level", &T::api_level),
      optional("hooks", &T::hooks),
      defaulted("broken_on", &T::broken_on),
      required("file", &T::file),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::norvale_catalog::RawProject> {
  using T = vantor::game::norvale_catalog::RawProject;
  static constexpr std::string_view name = "RawProject";
  static constexpr bool array_optional_tail_as_none = true;
  // versions has to stay the sixteenth and last key, since check_lengths takes it from the back of
  // a 16-element array; a new key changes that count.
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      required("kind", &T::kind),
      required("name", &T::name),
      required("summary", &T::summary),
      defaulted("description", &T::description),
      defaulted("authors", &T::authors),
      required("license", &T::license),
      required("source", &T::source),
      optional("key", &T::key),
      optional("icon", &T::icon),
      defaulted("categories", &T::categories),
      defaulted("tags", &T::tags),
      defaulted("screenshots", &T::screenshots),
      defaulted("downloads", &T::downloads),
      defaulted("stars", &T::stars),
      required("versions", &T::versions),
  };
};
