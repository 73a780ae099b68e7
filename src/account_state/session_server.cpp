#include "account_state/session_server.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "account_state/session_request.h"
#include "account_state/session_routes.h"
#include "game/accounts/oauth.h"
#include "platform/loopback_tcp.h"
#include "platform/secure_random.h"
#include "platform/thread.h"
#include "records/json_text.h"

namespace vantor::account_state {

namespace {

std::mutex& observer_mutex() {
  static std::mutex m;
  return m;
}
detail::TokenWipeObserver& token_wipe_observer() {
  static detail::TokenWipeObserver observer;
  return observer;
}

// Serves one connection: one request, one reply, then the connection is ended. Errors close
// the connection without a reply.
Status handle_session_request(platform::TcpConnection& connection, std::string_view root_path,
                              std::string_view discovery, SessionServerState& state,
                              const SessionServerLimits& limits) {
  auto deadline = std::chrono::steady_clock::now() + limits.request_deadline;
  VANTOR_TRY_VOID(connection.set_blocking());
  VANTOR_TRY_VOID(connection.set_timeouts(limits.read_timeout, limits.write_timeout));
  VANTOR_TRY(SessionRequest request,
             read_session_request(connection, limits.read_timeout, deadline));
  SessionReply reply = answer_session_request(request, root_path, discovery, state);
  std::string bytes = session_reply_bytes(reply);
  return connection.write_all(std::span(bytes.data(), bytes.size()));
}

struct LiveConnection {
  std::shared_ptr<platform::TcpConnection> connection;
  std::shared_ptr<std::atomic<bool>> finished;
  std::jthread thread;
};

void session_server_accept_loop(platform::LoopbackListener listener, std::string root_path,
                                std::string discovery, std::shared_ptr<SessionServerState> state,
                                SessionServerLimits limits) {
  std::vector<LiveConnection> live;
  while (!state->stop->is_cancelled()) {
    std::erase_if(live, [](const LiveConnection& c) { return c.finished->load(); });
    auto accepted = listener.accept(limits.accept_poll);
    if (!accepted) {
      // A running game keeps needing its joins, so only a failure that cannot pass ends
      // the loop.
      if (accepted.error().kind == platform::LoopbackListener::AcceptFailure::Fatal) break;
      if (accepted.error().kind == platform::LoopbackListener::AcceptFailure::Exhausted)
        std::this_thread::sleep_for(limits.exhausted_pause);
      continue;
    }
    if (!*accepted) continue;
    if (!(*accepted)->loopback_peer) continue;
    // A connection that ended since the round began frees its slot for this one.
    if (live.size() >= limits.max_connections)
      std::erase_if(live, [](const LiveConnection& c) { return c.finished->load(); });
    if (live.size() >= limits.max_connections) continue;
    auto connection = std::make_shared<platform::TcpConnection>(std::move((*accepted)->connection));
    auto finished = std::make_shared<std::atomic<bool>>(false);
    try {
      std::jthread thread = platform::start_named_thread(
          "lumwing-request",
          [connection, finished, root_path, discovery, state, limits](std::stop_token) {
            (void)handle_session_request(*connection, root_path, discovery, *state, limits);
            connection->shutdown_both();
            finished->store(true);
          });
      live.push_back({connection, finished, std::move(thread)});
    } catch (...) {
      // The connection closes when its last share goes.
    }
  }
  listener.close();
  for (auto& c : live) c.connection->shutdown_both();
  live.clear();
}

}  // namespace

SessionServerState::~SessionServerState() {
  local_token.wipe();
  std::lock_guard lock(observer_mutex());
  if (token_wipe_observer()) {
    const std::string& buffer = local_token.reveal();
    token_wipe_observer()(std::string_view(buffer.data(), buffer.capacity()));
  }
}

class SessionServerRunning {
 public:
  std::shared_ptr<SessionServerState> state;
  std::jthread accept_thread;
};

Result<records::SecretString> generate_session_secret() {
  std::array<unsigned char, kSessionSecretBytes> bytes{};
  if (!platform::secure_random_bytes(bytes)) return fail(std::string(kSecureSessionFailure));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return records::SecretString(std::move(text));
}

std::string build_discovery_document(std::string_view base_url) {
  auto uri = [&](std::string_view suffix) {
    std::string out = "{\"uri\":";
    records::append_json_string(out, fmt::format("{}{}", base_url, suffix));
    out += '}';
    return out;
  };
  return fmt::format(
      "{{\"environment\":\"lumwing\",\"product\":\"minecraft\",\"discovery\":{{"
      "\"session\":{{\"endpoints\":{{\"join\":{},\"verify\":{},\"getProfileById\":{}}}}},"
      "\"profiles\":{{\"endpoints\":{{\"getByName\":{}}}}},"
      "\"player\":{{\"endpoints\":{{}}}},"
      "\"authentication\":{{\"endpoints\":{{\"getPublicKeys\":{}}}}}}}}}",
      uri("/sessionserver/session/minecraft/join"),
      uri("/sessionserver/session/minecraft/hasJoined"),
      uri("/sessionserver/session/minecraft/profile/{profileId}"), uri("/profiles/{name}"),
      uri("/publickeys"));
}

Result<LocalSessionServer> start_session_server(SessionServerAccount account,
                                                records::SecretString local_token,
                                                const SessionServerLimits& limits) {
  auto state = std::make_shared<SessionServerState>();
  state->local_token = std::move(local_token);
  state->profile_id = std::move(account.profile_id);
  state->join_token = std::move(account.join_token);
  state->upstream = std::move(account.upstream);
  state->relay_slots = limits.max_connections > 1 ? limits.max_connections - 1 : 1;

  VANTOR_TRY(platform::LoopbackListener listener, platform::LoopbackListener::bind(0));
  VANTOR_TRY(records::SecretString secret, generate_session_secret());
  std::string root_path = "/" + secret.reveal();
  std::string base_url = fmt::format("http://{}{}", listener.address_text(), root_path);

  LocalSessionServer server;
  server.discovery_url_ = base_url + "/discovery";
  server.api_root_ = base_url + "/";
  server.running_ = std::make_unique<SessionServerRunning>();
  server.running_->state = state;
  std::string discovery = build_discovery_document(base_url);
  try {
    server.running_->accept_thread = platform::start_named_thread(
        "lumwing-session",
        [listener = std::make_shared<platform::LoopbackListener>(std::move(listener)),
         root_path = std::move(root_path), discovery = std::move(discovery), state,
         limits](std::stop_token) mutable {
          session_server_accept_loop(std::move(*listener), std::move(root_path),
                                     std::move(discovery), std::move(state), limits);
        });
  } catch (const std::system_error& e) {
    server.running_.reset();
    return fail(ErrorChain::os(e.code().value()));
  }
  return server;
}

LocalSessionServer::LocalSessionServer(LocalSessionServer&&) noexcept = default;

LocalSessionServer& LocalSessionServer::operator=(LocalSessionServer&& other) noexcept {
  if (this != &other) {
    stop();
    discovery_url_ = std::move(other.discovery_url_);
    api_root_ = std::move(other.api_root_);
    running_ = std::move(other.running_);
  }
  return *this;
}

LocalSessionServer::~LocalSessionServer() { stop(); }

void LocalSessionServer::stop() noexcept {
  if (!running_) return;
  running_->state->stop->cancel();
  // The accept loop ends within one poll, ends its connections and joins them.
  if (running_->accept_thread.joinable()) running_->accept_thread.join();
  running_.reset();
}

namespace detail {
ScopedTokenWipeObserver::ScopedTokenWipeObserver(TokenWipeObserver observer) {
  std::lock_guard lock(observer_mutex());
  token_wipe_observer() = std::move(observer);
}
ScopedTokenWipeObserver::~ScopedTokenWipeObserver() {
  std::lock_guard lock(observer_mutex());
  token_wipe_observer() = nullptr;
}
}  // namespace detail

namespace accounts = game::accounts;

Result<LocalSessionServer> start_local_session_server(const accounts::AccountEnvironment& env,
                                                      accounts::SharedAccountSession session,
                                                      records::SecretString local_token,
                                                      const SessionServerLimits& limits) {
  accounts::SavedAccount account;
  {
    auto guard = session->lock();
    if (!guard) return fail(std::string(accounts::kSessionUnavailable));
    account = (*guard)->saved_account();
  }
  VANTOR_TRY_VOID(accounts::require_lumwing_provider(account.provider));
  SessionServerAccount server_account;
  server_account.profile_id = account.profile.id;
  server_account.upstream = account_upstream(env, account.provider, limits.relay_deadline);
  server_account.join_token =
      [env, session](const SharedCancelFlag& stop) -> Result<std::optional<records::SecretString>> {
    auto guard = session->lock();
    if (!guard) return fail(std::string(kAccountUnavailable));
    // Releasing the server waits for its connections, so a renewal must end with it.
    accounts::AccountEnvironment renewal = env;
    renewal.cancel = stop;
    if (!accounts::renew_oauth_session(renewal, **guard, false)) return std::nullopt;
    if ((*guard)->tokens.access.empty()) return std::nullopt;
    return std::optional<records::SecretString>((*guard)->tokens.access);
  };
  return start_session_server(std::move(server_account), std::move(local_token), limits);
}

}  // namespace vantor::account_state
