/*
 * Carries the launcher-wide settings as a plain value whose member initializers are the defaults,
 * so a fresh object is complete before anything is read. choose_data_dir takes the data directory
 * from it and network_settings_of the network fields.
 */
#pragma once

#include <cstdint>
#include <string>

namespace vantor::launcher_state {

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
  // Empty leaves the choice to resolve_data_dir; otherwise choose_data_dir demands an absolute
  // path, unless the environment variable overrides it.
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

  // Compares proxy_password too, so two objects differing in nothing else are unequal; a field
  // added later joins the comparison by itself.
  friend bool operator==(const Preferences&, const Preferences&) = default;
};

}  // namespace vantor::launcher_state
