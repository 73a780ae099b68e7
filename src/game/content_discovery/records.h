/*
 * Ties the structs of the identity cache to the JSON reader and writer. Field lists describe the
 * plain records, while FailedFlag has its own codec because it is written as a number but may be
 * read from two forms. These specialisations must be visible before a Store is read or written,
 * which is why identity_cache.cpp includes them.
 */
#pragma once

// JSON mapping of the content identity cache (compact layout, fields in declared order).

#include <cstdint>
#include <limits>

#include "game/content_discovery/identity_records.h"
#include "game/content_install/records.h"
#include "records/json.h"

template <>
struct vantor::records::JsonCodec<vantor::game::content_discovery::FailedFlag> {
  static bool read(JsonReader& r, vantor::game::content_discovery::FailedFlag& out) {
    // The first character picks the form without consuming it. Other input must be an unsigned
    // 32-bit number, so 2 reads as true and is written back as 1.
    int c = r.peek_ws();
    if (c == 't' || c == 'f') return r.read_bool(out.value);
    uint64_t v = 0;
    if (!r.read_unsigned(v, std::numeric_limits<uint32_t>::max(), r.type_word("u32"))) return false;
    out.value = v != 0;
    return true;
  }
  static void write(JsonWriter& w, vantor::game::content_discovery::FailedFlag value) {
    w.unsigned_integer(value.value ? 1 : 0);
  }
};

template <>
struct vantor::records::JsonRecord<vantor::game::content_discovery::Identity> {
  using T = vantor::game::content_discovery::Identity;
  static constexpr std::string_view name = "Identity";
  // Only `download_url` may be missing; it then stays empty, which already means that there is no
  // address.
  static constexpr auto fields = std::tuple{
      required("project_id", &T::project_id),
      required("version_id", &T::version_id),
      required("title", &T::title),
      required("version_number", &T::version_number),
      required("date_published", &T::date_published),
      required("kind", &T::kind),
      required("sha512", &T::sha512),
      required("size", &T::size),
      defaulted("download_url", &T::download_url),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::content_discovery::Record> {
  using T = vantor::game::content_discovery::Record;
  static constexpr std::string_view name = "Record";
  // A record without an identity is valid, and `failed` then tells a failed lookup from an answer
  // that named no acceptable file.
  static constexpr auto fields = std::tuple{
      optional("identity", &T::identity),
      required("checked", &T::checked),
      required("expires", &T::expires),
      required("failed", &T::failed),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::content_discovery::ProjectInfo> {
  using T = vantor::game::content_discovery::ProjectInfo;
  static constexpr std::string_view name = "ProjectInfo";
  static constexpr auto fields = std::tuple{
      required("title", &T::title),
      required("kind", &T::kind),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::content_discovery::Store> {
  using T = vantor::game::content_discovery::Store;
  static constexpr std::string_view name = "Store";
  // A document lacking one of these keys does not parse, so it loads as an empty store. The schema
  // value itself is compared in read_store, after parsing.
  static constexpr auto fields = std::tuple{
      required("schema", &T::schema),
      required("records", &T::records),
      required("projects", &T::projects),
  };
};
