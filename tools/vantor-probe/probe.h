#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_chain.h"
#include "game/download/http_client.h"

namespace vantor::probe {

// The arguments of one subcommand; options are taken out by name, the rest are positional.
class Args {
 public:
  explicit Args(std::vector<std::string> args) : args_(std::move(args)) {}
  // "--name VALUE" (also "--name=VALUE"); the last one wins.
  std::optional<std::string> option(std::string_view name);
  // Every "--name VALUE", in order.
  std::vector<std::string> options(std::string_view name);
  bool flag(std::string_view name);
  // What is left once every option was taken; fails on a leftover "--x".
  Result<std::vector<std::string>> positional();
  // Takes a lone "--" and every word after it out of the arguments, so that a command line
  // to run keeps options the probe would otherwise read as its own.
  std::vector<std::string> take_after_separator();
  // The network test options every network subcommand takes: --ca FILE, --connect-to H=IP:P.
  struct NetworkTestOptions {
    std::optional<std::string> ca_file;
    std::vector<std::string> connect_to;
  };
  NetworkTestOptions network_options();

 private:
  std::vector<std::string> args_;
};

// The HTTP client's test options from --ca and --connect-to.
inline game::download::HttpTestOptions test_options(Args& args) {
  auto net = args.network_options();
  game::download::HttpTestOptions options;
  if (net.ca_file) options.extra_ca_file = *net.ca_file;
  options.connect_to = std::move(net.connect_to);
  return options;
}

// The largest input file a subcommand reads.
inline constexpr uint64_t kInputCap = 16ull * 1024 * 1024;

// One line of a subcommand's output on stdout, left in its buffer.
inline void print_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

using Command = std::function<Status(Args&)>;

struct Registration {
  Registration(std::string name, std::string usage, Command command);
};

}  // namespace vantor::probe

#define VANTOR_PROBE_CONCAT2(a, b) a##b
#define VANTOR_PROBE_CONCAT(a, b) VANTOR_PROBE_CONCAT2(a, b)
// Registers a subcommand: VANTOR_PROBE_COMMAND("json-check", "FILE", [](Args& a) -> Status {...});
#define VANTOR_PROBE_COMMAND(name, usage, fn) \
  static ::vantor::probe::Registration VANTOR_PROBE_CONCAT(probe_registration_, __LINE__)(name, usage, fn)
