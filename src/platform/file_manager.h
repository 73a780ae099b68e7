#pragma once

#include <filesystem>
#include <string>

#include "core/error_chain.h"

namespace vantor::platform {

// The file:// URI of an absolute path, every byte outside the unreserved set and '/'
// percent-encoded.
std::string file_uri(const std::filesystem::path& path);

// Shows the directory in the desktop's file manager and returns without waiting for it: the
// freedesktop FileManager1 service when the session bus has one, else xdg-open with the
// directory's URI. Neither goes through a shell. The caller has checked it is a directory.
Status show_directory_in_file_manager(const std::filesystem::path& dir);

}  // namespace vantor::platform
