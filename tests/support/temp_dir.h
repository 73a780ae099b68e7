#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vantor::test {

// A fresh directory under the system's temporary folder, removed with its contents on drop.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }
  // Writes a file (creating parents) and returns its path.
  std::filesystem::path write(std::string_view rel, std::string_view contents) const;

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
// tests/fixtures/<rel>
std::filesystem::path fixture_path(std::string_view rel);
std::string read_fixture(std::string_view rel);

// Sets (or with nullptr unsets) an environment variable, restoring it on drop.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace vantor::test
