/*
 * Holds the two start-up callbacks of the user interface in function-local statics. The register
 * functions assign them, so a later registration replaces an earlier one, and the getters return
 * references to those same objects.
 */
#include "ui/app_hooks.h"

namespace vantor::ui {

namespace {
// Built on first use, so registering works even during static initialisation.
std::function<QWidget*(QWidget*)>& setup_view_factory() {
  static std::function<QWidget*(QWidget*)> factory;
  return factory;
}
std::function<void(Launcher&)>& update_check() {
  static std::function<void(Launcher&)> start;
  return start;
}
}  // namespace

void register_setup_view(std::function<QWidget*(QWidget*)> factory) {
  setup_view_factory() = std::move(factory);
}
void register_update_check(std::function<void(Launcher&)> start) {
  update_check() = std::move(start);
}

const std::function<QWidget*(QWidget*)>& registered_setup_view() { return setup_view_factory(); }
const std::function<void(Launcher&)>& registered_update_check() { return update_check(); }

}  // namespace vantor::ui
