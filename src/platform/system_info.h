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
  std::string os_version;              // the kernel release
};

const SystemInfo& system_info();

// The application identity: desktop-file name and window class.
inline constexpr std::string_view kApplicationId = "org.lumwingteam.vantorkin";

}  // namespace vantor::platform
