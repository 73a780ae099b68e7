/*
 * Starts the program: it either exports the engine source, or installs the content hooks, settles
 * the start mode and runs the UI. Errors from all of these come back to `main`, which prints one
 * report and sets the exit status.
 */
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "core/error_report.h"
#include "game/content/import_hooks.h"
#include "game/norvale_content/hooks.h"
#include "game/ftb/source_export.h"
#include "launcher_update/start_mode.h"
#include "ui/app.h"

namespace {

constexpr std::string_view kExportOption = "--export-ftb-engine-source";

vantor::ErrorChain usage_error() {
  return vantor::ErrorChain("Usage: vantor --export-ftb-engine-source <new-archive.zip>");
}

// With `argc` at 0 there is no program name to skip, so the list is simply empty.
vantor::Status run_launcher_main(int& argc, char** argv) {
  // Arguments are taken as bytes: they need not be valid Unicode.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Handled before the launcher's own arguments, which would reject this option as unknown.
  if (!args.empty() && args.front() == kExportOption) {
    if (args.size() != 2) return std::unexpected(usage_error());
    return vantor::game::ftb::export_ftb_engine_source(args[1]);
  }
  // Pack imports write their first content index through the content module.
  vantor::game::content::install_modpack_import_hooks();
  vantor::game::norvale_content::install_norvale_content_hooks();
  // In the installed stub this call lasts for the whole supervised run.
  VANTOR_TRY(auto decision, vantor::launcher_update::handle_launcher_command_line(args));
  if (std::holds_alternative<vantor::launcher_update::NothingMoreToDo>(decision)) return {};
  return vantor::ui::run_launcher_ui(std::get<vantor::launcher_update::StartMode>(decision), argc,
                                     argv);
}

}  // namespace

int main(int argc, char** argv) {
  auto result = run_launcher_main(argc, argv);
  if (result) return 0;
  std::string report = vantor::render_error_report(result.error());
  std::fwrite(report.data(), 1, report.size(), stderr);
  return 1;
}
