// libFuzzer target for the legacy settings reader: each input is read both as a whole
// `app.ron` (then its `app` entry as the workspace document) and as a workspace document.
// Build with the `fuzz` preset; run e.g.
//   mkdir corpus && build/fuzz/fuzz/legacy_reader_fuzz -dict=fuzz/legacy_ron.dict corpus \
//       tests/fixtures/legacy/*/
// (the first directory receives new inputs; the fixtures only seed it).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "launcher_state/legacy_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  using namespace vantor::launcher_state;
  if (auto entries = read_legacy_entries(input)) {
    if (auto app = entries->find(std::string(kLegacyWorkspaceEntry)); app != entries->end()) {
      (void)parse_legacy_workspace(app->second);
    }
  }
  (void)parse_legacy_workspace(input);
  return 0;
}
