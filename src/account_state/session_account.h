#pragma once

// What the local session server takes from the signed-in account: its profile, the access
// token of a join and the way to the service.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account_state/session_upstream.h"
#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "records/secret_string.h"

namespace vantor::account_state {

// Gives a join the signed-in session's access token: renewed first when it is about to
// expire, the renewal ended by the server's stop flag. An error is an unusable session (the
// join answers 502); none is a session that could not be renewed or holds no token (the join
// asks the player to sign in again).
using JoinTokenSource =
    std::function<Result<std::optional<records::SecretString>>(const SharedCancelFlag& stop)>;

// Everything the server takes from the signed-in account at start.
struct SessionServerAccount {
  std::string profile_id;
  JoinTokenSource join_token;
  std::shared_ptr<SessionUpstream> upstream;
};

}  // namespace vantor::account_state
