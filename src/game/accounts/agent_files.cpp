#include "game/accounts/agent_files.h"

#include "core/base64.h"
#include "game/accounts/bootstrap_jar.h"
#include "game/download/verified_download.h"
#include "platform/files.h"
#include "records/json.h"

namespace vantor::game::accounts {

namespace {

std::string_view built_in_bootstrap_text() {
  auto bytes = built_in_bootstrap_jar();
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Leaves an intact bootstrap.jar alone, so it keeps its time stamps; anything else is
// replaced by the built-in bytes through a temporary file and a rename.
Status ensure_bootstrap_jar(const std::filesystem::path& folder) {
  const std::filesystem::path target = folder / kBootstrapJarName;
  const std::string_view expected = built_in_bootstrap_text();
  auto current = platform::read_file_capped(target, expected.size());
  if (current && !current->too_large && current->bytes == expected) return {};
  VANTOR_TRY(platform::TempFile temp, platform::TempFile::create(folder, kBootstrapTempPrefix));
  if (auto written = temp.write_all(expected); !written)
    return fail(std::move(written.error()).context(fmt::format("Cannot write {}", display_path(temp.path()))));
  temp.close();
  if (auto moved = temp.persist(target); !moved)
    return fail(std::move(moved.error()).context(fmt::format("Cannot save {}", display_path(target))));
  return {};
}

Result<std::string> fetch_prefetched_metadata(const AccountEnvironment& env,
                                              const download::DownloadClient& client) {
  VANTOR_TRY(auto http, account_http_client(env));
  auto response = http->get(kLumwingServiceBase, client.cancel);
  if (!response) {
    if (response.error().is_cancelled()) return fail_cancelled();
    return fail(std::string(kUnreachableLumwing));
  }
  if (response->status() < 200 || response->status() > 299)
    return fail(fmt::format(fmt::runtime(kLumwingApiUnavailable), response->status()));
  VANTOR_TRY(AccountReply reply, read_account_response(*response));
  const records::JsonValue* key = reply.value().find("signaturePublickey");
  if (!reply.value().as_object() || !key || !key->as_string())
    return fail(std::string(kInvalidAuthMetadata));
  std::string encoded = base64_encode(records::write_json_compact(reply.value()));
  if (encoded.size() > kPrefetchedMetadataLimit) return fail(std::string(kAuthMetadataTooLarge));
  return encoded;
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return vantor::base64_encode(bytes); }

Result<minecraft::AuthAgentFiles> ensure_authlib_injector(
    const AccountEnvironment& env, const download::DownloadClient& client,
    const std::filesystem::path& game_data_dir, const ProgressSink& progress,
    const AgentArtifact& artifact) {
  const std::filesystem::path folder = game_data_dir / kAgentFolder;
  VANTOR_TRY_VOID(platform::create_dirs(folder));
  minecraft::AuthAgentFiles files;
  files.agent_jar = folder / kAgentJarName;
  files.bootstrap_jar = folder / kBootstrapJarName;
  VANTOR_TRY_VOID(download::download_verified_file(
      client, artifact.url, files.agent_jar,
      download::ExpectedChecksum{download::DigestKind::Sha256, artifact.sha256}, artifact.size,
      progress));
  VANTOR_TRY_VOID(check_cancelled(client.cancel));
  VANTOR_TRY_VOID(ensure_bootstrap_jar(folder));
  VANTOR_TRY(files.prefetched_metadata, fetch_prefetched_metadata(env, client));
  return files;
}

}  // namespace vantor::game::accounts
