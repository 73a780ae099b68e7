#include "support/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include "test_paths.h"

namespace vantor::test {

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "vantor-test-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  // A sweep still finishing in the code under test can delete an entry between the walk's
  // listing and its removal; the walk then stops with ENOENT and leaves the rest behind.
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    if (!ec || !std::filesystem::exists(path_, ec)) return;
  }
}

std::filesystem::path TempDir::write(std::string_view rel, std::string_view contents) const {
  auto p = path_ / rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  return p;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::filesystem::path fixture_path(std::string_view rel) {
  return std::filesystem::path(VANTOR_FIXTURES_DIR) / rel;
}

std::string read_fixture(std::string_view rel) { return read_file(fixture_path(rel)); }

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  if (const char* old = getenv(name_.c_str())) {
    had_ = true;
    old_ = old;
  }
  if (value)
    setenv(name_.c_str(), value, 1);
  else
    unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

}  // namespace vantor::test
