/*
 * Maps the used part of the assets JSON onto nested structs, Asset holding Binary holding Package,
 * and pairs them with JsonRecord specializations that tie JSON keys to members. The
 * specializations sit at global scope because a template can be specialized only in a namespace
 * that encloses its own.
 */
#pragma once

// The Adoptium assets answer: a JSON array of Asset. Only the package is read.

#include <cstdint>
#include <string>

#include "records/json.h"

namespace vantor::game::java {

struct Package {
  std::string link;
  std::string checksum;
  uint64_t size = 0;
  std::string name;
  friend bool operator==(const Package&, const Package&) = default;
};

struct Binary {
  Package package;
  friend bool operator==(const Binary&, const Binary&) = default;
};

struct Asset {
  Binary binary;
  friend bool operator==(const Asset&, const Asset&) = default;
};

}  // namespace vantor::game::java

// The strings are the keys looked for in the JSON, so a member can be renamed freely, but changing
// a string changes what is parsed.
template <>
struct vantor::records::JsonRecord<vantor::game::java::Package> {
  using T = vantor::game::java::Package;
  static constexpr std::string_view name = "Package";
  static constexpr auto fields = std::tuple{
      required("link", &T::link),
      required("checksum", &T::checksum),
      required("size", &T::size),
      required("name", &T::name),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::java::Binary> {
  using T = vantor::game::java::Binary;
  static constexpr std::string_view name = "Binary";
  static constexpr auto fields = std::tuple{required("package", &T::package)};
};

template <>
struct vantor::records::JsonRecord<vantor::game::java::Asset> {
  using T = vantor::game::java::Asset;
  static constexpr std::string_view name = "Asset";
  static constexpr auto fields = std::tuple{required("binary", &T::binary)};
};
