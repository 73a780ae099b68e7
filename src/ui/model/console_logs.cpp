#include "ui/model/console_logs.h"

#include "core/error_chain.h"
#include "launcher_state/paths.h"
#include "platform/file_info.h"
#include "platform/file_tail.h"

namespace vantor::ui {

namespace {

namespace fs = std::filesystem;

fs::path log_path(const fs::path& data_dir, uint64_t instance, uint8_t source) {
  return launcher_state::instance_dir(data_dir, instance) /
         (source == kConsoleInstallerLog ? "installer.log" : "launcher.log");
}

// Only a regular file counts: a planted link or a pipe reads as no log.
std::optional<platform::FileStatus> regular_log(const fs::path& path) {
  auto status = platform::file_status(path, false);
  if (!status || status->kind != platform::FileKind::Regular) return std::nullopt;
  return *status;
}

class InstanceLogFiles final : public ConsoleLogSource {
 public:
  std::string load_console_log(const fs::path& data_dir, uint64_t instance, uint8_t source,
                               uint64_t byte_limit) override {
    const fs::path path = log_path(data_dir, instance, source);
    if (!regular_log(path)) return {};
    auto text = platform::read_file_tail(path, byte_limit);
    if (!text) return {};
    return lossy_utf8(*text);
  }
  bool installer_log_is_newer(const fs::path& data_dir, uint64_t instance) override {
    const auto installer = regular_log(log_path(data_dir, instance, kConsoleInstallerLog));
    if (!installer) return false;
    const auto game = regular_log(log_path(data_dir, instance, kConsoleGameLog));
    if (!game) return true;
    return std::pair(installer->modified_seconds, installer->modified_nanoseconds) >
           std::pair(game->modified_seconds, game->modified_nanoseconds);
  }
};

}  // namespace

std::shared_ptr<ConsoleLogSource> instance_log_files() {
  return std::make_shared<InstanceLogFiles>();
}

}  // namespace vantor::ui
