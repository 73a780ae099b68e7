#include "account_state/session_upstream.h"

#include <openssl/crypto.h>

#include <array>

#include "account_state/session_request.h"
#include "core/wipe.h"
#include "game/accounts/oauth.h"
#include "game/download/network_settings.h"

namespace vantor::account_state {

namespace {

namespace accounts = game::accounts;
namespace download = game::download;

constexpr size_t kUpstreamReadChunk = 16 * 1024;

// The account-service client (with another Accept header for the texture requests), held to
// the relay's least rate and overall deadline: every relay holds a connection slot of the
// server, and a service trickling a large answer must not keep one for the general limits.
Result<std::shared_ptr<const download::HttpClient>> client_accepting(
    const accounts::AccountEnvironment& env, std::string_view accept,
    std::chrono::milliseconds deadline) {
  VANTOR_TRY(download::NetworkSettings settings, download::current_network_settings());
  VANTOR_TRY(download::HttpClientBuilder builder, download::build_http_client());
  builder.no_redirects()
      .default_header("Accept", accept.empty() ? std::string(kJsonType) : std::string(accept))
      .user_agent(std::string(accounts::kAccountClientUserAgent))
      .connect_timeout(std::chrono::seconds(settings.connect_timeout))
      .request_timeout(std::chrono::seconds(settings.request_timeout))
      .attempt_deadline(deadline)
      .low_speed_limit(kRelayLeastBytesPerSecond, kRelayLeastRateWindow);
  auto http = builder.build(env.http_test);
  if (!http) return fail(std::string(accounts::kCannotStartAccountConnection));
  return std::move(*http);
}

// Requests through the account-service client, to paths of the account's provider.
class AccountUpstream final : public SessionUpstream {
 public:
  AccountUpstream(accounts::AccountEnvironment env, accounts::Provider provider,
                  std::chrono::milliseconds deadline)
      : env_(std::move(env)), provider_(std::move(provider)), deadline_(deadline) {}

  Result<UpstreamReply> send(const UpstreamRequest& request) override {
    VANTOR_TRY(auto client, client_accepting(env_, request.accept, deadline_));
    VANTOR_TRY(download::Url url, accounts::account_endpoint_url(provider_, request.relative_path));
    auto response = request.method == UpstreamMethod::Post
                        ? client->post(url.href(), kJsonType,
                                       records::SecretString(request.json_body), request.cancel)
                        : client->get(url.href(), request.cancel);
    if (!response) return fail(std::move(response.error()));
    UpstreamReply reply;
    reply.status = response->status();
    if (request.body_limit == 0) return reply;
    std::string body;
    body.reserve(request.body_limit + 1);
    std::array<char, kUpstreamReadChunk> chunk{};
    while (body.size() <= request.body_limit) {
      size_t room = std::min(chunk.size(), request.body_limit + 1 - body.size());
      auto n = response->read(std::span(chunk.data(), room));
      if (!n) {
        OPENSSL_cleanse(chunk.data(), chunk.size());
        wipe_string(body);
        return fail(std::move(n.error()));
      }
      if (*n == 0) break;
      body.append(chunk.data(), *n);
    }
    OPENSSL_cleanse(chunk.data(), chunk.size());
    reply.body = records::SecretString(std::move(body));
    return reply;
  }

 private:
  accounts::AccountEnvironment env_;
  accounts::Provider provider_;
  std::chrono::milliseconds deadline_;
};

}  // namespace

std::shared_ptr<SessionUpstream> account_upstream(const game::accounts::AccountEnvironment& env,
                                                  const game::accounts::Provider& provider,
                                                  std::chrono::milliseconds deadline) {
  return std::make_shared<AccountUpstream>(env, provider, deadline);
}

}  // namespace vantor::account_state
