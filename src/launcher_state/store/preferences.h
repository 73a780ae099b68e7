/*
 * Holds the launcher-wide settings as one plain value with defaults, together with the JSON
 * description that carries it into and out of the saved document. The enums are stored by their
 * spellings, and the record description pairs each field with its key. A custom codec stands in
 * front of that description: reading passes straight through it, while writing first blanks the
 * proxy password on a copy. Workspace embeds this struct, so a changed field or key here changes
 * the workspace document too.
 */
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "records/json.h"

namespace vantor::launcher_state {

// The spellings given for JsonEnum<SortOrder> below follow this order, so both lists have to be
// changed together.
enum class SortOrder : uint8_t { Creation, Name, Version };
enum class ProxyMode : uint8_t { System, Direct, Custom };

// The launcher-wide settings. Fields are in the order their keys are written.
struct Preferences {
  uint32_t min_memory_mb = 512;
  std::string jvm_args;
  std::string game_args;
  bool download_java = true;
  bool custom_resolution = false;
  uint32_t width = 1280;
  uint32_t height = 720;
  bool fullscreen = false;
  std::string wrapper;
  std::string pre_launch;
  std::string post_exit;
  std::string environment;
  bool console_on_launch = true;
  bool console_on_error = false;
  bool close_console_on_exit = false;
  float console_font_size = 12.5f;
  uint64_t console_history = 5000;
  bool console_wrap = false;
  bool console_follow = true;
  SortOrder sort = SortOrder::Creation;
  float tile_width = 210.0f;
  bool instance_list_view = false;
  float ui_scale = 1.0f;
  std::string data_directory;
  ProxyMode proxy_mode = ProxyMode::System;
  std::string proxy_url;
  std::string proxy_username;
  // Kept in the credential store; the document always carries "".
  std::string proxy_password;
  uint64_t connect_timeout = 20;
  uint64_t request_timeout = 600;
  uint32_t attempts = 3;
  uint64_t concurrent_downloads = 6;

  // Compares every member, the proxy password included. Since the written form blanks that one, a
  // record holding a password differs from its own copy read back from a document.
  friend bool operator==(const Preferences&, const Preferences&) = default;
};

}  // namespace vantor::launcher_state

template <>
struct vantor::records::JsonEnum<vantor::launcher_state::SortOrder> {
  static constexpr std::string_view spellings[] = {"Creation", "Name", "Version"};
};

template <>
struct vantor::records::JsonEnum<vantor::launcher_state::ProxyMode> {
  static constexpr std::string_view spellings[] = {"System", "Direct", "Custom"};
};

template <>
struct vantor::records::JsonRecord<vantor::launcher_state::Preferences> {
  using P = vantor::launcher_state::Preferences;
  static constexpr std::string_view name = "Preferences";
  // Follows the member order of Preferences. A new setting needs an entry here as well as a
  // member, otherwise it lives in memory only and falls back to its initialiser at the next start.
  static constexpr auto fields = std::tuple{
      defaulted("min_memory_mb", &P::min_memory_mb),
      defaulted("jvm_args", &P::jvm_args),
      defaulted("game_args", &P::game_args),
      defaulted("download_java", &P::download_java),
      defaulted("custom_resolution", &P::custom_resolution),
      defaulted("width", &P::width),
      defaulted("height", &P::height),
      defaulted("fullscreen", &P::fullscreen),
      defaulted("wrapper", &P::wrapper),
      defaulted("pre_launch", &P::pre_launch),
      defaulted("post_exit", &P::post_exit),
      defaulted("environment", &P::environment),
      defaulted("console_on_launch", &P::console_on_launch),
      defaulted("console_on_error", &P::console_on_error),
      defaulted("close_console_on_exit", &P::close_console_on_exit),
      defaulted("console_font_size", &P::console_font_size),
      defaulted("console_history", &P::console_history).type_word("usize"),
      defaulted("console_wrap", &P::console_wrap),
      defaulted("console_follow", &P::console_follow),
      defaulted("sort", &P::sort),
      defaulted("tile_width", &P::tile_width),
      defaulted("instance_list_view", &P::instance_list_view),
      defaulted("ui_scale", &P::ui_scale),
      defaulted("data_directory", &P::data_directory),
      defaulted("proxy_mode", &P::proxy_mode),
      defaulted("proxy_url", &P::proxy_url),
      defaulted("proxy_username", &P::proxy_username),
      defaulted("proxy_password", &P::proxy_password).secret(),
      defaulted("connect_timeout", &P::connect_timeout),
      defaulted("request_timeout", &P::request_timeout),
      defaulted("attempts", &P::attempts),
      defaulted("concurrent_downloads", &P::concurrent_downloads).type_word("usize"),
  };
};

// The password never reaches a document: it is written as "" whatever the record holds.
template <>
struct vantor::records::JsonCodec<vantor::launcher_state::Preferences> {
  using P = vantor::launcher_state::Preferences;
  static bool read(JsonReader& r, P& out) { return detail::RecordMapping<P>::read(r, out); }
  static void write(JsonWriter& w, const P& value) {
    // The live record must keep its password for the running session, so the blanking happens on a
    // copy: a record holding "abc" is written with "" and still holds "abc" afterwards.
    P written = value;
    written.proxy_password.clear();
    // Calls the mapping directly, because going through JsonCodec<P> would lead back into this
    // function.
    detail::RecordMapping<P>::write(w, written);
  }
};
