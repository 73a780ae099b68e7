// Relay subcommands: the relay URL rule and a running relay bridge.
#include <iostream>
#include <string>

#include "norvale_transport/relay_bridge.h"
#include "norvale_transport/relay_url.h"
#include "probe.h"

using namespace vantor;

namespace {

Status relay_url_command(probe::Args& args) {
  VANTOR_TRY(auto rest, args.positional());
  if (rest.size() != 1) return fail("usage: vantor-probe relay-url TEXT");
  VANTOR_TRY(std::string normal, norvale_transport::check_relay_url(rest[0]));
  probe::print_line(normal);
  return {};
}

Status relay_bridge_command(probe::Args& args) {
  auto net = args.network_options();
  VANTOR_TRY(auto rest, args.positional());
  if (!rest.empty())
    return fail("usage: vantor-probe relay-bridge [--ca FILE] [--connect-to H=IP:P]");
  norvale_transport::RelayTestOptions options;
  if (net.ca_file) options.extra_ca_file = *net.ca_file;
  options.connect_to = std::move(net.connect_to);
  const bool test = options.extra_ca_file || !options.connect_to.empty();
  VANTOR_TRY(norvale_transport::RelayBridge bridge,
             test ? norvale_transport::detail::start_relay_bridge_for_test(options)
                  : norvale_transport::start_relay_bridge());
  // The value is the one thing this command exists to show; the launcher never prints it.
  probe::print_line(bridge.value());
  std::fflush(stdout);
  // Serves until standard input closes; dropping the handle stops the bridge.
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return {};
}

}  // namespace

VANTOR_PROBE_COMMAND("relay-url", "TEXT", relay_url_command);
VANTOR_PROBE_COMMAND("relay-bridge", "[--ca FILE] [--connect-to H=IP:P]", relay_bridge_command);
