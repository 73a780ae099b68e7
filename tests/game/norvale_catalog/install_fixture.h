#pragma once

// A companion instance pinned to a signed build, the catalog site with its shader artifacts on
// one loopback fake, the build and launcher tool releases on the GitHub fake, and the
// companion stand-in as the tool: what catalog installs and registry updates run against.

#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/download/request.h"
#include "game/norvale/instance_record.h"
#include "game/norvale_bridge/launcher_tool.h"
#include "game/norvale_catalog/install.h"
#include "launcher_state/store/workspace_records.h"
#include "platform/companion_names.h"
#include "support/companion_programs.h"
#include "support/fake_github_releases.h"
#include "support/fake_norvale_catalog_site.h"
#include "support/temp_dir.h"
#include "support/test_signer.h"
#include "support/test_zip.h"

namespace vantor::game::norvale_catalog::testing {

namespace fs = std::filesystem;

inline constexpr uint64_t kInstance = 7;
inline constexpr std::string_view kOfficialRepository = "vantor-test/norvale";
inline constexpr std::string_view kLegacyRepository = "vantor-test/norvale-offline";
inline constexpr std::string_view kCatalogSite = "https://localhost/";
inline constexpr std::string_view kWebSite = "https://pages.example.org/";
inline constexpr std::string_view kShaderHost = "raw.githubusercontent.com";

template <class R>
std::string error_of(const R& result) {
  return result ? std::string("(no error)") : result.error().full_text();
}

// One release of a catalog project as the document lists it.
struct TestRelease {
  std::string version;
  std::string file_name;
  std::string bytes = "x";
  std::string game = "26.3";
  std::optional<std::string> sha256 = std::nullopt;  // none: the bytes' digest
};

// A shader package the manifest check accepts.
inline std::string shader_package(std::string_view body) {
  return test::make_zip({{"shaders/final.fsh", std::string(body)}});
}

// A project element of the catalog document; artifact addresses are on the shader host.
inline std::string project_json(std::string_view id, std::string_view kind, std::string_view name,
                                const std::vector<TestRelease>& releases) {
  std::string versions;
  for (const TestRelease& r : releases) {
    if (!versions.empty()) versions += ",";
    versions +=
        fmt::format(R"({{"version":"{}","api":"norvale-1","game":"{}","file":{{"name":"{}",)"
                    R"("url":"https://{}/shaders/{}/{}","size":{},"sha256":"{}"}}}})",
                    r.version, r.game, r.file_name, kShaderHost, r.version, r.file_name,
                    r.bytes.size(), r.sha256.value_or(test::sha256_hex(r.bytes)));
  }
  return fmt::format(R"({{"id":"{}","kind":"{}","name":"{}","summary":"","license":"MIT",)"
                     R"("source":"","versions":[{}]}})",
                     id, kind, name, versions);
}

// The whole document around these project elements.
inline std::string catalog_json(const std::vector<std::string>& projects,
                                std::string_view revoked = "[]") {
  std::string list;
  for (const std::string& p : projects) list += (list.empty() ? "" : ",") + p;
  return fmt::format(R"({{"schema":1,"projects":[{}],"revoked":{}}})", list, revoked);
}

class CompanionCatalogWorld {
 public:
  CompanionCatalogWorld() {
    site_.server().Get("/shaders/(.*)",
                       [this](const httplib::Request& req, httplib::Response& res) {
                         std::lock_guard lock(mutex_);
                         auto it = artifacts_.find(req.matches[1]);
                         if (it == artifacts_.end()) {
                           res.status = 404;
                           return;
                         }
                         res.set_content(it->second, "application/zip");
                       });
    site_.start();
    setup.tool.services.official_repository = kOfficialRepository;
    setup.tool.services.legacy_repository = kLegacyRepository;
    setup.tool.services.catalog_site = kCatalogSite;
    setup.tool.services.web_site = kWebSite;
    setup.tool.keys = test::trust_keys(&official);
    setup.tool.test = github.test_options();
    setup.tool.test.connect_to.push_back(site_.connect_to("localhost"));
    setup.tool.test.connect_to.push_back(site_.connect_to(std::string(kShaderHost)));
    setup.cache = std::make_shared<CatalogCache>();
    pin();
    publish_tool(R"([{"steps":[{"stdout":"tool says hello\n"}]}])");
  }

  // The instance record, pinned to a build whose archive the GitHub fake serves.
  void pin() {
    const std::string archive = test::norvale_build_zip();
    build = test::build_for_archive(official, archive);
    launcher_state::Instance instance;
    instance.id = kInstance;
    instance.runtime = launcher_state::Runtime::norvale(build);
    if (auto written =
            norvale::write_norvale_instance_build(data.path(), instance, setup.tool.keys);
        !written)
      throw std::runtime_error(written.error().full_text());
    github.put_asset(kOfficialRepository, build.tag, platform::kNorvaleClientArchive, archive);
  }

  // The official launcher tool release, scripted by these rules.
  void publish_tool(std::string_view rules) {
    const std::string script =
        fmt::format(R"({{"journal":"{}","programs":{{"{}":{}}}}})", journal().native(),
                    platform::kNorvaleLauncherProgram, rules);
    const std::string archive =
        test::companion_zip(test::ZipDepth::Root, {platform::kNorvaleLauncherProgram}, script);
    const norvale_bridge::ToolRelease release = norvale_bridge::pinned_tool_release(false);
    const std::string sums =
        test::sha256_hex(archive) + "  " + std::string(platform::kNorvaleLauncherArchive) + "\n";
    github.put_asset(kOfficialRepository, release.tag, norvale_bridge::kToolSumsName, sums);
    github.put_asset(kOfficialRepository, release.tag, norvale_bridge::kToolSignatureName,
                     official.signature_text(release.tag, sums));
    github.put_asset(kOfficialRepository, release.tag, platform::kNorvaleLauncherArchive, archive);
  }

  // One project of the catalog; its artifacts are served under their version and name.
  std::string project(std::string_view id, std::string_view kind, std::string_view name,
                      const std::vector<TestRelease>& releases) {
    std::lock_guard lock(mutex_);
    for (const TestRelease& r : releases) artifacts_[r.version + "/" + r.file_name] = r.bytes;
    return project_json(id, kind, name, releases);
  }

  // The document the catalog site serves from now on.
  void serve(const std::vector<std::string>& projects, std::string_view revoked = "[]") {
    site_.serve(catalog_json(projects, revoked));
  }
  std::string served() const { return site_.served(); }
  int catalog_requests() const { return site_.index_requests(); }

  // The probe's options that reach this world: services, keys and the fakes.
  std::string probe_options() {
    const fs::path services =
        data.write("services.json",
                   fmt::format(R"({{"official_repository":"{}","legacy_repository":"{}",)"
                               R"("catalog_site":"{}","web_site":"{}"}})",
                               kOfficialRepository, kLegacyRepository, kCatalogSite, kWebSite));
    const fs::path keys = data.write("official.keys", official.key_line());
    return fmt::format(
        "--data-dir {} --instance {} --services {} --official-keys {}{} "
        "--connect-to {} --connect-to {}",
        data.path().native(), kInstance, services.native(), keys.native(), github.probe_options(),
        site_.connect_to("localhost"), site_.connect_to(std::string(kShaderHost)));
  }

  fs::path game_dir() const { return data / "instances/7/game"; }
  fs::path journal() const { return data / "journal.jsonl"; }
  std::vector<test::CompanionRun> runs() const { return test::read_companion_journal(journal()); }

  test::TempDir data;
  test::TestSigner official;
  test::FakeGitHubReleases github;
  norvale::Build build;
  ProjectInstallSetup setup;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> artifacts_;
  // Declared after what its handlers read, so it stops before those go.
  test::FakeNorvaleCatalogSite site_;
  // Failed downloads are retried; the waits between attempts are not what these tests are about.
  download::detail::ScopedRetryWait no_waits_{[](const auto&, uint64_t) -> Status { return {}; }};
};

}  // namespace vantor::game::norvale_catalog::testing
