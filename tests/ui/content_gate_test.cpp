// The gate in front of every online content work: which instances may reach Modrinth and the
// companion catalog, decided from the instance's provider, its runtime and its directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "game/instance_files/storage.h"
#include "game/modpack/instance_provider.h"
#include "launcher_state/store/paths.h"
#include "support/temp_dir.h"
#include "ui/content/content_work.h"

namespace vantor::ui::content {
namespace {

namespace ls = launcher_state;

constexpr const char* kFtb = "Online content integration is unavailable for FTB instances.";
constexpr const char* kModrinth = "Modrinth integration is unavailable for this instance.";

struct GateCase {
  const char* name;
  bool ftb_marker;
  bool companion_record;
  bool norvale_runtime;
  std::optional<std::string> refusal;
};

TEST(OnlineGateTest, ProviderThenRuntimeThenCompanionRecordDecide) {
  const GateCase cases[] = {
      {"plain Java instance", false, false, false, std::nullopt},
      {"FTB instance", true, false, false, kFtb},
      {"FTB marker outranks the companion runtime", true, true, true, kFtb},
      {"companion runtime with its record", false, true, true, std::nullopt},
      {"companion runtime, record missing", false, false, true, std::nullopt},
      {"Java instance holding a companion record", false, true, false, kModrinth},
  };
  test::TempDir data;
  uint64_t id = 0;
  for (const GateCase& c : cases) {
    const fs::path dir = ls::instance_dir(data.path(), ++id);
    fs::create_directories(dir);
    if (c.ftb_marker) {
      ASSERT_TRUE(
          game::modpack::publish_instance_provider(data.path(), id, ls::InstanceProvider::Ftb));
    }
    if (c.companion_record) {
      data.write(
          fs::relative(dir / std::string(game::instance_files::kNorvaleBuildFileName), data.path())
              .string(),
          "{}");
    }
    const auto gate = online_integration_gate({data.path(), id, c.norvale_runtime});
    if (c.refusal) {
      ASSERT_FALSE(gate) << c.name;
      EXPECT_EQ(gate.error().full_text(), *c.refusal) << c.name;
    } else {
      EXPECT_TRUE(gate) << c.name << ": " << gate.error().full_text();
    }
  }

  // A provider marker that cannot be read stops the gate with the reader's own error.
  const fs::path broken = ls::instance_dir(data.path(), ++id);
  fs::create_directories(broken / std::string(game::modpack::kInstanceProviderFileName));
  const auto gate = online_integration_gate({data.path(), id, true});
  ASSERT_FALSE(gate);
  EXPECT_NE(gate.error().full_text(), kFtb);
  EXPECT_NE(gate.error().full_text(), kModrinth);

  // The gate is the works' first step: a refused instance never reaches the network, which
  // these works have no test options for.
  const std::pair<ContentWork, const char*> works[] = {
      {catalog_search_work({data.path(), 6, false}, game::ContentKind::Mod, true, "sky", {}, false,
                           0),
       kModrinth},
      {project_load_work({data.path(), 6, false}, game::ContentKind::Mod, "sky"), kModrinth},
      {norvale_update_check_work({data.path(), 2, true}), kFtb},
  };
  for (const auto& [work, refusal] : works) {
    auto outcome = work(std::make_shared<CancelFlag>(), {});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().full_text(), refusal);
  }
}

}  // namespace
}  // namespace vantor::ui::content
