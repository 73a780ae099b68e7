#pragma once

// launcher_update/: start modes, the per-user installation and the launcher's self-update.

// The signed update feed: an envelope carrying the manifest text and its signature.

#include <cstdint>
#include <map>
#include <string>

#include "launcher_update/semantic_version.h"
#include "records/json.h"

namespace vantor::launcher_update {

struct Envelope {
  std::string manifest;  // the signed bytes, parsed as Manifest once verified
  std::string signature;
  friend bool operator==(const Envelope&, const Envelope&) = default;
};

struct Payload {
  std::string sha256;
  uint64_t size = 0;
  friend bool operator==(const Payload&, const Payload&) = default;
};

struct Manifest {
  uint32_t schema = 0;
  std::string version;
  std::map<std::string, Payload> targets;  // target name -> payload
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

}  // namespace vantor::launcher_update

// ---- JSON mapping. Undefined keys are ignored.

template <>
struct vantor::records::JsonRecord<vantor::launcher_update::Envelope> {
  using T = vantor::launcher_update::Envelope;
  static constexpr std::string_view name = "Envelope";
  static constexpr auto fields = std::tuple{
      required("manifest", &T::manifest),
      required("signature", &T::signature),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::launcher_update::Payload> {
  using T = vantor::launcher_update::Payload;
  static constexpr std::string_view name = "Payload";
  static constexpr auto fields = std::tuple{
      required("sha256", &T::sha256),
      required("size", &T::size),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::launcher_update::Manifest> {
  using T = vantor::launcher_update::Manifest;
  static constexpr std::string_view name = "Manifest";
  static constexpr auto fields = std::tuple{
      required("schema", &T::schema),
      required("version", &T::version),
      required("targets", &T::targets),
  };
};

namespace vantor::launcher_update {
// A record whose `version` must read as a semantic version; the parser's message is the
// reading error.
template <class R>
struct SemanticVersionRecordCodec {
  static bool read(records::JsonReader& r, R& out) {
    if (!records::detail::RecordMapping<R>::read(r, out)) return false;
    auto version = parse_semantic_version(out.version);
    if (!version) return r.fail_custom(version.error().full_text());
    return true;
  }
  static void write(records::JsonWriter& w, const R& value) {
    records::detail::RecordMapping<R>::write(w, value);
  }
};
}  // namespace vantor::launcher_update

template <>
struct vantor::records::JsonCodec<vantor::launcher_update::Manifest>
    : vantor::launcher_update::SemanticVersionRecordCodec<vantor::launcher_update::Manifest> {};
