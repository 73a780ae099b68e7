#pragma once

// A fixture base for page tests: a Session over the page doubles, reading a workspace the
// test writes into its own folder.

#include <gtest/gtest.h>

#include <memory>

#include "core/ui_waker.h"
#include "launcher_state/launcher_state.h"
#include "launcher_state/store/workspace_records.h"
#include "launcher_state/workflows/modpack_operations.h"
#include "page_doubles.h"
#include "support/temp_dir.h"
#include "ui/session.h"

namespace vantor::ui::doubles {

class PageSessionTest : public ::testing::Test {
 protected:
  // Stores `workspace` as the saved one and starts the Session over it.
  void start_session(const ls::Workspace& workspace) {
    dir_.write("config/workspace.json",
               ls::serialize_stored_workspace(ls::StoredWorkspace{1, workspace}) + "\n");
    ls::LauncherServices services;
    services.network = std::make_shared<OpenNetwork>();
    services.game_backend = backend_;
    services.account = std::make_unique<PageAccount>();
    services.norvale = std::make_shared<AnyBuild>();
    services.modpacks = modpacks_;
    auto state = ls::start_launcher_state(wakes_->waker(), std::move(services));
    service_ = backend_->last;
    session_ = std::make_unique<Session>(std::move(state), wakes_);
  }

  test::TempDir dir_;
  test::ScopedEnv workspace_env_{"VANTOR_WORKSPACE_FILE", (dir_ / "config/workspace.json").c_str()};
  test::ScopedEnv data_env_{"VANTOR_DATA_DIR", (dir_ / "data").c_str()};
  std::shared_ptr<PageBackend> backend_ = std::make_shared<PageBackend>();
  std::shared_ptr<UiWakeSource> wakes_ = UiWakeSource::create();
  // The catalogs and pack code of the modpack operations; the built-in ones when null.
  std::shared_ptr<ls::workflows::ModpackOperations> modpacks_;
  PageGameService* service_ = nullptr;
  std::unique_ptr<Session> session_;
};

}  // namespace vantor::ui::doubles
