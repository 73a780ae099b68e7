// Modpack update subcommands: the online release an installed pack is linked to, and the
// update of the instance to another release of it.
#include <charconv>
#include <cstdio>
#include <set>

#include "core/text.h"
#include "game/modpack/modrinth_packs.h"
#include "game/modpack/update/pack_update.h"
#include "game/modpack/update/update_link.h"
#include "launcher_state/store/paths.h"
#include "pack_release.h"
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

// Prepares the release as the Modpacks page does, updates the instance to it, then prints the
// link the instance has afterwards.
Status pack_update(probe::Args& args) {
  constexpr std::string_view kUsage =
      "usage: vantor-probe pack update --data-dir D --instance N (--modrinth P V|--ftb P V)";
  auto test = probe::test_options(args);
  VANTOR_TRY(auto where, instance_options(args));
  std::set<std::string> optional;
  for (auto& p : args.options("--optional")) optional.insert(p);
  auto modrinth = args.options("--modrinth");
  auto ftb_pack = args.options("--ftb");
  auto java = args.option("--java");
  VANTOR_TRY(auto rest, args.positional());
  if (modrinth.size() + ftb_pack.size() != 1 || rest.size() != 1) return fail(std::string(kUsage));
  auto cancel = make_cancel_flag();
  VANTOR_TRY(
      PreparedPack release,
      ftb_pack.empty()
          ? prepare_modrinth_pack_release(modrinth[0], rest[0], cancel, {}, test)
          : probe::prepare_ftb_release(ftb_pack[0], rest[0], java, test, cancel, where.first));
  VANTOR_TRY_VOID(run_modpack_update(release, where.first, where.second, optional, cancel, {},
                                     PackUpdateOptions{test, {}}));
  VANTOR_TRY(auto link, read_pack_update_link(where.first, where.second));
  print_link(link);
  return {};
}

}  // namespace

VANTOR_PROBE_COMMAND("pack link", "--data-dir DIR --instance N", pack_link);
VANTOR_PROBE_COMMAND(
    "pack update",
    "--data-dir DIR --instance N (--modrinth PROJECT VERSION|--ftb PACK VERSION) "
    "[--optional PATH]... [--java PATH] [--ca FILE] [--connect-to HOST=IP:PORT]...",
    pack_update);
