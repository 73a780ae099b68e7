#include "game/norvale/launch.h"

#include <cstdlib>
#include <string>

namespace vantor::game::norvale {

bool launcher_environment_has(std::string_view name) {
  return std::getenv(std::string(name).c_str()) != nullptr;
}

Result<ResearchPin> read_research_pin(const records::JsonValue&, const NorvaleServices&) {
  return fail("Norvale launch is not built yet");
}

void default_relay_url(ProcessCommand&, bool, std::string_view) {}

void default_friends_path(ProcessCommand&, bool) {}

Result<NorvaleLaunch> launch_norvale_client(const std::filesystem::path&,
                                            const launcher_state::Instance&,
                                            const launcher_state::LaunchRequest&,
                                            const SharedCancelFlag&, const ProgressSink&, bool,
                                            const NorvaleLaunchSetup&) {
  return fail("Norvale launch is not built yet");
}

}  // namespace vantor::game::norvale
