/*
 * Holds the value types of a folder's metadata document and the tables that map them to JSON. The
 * types nest: a Document keeps Payload entries by key, a Payload joins a Fingerprint to the
 * Metadata taken from the item, and a Fingerprint wraps a Stamp. The JsonRecord field lists pair a
 * JSON key with a member, so a new member reaches the file only when it is listed there as well.
 * No size limit or key syntax is enforced here.
 */
#pragma once

// .index/metadata.json of a content folder: what each cached file looked like when its
// entry was made, and the display metadata taken from it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/json.h"

namespace vantor::game::content_cache {

// Two stamps without a time are equal as soon as their lengths match.
struct Stamp {
  uint64_t len = 0;
  // [seconds, nanoseconds] since the Unix epoch
  std::optional<std::pair<uint64_t, uint32_t>> modified;
  friend bool operator==(const Stamp&, const Stamp&) = default;
};

// Equality covers all three members, so the same stamp and tree with a different `reliable` still
// count as different.
struct Fingerprint {
  Stamp stamp;
  std::optional<std::string> tree;  // digest over a directory's contents
  // Starts false, so code has to declare a fingerprint reliable explicitly.
  bool reliable = false;
  friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};

struct Metadata {
  std::string name;
  std::string version;
  std::string description;
  std::vector<std::string> authors;
  std::optional<std::string> artwork;  // left out when none
  std::string content_id;              // left out when empty
  friend bool operator==(const Metadata&, const Metadata&) = default;
};

struct Payload {
  Fingerprint fingerprint;
  uint64_t size = 0;
  std::string sha512;  // hexadecimal, or empty
  Metadata metadata;
  friend bool operator==(const Payload&, const Payload&) = default;
};

struct Document {
  // Starts at 0, not at the kSchema of 2, so code that builds a Document has to set it.
  uint32_t schema = 0;
  std::string kind;  // free text, compared by the owner
  std::map<std::string, Payload> entries;
  friend bool operator==(const Document&, const Document&) = default;
};

}  // namespace vantor::game::content_cache

// ---- JSON mapping (compact layout). Undefined keys are ignored.

template <>
struct vantor::records::JsonRecord<vantor::game::content_cache::Stamp> {
  using T = vantor::game::content_cache::Stamp;
  static constexpr std::string_view name = "Stamp";
  static constexpr auto fields = std::tuple{
      required("len", &T::len),
      optional("modified", &T::modified),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::content_cache::Fingerprint> {
  using T = vantor::game::content_cache::Fingerprint;
  static constexpr std::string_view name = "Fingerprint";
  static constexpr auto fields = std::tuple{
      required("stamp", &T::stamp),
      optional("tree", &T::tree),
      required("reliable", &T::reliable),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::content_cache::Metadata> {
  using T = vantor::game::content_cache::Metadata;
  static constexpr std::string_view name = "Metadata";
  // `content_id` needs `defaulted` beside its omit rule: an empty id is written without the key,
  // and that entry must still read back.
  static constexpr auto fields = std::tuple{
      required("name", &T::name),
      required("version", &T::version),
      required("description", &T::description),
      required("authors", &T::authors),
      optional("artwork", &T::artwork).omit_when_none(),
      defaulted("content_id", &T::content_id).omit_when_empty(),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::content_cache::Payload> {
  using T = vantor::game::content_cache::Payload;
  static constexpr std::string_view name = "Payload";
  static constexpr auto fields = std::tuple{
      required("fingerprint", &T::fingerprint),
      required("size", &T::size),
      required("sha512", &T::sha512),
      required("metadata", &T::metadata),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::content_cache::Document> {
  using T = vantor::game::content_cache::Document;
  static constexpr std::string_view name = "Document";
  // The mapping carries the schema number without comparing it to a supported one; that is left to
  // the code that reads the document.
  static constexpr auto fields = std::tuple{
      required("schema", &T::schema),
      required("kind", &T::kind),
      required("entries", &T::entries),
  };
};
