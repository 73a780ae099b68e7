#pragma once

// The session tokens of the Lumwing account: the secret of the account's credential-store
// entry, never held anywhere else.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error_chain.h"
#include "records/json.h"
#include "records/secret_string.h"

namespace vantor::game::accounts {

// The sign-in refresh credentials.
struct Credentials {
  records::SecretString refresh;
  uint64_t expires_at = 0;
  friend bool operator==(const Credentials&, const Credentials&) = default;
};

struct Tokens {
  records::SecretString access;
  records::SecretString client;
  std::optional<Credentials> oauth;
  friend bool operator==(const Tokens&, const Tokens&) = default;
};

// Reads the secret text of the credential-store entry. No error text ever quotes a string
// of the document, wherever it stands.
Result<Tokens> deserialize_tokens(std::string_view text);
// The compact form, built in one buffer sized up front so that no copy of a token is left
// behind in released memory.
records::SecretString serialize_tokens(const Tokens& tokens);

}  // namespace vantor::game::accounts

template <>
struct vantor::records::JsonRecord<vantor::game::accounts::Credentials> {
  using T = vantor::game::accounts::Credentials;
  static constexpr std::string_view name = "Credentials";
  static constexpr auto fields = std::tuple{
      required("refresh", &T::refresh).secret(),
      required("expires_at", &T::expires_at),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::accounts::Tokens> {
  using T = vantor::game::accounts::Tokens;
  static constexpr std::string_view name = "Tokens";
  static constexpr auto fields = std::tuple{
      required("access", &T::access).secret(),
      required("client", &T::client).secret(),
      optional("oauth", &T::oauth).secret(),
  };
};
