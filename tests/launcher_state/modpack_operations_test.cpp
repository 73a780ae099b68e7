// The modpack operations over scripted catalogs: their refusals in order, what each start and
// each result does to the pack pages, and the cancel rule (shown results dropped, an update
// always applied).
#include "launcher_state/workflows/modpack_operations.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "game/modpack/prepared_pack.h"
#include "launcher_state/instance_operation.h"
#include "launcher_state_doubles.h"

namespace vantor::launcher_state::testing {
namespace {

using game::modpack::PreparedPack;

// Holds one scripted call on the worker until the test lets it finish.
class Gate {
 public:
  // Announces the arrival, then blocks the worker until open(). Both flags are set and never
  // cleared, so neither order of calls can miss a wake-up: a worker that arrives after open()
  // passes straight through.
  void pass() {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  // Blocks the test until the worker is inside the held call. Without this wait, a cancel or
  // removal could land before the call began, and the test would exercise a different path from
  // the one it means to.
  void wait_entered() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_; });
  }
  // May be called twice or with nobody waiting, since it just sets a flag. The Fixture destructor
  // relies on that.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  // Guards both flags. The two waits share one condition variable with different predicates, hence
  // notify_all rather than notify_one.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

// Answers every call from its script and records it as one line.
class ScriptedModpacks final : public workflows::ModpackOperations {
 public:
  // The offset is echoed back, so a page line such as "q=tree/20" proves that the caller's offset
  // made the round trip through the worker.
  Result<game::modpack::PackSearchPage> search(PackCatalog catalog, std::string_view query,
                                               uint32_t offset, const CancelFlag&) override {
    VANTOR_TRY_VOID(step(fmt::format("search {} '{}' {}", name(catalog), query, offset), "search"));
    game::modpack::PackSearchPage page;
    page.hits = {PackHit{"hit", "Hit", "", "me", 1, std::nullopt}};
    page.offset = offset;
    page.total_hits = 41;
    return page;
  }
  // The returned project id differs from the requested one on purpose: asking for "7" yields
  // "pack-7", so the page shows whether the typed id or the catalog's id was kept.
  Result<PackDetails> read_pack(PackCatalog catalog, std::string_view id,
                                const CancelFlag&) override {
    VANTOR_TRY_VOID(step(fmt::format("read {} {}", name(catalog), id), "read"));
    PackDetails details;
    // The catalog's own form of the id.
    details.project_id = fmt::format("pack-{}", id);
    details.versions = {PackVersion{"v1", "1", "1.0", "", "release"},
                        PackVersion{"v2", "2", "2.0", "", "beta"}};
    return details;
  }
  // Plays two roles, told apart by whether an update has succeeded. Before it, the link is "lnk"
  // and fails under the key "link"; afterwards it is "relinked" and fails under "relink", so a
  // test can break just the second read.
  Result<PackUpdateLink> read_update_link(const fs::path&, InstanceId id) override {
    // Read once, before step() may block, so that the failure key and the returned project id
    // agree.
    const bool after_update = updated_;
    VANTOR_TRY_VOID(step(fmt::format("link {}", id), after_update ? "relink" : "link"));
    PackUpdateLink link;
    link.project_id = after_update ? "relinked" : "lnk";
    link.version_id = "v1";
    link.installed_version = "1.0";
    link.instance = id;
    link.provider = provider;
    return link;
  }
  // The changelog text names its own origin. The review tests compare it with the text from
  // fetch_ftb_changelog to see which of the two ended up in the pack.
  Result<PreparedPack> prepare_release(PackCatalog catalog, std::string_view project,
                                       std::string_view version, const fs::path&, const CancelFlag&,
                                       const game::ProgressSink&) override {
    VANTOR_TRY_VOID(
        step(fmt::format("prepare {} {} {}", name(catalog), project, version), "prepare"));
    PreparedPack pack;
    pack.name = "Release";
    pack.minecraft = "1.21.1";
    pack.loader = Loader::Fabric;
    pack.loader_version = "0.16.5";
    pack.changelog = "from the pack";
    return pack;
  }
  Result<std::string> fetch_ftb_changelog(std::string_view project, std::string_view version,
                                          const CancelFlag&) override {
    VANTOR_TRY_VOID(step(fmt::format("changelog {} {}", project, version), "changelog"));
    return std::string("from the catalog");
  }
  Result<PreparedPack> read_pack_file(const fs::path& path, const CancelFlag&,
                                      const game::ProgressSink&) override {
    VANTOR_TRY_VOID(step("file " + path.string(), "file"));
    PreparedPack pack;
    pack.name = "File";
    return pack;
  }
  // Ignores the cancel flag, so a cancelled update still runs to its end here. That is the
  // situation in which the cancel rule must apply the result.
  Status update_pack(const PreparedPack& release, const fs::path&, InstanceId id,
                     const std::set<std::string>& optional, const CancelFlag&,
                     const game::ProgressSink&) override {
    std::string line = fmt::format("update {} {}", id, release.name);
    // A std::set iterates in sorted order, so the recorded line does not depend on the order in
    // which the paths were chosen.
    for (const std::string& path : optional) line += " " + path;
    VANTOR_TRY_VOID(step(line, "update"));
    // Reached after step() succeeded, so a failed update leaves later link reads on the "link"
    // key.
    updated_ = true;
    return {};
  }

  // Empties the record as it returns it. The lock is needed because step() appends from the
  // worker.
  std::vector<std::string> take_calls() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }

  // Failures by call kind: search, read, link, relink (after an update), prepare, changelog,
  // file, update.
  std::map<std::string, std::string> failures;
  // The provider that the link reports. It is independent of the provider stored in the workspace
  // for the same instance.
  InstanceProvider provider = InstanceProvider::Modrinth;
  // The kind of call the gate holds, if any.
  std::string held;
  Gate gate;

 private:
  static std::string_view name(PackCatalog catalog) {
    return catalog == PackCatalog::Ftb ? "ftb" : "modrinth";
  }
  // Shared path of the scripted calls: record the line, wait at the gate if this kind is held,
  // then fail if the script says so. A failing call is therefore recorded too. The worker reads
  // failures and held without the lock, so a test must set them before it starts an operation.
  Status step(std::string line, const std::string& kind) {
    {
      // The lock ends with this block, before the gate. Holding it while blocked would make
      // take_calls() hang along with the worker.
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(line));
    }
    if (kind == held) gate.pass();
    if (auto it = failures.find(kind); it != failures.end()) return fail(it->second);
    return {};
  }

  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::atomic<bool> updated_ = false;
};

// A started launcher whose workspace has instance 3, linked to Modrinth, and instance 4, with no
// provider. Tests script ops, start an operation on state, call finish() and compare page() and
// phase().
struct Fixture {
  Fixture() {
    Workspace w = default_workspace();
    w.instances.push_back(make_instance(3, "Linked"));
    w.instances.push_back(make_instance(4, "Other"));
    w.instance_providers[3] = InstanceProvider::Modrinth;
    // Lies above the ids in use and leaves 9 free, which the refusal tests take as the id of an
    // instance that does not exist.
    w.next_id = 10;
    h.write_workspace(w);
    // The saved workspace and the scripted catalog are both in place before start() creates the
    // state.
    h.modpacks = ops;
    state = h.start();
  }
  // A failed ASSERT leaves the test early, perhaps with the worker still held. This body runs
  // before the members are destroyed, so the worker is released before state goes away.
  ~Fixture() { ops->gate.open(); }

  // A page that holds one of everything, so that each event shows what it keeps.
  void fill_page() {
    PackPageData& packs = state->packs;
    packs.ftb = false;
    packs.search_text = "old";
    packs.hits = {PackHit{"abc", "Abc", "", "me", 1, std::nullopt}};
    packs.selected_pack_id = "abc";
    PackDetails details;
    details.project_id = "abc";
    packs.details = details;
    packs.releases = {PackVersion{"v0", "0", "0.1", "", "release"}};
    PackUpdateLink link;
    link.project_id = "lnk";
    link.instance = 3;
    packs.release_check = link;
    packs.prepared_pack = old_pack;
  }
  // The pack-page fields in one line.
  std::string page() const {
    const PackPageData& p = state->packs;
    return fmt::format(
        "{} q={}/{} id={} details={} link={} pack={}", p.ftb ? "ftb" : "modrinth", p.search_text,
        p.page_offset, p.selected_pack_id,
        p.details ? fmt::format("{}/{}", p.details->project_id, p.releases.size()) : "-",
        p.release_check ? p.release_check->project_id : "-",
        !p.prepared_pack              ? "-"
        : p.prepared_pack == old_pack ? "old"
                                      : p.prepared_pack->name);
  }
  // Pumps the state until the worker is gone. After a refused start there is no worker, so the
  // condition already holds.
  void finish() {
    h.pump_until(*state, [&] { return !state->operation_worker; });
  }
  // Call it after finish(). Any phase other than Complete or Cancelled is rendered as a failure,
  // so a status that is still running would read as "failed: " too.
  std::string phase() const {
    const auto& status = state->operation_status;
    if (!status) return "none";
    if (status->phase == OperationPhase::Complete) return status->progress.label;
    if (status->phase == OperationPhase::Cancelled) return "cancelled";
    return "failed: " + status->error_text.value_or("");
  }

  Harness h;
  // Shared with the harness, which lets a test script the double and read its calls while the
  // launcher uses it. Declared before state, so the fixture's reference outlives the state.
  std::shared_ptr<ScriptedModpacks> ops = std::make_shared<ScriptedModpacks>();
  std::unique_ptr<LauncherState> state;
  // The reviewed release an update installs.
  SharedPreparedPack old_pack = [] {
    // The versions differ from those the test instances start with, so an applied update can be
    // seen in the workspace.
    auto pack = std::make_shared<PreparedPack>();
    pack->name = "Reviewed";
    pack->minecraft = "1.21.1";
    pack->loader = Loader::Fabric;
    pack->loader_version = "0.16.5";
    return pack;
  }();
};

// Success becomes the empty string, so one comparison checks both that a start was accepted and,
// when it was not, which message it gave.
std::string text(const Status& s) { return s ? "" : s.error().full_text(); }

// Each case runs on a fresh fixture with a full page. Loads and release checks clear the old pack
// at their start, because what is shown would no longer match what was asked for. Searches,
// reviews, archive reads and updates leave the page alone until they succeed, so their failure
// costs the user nothing.
TEST(ModpackOperations, EachStartAndResultChangesThePackPagesAsDocumented) {
  struct Case {
    const char* name;
    std::function<Status(LauncherState&)> start;
    std::map<std::string, std::string> failures;
    // The operation as recorded at its start: title, busy instance, keeps windows open.
    std::string started;
    // The page right after the start, then after the result was applied.
    std::string at_start;
    // For a failed case this equals at_start: a failure neither restores what the start cleared
    // nor clears anything more.
    std::string after;
    std::vector<std::string> calls;
  };
  // What page() prints for fill_page(): one release in the details, the link "lnk" and the
  // original pack object.
  const std::string full = "modrinth q=old/0 id=abc details=abc/1 link=lnk pack=old";
  const Case cases[] = {
      {"search",
       [](LauncherState& s) { return start_modpack_search(s, PackCatalog::Ftb, "tree", 20); },
       {},
       "Search modpacks - 0",
       full,
       "ftb q=tree/20 id= details=- link=- pack=old",
       {"search ftb 'tree' 20"}},
      {"failed search",
       [](LauncherState& s) { return start_modpack_search(s, PackCatalog::Ftb, "tree", 0); },
       {{"search", "Catalog down"}},
       "Search modpacks - 0",
       full,
       full,
       {"search ftb 'tree' 0"}},
      {"load",
       [](LauncherState& s) { return start_load_modpack(s, PackCatalog::Ftb, "7"); },
       {},
       "Load modpack - 0",
       "ftb q=old/0 id=7 details=- link=- pack=-",
       "ftb q=old/0 id=pack-7 details=pack-7/2 link=- pack=-",
       {"read ftb 7"}},
      // The typed id stays to show what failed.
      {"failed load",
       [](LauncherState& s) { return start_load_modpack(s, PackCatalog::Modrinth, "bad id"); },
       {{"read", "Invalid Modrinth identifier"}},
       "Load modpack - 0",
       "modrinth q=old/0 id=bad id details=- link=- pack=-",
       "modrinth q=old/0 id=bad id details=- link=- pack=-",
       {"read modrinth bad id"}},
      {"release check",
       [](LauncherState& s) { return start_modpack_release_check(s, 3); },
       {},
       "Check modpack releases - 0",
       "modrinth q=old/0 id= details=- link=- pack=-",
       "modrinth q=old/0 id=pack-lnk details=pack-lnk/2 link=lnk pack=-",
       {"link 3", "read modrinth lnk"}},
      {"release check without receipt",
       [](LauncherState& s) { return start_modpack_release_check(s, 4); },
       {{"link", "This instance has no installed modpack receipt"}},
       "Check modpack releases - 0",
       "modrinth q=old/0 id= details=- link=- pack=-",
       "modrinth q=old/0 id= details=- link=- pack=-",
       {"link 4"}},
      // A Modrinth review with a link open fetches no changelog.
      {"review",
       [](LauncherState& s) { return start_pack_review(s, PackCatalog::Modrinth, "abc", "v1"); },
       {},
       "Prepare pack review 3 open",
       full,
       "modrinth q=old/0 id=abc details=abc/1 link=lnk pack=Release",
       {"prepare modrinth abc v1"}},
      {"archive read",
       [](LauncherState& s) { return start_read_instance_archive(s, "/picked/pack.mrpack"); },
       {},
       "Read instance archive - open",
       full,
       "modrinth q=old/0 id=abc details=abc/1 link=lnk pack=File",
       {"file /picked/pack.mrpack"}},
      {"update",
       [](LauncherState& s) { return start_modpack_update(s, 3, {"mods/b.jar"}); },
       {},
       "Update modpack 3 open",
       full,
       "modrinth q=old/0 id=abc details=abc/1 link=relinked pack=-",
       {"update 3 Reviewed mods/b.jar", "link 3"}},
      // The new link is a courtesy: without it the update still stands.
      {"update without new link",
       [](LauncherState& s) { return start_modpack_update(s, 3, {}); },
       {{"relink", "unreadable receipt"}},
       "Update modpack 3 open",
       full,
       "modrinth q=old/0 id=abc details=abc/1 link=- pack=-",
       {"update 3 Reviewed", "link 3"}},
      // A failed update keeps the review and the link for another try.
      {"failed update",
       [](LauncherState& s) { return start_modpack_update(s, 3, {}); },
       {{"update", "Modpack update rolled back"}},
       "Update modpack 3 open",
       full,
       full,
       {"update 3 Reviewed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.fill_page();
    f.ops->failures = c.failures;
    ASSERT_EQ(text(c.start(*f.state)), "");
    // Taken before finish() pumps. The worker is not held here, so these checks count on results
    // reaching the page during pumping, not at the moment the worker ends.
    const OperationStatus& status = *f.state->operation_status;
    EXPECT_EQ(fmt::format("{} {} {}", status.title,
                          status.instance ? std::to_string(*status.instance) : "-",
                          operation_keeps_windows_open(*f.state) ? "open" : "0"),
              c.started);
    // Holds for updates as well, even though cancelling one that completes does not discard its
    // result.
    EXPECT_TRUE(status.cancellable);
    EXPECT_EQ(f.page(), c.at_start);
    f.finish();
    EXPECT_EQ(f.page(), c.after);
    EXPECT_EQ(f.ops->take_calls(), c.calls);
    // A "relink" failure counts as success, since it happens after the update itself has gone
    // through. The other failing cases script one failure each, so begin() is the message that
    // must surface.
    if (c.failures.empty() || c.failures.contains("relink"))
      EXPECT_EQ(f.phase(), f.state->operation_status->title + " complete");
    else
      EXPECT_EQ(f.phase(), "failed: " + c.failures.begin()->second);
  }
}

// The catalog comes from the link that was read, not from the workspace, where instance 3 is
// marked Modrinth in all cases. With an Ftb link the page switches to "ftb"; a Local link has no
// catalog, so the check fails and the page stays cleared. The fixture's page was never filled,
// hence "q=/0".
TEST(ModpackOperations, ReleaseCheckFollowsTheLinksProvider) {
  struct Case {
    InstanceProvider provider;
    std::string page;
    std::string outcome;
  };
  const Case cases[] = {
      {InstanceProvider::Ftb, "ftb q=/0 id=pack-lnk details=pack-lnk/2 link=lnk pack=-",
       "Check modpack releases complete"},
      {InstanceProvider::Modrinth, "modrinth q=/0 id=pack-lnk details=pack-lnk/2 link=lnk pack=-",
       "Check modpack releases complete"},
      {InstanceProvider::Local, "modrinth q=/0 id= details=- link=- pack=-",
       "failed: This pack does not have a supported catalog"},
  };
  for (const Case& c : cases) {
    Fixture f;
    // Set before the start, because the worker reads it without a lock.
    f.ops->provider = c.provider;
    ASSERT_EQ(text(start_modpack_release_check(*f.state, 3)), "");
    f.finish();
    EXPECT_EQ(f.page(), c.page);
    EXPECT_EQ(f.phase(), c.outcome);
  }
}

// An update takes over the game version, the loader and the loader version from the reviewed pack.
// The user's name for the instance stays, and other instances are untouched.
TEST(ModpackOperations, AnUpdateAppliesTheReleasesVersionsAndIsSaved) {
  Fixture f;
  f.fill_page();
  ASSERT_EQ(text(start_modpack_update(*f.state, 3, {})), "");
  f.finish();
  const Instance& updated = *find_instance(f.state->workspace, 3);
  EXPECT_EQ(updated.version, "1.21.1");
  EXPECT_EQ(updated.loader, Loader::Fabric);
  EXPECT_EQ(updated.loader_version, "0.16.5");
  EXPECT_EQ(updated.name, "Linked");
  EXPECT_EQ(find_instance(f.state->workspace, 4)->version, "1.20.1");
  // finish() waits for the operation's worker, not for the save that follows. Reading the file
  // before save_pending clears could return the old workspace.
  f.h.pump_until(*f.state, [&] { return !f.state->save_pending; });
  EXPECT_EQ(find_instance(f.h.read_saved_workspace(), 3)->loader_version, "0.16.5");
}

// Sets up the failing conditions together and removes them one at a time, so each attempt reveals
// the next check in line. Nine attempts give nine entries in seen; reordering the checks in
// start_modpack_update changes that list.
TEST(ModpackOperations, UpdateRefusalsComeInTheirOrder) {
  Fixture f;
  LauncherState& state = *f.state;
  f.fill_page();
  // Every refusal at once; taking them away one by one shows their order.
  find_instance(state.workspace, 4)->runtime = Runtime::norvale({"1", "stable", "c", "s"});
  // A state without a save sender counts as read-only. The sender is kept aside so that it can be
  // put back for the second attempt.
  auto sender = std::exchange(state.save_sender, nullptr);
  state.file_operation_active = true;
  f.h.service->active = true;
  state.packs.release_check.reset();
  state.packs.prepared_pack.reset();
  std::vector<std::string> seen;
  // A refusal has to reach the user as well as the caller, so the notice must carry the same text
  // as the returned status.
  const auto attempt = [&](InstanceId id) {
    const Status refused = start_modpack_update(state, id, {});
    seen.push_back(text(refused));
    EXPECT_EQ(state.notice, text(refused));
  };
  attempt(4);
  state.save_sender = std::move(sender);
  attempt(4);
  state.file_operation_active = false;
  attempt(4);
  f.h.service->active = false;
  // Taken out once the active-game refusal has been seen, well before its own refusal is due. The
  // attempts that follow show that missing storage is reported last, after the checks of link,
  // instance, runtime and review.
  std::unique_ptr<GameService> service = std::move(state.game_service);
  attempt(4);
  // The link names 4 while the next attempt asks for 9, so the mismatch is reported although 9
  // does not exist either.
  PackUpdateLink link;
  link.instance = 4;
  state.packs.release_check = link;
  // Another instance's link is refused before that instance is looked up.
  attempt(9);
  // Link and request now agree on 9, which lets the check reach the lookup that finds no such
  // instance.
  state.packs.release_check->instance = 9;
  attempt(9);
  // Back to the existing instance 4, whose Norvale runtime is the next obstacle.
  state.packs.release_check->instance = 4;
  attempt(4);
  find_instance(state.workspace, 4)->runtime = Runtime::java();
  attempt(4);
  // With a link, a Java runtime and a reviewed pack in place, the absent game service is all that
  // is left to refuse.
  state.packs.prepared_pack = f.old_pack;
  attempt(4);
  state.game_service = std::move(service);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "The workspace is read-only; resolve the startup error first",
                      "Wait for instance file operations to finish",
                      "Stop the game or finish its installation before changing instance files",
                      "Open the linked pack before updating",
                      "Open the linked pack before updating",
                      "This instance no longer exists",
                      "A Java pack release cannot replace a Norvale runtime",
                      "Review a pack release before updating",
                      "Instance storage is unavailable",
                  }));
  // None of the refused attempts may leave a worker behind.
  EXPECT_FALSE(state.operation_worker);

  // While another operation or a creation runs, the update names the file operations.
  ASSERT_EQ(text(start_modpack_search(state, PackCatalog::Modrinth, "", 0)), "");
  // The other starts answer "Wait for the current operation to finish" here; an update has its own
  // wording for the same situation.
  EXPECT_EQ(text(start_modpack_update(state, 4, {})),
            "Wait for instance file operations to finish");
  // The search has to end first, or the next refusal could come from it rather than from the
  // creation.
  f.finish();
  // The mere presence of this flag marks a creation as running; no creation is started.
  state.creation_cancel = make_cancel_flag();
  EXPECT_EQ(text(start_modpack_update(state, 4, {})),
            "Wait for instance file operations to finish");
  state.creation_cancel.reset();
  // The search is the one call that reached the catalog, so the refused updates were stopped
  // before any work was handed to the worker.
  EXPECT_EQ(f.ops->take_calls(), std::vector<std::string>{"search modrinth '' 0"});
}

TEST(ModpackOperations, TheOtherRefusals) {
  Fixture f;
  LauncherState& state = *f.state;
  // Search text: bytes, not characters, and no control characters of any range.
  const std::string three_bytes = "\u20ac";
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += three_bytes;
  // The pairs sit on the edges: 256 bytes pass and 257 do not. U+0085 is refused as a C1 control,
  // while U+00A0, just past that range, passes. An empty query is allowed.
  const std::pair<std::string, bool> queries[] = {
      {std::string(256, 'a'), true},
      {std::string(257, 'a'), false},
      {hundred, false},
      {"two\twords", false},
      {"del\x7f", false},
      {"c1 \u0085", false},
      {"no-break\u00a0space", true},
      {"", true},
  };
  for (const auto& [query, accepted] : queries) {
    const Status outcome = start_modpack_search(state, PackCatalog::Ftb, query, 0);
    EXPECT_EQ(text(outcome), accepted ? "" : "Search text is too long or contains controls")
        << query;
    // An accepted search must end before the next one, or that one would be refused for being
    // second. After a refusal this returns at once.
    f.finish();
  }

  EXPECT_EQ(text(start_modpack_release_check(state, 9)), "This instance no longer exists");
  // The unknown instance was refused with the service present; without it, a release check of an
  // existing instance and a review are refused for missing storage.
  std::unique_ptr<GameService> service = std::move(state.game_service);
  EXPECT_EQ(text(start_modpack_release_check(state, 3)), "Instance storage is unavailable");
  EXPECT_EQ(text(start_pack_review(state, PackCatalog::Modrinth, "abc", "v1")),
            "Instance storage is unavailable");
  // A pack file needs neither the network nor instance storage.
  ASSERT_EQ(text(start_read_instance_archive(state, "/picked/a.mrpack")), "");
  // Put back while the archive read is still the current operation, so the starts below are
  // refused for that reason and not for missing storage.
  state.game_service = std::move(service);

  // One operation at a time; a refused start changes nothing on the page.
  f.fill_page();
  const std::string page = f.page();
  // start_modpack_update is left out because it refuses with a different text, checked in the test
  // above.
  const std::vector<std::function<Status()>> others = {
      [&] { return start_modpack_search(state, PackCatalog::Modrinth, "x", 0); },
      [&] { return start_load_modpack(state, PackCatalog::Modrinth, "abc"); },
      [&] { return start_modpack_release_check(state, 3); },
      [&] { return start_pack_review(state, PackCatalog::Modrinth, "abc", "v1"); },
      [&] { return start_read_instance_archive(state, "/picked/b.mrpack"); },
  };
  for (const auto& start : others)
    EXPECT_EQ(text(start()), "Wait for the current operation to finish");
  // Loads and release checks clear the page when they are accepted, so an unchanged page shows
  // that the refusal comes before that clearing.
  EXPECT_EQ(f.page(), page);
  EXPECT_EQ(state.operation_status->title, "Read instance archive");
  f.finish();
}

// The separate changelog request happens when both conditions hold: the catalog is Ftb and a link
// is open. Otherwise the text that came with the pack stays. Project "7" and version "70" appear
// in the recorded calls, which shows that the same pair is passed to both requests.
TEST(ModpackOperations, AnFtbReviewOfAnOpenLinkTakesTheCatalogsChangelog) {
  struct Case {
    const char* name;
    PackCatalog catalog;
    bool link;
    bool changelog_fails;
    std::string changelog;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"ftb with link",
       PackCatalog::Ftb,
       true,
       false,
       "from the catalog",
       {"prepare ftb 7 70", "changelog 7 70"}},
      {"failing changelog",
       PackCatalog::Ftb,
       true,
       true,
       "",
       {"prepare ftb 7 70", "changelog 7 70"}},
      {"ftb without link", PackCatalog::Ftb, false, false, "from the pack", {"prepare ftb 7 70"}},
      {"modrinth with link",
       PackCatalog::Modrinth,
       true,
       false,
       "from the pack",
       {"prepare modrinth 7 70"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.fill_page();
    if (!c.link) f.state->packs.release_check.reset();
    // A failed changelog does not fail the review, but it does not fall back to the pack's text
    // either: the changelog ends up empty.
    if (c.changelog_fails) f.ops->failures["changelog"] = "changelog unreachable";
    ASSERT_EQ(text(start_pack_review(*f.state, c.catalog, "7", "70")), "");
    f.finish();
    // Stops here on a null pack, since the next line dereferences it, and prints the phase to show
    // why the review failed.
    ASSERT_TRUE(f.state->packs.prepared_pack) << f.phase();
    EXPECT_EQ(f.state->packs.prepared_pack->changelog, c.changelog);
    EXPECT_EQ(f.ops->take_calls(), c.calls);
  }
}

// Three runs held inside a catalog call. The double ignores the cancel flag and returns a full
// result each time, so what happens to that result is decided by the operation, not by the call.
TEST(ModpackOperations, CancelDropsShownResultsButNeverACompletedUpdate) {
  {
    Fixture f;
    f.fill_page();
    const std::string page = f.page();
    f.ops->held = "search";
    ASSERT_EQ(text(start_modpack_search(*f.state, PackCatalog::Ftb, "late", 0)), "");
    // From here the search is known to be under way, so the cancel meets a call that will still
    // deliver hits.
    f.ops->gate.wait_entered();
    cancel_instance_operation(*f.state);
    f.ops->gate.open();
    f.finish();
    EXPECT_EQ(f.phase(), "cancelled");
    // Not even the new catalog or the search text "late" may appear, because a cancelled search
    // leaves the page as it was.
    EXPECT_EQ(f.page(), page);
  }
  {
    Fixture f;
    f.fill_page();
    f.ops->held = "update";
    ASSERT_EQ(text(start_modpack_update(*f.state, 3, {})), "");
    f.ops->gate.wait_entered();
    // By the time the update returns, the instance's files have been changed. Dropping the result
    // would leave the workspace naming versions that no longer match them, so the operation ends
    // as complete in spite of the cancel.
    cancel_instance_operation(*f.state);
    f.ops->gate.open();
    f.finish();
    EXPECT_EQ(f.phase(), "Update modpack complete");
    EXPECT_EQ(find_instance(f.state->workspace, 3)->loader_version, "0.16.5");
    EXPECT_EQ(f.page(), "modrinth q=old/0 id=abc details=abc/1 link=relinked pack=-");
  }
  {
    // The instance left the workspace while its update ran: nothing is applied.
    Fixture f;
    f.fill_page();
    f.ops->held = "update";
    ASSERT_EQ(text(start_modpack_update(*f.state, 3, {})), "");
    f.ops->gate.wait_entered();
    // Removed while the worker is held, so the instance existed when the update was accepted and
    // is gone when its result arrives.
    remove_instance_record(f.state->workspace, 3);
    f.ops->gate.open();
    f.finish();
    EXPECT_EQ(f.phase(), "failed: The instance was removed before its modpack update completed");
    // The outcome is a failure, so the link and the reviewed pack stay on the page as after any
    // failed update.
    EXPECT_EQ(f.page(), "modrinth q=old/0 id=abc details=abc/1 link=lnk pack=old");
    EXPECT_FALSE(find_instance(f.state->workspace, 3));
  }
}

}  // namespace
}  // namespace vantor::launcher_state::testing
