/*
 * Takes a pack ID and a version ID as text and returns a validated pack. The public metadata must
 * first confirm that the version belongs to the pack and is neither private nor archived; only
 * then is the manifest fetched, Java found and the engine run. The engine's result is matched
 * against the requested IDs, turned into a plan and built into an archive. Each failing step ends
 * the call, so refused versions never start Java.
 */
#include "game/ftb/version_preparation.h"

#include "game/ftb/api.h"
#include "game/ftb/engine.h"
#include "game/ftb/engine_java.h"
#include "game/ftb/plan_pack.h"

namespace vantor::game::ftb {

namespace {

using records::JsonValue;

// A null shared flag means the operation cannot be cancelled. The result is a reference, so the
// caller's shared flag must outlive its use.
const CancelFlag& flag_of(const SharedCancelFlag& cancel) {
  return cancel ? *cancel : never_cancelled();
}

// The count covers the whole list, while the lines below it stop at kMaxListedBlockedFiles, so the
// number may exceed the names shown.
std::string blocked_message(const std::vector<std::string>& blocked) {
  std::string text = fmt::format(
      "FTB pack has {} restricted files without public download URLs. Publisher restrictions "
      "are respected, so automatic installation cannot continue. Manual-download continuation "
      "is not yet implemented:",
      blocked.size());
  for (size_t i = 0; i < blocked.size() && i < kMaxListedBlockedFiles; ++i)
    text += "\n" + blocked[i];
  return text;
}

// Names are compared exactly, including case, and an unknown loader fails instead of falling back
// to Vanilla.
Result<modpack::Loader> loader_of(const Target& target) {
  if (target.name == "fabric") return modpack::Loader::Fabric;
  if (target.name == "forge") return modpack::Loader::Forge;
  if (target.name == "neoforge") return modpack::Loader::NeoForge;
  return fail("Unsupported FTB mod loader: " + target.name);
}

}  // namespace

FtbPrepareServices default_ftb_prepare_services() {
  FtbPrepareServices services;
  services.find_java = [](const std::filesystem::path& data_dir, const CancelFlag& cancel,
                          const ProgressSink& sink) {
    return find_ftb_engine_java(data_dir, cancel, sink);
  };
  services.run_engine = [](const std::filesystem::path& java, std::string_view manifest,
                           const CancelFlag& cancel) {
    return run_ftb_engine(java, manifest, cancel);
  };
  return services;
}

Result<modpack::PreparedPack> prepare_ftb_version(
    std::string_view pack_text, std::string_view version_text, const SharedCancelFlag& cancel,
    const ProgressSink& progress, const std::filesystem::path& data_dir,
    const download::HttpTestOptions& test, const FtbPrepareServices& services) {
  // From here on the numbers are used, so the URLs and the stored IDs come from parsed values and
  // not from the caller's text.
  VANTOR_TRY(uint64_t pack_id, parse_ftb_id(pack_text));
  VANTOR_TRY(uint64_t version_id, parse_ftb_id(version_text));
  send_progress(progress, progress_stage_event("Reading public FTB pack metadata", 0, 0));
  VANTOR_TRY(auto client, create_ftb_api_client(test));
  const std::string pack_url = fmt::format("{}/modpack/{}", kFtbApiBase, pack_id);
  VANTOR_TRY(std::string pack_body, ftb_get_json(*client, pack_url, cancel));
  VANTOR_TRY(JsonValue pack,
             add_error_context(records::read_json_value(pack_body), "Parse public FTB metadata"));
  if (numeric(pack.find("id")) != pack_id) return fail("FTB returned a different pack ID");
  // Points into the parsed pack, which must stay alive and unchanged while it is used. A missing
  // list, or one that is no array, leaves it null and ends in the same error as an unknown
  // version.
  const JsonValue* chosen = nullptr;
  if (const JsonValue* versions = pack.find("versions"); versions && versions->as_array())
    for (const JsonValue& version : *versions->as_array())
      if (version.as_object() && numeric(version.find("id")) == version_id) {
        chosen = &version;
        break;
      }
  if (!chosen) return fail("Selected FTB version does not belong to this pack");
  if (const JsonValue* p = chosen->find("private"); p && p->as_bool() == true)
    return fail("Private FTB packs are not supported");
  const JsonValue* type = chosen->find("type");
  const std::string* type_text = type ? type->as_string() : nullptr;
  // Works as an allow-list: a missing type, a type that is not text and any other word are all
  // refused.
  if (!type_text || (*type_text != "release" && *type_text != "beta" && *type_text != "alpha"))
    return fail("Archived FTB versions are not supported");
  VANTOR_TRY(std::string manifest,
             ftb_get_json(*client, fmt::format("{}/{}", pack_url, version_id), cancel));

  const CancelFlag& flag = flag_of(cancel);
  VANTOR_TRY(std::filesystem::path java, services.find_java(data_dir, flag, progress));
  send_progress(progress, progress_stage_event(
                              "Validating FTB files with the isolated Java manifest engine", 0, 0));
  VANTOR_TRY(EngineResult result, services.run_engine(java, manifest, flag));
  // In the engine's result, parent is the pack and id the version.
  if (result.parent != pack_id || result.id != version_id)
    return fail("FTB version manifest identity changed");
  // Checked ahead of planning, because plan_ftb_files would also fail on a file without a URL but
  // could not name the files.
  if (!result.blocked.empty()) return fail(blocked_message(result.blocked));
  const Target* minecraft = find_minecraft_target(result.targets);
  if (!minecraft) return fail("FTB manifest has no Minecraft target");
  FtbPlanInput input;
  input.minecraft = minecraft->version;
  // Without a modloader target the input keeps Vanilla and an empty loader version, the one
  // Vanilla pairing that the index accepts.
  if (const Target* loader = find_modloader_target(result.targets)) {
    VANTOR_TRY(input.loader, loader_of(*loader));
    std::string_view version = loader->version;
    const std::string prefix = minecraft->version + "-";
    // Some loader versions repeat the game version in front. With Minecraft 1.20.1,
    // "1.20.1-47.2.0" becomes "47.2.0", while a plain "47.2.0" stays as it is. The hyphen in the
    // prefix keeps 1.20.1 from matching 1.20.10.
    if (version.starts_with(prefix)) version.remove_prefix(prefix.size());
    input.loader_version = std::string(version);
  }
  // The engine's blocked list is repeated here: a replacement engine might not report it.
  VANTOR_TRY(input.files, plan_ftb_files(result.files));
  const JsonValue* name = pack.find("name");
  if (!name || !name->as_string()) return fail("FTB pack has no title");
  input.title = *name->as_string();
  // Unlike the title, the synopsis may be absent; the summary then stays empty.
  if (const JsonValue* synopsis = pack.find("synopsis"); synopsis && synopsis->as_string())
    input.summary = *synopsis->as_string();
  input.version_name = result.name;
  input.pack_id = std::to_string(pack_id);
  input.version_id = std::to_string(version_id);

  VANTOR_TRY(modpack::PreparedPack prepared, build_ftb_plan_pack(std::move(input), cancel));
  // Reads the raw manifest again, since the index in the pack carries only what the plan kept.
  VANTOR_TRY(prepared.ftb_projects, ftb_version_files(manifest));
  if (result.server_only_skipped > 0)
    prepared.warnings.push_back(
        fmt::format("Skipped {} server-only files.", result.server_only_skipped));
  // One nonzero value is enough for the warning, and the other is then printed as 0.
  if (result.minimum_memory_mb > 0 || result.recommended_memory_mb > 0)
    prepared.warnings.push_back(fmt::format(
        "FTB memory: minimum {} MiB; recommended {} MiB. Configure an instance memory override "
        "in Profile settings if needed; Vantor does not silently change or clamp this "
        "recommendation.",
        result.minimum_memory_mb, result.recommended_memory_mb));
  return prepared;
}

}  // namespace vantor::game::ftb
