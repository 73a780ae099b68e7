#pragma once

#include <string>
#include <tuple>

#include "records/json.h"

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

template <>
struct vantor::records::JsonRecord<vantor::game::accounts::Provider> {
  using T = vantor::game::accounts::Provider;
  static constexpr std::string_view name = "Provider";
  static constexpr auto fields = std::tuple{required("url", &T::url), required("name", &T::name)};
};

template <>
struct vantor::records::JsonRecord<vantor::game::accounts::Profile> {
  using T = vantor::game::accounts::Profile;
  static constexpr std::string_view name = "Profile";
  static constexpr auto fields = std::tuple{required("id", &T::id), required("name", &T::name)};
};

template <>
struct vantor::records::JsonRecord<vantor::game::accounts::SavedAccount> {
  using T = vantor::game::accounts::SavedAccount;
  static constexpr std::string_view name = "SavedAccount";
  static constexpr auto fields = std::tuple{
      required("provider", &T::provider),
      required("profile", &T::profile),
      required("remember", &T::remember),
  };
};
