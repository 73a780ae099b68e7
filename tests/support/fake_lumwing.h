#pragma once

// A loopback fake of the Lumwing account service over real TLS: the authorisation-server
// metadata, the OAuth token endpoint for both grants (with PKCE checked), revocation and the
// older JSON routes. Every request is recorded in order; answers can be replaced per route.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error_chain.h"
#include "support/fake_https_server.h"

namespace vantor::test {

inline constexpr const char* kLumwingHost = "account.lumwing.net";
inline constexpr const char* kLumwingIssuer = "https://account.lumwing.net";
inline constexpr const char* kFakePlayerId = "0123456789abcdef0123456789abcdef";
inline constexpr const char* kFakePlayerName = "Alex_01";
inline constexpr const char* kFakeClientToken = "client-token 1";

class FakeLumwing {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::string body;
    // The form fields of a form body, in order.
    std::vector<std::pair<std::string, std::string>> form;
    std::string field(const std::string& name) const;
  };
  // A fixed answer for one route in place of the service's own.
  struct Answer {
    int status = 200;
    std::string body;
    // Sends the head, then ends the connection before any body.
    bool drop = false;
    // Runs before the answer, outside the fake's lock: a test holds the request there.
    std::function<void()> hold = nullptr;
  };
  enum class Metadata { Correct, WrongIssuer, NoS256, ChangedTokenEndpoint, NoIssParameter };

  FakeLumwing();
  ~FakeLumwing();
  void start();
  void stop();
  int port() const { return https_.port(); }
  std::string connect_to() const { return https_.connect_to(kLumwingHost); }

  void set_metadata(Metadata metadata);
  // For "/oauth/token", "/oauth/revoke", ".well-known/..." ...; none restores the service.
  void set_answer(const std::string& path, std::optional<Answer> answer);
  // What the browser brought back: the code the fake will exchange for this verifier's
  // challenge and redirect address.
  void authorize(const std::string& code, const std::string& code_challenge,
                 const std::string& redirect_uri);
  // The refresh token the service takes now; a remembered session can start from it.
  std::string issue_refresh_token();
  // The browser's part of a sign-in: takes the address the launcher opened, lets the service
  // accept it and calls the launcher's loopback callback with a fresh code. The start of the
  // callback's reply, or an error when it could not be reached.
  Result<std::string> come_back_from_browser(const std::string& sign_in_url);
  // The player name the next answers carry.
  void set_player_name(const std::string& name);
  // The token answer the service gives (before any replacement), with a new refresh token.
  std::string token_answer();

  std::vector<Request> requests() const;
  // The paths of the recorded requests, in order.
  std::vector<std::string> paths() const;
  std::string current_refresh_token() const;
  std::string last_access_token() const;

 private:
  void record(const httplib::Request& req);
  bool answer_override(const std::string& path, httplib::Response& res);
  std::string token_answer_locked();

  FakeHttpsServer https_;
  mutable std::mutex mutex_;
  Metadata metadata_ = Metadata::Correct;
  std::map<std::string, Answer> answers_;
  std::vector<Request> requests_;
  struct Authorization {
    std::string challenge;
    std::string redirect_uri;
  };
  std::map<std::string, Authorization> codes_;
  std::string refresh_;
  std::string access_;
  std::string player_name_ = kFakePlayerName;
  int issued_ = 0;
};

// 32 random bytes as unpadded base64url: a canonical code or refresh token.
std::string random_canonical_token();
std::string base64url_sha256(const std::string& text);

}  // namespace vantor::test
