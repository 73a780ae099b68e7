// Modpack update subcommands: the online release an installed pack is linked to.
#include <charconv>
#include <cstdio>

#include "core/text.h"
#include "game/modpack/update/update_link.h"
#include "launcher_state/paths.h"
#include "probe.h"

using namespace vantor;
using namespace vantor::game::modpack;

namespace {

Result<std::pair<std::string, uint64_t>> instance_options(probe::Args& args) {
  auto dir = args.option("--data-dir");
  auto id = args.option("--instance");
  if (!dir || !id) return fail("--data-dir and --instance are required");
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(id->data(), id->data() + id->size(), n);
  if (ec != std::errc() || end != id->data() + id->size())
    return fail(fmt::format("--instance needs a whole number, not {}", *id));
  return std::pair{*dir, n};
}

// The identifiers passed the link's character rule; the release name is free text from an
// editable receipt and is shown quoted, so it cannot forge a line.
void print_link(const launcher_state::PackUpdateLink& link) {
  const std::string out =
      fmt::format("project: {}\nversion: {}\ninstalled: {}\nprovider: {}\n", link.project_id,
                  link.version_id, quoted_text(link.installed_version),
                  launcher_state::instance_provider_name(link.provider));
  std::fwrite(out.data(), 1, out.size(), stdout);
}

Status pack_link(probe::Args& args) {
  VANTOR_TRY(auto where, instance_options(args));
  VANTOR_TRY(auto rest, args.positional());
  if (!rest.empty()) return fail("usage: vantor-probe pack link --data-dir D --instance N");
  VANTOR_TRY(auto link, read_pack_update_link(where.first, where.second));
  print_link(link);
  return {};
}

}  // namespace

VANTOR_PROBE_COMMAND("pack link", "--data-dir DIR --instance N", pack_link);
