/*
 * Runs the workflows that copy, remove, export, import and edit launcher instances against a fake
 * that records file work instead of doing it. A Fixture saves a workspace with two instances,
 * starts the state on it and sets the start-up calls aside. The start_ functions either refuse at
 * once with an error or leave a worker running; finish() then pumps until that worker is gone, and
 * the workspace, the operation status and the call log can be checked. Renames, version changes
 * and settings edits take effect before they return, so their tests need no finish().
 */
#include "launcher_state/workflows/instance_operations.h"

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "launcher_state/store/paths.h"
#include "launcher_state_doubles.h"

namespace vantor::launcher_state::testing {
namespace {

using workflows::ExportRequest;
using workflows::ImportRequest;
using workflows::PackSummary;

// File work that records what the operations asked for and answers as scripted.
class FakeFileWork final : public workflows::InstanceFileWork {
 public:
  // Ignores its argument and answers with the scripted pack, which lets the import test pass a
  // pointer to something that is no real pack.
  PackSummary summarize_pack(const game::modpack::PreparedPack&) override { return pack; }
  Result<InstanceId> inspect_instance_storage(const fs::path& data_dir, InstanceId next_id,
                                              const CancelFlag&) override {
    calls.push_back("inspect " + std::to_string(next_id));
    std::filesystem::create_directories(instances_dir(data_dir));
    // The higher id wins: with next_id 10 and a floor of 14 the answer is 14, while the default
    // floor of 0 leaves 10 as it is.
    return std::max(next_id, storage_floor);
  }
  Status inspect_runtime_storage(const fs::path&, InstanceId id) override {
    calls.push_back("runtime " + std::to_string(id));
    return {};
  }
  Status delete_instance_files(const fs::path&, InstanceId id) override {
    // Logged before the scripted error is looked at, so a failed delete shows up in the calls as
    // well.
    calls.push_back("delete " + std::to_string(id));
    if (delete_error) return fail(*delete_error);
    return {};
  }
  Status copy_instance(const fs::path& data_dir, InstanceId source, InstanceId target, bool worlds,
                       const CancelFlag&, const game::ProgressSink&) override {
    calls.push_back("copy " + std::to_string(source) + " " + std::to_string(target) +
                    (worlds ? " worlds" : ""));
    // Makes the target's game directory for real but puts nothing in it; the source is not read.
    std::filesystem::create_directories(instance_game_dir(data_dir, target));
    return {};
  }
  Status start_instance_export(const ExportRequest& request, const CancelFlag&,
                               const game::ProgressSink&) override {
    calls.push_back("export " + request.destination.string() +
                    (request.shareable ? " shareable" : ""));
    // Keeps the whole request, because the log line holds just the destination and the shareable
    // flag, and the test also looks at the provider, group and notes.
    exported = request;
    return {};
  }
  Status run_pack_import(const ImportRequest& request, const CancelFlag&,
                         const game::ProgressSink&) override {
    std::string line = "import " + std::to_string(request.id);
    // Files are listed in the order the request holds them, so the log also shows how they were
    // sorted.
    for (const auto& f : request.optional_files) line += " " + f;
    calls.push_back(line);
    return {};
  }
  // The two metadata reads, this one and the build read below, add no line to the log. Expected
  // call lists therefore leave them out even where a workflow makes them.
  Result<InstanceProvider> read_instance_provider(const fs::path&, InstanceId) override {
    return disk_provider;
  }
  Status publish_instance_provider(const fs::path&, InstanceId id, InstanceProvider p) override {
    calls.push_back("provider " + std::to_string(id) + " " + instance_provider_name(p));
    return {};
  }
  Result<std::optional<game::norvale::Build>> read_norvale_instance_build(const fs::path&,
                                                                          InstanceId) override {
    return disk_build;
  }
  Status write_norvale_instance_build(const fs::path&, const Instance& record) override {
    calls.push_back("build " + std::to_string(record.id));
    return {};
  }
  void remove_orphan_instance_folders(const fs::path&,
                                      const std::set<InstanceId>& listed) override {
    std::string line = "orphans";
    // A std::set iterates in ascending order, so the line is the same however the workspace orders
    // its instances.
    for (InstanceId id : listed) line += " " + std::to_string(id);
    calls.push_back(line);
  }
  void remove_stale_pack_copies() override { calls.push_back("pack copies"); }

  PackSummary pack;
  // Lowest id that inspect_instance_storage may return; it plays the part of directories already
  // on disk.
  InstanceId storage_floor = 0;
  // While set, each delete fails with this text; reset it to let a retry succeed.
  std::optional<std::string> delete_error;
  InstanceProvider disk_provider = InstanceProvider::Local;
  // Empty means that the disk holds no Norvale build for the instance, whichever id is asked for.
  std::optional<game::norvale::Build> disk_build;
  std::optional<ExportRequest> exported;
  // Calls in the order they arrived. No lock guards the list, so read it after finish() or when no
  // worker was started.
  std::vector<std::string> calls;
};

// A started state over a saved workspace: instance 3 is selected and has notes, a group and 6 GB
// of memory set, instance 4 uses Fabric, and the next id is 10. Many expected ids below follow
// from that 10.
struct Fixture {
  Fixture() {
    Workspace w = default_workspace();
    w.instances.push_back(make_instance(3, "Alpha"));
    Instance fabric = make_instance(4, "Beta");
    fabric.loader = Loader::Fabric;
    fabric.loader_version = "0.15.0";
    w.instances.push_back(fabric);
    w.selected = 3;
    w.next_id = 10;
    w.instance_notes[3] = "my notes";
    w.instance_groups[3] = "Old";
    InstanceSettings settings;
    settings.memory_gb = 6;
    w.instance_settings[3] = settings;
    // The workspace has to be on disk before the start, which loads it from there.
    h.write_workspace(w);
    state = h.start_with_files(files);
    // Moves the start-up lines out and leaves the log empty, so that a test's expected calls begin
    // with its own operation.
    startup_calls = std::exchange(files->calls, {});
  }
  // Pumps the harness until the worker slot is empty. Results of an operation are not in the
  // workspace or its status before this returns.
  void finish() {
    h.pump_until(*state, [&] { return !state->operation_worker; });
  }
  Harness h;
  std::shared_ptr<FakeFileWork> files = std::make_shared<FakeFileWork>();
  // Declared after the harness and the fake, so it is destroyed before either of them.
  std::unique_ptr<LauncherState> state;
  std::vector<std::string> startup_calls;
};

// Success becomes an empty string, so comparing with an expected message fails when a call that
// should be refused goes through.
std::string text(const Status& s) { return s ? "" : s.error().full_text(); }

TEST(InstanceOperations, StartUpRemovesWhatCrashedRunsLeft) {
  Fixture f;
  // The listed ids are those of the saved workspace; a folder for another id would count as an
  // orphan.
  EXPECT_EQ(f.startup_calls, (std::vector<std::string>{"pack copies", "orphans 3 4"}));
}

TEST(InstanceOperations, GuardsComeFirstInOrder) {
  Fixture f;
  LauncherState& state = *f.state;
  // Two blocking conditions hold at once, so the message shows which guard is asked first.
  // Clearing the file operation then brings out the one about the running game.
  f.h.service->active = true;
  state.file_operation_active = true;
  EXPECT_EQ(text(start_copy_instance(state, 3, "Copy", "", false)),
            "Wait for instance file operations to finish");
  state.file_operation_active = false;
  EXPECT_EQ(text(start_remove_instance(state, 3, true)),
            "Stop the game or finish its installation before changing instance files");
  // A refusal is returned to the caller and also shown as the notice.
  EXPECT_EQ(state.notice, "Stop the game or finish its installation before changing instance files");
  EXPECT_EQ(text(rename_instance(state, 3, "X", "")),
            "Stop the game or finish its installation before changing instance files");
  f.h.service->active = false;
  // Without a save sender the state counts as read-only. The sender is kept aside and put back
  // below.
  auto sender = std::exchange(state.save_sender, nullptr);
  EXPECT_EQ(text(start_export_instance(state, 3, "/tmp/a.vantor", false)),
            "The workspace is read-only; resolve the startup error first");
  state.save_sender = std::move(sender);
  // No refused call got as far as touching files.
  EXPECT_TRUE(f.files->calls.empty());
}

TEST(InstanceOperations, CopyWithoutGameFilesWritesOnlyItsMarkers) {
  Fixture f;
  LauncherState& state = *f.state;
  f.files->storage_floor = 14;  // a stale numeric directory sits at the next free ids
  f.files->disk_provider = InstanceProvider::Local;
  // Workspace and disk disagree about the source here. The workspace's Modrinth is the one written
  // for the copy, as its value is not Local.
  state.workspace.instance_providers[3] = InstanceProvider::Modrinth;
  ASSERT_TRUE(start_copy_instance(state, 3, "  Alpha copy ", " Friends ", false));
  // The start itself takes id 10 and moves the counter to 11. The worker then asks the storage
  // about 10 and is given 14, which is the id the copy ends up with.
  EXPECT_EQ(state.workspace.next_id, 11u);
  EXPECT_EQ(state.operation_status->title, "Copy instance");
  EXPECT_EQ(state.operation_status->instance, 3u);
  f.finish();
  // Folders a crashed operation left go first, so that they free their ids.
  EXPECT_EQ(f.files->calls, (std::vector<std::string>{"orphans 3 4", "inspect 10", "build 14",
                                                      "provider 14 modrinth"}));
  // Name and group arrive trimmed, while notes, settings and provider come from the source, and
  // the copy becomes the selected instance.
  const Instance* copy = find_instance(state.workspace, 14);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->name, "Alpha copy");
  EXPECT_EQ(state.workspace.instance_groups.at(14), "Friends");
  EXPECT_EQ(state.workspace.instance_notes.at(14), "my notes");
  EXPECT_EQ(state.workspace.instance_settings.at(14).memory_gb, 6u);
  EXPECT_EQ(state.workspace.instance_providers.at(14), InstanceProvider::Modrinth);
  EXPECT_EQ(state.workspace.selected, 14u);
  EXPECT_TRUE(std::filesystem::is_directory(instance_dir(f.h.data_dir(), 14)));
  EXPECT_EQ(state.operation_status->phase, OperationPhase::Complete);
}

TEST(InstanceOperations, CopyOfGameFilesChecksProviderAndRuntimeFirst) {
  Fixture f;
  LauncherState& state = *f.state;
  // The source has a game directory this time, so there are files to copy and its metadata on disk
  // matters.
  std::filesystem::create_directories(instance_game_dir(f.h.data_dir(), 3));

  state.workspace.instance_providers[3] = InstanceProvider::Ftb;
  f.files->disk_provider = InstanceProvider::Modrinth;
  // The start succeeds although the copy cannot: the provider is compared later, in the worker,
  // and the mismatch is reported through the operation status.
  ASSERT_TRUE(start_copy_instance(state, 3, "Copy", "", true));
  f.finish();
  EXPECT_EQ(state.operation_status->error_text,
            "The FTB provider metadata is inconsistent; repair the source metadata before copying");

  state.workspace.instance_providers[3] = InstanceProvider::Local;
  // A Norvale build on disk contradicts the record of instance 3, which is a Java Edition one.
  f.files->disk_build = game::norvale::Build{"1", "stable", "c", "s"};
  ASSERT_TRUE(start_copy_instance(state, 3, "Copy", "", true));
  f.finish();
  EXPECT_EQ(state.operation_status->error_text,
            "The source runtime metadata does not match its profile");

  f.files->disk_build.reset();
  ASSERT_TRUE(start_copy_instance(state, 3, "Copy", "", true));
  f.finish();
  EXPECT_EQ(state.operation_status->phase, OperationPhase::Complete);
  // Failed attempts use up their ids too: the first copy took 10, the second 11, so the third
  // lands on 12.
  EXPECT_EQ(f.files->calls.back(), "copy 3 12 worlds");
  EXPECT_EQ(state.workspace.instance_providers.at(12), InstanceProvider::Modrinth)
      << "the disk's provider when the workspace says local";
}

TEST(InstanceOperations, CopyRefusals) {
  Fixture f;
  LauncherState& state = *f.state;
  // One character over the limit of 40.
  EXPECT_EQ(text(start_copy_instance(state, 3, "Copy", std::string(41, 'g'), false)),
            "Enter a group of at most 40 printable characters");
  // Blanks are trimmed first, which leaves an empty name.
  EXPECT_EQ(text(start_copy_instance(state, 3, "   ", "", false)), "Enter a valid name for the copy");
  // An unknown source shares the message of a bad name.
  EXPECT_EQ(text(start_copy_instance(state, 99, "Copy", "", false)),
            "Enter a valid name for the copy");
  // The counter cannot move past the largest value, so no id is handed out and no worker starts.
  state.workspace.next_id = std::numeric_limits<InstanceId>::max();
  EXPECT_EQ(text(start_copy_instance(state, 3, "Copy", "", false)), "No unused instance IDs remain");
  EXPECT_FALSE(state.operation_worker);
}

TEST(InstanceOperations, RemoveKeepsFilesDeleteRemovesThemOrKeepsTheRecord) {
  Fixture f;
  LauncherState& state = *f.state;
  ASSERT_TRUE(start_remove_instance(state, 4, false));
  EXPECT_EQ(state.operation_status->title, "Remove instance");
  // A removal cannot be cancelled once it has started.
  EXPECT_FALSE(state.operation_status->cancellable);
  f.finish();
  EXPECT_FALSE(find_instance(state.workspace, 4));
  // Without the delete flag the record goes but the file layer is not called at all.
  EXPECT_TRUE(f.files->calls.empty());

  f.files->delete_error = "Directory not empty (os error 39)";
  // The record is dropped after the files are gone, not before, so this failure leaves instance 3
  // listed and the same call can be repeated.
  ASSERT_TRUE(start_remove_instance(state, 3, true));
  EXPECT_EQ(state.operation_status->title, "Delete instance");
  f.finish();
  EXPECT_TRUE(find_instance(state.workspace, 3)) << "a failed delete keeps the record";
  EXPECT_EQ(state.operation_status->error_text,
            "Could not delete all instance files. The profile was kept so you can retry: "
            "Directory not empty (os error 39)");

  f.files->delete_error.reset();
  ASSERT_TRUE(start_remove_instance(state, 3, true));
  f.finish();
  EXPECT_FALSE(find_instance(state.workspace, 3));
  // The removed instance was the selected one and the last in the list, so no selection remains.
  EXPECT_FALSE(state.workspace.selected);
  EXPECT_EQ(text(start_remove_instance(state, 3, true)), "This instance no longer exists");
}

TEST(InstanceOperations, ExportDestinationsAndTheWrittenPath) {
  Fixture f;
  LauncherState& state = *f.state;
  // In turn: an extension with no name before it, another extension, a directory, the parent
  // directory, and an extension that merely begins with the right one.
  for (const char* bad : {"/tmp/.vantor", "/tmp/x.zip", "/tmp/dir/", "/tmp/..", "/tmp/x.vantorx"})
    EXPECT_EQ(text(start_export_instance(state, 3, bad, false)),
              "Choose an .vantor archive destination")
        << bad;
  // The extension is compared without regard to case, and the path is passed on as it was typed.
  ASSERT_TRUE(start_export_instance(state, 3, "/tmp/x.VANTOR", true));
  f.finish();
  EXPECT_EQ(f.files->calls, (std::vector<std::string>{"export /tmp/x.VANTOR shareable"}));
  EXPECT_EQ(state.operation_status->output_path, std::filesystem::path("/tmp/x.VANTOR"));
  EXPECT_EQ(f.files->exported->provider, InstanceProvider::Local);
  EXPECT_EQ(f.files->exported->group, "Old");
  EXPECT_EQ(f.files->exported->notes, "my notes");

  // An FTB export checks the marker only when the instance directory exists.
  state.workspace.instance_providers[3] = InstanceProvider::Ftb;
  // The disk provider is still Local and clashes with FTB, yet this export completes because
  // instance 3 has no directory to check.
  ASSERT_TRUE(start_export_instance(state, 3, "/tmp/y.vantor", false));
  f.finish();
  EXPECT_EQ(state.operation_status->phase, OperationPhase::Complete);
  // Now that the directory exists the marker is read, and the same clash stops the export.
  std::filesystem::create_directories(instance_dir(f.h.data_dir(), 3));
  ASSERT_TRUE(start_export_instance(state, 3, "/tmp/z.vantor", false));
  f.finish();
  EXPECT_EQ(state.operation_status->error_text,
            "The FTB provider metadata is inconsistent; repair it before exporting");
}

TEST(InstanceOperations, ImportTakesThePackButNeverItsJavaPath) {
  Fixture f;
  LauncherState& state = *f.state;
  EXPECT_EQ(text(start_import_instance(state, "Pack", "", {})),
            "Prepare and review a pack before installing");
  // The pointer has to be non-null and owned, nothing more: it points to an int, and the fake
  // answers from its own pack without looking at it. Code reached from here must not dereference
  // it.
  auto owner = std::make_shared<int>(1);
  state.packs.prepared_pack =
      SharedPreparedPack(owner, reinterpret_cast<const game::modpack::PreparedPack*>(owner.get()));
  f.files->pack.loader = Loader::Fabric;
  f.files->pack.minecraft_version = "1.20.1";
  f.files->pack.loader_version = "0.15.0";
  PackSummary::Profile profile;
  InstanceSettings settings;
  settings.memory_gb = 8;
  // Set next to the memory value to show that the two are treated differently: the 8 GB reach the
  // new instance, the path does not.
  settings.java_path = "/tmp/evil/java";
  profile.settings = settings;
  profile.notes = "archived";
  profile.provider = InstanceProvider::Local;
  f.files->pack.profile = profile;
  EXPECT_EQ(text(start_import_instance(state, "", "", {})),
            "Enter a valid name for the imported instance");
  ASSERT_TRUE(start_import_instance(state, "Pack", "Mods", {"b.zip", "a.jar"}));
  // The status names no instance, unlike that of a copy, which carries its source.
  EXPECT_FALSE(state.operation_status->instance);
  f.finish();
  // The files were given as b.zip, a.jar and are passed on in sorted order. Storage is inspected
  // before the import, which then runs under the id that came back.
  EXPECT_EQ(f.files->calls,
            (std::vector<std::string>{"orphans 3 4", "inspect 10", "import 10 a.jar b.zip"}));
  const Instance* added = find_instance(state.workspace, 10);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->loader, Loader::Fabric);
  EXPECT_EQ(added->loader_version, "0.15.0");
  EXPECT_EQ(state.workspace.instance_settings.at(10).memory_gb, 8u);
  EXPECT_FALSE(state.workspace.instance_settings.at(10).java_path);
  EXPECT_EQ(state.workspace.instance_notes.at(10), "archived");
  EXPECT_FALSE(state.packs.prepared_pack) << "the reviewed pack is used up";
}

TEST(InstanceOperations, NorvaleBuildChange) {
  Fixture f;
  LauncherState& state = *f.state;
  const game::norvale::Build build{"2", "stable", "c", "s"};
  EXPECT_EQ(text(start_norvale_build_change(state, 3, build)), "This instance uses Java Edition");
  EXPECT_EQ(text(start_norvale_build_change(state, 42, build)), "This instance no longer exists");
  // Instance 3 still uses Java Edition, so getting this message instead of the first one shows
  // that the build is verified before the runtime is looked at.
  f.h.builds->refusal = "Unknown signing key";
  EXPECT_EQ(text(start_norvale_build_change(state, 3, build)), "Unknown signing key");
  f.h.builds->refusal.reset();
  // A build can replace another build only, so the record first needs a Norvale runtime.
  find_instance(state.workspace, 3)->runtime = Runtime::norvale({"1", "stable", "c", "s"});
  ASSERT_TRUE(start_norvale_build_change(state, 3, build));
  f.finish();
  // The runtime storage is inspected before the new build is written.
  EXPECT_EQ(f.files->calls, (std::vector<std::string>{"runtime 3", "build 3"}));
  EXPECT_EQ(*find_instance(state.workspace, 3)->runtime.build(), build);
}

TEST(InstanceRecordEdits, RenameChangesNameAndGroupTogether) {
  Fixture f;
  LauncherState& state = *f.state;
  EXPECT_EQ(text(rename_instance(state, 3, "New", std::string(41, 'g'))),
            "Enter a group of at most 40 printable characters");
  // A control character inside the name is refused; trimming would not reach it.
  EXPECT_EQ(text(rename_instance(state, 3, "Tab\tname", "G")),
            "Enter a name of 1\u201340 printable characters");
  // Each call above had one valid and one invalid part, and neither part was applied.
  EXPECT_EQ(find_instance(state.workspace, 3)->name, "Alpha");
  EXPECT_EQ(state.workspace.instance_groups.at(3), "Old");
  // The limit counts what is left after trimming: 2 + 40 + 2 characters go in and 40 remain.
  ASSERT_TRUE(rename_instance(state, 3, "  " + std::string(40, 'n') + "  ", "   "));
  EXPECT_EQ(find_instance(state.workspace, 3)->name, std::string(40, 'n'));
  EXPECT_FALSE(state.workspace.instance_groups.contains(3)) << "a blank group removes it";
  EXPECT_EQ(text(rename_instance(state, 77, "x", "")), "This instance no longer exists");
}

TEST(InstanceRecordEdits, VersionChangesFollowTheVersionRules) {
  Fixture f;
  LauncherState& state = *f.state;
  const std::string invalid = "Choose valid Minecraft and loader versions";
  // Vanilla takes no loader version, versions are not trimmed (note the trailing blank), and a mod
  // loader needs a version of its own.
  EXPECT_EQ(text(change_instance_versions(state, 3, Loader::Vanilla, "1.20.1", "0.1")), invalid);
  EXPECT_EQ(text(change_instance_versions(state, 3, Loader::Fabric, "1.20.1 ", "0.15.0")), invalid);
  EXPECT_EQ(text(change_instance_versions(state, 3, Loader::Fabric, "1.20.1", "")), invalid);
  ASSERT_TRUE(change_instance_versions(state, 3, Loader::NeoForge, "1.21.1", "21.1.229"));
  // Refers into the workspace's list, so it stays usable only while no instance is added or
  // removed.
  const Instance& changed = *find_instance(state.workspace, 3);
  EXPECT_EQ(changed.loader, Loader::NeoForge);
  EXPECT_EQ(changed.version, "1.21.1");
  EXPECT_EQ(changed.loader_version, "21.1.229");

  find_instance(state.workspace, 4)->name = " spaced ";
  EXPECT_EQ(text(change_instance_versions(state, 4, Loader::Vanilla, "1.20.1", "")), invalid)
      << "a stored name that breaks the rule blocks the change";
  // The name is still the bad one, so this different message shows that the runtime is checked
  // before the version and name rules.
  find_instance(state.workspace, 4)->runtime = Runtime::norvale({"1", "stable", "c", "s"});
  EXPECT_EQ(text(change_instance_versions(state, 4, Loader::Vanilla, "1.20.1", "")),
            "Choose a signed Norvale build for this instance");
}

TEST(InstanceRecordEdits, SettingsAndNotes) {
  Fixture f;
  LauncherState& state = *f.state;
  // 4096 MB is 4 GiB, so an instance value of 2 falls below the launcher's minimum although it
  // lies within the range.
  state.workspace.preferences.min_memory_mb = 4096;
  const auto memory = [](std::optional<uint32_t> gb) {
    InstanceSettings s;
    s.memory_gb = gb;
    return s;
  };
  const std::string range = "Memory must be between 1 and 256 GiB, or inherited";
  // Zero is below the minimum as well; the range is checked first and supplies the message.
  EXPECT_EQ(text(update_instance_settings(state, 3, memory(0), "")), range);
  EXPECT_EQ(text(update_instance_settings(state, 3, memory(257), "")), range);
  EXPECT_EQ(text(update_instance_settings(state, 3, memory(2), "")),
            "Instance memory cannot be lower than the launcher's minimum memory");
  InstanceSettings java;
  // The explicit length is needed because a plain literal would end at the null character: 13
  // characters of path, the null and the x make 15.
  java.java_path = std::string("/usr/bin/java\0x", 15);
  EXPECT_EQ(text(update_instance_settings(state, 3, java, "")),
            "Java path contains an invalid character");
  const std::string notes_error =
      "Notes must be at most 20,000 characters and contain no null characters";
  EXPECT_EQ(text(update_instance_settings(state, 3, memory(4), std::string(20'001, 'n'))),
            notes_error);
  EXPECT_EQ(text(update_instance_settings(state, 3, memory(4), std::string("a\0b", 3))),
            notes_error);

  java.java_path = "  /opt/java/bin/java  ";
  // Exactly 20,000 characters are still accepted, and blanks around the path are trimmed.
  ASSERT_TRUE(update_instance_settings(state, 3, java, std::string(20'000, 'n')));
  EXPECT_EQ(state.workspace.instance_settings.at(3).java_path, "/opt/java/bin/java");
  EXPECT_FALSE(state.workspace.instance_settings.at(3).memory_gb) << "inherited";
  EXPECT_EQ(state.workspace.instance_notes.at(3).size(), 20'000u);
  // Notes that are blank after trimming remove the entry instead of storing an empty one.
  ASSERT_TRUE(update_instance_settings(state, 3, memory(std::nullopt), " \n "));
  EXPECT_FALSE(state.workspace.instance_notes.contains(3));

  // Notes over the limit that came with an imported instance do not block other edits.
  state.workspace.instance_notes[4] = std::string(30'000, 'x');
  // The text equals what is stored for instance 4, so the limit is not applied to it and the
  // memory change goes through.
  EXPECT_TRUE(update_instance_settings(state, 4, memory(8), std::string(30'000, 'x')));
}

}  // namespace
}  // namespace vantor::launcher_state::testing
