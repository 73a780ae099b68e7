#pragma once

// The Adoptium assets answer: a JSON array of Asset. Only the package is read.

#include <cstdint>
#include <string>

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
