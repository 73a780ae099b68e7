#pragma once

// Carries out a reviewed plan for one instance under its content lock: checks every item
// again against the index and the disk, stages and verifies the files on the download pool,
// commits them as one transaction, then records their identities and display metadata.

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "core/error_chain.h"
#include "game/content_install/install_commit.h"
#include "game/content_install/install_plan.h"
#include "game/download/network_settings.h"
#include "game/transfers.h"

namespace vantor::game::content_install {

inline constexpr size_t kIconWorkers = 4;

struct InstallOptions {
  // Workers of the download pool; none means the configured concurrency.
  std::optional<size_t> concurrency;
  // TEST ONLY: how the icon fetches reach a fake.
  download::HttpTestOptions icon_test;
};

Result<InstallReport> execute_install_plan(const download::DownloadClient& client,
                                           const std::filesystem::path& data_dir,
                                           uint64_t instance_id, const ContentInstallPlan& plan,
                                           const ProgressSink& progress,
                                           const InstallOptions& options = {});

// Hands the entries' identities (each with its file's size) to the identity cache; the
// outcome is not checked.
void record_entry_identities(const std::filesystem::path& data_dir,
                             const std::vector<std::pair<InstalledContent, uint64_t>>& entries);

}  // namespace vantor::game::content_install
