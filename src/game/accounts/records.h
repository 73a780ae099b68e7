#pragma once

#include <string>

namespace vantor::game::accounts {

// The account service that issued a session.
struct Provider {
  std::string url;
  std::string name;
  friend bool operator==(const Provider&, const Provider&) = default;
};

// The player profile of an account.
struct Profile {
  std::string id;
  std::string name;
  friend bool operator==(const Profile&, const Profile&) = default;
};

// The remembered account kept in the workspace. It holds no tokens.
struct SavedAccount {
  Provider provider;
  Profile profile;
  bool remember = false;
  friend bool operator==(const SavedAccount&, const SavedAccount&) = default;
};

}  // namespace vantor::game::accounts
