/*
 * Ties page tags to factories that build the page for a given launcher. The factories capture
 * nothing and get the launcher as an argument when they run, so registering creates no page and
 * needs no launcher yet. Three further install functions, called at the end, do the same kind of
 * setup for parts that are not listed by tag here.
 */
#include "ui/console/console_page.h"
#include "ui/content/content_page.h"
#include "ui/content/picker/download_review.h"
#include "ui/editor/editor_page.h"
#include "ui/files/files_page.h"
#include "ui/launcher.h"
#include "ui/modpacks/modpacks_page.h"
#include "ui/pages/account_page.h"
#include "ui/pages/new_instance_page.h"
#include "ui/settings/settings_page.h"
#include "ui/updates/update_panel.h"
#include "ui/views/library_page.h"

namespace vantor::ui {

// Every page of the launcher registers here. A tag left out shows the shell's placeholder.
void install_launcher_pages() {
  register_page(PageTag::Library, [](Launcher& view) { return new LibraryPage(view); });
  register_page(PageTag::NewInstance, [](Launcher& view) { return new NewInstancePage(view); });
  register_page(PageTag::Account, [](Launcher& view) { return new AccountPage(view); });
  register_page(PageTag::Console, [](Launcher& view) { return new ConsolePage(view); });
  register_page(PageTag::Content, [](Launcher& view) { return new content::ContentPage(view); });
  register_page(PageTag::InstanceEditor, [](Launcher& view) { return new InstanceEditorPage(view); });
  register_page(PageTag::InstanceFiles, [](Launcher& view) { return new InstanceFilesPage(view); });
  // The modpacks page, like the content page, lives in its own nested namespace, hence the
  // qualified name.
  register_page(PageTag::Modpacks, [](Launcher& view) { return new modpacks::ModpacksPage(view); });
  content::install_download_review();
  install_update_pages();
  install_settings_page();
}

}  // namespace vantor::ui
