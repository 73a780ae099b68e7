#pragma once

// A companion instance's whole road on loopback fakes, from an empty data directory to the
// running client: the signed build and the companion's launcher tool as GitHub releases
// (a 302 to the asset host), the pinned game release with its server archive beside the game
// mirror, the game maker's Java runtime index for the preparer, and the companion's three
// programs as the scripted stand-in journalling every run.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "game/norvale/build.h"
#include "game/norvale/launch.h"
#include "launcher_state/store/services.h"
#include "launcher_state/store/workspace_records.h"
#include "support/companion_programs.h"
#include "support/fake_game_mirror.h"
#include "support/fake_github_releases.h"
#include "support/test_signer.h"

namespace vantor::test {

inline constexpr uint32_t kPreparerJavaMajor = 25;
inline constexpr std::string_view kPreparerJavaComponent = "java-runtime-delta";
inline constexpr std::string_view kNativeClientName = "native-abc1234-0123456789ab";
inline constexpr std::string_view kCompanionRepository = "vantor-test/norvale";

class CompanionRoad {
 public:
  // `client_steps`: more steps of the client, after it has read its session (each with a
  // leading comma).
  explicit CompanionRoad(const std::filesystem::path& root, const std::string& client_steps = "");

  // The launcher's companion side over these fakes.
  game::norvale::NorvaleLaunchSetup setup() const;
  // A Play request of a signed-in player that lets the preparer's Java be downloaded.
  launcher_state::LaunchRequest request() const;

  std::vector<CompanionRun> runs() const { return read_companion_journal(journal); }
  // Requests either fake answered.
  size_t requests() const;

  std::filesystem::path root;
  std::filesystem::path data;
  std::filesystem::path journal;
  // What the client read on its standard input.
  std::filesystem::path client_input;

  TestSigner official;
  game::norvale::TrustKeys keys;
  game::norvale::NorvaleServices services;
  FakeGameMirror mirror;
  FakeGitHubReleases github;
  TestRelease release;
  game::norvale::Build build;
  launcher_state::Instance instance;
};

}  // namespace vantor::test
