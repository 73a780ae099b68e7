/*
 * Turns JSON answers of the Modrinth API into plain structs that can be compared. The structs come
 * first; after them each gets a JsonRecord specialization that ties JSON keys to members and
 * decides how an absent key or a null reads. SearchPage holds SearchHits, Project holds a License
 * and Gallery entries, and Version holds VersionFiles and Dependencies, so a nested record is read
 * through its own mapping. Values such as loaders, sides and dependency types stay as text, and
 * the rules on Project, Version and VersionFile compare that text later. A member added to a
 * struct without an entry in its mapping stays at its default.
 */
#pragma once

// Answers of the Modrinth API. Every key is defaulted, so an absent key never fails; a null
// fails except where a field is optional or reads null as the empty string.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/json.h"

namespace vantor::game::modrinth {

// One search result. It overlaps with Project but some keys differ: the identifier is project_id
// here and id there, the follower count is follows here and followers there.
struct SearchHit {
  std::string project_id;
  std::string slug;  // null reads as empty
  std::string title;
  std::string description;
  std::string author;
  uint64_t downloads = 0;
  uint64_t follows = 0;
  std::vector<std::string> categories;
  std::vector<std::string> display_categories;
  std::vector<std::string> versions;
  std::optional<std::string> icon_url;
  std::string project_type;
  std::string date_modified;
  std::string date_created;
  std::string client_side;
  std::string server_side;
  std::vector<std::string> environment;
  // Compares member by member, and lists element by element, so the same categories in another
  // order make two hits unequal.
  friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

// One page of a longer result list. With offset 40, limit 20 and total_hits 45, hits holds the
// last 5 results. The counters are 32 bits wide and unsigned, so a sum such as offset + limit
// wraps near the top of the range unless it is widened first.
struct SearchPage {
  std::vector<SearchHit> hits;
  uint32_t offset = 0;
  uint32_t limit = 0;
  uint32_t total_hits = 0;
  friend bool operator==(const SearchPage&, const SearchPage&) = default;
};

// Project maps its license as defaulted, so a project without that key still carries this struct
// with id and name empty. Test for an empty id, not for a missing object.
struct License {
  std::string id;
  std::string name;
  std::optional<std::string> url;
  friend bool operator==(const License&, const License&) = default;
};

struct Gallery {
  std::string url;
  std::optional<std::string> title;
  std::optional<std::string> description;
  bool featured = false;
  // Signed, so a position below zero can be held; an absent key gives 0, the same as an explicit
  // 0.
  int64_t ordering = 0;
  friend bool operator==(const Gallery&, const Gallery&) = default;
};

// The full project record. supports_client_side reads client_side and environment from it.
struct Project {
  std::string id;
  std::string slug;  // null reads as empty
  std::string title;
  std::string description;
  std::string body;
  std::string project_type;
  uint64_t downloads = 0;
  uint64_t followers = 0;
  License license;
  std::vector<std::string> categories;
  std::vector<std::string> additional_categories;
  std::vector<std::string> game_versions;
  std::vector<std::string> loaders;
  std::vector<Gallery> gallery;
  std::optional<std::string> source_url;
  std::optional<std::string> issues_url;
  std::optional<std::string> wiki_url;
  std::optional<std::string> discord_url;
  std::optional<std::string> icon_url;
  // Only the exact text "unsupported" rules the client out in supports_client_side. Any other
  // text, the empty default included, leaves the decision to environment.
  std::string client_side;
  std::string server_side;
  // A list that rules the client out only when every entry is a server-only value; an empty list
  // does not rule it out.
  std::vector<std::string> environment;
  std::string published;
  std::string updated;
  std::string status;
  friend bool operator==(const Project&, const Project&) = default;
};

// Each of the three references may be without a value, so test one before using it.
// dependency_type is plain text and empty when the key is absent.
struct Dependency {
  std::optional<std::string> project_id;
  std::optional<std::string> version_id;
  std::optional<std::string> file_name;
  std::string dependency_type;
  friend bool operator==(const Dependency&, const Dependency&) = default;
};

// The defaults make an incomplete entry unusable rather than an error: is_installable_file refuses
// a size of 0 and an empty hashes map.
struct VersionFile {
  std::string filename;
  std::string url;
  uint64_t size = 0;
  // When no file carries the flag, primary_installable_file falls back to the first installable
  // one in list order.
  bool primary = false;
  // The rules look up "sha512" and "sha1" in lower case, and the map compares keys exactly.
  std::map<std::string, std::string> hashes;  // algorithm -> hexadecimal digest
  // Without a value the exclusion by file type is skipped, and the endings of the file name are
  // what still sorts out source, javadoc and dev builds.
  std::optional<std::string> file_type;
  friend bool operator==(const VersionFile&, const VersionFile&) = default;
};

// One published version of a project. version_fits_instance matches game_versions and loaders by
// exact text.
struct Version {
  std::string id;
  std::string project_id;
  std::string name;
  std::string version_number;
  std::string version_type;
  std::vector<std::string> game_versions;
  std::vector<std::string> loaders;
  // Order is kept from the answer and matters, because the first match wins when a file is chosen.
  std::vector<VersionFile> files;
  std::vector<Dependency> dependencies;
  std::string changelog;  // null reads as empty
  std::string date_published;
  uint64_t downloads = 0;
  // The empty default passes version_fits_instance, which refuses just the two server-only values.
  std::string environment;  // a single string here, unlike Project and SearchHit
  friend bool operator==(const Version&, const Version&) = default;
};

}  // namespace vantor::game::modrinth

// ---- JSON mapping. Every key is defaulted; undefined keys are ignored.

template <>
struct vantor::records::JsonRecord<vantor::game::modrinth::SearchHit> {
  using T = vantor::game::modrinth::SearchHit;
  static constexpr std::string_view name = "SearchHit";
  // An array that ends early leaves every later field at its default.
  static constexpr bool array_optional_tail_as_none = true;
  // The order of entries matters as well as the keys: a record that arrives as an array is filled
  // by position. Moving an entry would shift values into other members, so keep the order of the
  // service's fields.
  static constexpr auto fields = std::tuple{
      defaulted("project_id", &T::project_id),
      null_as_empty("slug", &T::slug),
      defaulted("title", &T::title),
      defaulted("description", &T::description),
      defaulted("author", &T::author),
      defaulted("downloads", &T::downloads),
      defaulted("follows", &T::follows),
      defaulted("categories", &T::categories),
      defaulted("display_categories", &T::display_categories),
      defaulted("versions", &T::versions),
      optional("icon_url", &T::icon_url),
      defaulted("project_type", &T::project_type),
      defaulted("date_modified", &T::date_modified),
      defaulted("date_created", &T::date_created),
      defaulted("client_side", &T::client_side),
      defaulted("server_side", &T::server_side),
      defaulted("environment", &T::environment),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::modrinth::SearchPage> {
  using T = vantor::game::modrinth::SearchPage;
  static constexpr std::string_view name = "SearchPage";
  // This mapping and the one for Version do not set array_optional_tail_as_none, so the rule for
  // short arrays does not hold for them.
  static constexpr auto fields = std::tuple{
      defaulted("hits", &T::hits),
      defaulted("offset", &T::offset),
      defaulted("limit", &T::limit),
      defaulted("total_hits", &T::total_hits),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::modrinth::License> {
  using T = vantor::game::modrinth::License;
  static constexpr std::string_view name = "License";
  // An array that ends early leaves every later field at its default.
  static constexpr bool array_optional_tail_as_none = true;
  // A null is accepted for url but fails for id and name, and with them the project that holds the
  // license.
  static constexpr auto fields = std::tuple{
      defaulted("id", &T::id),
      defaulted("name", &T::name),
      optional("url", &T::url),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::modrinth::Gallery> {
  using T = vantor::game::modrinth::Gallery;
  static constexpr std::string_view name = "Gallery";
  // An array that ends early leaves every later field at its default.
  static constexpr bool array_optional_tail_as_none = true;
  // For example, the array ["a"] gives url "a", title and description without a value, featured
  // false and ordering 0.
  static constexpr auto fields = std::tuple{
      defaulted("url", &T::url),
      optional("title", &T::title),
      optional("description", &T::description),
      defaulted("featured", &T::featured),
      defaulted("ordering", &T::ordering),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::modrinth::Project> {
  using T = vantor::game::modrinth::Project;
  static constexpr std::string_view name = "Project";
  // An array that ends early leaves every later field at its default.
  static constexpr bool array_optional_tail_as_none = true;
  // license and gallery are read through the mappings above. An absent license gives an empty
  // License, while a null one fails the whole project.
  static constexpr auto fields = std::tuple{
      defaulted("id", &T::id),
      null_as_empty("slug", &T::slug),
      defaulted("title", &T::title),
      defaulted("description", &T::description),
      defaulted("body", &T::body),
      defaulted("project_type", &T::project_type),
      defaulted("downloads", &T::downloads),
      defaulted("followers", &T::followers),
      defaulted("license", &T::license),
      defaulted("categories", &T::categories),
      defaulted("additional_categories", &T::additional_categories),
      defaulted("game_versions", &T::game_versions),
      defaulted("loaders", &T::loaders),
      defaulted("gallery", &T::gallery),
      optional("source_url", &T::source_url),
      optional("issues_url", &T::issues_url),
      optional("wiki_url", &T::wiki_url),
      optional("discord_url", &T::discord_url),
      optional("icon_url", &T::icon_url),
      defaulted("client_side", &T::client_side),
      defaulted("server_side", &T::server_side),
      defaulted("environment", &T::environment),
      defaulted("published", &T::published),
      defaulted("updated", &T::updated),
      defaulted("status", &T::status),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::modrinth::Dependency> {
  using T = vantor::game::modrinth::Dependency;
  static constexpr std::string_view name = "Dependency";
  // An array that ends early leaves every later field at its default.
  static constexpr bool array_optional_tail_as_none = true;
  // The three references accept null, but a null dependency_type fails the record and so the
  // version around it.
  static constexpr auto fields = std::tuple{
      optional("project_id", &T::project_id),
      optional("version_id", &T::version_id),
      optional("file_name", &T::file_name),
      defaulted("dependency_type", &T::dependency_type),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::modrinth::VersionFile> {
  using T = vantor::game::modrinth::VersionFile;
  static constexpr std::string_view name = "VersionFile";
  // An array that ends early leaves every later field at its default.
  static constexpr bool array_optional_tail_as_none = true;
  // file_type is the one entry here that accepts null; a null size or hashes fails the read
  // instead of falling back to the default.
  static constexpr auto fields = std::tuple{
      defaulted("filename", &T::filename), defaulted("url", &T::url),
      defaulted("size", &T::size),         defaulted("primary", &T::primary),
      defaulted("hashes", &T::hashes),     optional("file_type", &T::file_type),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::modrinth::Version> {
  using T = vantor::game::modrinth::Version;
  static constexpr std::string_view name = "Version";
  static constexpr auto fields = std::tuple{
      defaulted("id", &T::id),
      defaulted("project_id", &T::project_id),
      defaulted("name", &T::name),
      defaulted("version_number", &T::version_number),
      defaulted("version_type", &T::version_type),
      defaulted("game_versions", &T::game_versions),
      defaulted("loaders", &T::loaders),
      defaulted("files", &T::files),
      defaulted("dependencies", &T::dependencies),
      null_as_empty("changelog", &T::changelog),
      defaulted("date_published", &T::date_published),
      defaulted("downloads", &T::downloads),
      defaulted("environment", &T::environment),
  };
};
