/*
 * Copies the process's environ block into name/value strings that no longer depend on it.
 */
#include "platform/environment.h"

#include <unistd.h>

#include <string_view>

extern char** environ;

namespace vantor::platform {

std::vector<std::pair<std::string, std::string>> current_environment() {
  std::vector<std::pair<std::string, std::string>> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    // Splits at the first '=', so A=b=c gives A and b=c.
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    out.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return out;
}

}  // namespace vantor::platform
