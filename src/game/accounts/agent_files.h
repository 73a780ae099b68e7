#pragma once

// The two files a Java game launched with a Lumwing account runs with: the authentication
// agent (a published authlib-injector release, fetched and checked by its digest) and our own
// bootstrap.jar, which takes the session from standard input.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/ascii.h"
#include "core/error_chain.h"
#include "game/accounts/account_service.h"
#include "game/download/network_settings.h"
#include "game/minecraft/launch_command.h"
#include "game/transfers.h"

namespace vantor::game::accounts {

inline constexpr std::string_view kAgentFolder = "lumwing";
inline constexpr std::string_view kAgentJarName = "authlib-injector-1.2.8.jar";
inline constexpr std::string_view kBootstrapJarName = "bootstrap.jar";
inline constexpr std::string_view kBootstrapTempPrefix = ".tmp";
// The agent project's public artifact download service.
inline constexpr std::string_view kAgentArtifactHost = "https://authlib-injector.yushi.moe";
inline constexpr std::string_view kAgentArtifactPath = "/artifact/56/authlib-injector-1.2.8.jar";
// SHA-256 and size of the published authlib-injector 1.2.8 artifact. The size bounds the
// download: a longer declared body is refused before it is read, and reading stops there.
inline constexpr std::string_view kAgentJarSha256 =
    "9c7f4343e6c82034958ffb48c14a2cb0c85928be7283103ce17da00c6d5a7b10";
inline constexpr uint64_t kAgentJarSize = 349681;

static_assert(is_lower_hex_text(kAgentJarSha256, 64),
              "the agent digest must be 64 lower-case hexadecimal digits");

// The metadata goes on the command line as one word behind its option; Linux refuses a
// single argument of 128 KiB or more, so the encoded text stays well below that.
inline constexpr size_t kPrefetchedMetadataLimit = 96 * 1024;

inline constexpr std::string_view kUnreachableLumwing =
    "Could not reach Lumwing. Check your connection and try again.";
inline constexpr std::string_view kLumwingApiUnavailable =
    "Lumwing's API is unavailable (HTTP {}). Try again later.";
inline constexpr std::string_view kInvalidAuthMetadata =
    "Lumwing returned invalid authentication metadata.";
inline constexpr std::string_view kAuthMetadataTooLarge =
    "Lumwing's authentication metadata is too large to hand to the game.";

// Where the agent comes from, the digest it must have and its size. Production code uses the
// default; tests pass an artifact of their own.
struct AgentArtifact {
  std::string url = fmt::format("{}{}", kAgentArtifactHost, kAgentArtifactPath);
  std::string sha256 = std::string(kAgentJarSha256);
  uint64_t size = kAgentJarSize;
};

// Makes sure both files are present and intact in the `lumwing` folder of the game-data
// directory, and fetches the service's root document for the agent.
Result<minecraft::AuthAgentFiles> ensure_authlib_injector(
    const AccountEnvironment& env, const download::DownloadClient& client,
    const std::filesystem::path& game_data_dir, const ProgressSink& progress,
    const AgentArtifact& artifact = {});

// Standard base64 with padding.
std::string base64_encode(std::string_view bytes);

}  // namespace vantor::game::accounts
