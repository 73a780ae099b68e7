#pragma once

// Option readings that several game subcommands share.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "core/error_chain.h"
#include "launcher_state/store/workspace_records.h"
#include "probe.h"

namespace vantor::probe {

// --loader: vanilla (also when absent), fabric, forge or neoforge.
inline Result<launcher_state::Loader> parse_loader(const std::optional<std::string>& text) {
  using launcher_state::Loader;
  if (!text || *text == "vanilla") return Loader::Vanilla;
  if (*text == "fabric") return Loader::Fabric;
  if (*text == "forge") return Loader::Forge;
  if (*text == "neoforge") return Loader::NeoForge;
  return fail(fmt::format("--loader must be vanilla, fabric, forge or neoforge, not {}", *text));
}

// A loader instance needs its build; a vanilla one takes none.
inline Status check_loader_version(launcher_state::Loader loader,
                                   const std::optional<std::string>& version) {
  if (loader != launcher_state::Loader::Vanilla && !version) {
    return fail("--loader needs --loader-version");
  }
  if (loader == launcher_state::Loader::Vanilla && version) {
    return fail("--loader-version needs --loader");
  }
  return {};
}

// The instance a game subcommand works on when none is named.
inline constexpr uint64_t kProbeInstance = 1;

inline Result<uint64_t> parse_instance(const std::optional<std::string>& text) {
  if (!text) return kProbeInstance;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size())
    return fail(fmt::format("--instance needs a whole number, not {}", *text));
  return value;
}

// The instance the options describe, taken out before the positional arguments are read.
inline Result<launcher_state::Instance> instance_options(Args& args) {
  launcher_state::Instance instance;
  VANTOR_TRY(instance.id, parse_instance(args.option("--instance")));
  auto loader_version = args.option("--loader-version");
  VANTOR_TRY(instance.loader, parse_loader(args.option("--loader")));
  VANTOR_TRY_VOID(check_loader_version(instance.loader, loader_version));
  instance.loader_version = loader_version.value_or("");
  return instance;
}

}  // namespace vantor::probe
