#pragma once

// The game maker's version list, version documents and asset index, plus the inner records
// that loader profiles share with them. Reading and writing go through records/json.h.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "records/json.h"

namespace vantor::game::minecraft {

// What the launcher keeps of a chosen version-list entry.
struct Release {
  std::string id;
  std::string url;
  std::string sha1;
  friend bool operator==(const Release&, const Release&) = default;
};

// One entry of the version list: the kind under `type` beside the keys of a Release, all
// in one JSON object.
struct VersionEntry : Release {
  std::string type;
  friend bool operator==(const VersionEntry&, const VersionEntry&) = default;
};

// version_manifest_v2.json, and the launcher's cached copy of it.
struct VersionList {
  std::vector<VersionEntry> versions;
  friend bool operator==(const VersionList&, const VersionList&) = default;
};

struct JavaVersion {
  uint32_t major_version = 0;
  friend bool operator==(const JavaVersion&, const JavaVersion&) = default;
};

// One downloadable file; `path` is relative to the libraries directory.
struct Artifact {
  std::string url;
  std::string sha1;
  uint64_t size = 0;
  std::string path;
  friend bool operator==(const Artifact&, const Artifact&) = default;
};

struct ClientDownloads {
  Artifact client;
  friend bool operator==(const ClientDownloads&, const ClientDownloads&) = default;
};

// The version document's pointer to its asset index.
struct AssetIndex {
  std::string id;
  std::string url;
  std::string sha1;
  uint64_t size = 0;
  friend bool operator==(const AssetIndex&, const AssetIndex&) = default;
};

struct VersionRange {
  std::optional<std::string> min;
  std::optional<std::string> max;
  friend bool operator==(const VersionRange&, const VersionRange&) = default;
};

// Names here are plain text; the rule evaluator compares them with its own platform names.
struct OsRule {
  std::optional<std::string> name;
  std::optional<std::string> arch;
  std::optional<std::string> version;
  std::optional<VersionRange> version_range;
  friend bool operator==(const OsRule&, const OsRule&) = default;
};

// The action stays text: the evaluator refuses an action it does not know.
struct Rule {
  std::string action;
  std::optional<OsRule> os;
  std::map<std::string, bool> features;
  friend bool operator==(const Rule&, const Rule&) = default;
};

// The value of a conditional argument: Single (one string) or Multiple (several, in order).
struct ArgumentValue {
  using Single = std::string;
  using Multiple = std::vector<std::string>;
  std::variant<Single, Multiple> value;
  friend bool operator==(const ArgumentValue&, const ArgumentValue&) = default;
};

// One launch argument: Plain (a bare string) or Conditional (rules and a value).
struct Argument {
  using Plain = std::string;
  struct Conditional {
    std::optional<std::vector<Rule>> rules;
    ArgumentValue value;
    friend bool operator==(const Conditional&, const Conditional&) = default;
  };
  std::variant<Plain, Conditional> form;
  friend bool operator==(const Argument&, const Argument&) = default;
};

struct Arguments {
  std::vector<Argument> jvm;
  std::vector<Argument> game;
  friend bool operator==(const Arguments&, const Arguments&) = default;
};

// Path prefixes inside a native archive that are not extracted.
struct Extract {
  std::vector<std::string> exclude;
  friend bool operator==(const Extract&, const Extract&) = default;
};

struct LibraryDownloads {
  std::optional<Artifact> artifact;
  std::map<std::string, Artifact> classifiers;
  friend bool operator==(const LibraryDownloads&, const LibraryDownloads&) = default;
};

struct Library {
  std::string name;  // Maven coordinate
  LibraryDownloads downloads;
  // None is kept apart from an empty list: both are written back as they were read.
  std::optional<std::vector<Rule>> rules;
  std::map<std::string, std::string> natives;  // operating-system name -> classifier key
  Extract extract;
  friend bool operator==(const Library&, const Library&) = default;
};

struct LoggingFile {
  std::string id;
  std::string url;
  std::string sha1;
  uint64_t size = 0;
  friend bool operator==(const LoggingFile&, const LoggingFile&) = default;
};

struct LoggingClient {
  std::string argument;
  LoggingFile file;
  friend bool operator==(const LoggingClient&, const LoggingClient&) = default;
};

struct Logging {
  std::optional<LoggingClient> client;
  friend bool operator==(const Logging&, const Logging&) = default;
};

// version.json of one game version. Stored as downloaded; never written by the launcher.
struct Version {
  std::string id;
  std::string type = "release";
  JavaVersion java_version;
  std::string main_class;
  Arguments arguments;
  ClientDownloads downloads;
  std::vector<Library> libraries;
  AssetIndex asset_index;
  std::optional<Logging> logging;
  friend bool operator==(const Version&, const Version&) = default;
};

struct AssetObject {
  std::string hash;  // SHA-1, hexadecimal
  uint64_t size = 0;
  friend bool operator==(const AssetObject&, const AssetObject&) = default;
};

// A whole asset index file.
struct AssetObjects {
  std::map<std::string, AssetObject> objects;
  friend bool operator==(const AssetObjects&, const AssetObjects&) = default;
};

}  // namespace vantor::game::minecraft

namespace vantor::game::minecraft {

// A record as a JSON tree, in its written form: the loader installation puts resolved
// artifacts and downloads into a profile's library entries this way.
records::JsonValue to_json_tree(const Artifact& artifact);
records::JsonValue to_json_tree(const LibraryDownloads& downloads);

}  // namespace vantor::game::minecraft

// ---- JSON mapping. No record here refuses keys it does not define.

namespace vantor::game::minecraft::detail {
// The keys of the embedded Release stand beside `type` in the entry's own object.
template <class M>
constexpr M VersionEntry::*entry_member(M Release::*member) {
  return member;
}
}  // namespace vantor::game::minecraft::detail

template <>
struct vantor::records::JsonRecord<vantor::game::minecraft::VersionEntry> {
  using T = vantor::game::minecraft::VersionEntry;
  using R = vantor::game::minecraft::Release;
  static constexpr std::string_view name = "VersionEntry";
  // Read with `type` first, so that its absence is named before the Release keys.
  static constexpr auto fields = std::tuple{
      required("type", &T::type),
      required("id", game::minecraft::detail::entry_member(&R::id)),
      required("url", game::minecraft::detail::entry_member(&R::url)),
      required("sha1", game::minecraft::detail::entry_member(&R::sha1)),
  };
  static constexpr auto write_fields = std::tuple{
      std::get<1>(fields),
      std::get<2>(fields),
      std::get<3>(fields),
      std::get<0>(fields),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::minecraft::Release> {
  using T = vantor::game::minecraft::Release;
  static constexpr std::string_view name = "Release";
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      required("url", &T::url),
      required("sha1", &T::sha1),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::minecraft::VersionList> {
  using T = vantor::game::minecraft::VersionList;
  static constexpr std::string_view name = "VersionList";
  static constexpr auto fields = std::tuple{required("versions", &T::versions)};
};

template <>
struct vantor::records::JsonRecord<vantor::game::minecraft::JavaVersion> {
  using T = vantor::game::minecraft::JavaVersion;
  static constexpr std::string_view name = "JavaVersion";
  static constexpr auto fields = std::tuple{required("majorVersion", &T::major_version)};
};

template <>
struct vantor::records::JsonRecord<vantor::game::minecraft::Artifact> {
  using T = vantor::game::minecraft::Artifact;
  static constexpr std::string_view name = "Artifact";
  static constexpr auto fields = std::tuple{
      required("url", &T::url),
      required("sha1", &T::sha1),
      required("size", &T::size),
      defaulted("path", &T::path),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::minecraft::ClientDownloads> {
  using T = vantor::game::minecraft::ClientDownloads;
  static constexpr std::string_view name = "ClientDownloads";
  static constexpr auto fields = std::tuple{required("client", &T::client)};
};

template <>
struct vantor::records::JsonRecord<vantor::game::minecraft::AssetIndex> {
  using T = vantor::game::minecraft::AssetIndex;
  static constexpr std::string_view name = "AssetIndex";
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      required("url", &T::url),
      required("sha1", &T::sha1),
      required("size", &T::size),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::minecraft::VersionRange> {
  using T = vantor::game::minecraft::VersionRange;
  static constexpr std::string_view name = "VersionRange";
  static constexpr auto fields = std::tuple{optional("min", &T::min), optional("max", &T::max)};
};

template <>
struct vantor::records::JsonRecord<vantor::game::minecraft::OsRule> {
  using T = vantor::game::minecraft::OsRule;
  static constexpr std::string_view name = "OsRule";
  static constexpr auto fields = std::tuple{
      optional("name", &T::name),
      optional("arch", &T::arch),
      optional("version", &T::version),
      optional("versionRange", &T::version_range),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::minecraft::Rule> {
  using T = vantor::game::minecraft::Rule;
  static constexpr std::string_view name = "Rule";
  static constexpr auto fields = std::tuple{
      required("action", &T::action),
      optional("os", &T::os),
      defaulted("features", &T::features),
  };
};

// Single is a bare string, Multiple an array of strings; anything else matches neither.
template <>
struct vantor::records::JsonCodec<vantor::game::minecraft::ArgumentValue> {
  static bool read(JsonReader& r, game::minecraft::ArgumentValue& out);
  static void write(JsonWriter& w, const game::minecraft::ArgumentValue& value);
};

template <>
struct vantor::records::JsonRecord<vantor::game::minecraft::Argument::Conditional> {
  using T = vantor::game::minecraft::Argument::Conditional;
  static constexpr std::string_view name = "Conditional";
  static constexpr auto fields =
      std::tuple{optional("rules", &T::rules), required("value", &T::value)};
};

// A bare string is Plain; otherwise the value must read as Conditional.
template <>
struct vantor::records::JsonCodec<vantor::game::minecraft::Argument> {
  static bool read(JsonReader& r, game::minecraft::Argument& out);
  static void write(JsonWriter& w, const game::minecraft::Argument& value);
};

template <>
struct vantor::records::JsonRecord<vantor::game::minecraft::Arguments> {
  using T = vantor::game::minecraft::Arguments;
  static constexpr std::string_view name = "Arguments";
  static constexpr auto fields = std::tuple{defaulted("jvm", &T::jvm), defaulted("game", &T::game)};
};

template <>
struct vantor::records::JsonRecord<vantor::game::minecraft::Extract> {
  using T = vantor::game::minecraft::Extract;
  static constexpr std::string_view name = "Extract";
  static constexpr auto fields = std::tuple{defaulted("exclude", &T::exclude)};
};

template <>
struct vantor::records::JsonRecord<vantor::game::minecraft::LibraryDownloads> {
  using T = vantor::game::minecraft::LibraryDownloads;
  static constexpr std::string_view name = "LibraryDownloads";
  static constexpr auto fields = std::tuple{
      optional("artifact", &T::artifact),
      defaulted("classifiers", &T::classifiers),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::minecraft::Library> {
  using T = vantor::game::minecraft::Library;
  static constexpr std::string_view name = "Library";
  static constexpr auto fields = std::tuple{
      required("name", &T::name),        required("downloads", &T::downloads),
      optional("rules", &T::rules),      defaulted("natives", &T::natives),
      defaulted("extract", &T::extract),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::minecraft::LoggingFile> {
  using T = vantor::game::minecraft::LoggingFile;
  static constexpr std::string_view name = "LoggingFile";
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      required("url", &T::url),
      required("sha1", &T::sha1),
      required("size", &T::size),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::minecraft::LoggingClient> {
  using T = vantor::game::minecraft::LoggingClient;
  static constexpr std::string_view name = "LoggingClient";
  static constexpr auto fields =
      std::tuple{required("argument", &T::argument), required("file", &T::file)};
};

template <>
struct vantor::records::JsonRecord<vantor::game::minecraft::Logging> {
  using T = vantor::game::minecraft::Logging;
  static constexpr std::string_view name = "Logging";
  static constexpr auto fields = std::tuple{optional("client", &T::client)};
};

// `minecraftArguments` is not a key: a document with only that string lacks `arguments`.
template <>
struct vantor::records::JsonRecord<vantor::game::minecraft::Version> {
  using T = vantor::game::minecraft::Version;
  static constexpr std::string_view name = "Version";
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      defaulted("type", &T::type),
      required("javaVersion", &T::java_version),
      required("mainClass", &T::main_class),
      required("arguments", &T::arguments),
      required("downloads", &T::downloads),
      required("libraries", &T::libraries),
      required("assetIndex", &T::asset_index),
      optional("logging", &T::logging),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::minecraft::AssetObject> {
  using T = vantor::game::minecraft::AssetObject;
  static constexpr std::string_view name = "AssetObject";
  static constexpr auto fields = std::tuple{required("hash", &T::hash), required("size", &T::size)};
};

template <>
struct vantor::records::JsonRecord<vantor::game::minecraft::AssetObjects> {
  using T = vantor::game::minecraft::AssetObjects;
  static constexpr std::string_view name = "AssetObjects";
  static constexpr auto fields = std::tuple{required("objects", &T::objects)};
};
