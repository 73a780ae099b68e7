// The probe's command table and argument handling, shared by its two binaries.
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dispatch.h"
#include "probe.h"

namespace vantor::probe {
namespace {
struct Entry {
  std::string usage;
  Command command;
};
// Built on the first call, because Registration objects in other source files may run during
// static initialisation, in no fixed order between files.
std::map<std::string, Entry>& registry() {
  static std::map<std::string, Entry> commands;
  return commands;
}
}  // namespace

// Registering a name twice keeps the later entry.
Registration::Registration(std::string name, std::string usage, Command command) {
  registry()[std::move(name)] = Entry{std::move(usage), std::move(command)};
}

std::optional<std::string> Args::option(std::string_view name) {
  auto all = options(name);
  if (all.empty()) return std::nullopt;
  return all.back();
}

// Splits args_ into matches and the rest, so a second call for the same name finds nothing.
// "--ca=" yields an empty string, not an absent option.
std::vector<std::string> Args::options(std::string_view name) {
  std::vector<std::string> found;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args_.size(); ++i) {
    const std::string& a = args_[i];
    // The next word is taken as the value even if it starts with "--". A name that is the last
    // word has no value and stays in args_, where positional() refuses it.
    if (a == name && i + 1 < args_.size()) {
      found.push_back(args_[++i]);
    } else if (a.size() > name.size() && a.compare(0, name.size(), name) == 0 &&
               a[name.size()] == '=') {
      found.push_back(a.substr(name.size() + 1));
    } else {
      rest.push_back(a);
    }
  }
  args_ = std::move(rest);
  return found;
}

bool Args::flag(std::string_view name) {
  bool seen = false;
  std::erase_if(args_, [&](const std::string& a) {
    if (a != name) return false;
    seen = true;
    return true;
  });
  return seen;
}

Result<std::vector<std::string>> Args::positional() {
  // A lone "--" and single-dash words such as "-x" pass as positional.
  for (const auto& a : args_)
    if (a.size() > 2 && a.starts_with("--")) return fail("unknown option " + a);
  return args_;
}

// Call this before option(), options() or flag(), which scan past the separator too. Only the
// first "--" splits; later ones stay in the returned words.
std::vector<std::string> Args::take_after_separator() {
  auto separator = std::find(args_.begin(), args_.end(), "--");
  if (separator == args_.end()) return {};
  std::vector<std::string> after(separator + 1, args_.end());
  args_.erase(separator, args_.end());
  return after;
}

Args::NetworkTestOptions Args::network_options() {
  NetworkTestOptions out;
  out.ca_file = option("--ca");
  out.connect_to = options("--connect-to");
  return out;
}

void print_usage() {
  std::fprintf(stderr, "usage: vantor-probe COMMAND [ARGS]\ncommands:\n");
  for (const auto& [name, entry] : registry())
    std::fprintf(stderr, "  %s %s\n", name.c_str(), entry.usage.c_str());
}

std::optional<Found> find_command(const std::vector<std::string>& words) {
  // Commands may be two words ("workspace load"): the longest registered prefix wins.
  for (size_t n = std::min<size_t>(words.size(), 3); n >= 1; --n) {
    // For "workspace load f" this tries all three words, then "workspace load", then "workspace".
    // With no words the loop never runs.
    std::string name;
    for (size_t i = 0; i < n; ++i) name += (i ? " " : "") + words[i];
    // The pointer handed out stays valid because map entries do not move when others are added.
    if (auto it = registry().find(name); it != registry().end())
      return Found{&it->second.command, n};
  }
  return std::nullopt;
}

int run_command(const Found& found, const std::vector<std::string>& words) {
  Args args(std::vector<std::string>(words.begin() + static_cast<long>(found.used), words.end()));
  auto result = (*found.command)(args);
  std::fflush(stdout);
  if (!result) {
    // A failed command reports on stdout, after its own output, and exits with 1; usage errors go
    // to stderr and exit with 2.
    std::string text = "error: " + result.error().full_text() + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 1;
  }
  return 0;
}

int run_probe_main(int argc, char** argv, void (*before_run)()) {
  if (argc < 2) {
    print_usage();
    return 2;
  }
  std::vector<std::string> words(argv + 1, argv + argc);
  auto found = find_command(words);
  if (!found) {
    std::fprintf(stderr, "error: unknown command %s\n", words[0].c_str());
    return 2;
  }
  // Runs only once the command is known, and may be null.
  if (before_run) before_run();
  return run_command(*found, words);
}

}  // namespace vantor::probe
