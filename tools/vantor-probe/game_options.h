#pragma once

// Option readings that several game subcommands share.

#include <optional>
#include <string>

#include "core/error_chain.h"
#include "launcher_state/workspace_records.h"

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

}  // namespace vantor::probe
