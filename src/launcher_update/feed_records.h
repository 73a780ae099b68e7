#pragma once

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

// The version must read as a semantic version; its parser's message is the reading error.
template <>
struct vantor::records::JsonCodec<vantor::launcher_update::Manifest> {
  using M = vantor::launcher_update::Manifest;
  static bool read(JsonReader& r, M& out) {
    if (!detail::RecordMapping<M>::read(r, out)) return false;
    auto version = vantor::launcher_update::parse_semantic_version(out.version);
    if (!version) return r.fail_custom(version.error().full_text());
    return true;
  }
  static void write(JsonWriter& w, const M& value) { detail::RecordMapping<M>::write(w, value); }
};
