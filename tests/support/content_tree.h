#pragma once

#include <filesystem>
#include <string>

#include "support/crash_harness.h"

namespace vantor::test {

// An instance's tree without the content listing's cache, which notes file stamps and is
// rebuilt from them whenever they differ.
inline TreeSnapshot content_tree(const std::filesystem::path& root) {
  TreeSnapshot tree = snapshot_tree(root);
  std::erase_if(tree.entries,
                [](const auto& entry) { return entry.first.find("/.index") != std::string::npos; });
  return tree;
}

}  // namespace vantor::test
