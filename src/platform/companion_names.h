#pragma once

// platform/: the operating-system layer; nothing outside it includes an OS header.

// The companion project's release assets and programs for this platform, wherever the
// companion support names one.

#include <string_view>

namespace vantor::platform {

// The client release archive of a companion build; also the install receipt's `platform`.
inline constexpr std::string_view kNorvaleClientArchive = "norvale-linux-x64.zip";
// The release archive of the companion's launcher tool.
inline constexpr std::string_view kNorvaleLauncherArchive = "norvale-launcher-linux-x64.zip";
inline constexpr std::string_view kNorvaleClientProgram = "norvale-client";
inline constexpr std::string_view kNorvalePrepareProgram = "norvale-prepare";
inline constexpr std::string_view kNorvaleLauncherProgram = "norvale-launcher";
// Tool directories are named <tool version> followed by this.
inline constexpr std::string_view kNorvaleToolDirSuffix = "-linux-x86_64";

}  // namespace vantor::platform
