#pragma once

#include <string>
#include <string_view>

namespace vantor::platform {

// What the running platform is, in the spellings the game's documents and services use.
struct SystemInfo {
  std::string_view os_name;            // "linux"
  std::string_view arch;               // "x86_64", "aarch64", ...
  std::string_view arch_short;         // "x64", "aarch64", "x86" (Adoptium / runtime manifests)
  std::string_view natives_classifier; // "natives-linux"
  std::string_view java_archive_suffix;// ".tar.gz"
  std::string_view executable_suffix;  // "" on Linux
  std::string os_version;              // the first dotted version of the kernel release
};

const SystemInfo& system_info();

// The first run of three or four dot-separated decimal numbers in a release text
// ("6.1.0-28-amd64" gives "6.1.0"), or the empty text when it has none. Receipts record it, so
// the packaging suffix of a kernel update must not make them stale.
std::string first_dotted_version(std::string_view text);

// The application identity: desktop-file name and window class.
inline constexpr std::string_view kApplicationId = "org.lumwingteam.vantorkin";

}  // namespace vantor::platform
