#include "game/modpack/instance_provider.h"

#include "launcher_state/paths.h"
#include "platform/file_inspection.h"
#include "platform/files.h"
#include "records/json.h"

namespace vantor::game::modpack {

namespace fs = std::filesystem;

namespace {

struct ProviderMarker {
  uint32_t schema = 0;
  launcher_state::InstanceProvider provider = launcher_state::InstanceProvider::Local;
};

constexpr std::string_view kMarkerTempPrefix = ".tmp";

}  // namespace
}  // namespace vantor::game::modpack

template <>
struct vantor::records::JsonRecord<vantor::game::modpack::ProviderMarker> {
  using T = vantor::game::modpack::ProviderMarker;
  static constexpr std::string_view name = "Marker";
  static constexpr auto fields =
      std::tuple{required("schema", &T::schema), required("provider", &T::provider)};
};

namespace vantor::game::modpack {

namespace {

Result<ProviderMarker> read_marker(const fs::path& path) {
  VANTOR_TRY(auto read, platform::read_file_capped(path, kInstanceProviderMarkerCap));
  if (read.too_large)
    return fail(fmt::format("the file is larger than {} bytes", kInstanceProviderMarkerCap));
  return records::read_json_document<ProviderMarker>(read.bytes);
}

Status write_marker(const fs::path& dir, const fs::path& target,
                    launcher_state::InstanceProvider provider) {
  const std::string text =
      records::write_json_pretty(ProviderMarker{kInstanceProviderMarkerSchema, provider});
  VANTOR_TRY(platform::TempFile temp, platform::TempFile::create(dir, kMarkerTempPrefix));
  VANTOR_TRY_VOID(temp.write_all(text));
  VANTOR_TRY_VOID(temp.sync());
  return temp.persist_noclobber(target);
}

}  // namespace

Status publish_instance_provider(const fs::path& data_dir, uint64_t instance_id,
                                 launcher_state::InstanceProvider provider) {
  const fs::path dir = launcher_state::instance_dir(data_dir, instance_id);
  auto kind = platform::inspect_path(dir);
  if (!kind || *kind != platform::PathKind::Directory) return fail("Invalid instance directory");

  const fs::path target = dir / kInstanceProviderFileName;
  VANTOR_TRY(platform::PathKind existing, platform::inspect_path(target));
  if (existing != platform::PathKind::Absent) {
    VANTOR_TRY(ProviderMarker marker,
               add_error_context(read_marker(target), "Read existing instance provider"));
    if (marker.schema == kInstanceProviderMarkerSchema && marker.provider == provider) return {};
    return fail("Existing instance provider differs; refusing to replace it");
  }
  return add_error_context(write_marker(dir, target, provider),
                           "Publish instance provider without replacing existing metadata");
}

}  // namespace vantor::game::modpack
