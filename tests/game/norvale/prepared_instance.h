/*
 * Puts an installed build into the state that the readiness check accepts.
 * `prepare_installed_instance` first writes the prepared marker into the build directory, then the
 * two records through the game code's own writers, and last the native client's directory with
 * plain file writes. The build must already be pinned in `instance`, and `keys` are handed to the
 * instance record's writer. A refused write of a record throws.
 */
#pragma once

// What a finished launch leaves beside an installed build, short of running anything: the
// preparer's account of its run, the instance record, and a native client that belongs to the
// build.

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "game/norvale/build_install.h"
#include "game/norvale/instance_record.h"
#include "game/norvale/metadata.h"
#include "game/norvale/readiness.h"
#include "game/norvale_bridge/native_build.h"
#include "game/norvale_lumwing/mixin.h"
#include "launcher_state/store/paths.h"
#include "platform/companion_names.h"
#include "support/temp_dir.h"

namespace vantor::test {

inline constexpr std::string_view kPreparedNativeName = "native-abc1234-0123456789ab";

// Throws instead of asserting, so the calling test stops even when the call is made from a
// fixture's constructor.
inline void expect_ok(const Status& status) {
  if (!status) throw std::runtime_error(status.error().full_text());
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// `instance` carries the build installed in `data_dir`.
inline void prepare_installed_instance(const std::filesystem::path& data_dir,
                                       const launcher_state::Instance& instance,
                                       const game::norvale::TrustKeys& keys) {
  namespace norvale = game::norvale;
  // Requires an instance with a Norvale runtime, since `build()` is dereferenced at once.
  const norvale::Build& build = *instance.runtime.build();
  write_file(norvale::norvale_build_dir(data_dir, build) / norvale::kPreparedMarkerPath, "{}");
  expect_ok(norvale::write_norvale_instance_build(data_dir, instance, keys));
  // The 7 characters also found in `kPreparedNativeName` plus 33 zeros give 40.
  const std::string revision = "abc1234" + std::string(33, '0');
  const norvale::NativeBuild native{std::string(64, 'f'),
                                    game::norvale_lumwing::lumwing_mixin_fingerprint(),
                                    build.version,
                                    std::string(kPreparedNativeName),
                                    revision,
                                    std::string(64, 'e')};
  expect_ok(norvale::write_metadata_atomically(
      launcher_state::instance_dir(data_dir, instance.id) /
          std::string(game::norvale_bridge::kNativeBuildRecordName),
      native));
  const auto native_dir = data_dir / "norvale/versions" / std::string(kPreparedNativeName);
  // `base` and `norvale` repeat the version and revision of the record above, so the two agree.
  // Doubled braces are `fmt` escapes for single ones.
  write_file(native_dir / "native-mods.json",
             fmt::format(R"({{"base":"{}","norvale":"{}","mods":[{{"id":"vantor_lumwing"}}]}})",
                         build.version, revision));
  write_file(native_dir / std::string(platform::kNorvaleClientProgram), "native client");
}

}  // namespace vantor::test
