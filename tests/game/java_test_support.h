#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::test {

// The machine's own Java 17, used wherever a real runtime must answer.
inline constexpr std::string_view kRealJava17 = "/usr/lib/jvm/java-17-openjdk-amd64/bin/java";

// A Java home whose bin/java is a shell script: it prints `output` to standard error, exits
// with `exit_code`, and appends one line to `runs` (beside bin/) on every start. `release`
// is written unless told otherwise, so the probe cache can take a snapshot of it.
struct FakeJvm {
  std::filesystem::path home;
  std::filesystem::path java() const { return home / "bin" / "java"; }
  std::filesystem::path runs_file() const { return home / "runs"; }
  // Times the script has been started.
  int runs() const;
};

struct FakeJvmOptions {
  std::string output;
  int exit_code = 0;
  // Extra shell lines run before printing.
  std::string before;
  bool javac = false;
  bool release = true;

  FakeJvmOptions& with_output(std::string text) {
    output = std::move(text);
    return *this;
  }
  FakeJvmOptions& with_exit(int code) {
    exit_code = code;
    return *this;
  }
  FakeJvmOptions& with_before(std::string lines) {
    before = std::move(lines);
    return *this;
  }
  FakeJvmOptions& with_javac() {
    javac = true;
    return *this;
  }
  FakeJvmOptions& without_release() {
    release = false;
    return *this;
  }
};
// A fake answering like a Java of this major.
FakeJvmOptions fake_java(uint32_t major);

FakeJvm make_fake_jvm(const std::filesystem::path& home, const FakeJvmOptions& options);
// The usual answer of a Java of this major.
std::string java_version_output(uint32_t major);

// A ZIP archive written byte by byte, so that any name, mode or declared size can be used.
class ZipBuilder {
 public:
  struct Entry {
    std::string name;
    std::string data;
    uint32_t unix_mode = 0100644;
    bool unix = true;
  };
  ZipBuilder& file(std::string name, std::string data, uint32_t mode = 0100644);
  ZipBuilder& dir(std::string name);
  ZipBuilder& symlink(std::string name, std::string target);
  ZipBuilder& add(Entry entry);
  std::string bytes() const;
  std::filesystem::path write(const std::filesystem::path& path) const;

 private:
  std::vector<Entry> entries_;
};

// A ustar archive, gzip-compressed on output.
class TarBuilder {
 public:
  TarBuilder& file(std::string name, std::string data, uint32_t mode = 0644);
  TarBuilder& dir(std::string name);
  TarBuilder& symlink(std::string name, std::string target);
  TarBuilder& hardlink(std::string name, std::string target);
  // Any type flag; `declared_size` replaces the real size in the header (data is not padded
  // to it, so a reader must refuse before it reads on).
  TarBuilder& raw(std::string name, char type, std::string data = {}, std::string link = {},
                  uint32_t mode = 0644, std::optional<uint64_t> declared_size = std::nullopt);
  std::string tar_bytes() const;
  std::string gz_bytes() const;
  std::filesystem::path write(const std::filesystem::path& path) const;

 private:
  std::string tar_;
};

std::string gzip_stored(std::string_view data);
uint32_t crc32(std::string_view data);

}  // namespace vantor::test
