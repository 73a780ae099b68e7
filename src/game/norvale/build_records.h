#pragma once

// The companion client's stored build list, install receipt, native build record and the
// report of compiled native mods.

#include <map>
#include <string>
#include <vector>

#include "game/norvale/build.h"
#include "records/json.h"

namespace vantor::game::norvale {

// norvale/catalog-official.json: the builds of the feed, in the feed's order.
using BuildList = std::vector<Build>;

// vantor-install.json in a build directory.
struct Receipt {
  std::string platform;
  Build build;
  std::map<std::string, std::string> files;
  friend bool operator==(const Receipt&, const Receipt&) = default;
};

// norvale-native-build.json of an instance's prepared native client.
struct NativeBuild {
  std::string fingerprint;
  std::string lumwing;
  std::string base;
  std::string version;
  std::string norvale;
  std::string sha256;
  friend bool operator==(const NativeBuild&, const NativeBuild&) = default;
};

struct CompiledMod {
  std::string id;
  friend bool operator==(const CompiledMod&, const CompiledMod&) = default;
};

// native-mods.json, written by the companion's native build.
struct CompiledBuild {
  std::string base;
  std::string norvale;
  std::vector<CompiledMod> mods;
  std::vector<CompiledMod> left_out;
  friend bool operator==(const CompiledBuild&, const CompiledBuild&) = default;
};

}  // namespace vantor::game::norvale

// ---- JSON mapping. A Build inside refuses undefined keys; these records ignore them.

template <>
struct vantor::records::JsonRecord<vantor::game::norvale::Receipt> {
  using T = vantor::game::norvale::Receipt;
  static constexpr std::string_view name = "Receipt";
  static constexpr auto fields = std::tuple{
      required("platform", &T::platform),
      required("build", &T::build),
      required("files", &T::files),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::norvale::NativeBuild> {
  using T = vantor::game::norvale::NativeBuild;
  static constexpr std::string_view name = "NativeBuild";
  static constexpr auto fields = std::tuple{
      required("fingerprint", &T::fingerprint),
      defaulted("lumwing", &T::lumwing),
      required("base", &T::base),
      required("version", &T::version),
      defaulted("norvale", &T::norvale),
      required("sha256", &T::sha256),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::norvale::CompiledMod> {
  using T = vantor::game::norvale::CompiledMod;
  static constexpr std::string_view name = "CompiledMod";
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::norvale::CompiledBuild> {
  using T = vantor::game::norvale::CompiledBuild;
  static constexpr std::string_view name = "CompiledBuild";
  static constexpr auto fields = std::tuple{
      required("base", &T::base),
      required("norvale", &T::norvale),
      required("mods", &T::mods),
      defaulted("left_out", &T::left_out),
  };
};
