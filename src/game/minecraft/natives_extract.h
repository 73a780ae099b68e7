#pragma once

// Unpacks one native-library archive under guards: no entry may leave the destination, none
// may be a link, and no archive may write more than 1 GiB.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error_chain.h"

namespace vantor::game::minecraft {

// Per archive, counted over the declared sizes of the entries that are extracted; every entry
// is also stopped once it writes more than it declares, so the cap holds for the bytes written.
inline constexpr uint64_t kMaxNativeArchiveBytes = 1ull << 30;

// The '/'-separated names of the files written, in entry order.
Result<std::vector<std::string>> extract_natives(const std::filesystem::path& archive,
                                                 const std::filesystem::path& destination,
                                                 const std::vector<std::string>& exclude);

}  // namespace vantor::game::minecraft
