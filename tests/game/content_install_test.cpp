/*
 * Exercises the managed-content index, the instance folders it is stored in and the lock file
 * beside it, using real files in a temporary directory made by each test that touches the disk.
 * Index tests take text or built entries through parsing, validation and saving. Storage tests set
 * up folders, links and plain files and check which of them are accepted. Lock tests hold, hand
 * over and abandon one lock file within a process, across a fork and between threads. Many checks
 * compare complete error texts, so rewording a message in the production code fails them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "game/content_install/index.h"
#include "game/content_install/lock.h"
#include "game/content_install/storage.h"
#include "platform/faults.h"
#include "platform/file_info.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace vantor::game::content_install {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// 128 characters of valid hex, the length of a SHA-512 digest in text form, so entries meet the
// checksum rule without a file being hashed.
const std::string kHashA(128, 'a');

// With a .jar name the default result passes validation as it stands, and a resource pack needs a
// .zip name instead. Digest and version id are the same for every entry, so several can share an
// index as long as their project ids and filenames differ within a kind.
InstalledContent entry(std::string filename, std::string project, ContentKind kind = ContentKind::Mod) {
  InstalledContent e;
  e.kind = kind;
  e.filename = std::move(filename);
  e.project_id = std::move(project);
  e.version_id = "v1";
  e.title = "T";
  e.version_number = "1";
  e.sha512 = kHashA;
  return e;
}

// Success becomes the empty string, which lets a table of cases state "valid" and "refused with
// this text" in one column.
std::string error_of(const Status& s) { return s ? std::string() : s.error().full_text(); }

// An entry object with `members` spliced in after the required ones.
std::string index_text(std::string_view members) {
  // The extra members land directly after "enabled":true, so a non-empty argument has to begin
  // with a comma. Passing a name that is already present, such as "enabled", produces a repeated
  // key.
  return R"({"schema":1,"entries":[{"kind":"mod","filename":"a.jar","project_id":"p","version_id":"v",)"
         R"("title":"t","version_number":"1","sha512":")" +
         kHashA + R"(","enabled":true)" + std::string(members) + "}]}";
}

TEST(ContentIndex, WrittenFormMatchesTheFixtureByteForByte) {
  test::TempDir dir;
  fs::path storage = dir.path() / "instances/7";
  fs::create_directories(storage);
  const std::string fixture = test::read_fixture("content/content-index.json");
  dir.write("instances/7/content-index.json", fixture);

  // Loading takes the data root and an instance id and finds instances/7 itself, whereas saving
  // below is given the storage directory directly.
  auto index = load_content_index(dir.path(), 7);
  ASSERT_TRUE(index) << index.error().full_text();
  ASSERT_EQ(index->entries.size(), 2u);
  // The quotes are escaped in the JSON, so this checks decoding. The byte comparison further down
  // then needs the same escapes written back.
  EXPECT_EQ(index->entries[0].title, "Sodium \"fast\"");
  EXPECT_FALSE(index->entries[1].icon_url);
  EXPECT_FALSE(index->entries[1].enabled);
  EXPECT_EQ(index->entries[1].kind, ContentKind::ResourcePack);

  // Without this removal a save that wrote nothing would still pass, because the old fixture would
  // be read back.
  fs::remove(storage / "content-index.json");
  ASSERT_TRUE(save_content_index(storage, *index));
  EXPECT_EQ(test::read_file(storage / "content-index.json"), fixture);
  // The document built in memory has to equal the stored bytes, so saving may not add or reformat
  // anything.
  EXPECT_EQ(*content_index_document(*index), fixture);
}

TEST(ContentIndex, MissingStorageOrFileIsAnEmptyIndex) {
  test::TempDir dir;
  // A data directory that does not exist counts as success with schema 1 and no entries, so
  // callers need no separate path for a fresh instance.
  auto none = load_content_index(dir.path() / "absent", 1);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->schema, 1u);
  EXPECT_TRUE(none->entries.empty());
  fs::create_directories(dir.path() / "instances/1");
  // Here the instance folder exists but the index file does not, and the result is the same.
  auto empty = load_content_index(dir.path(), 1);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries.empty());
  EXPECT_FALSE(fs::exists(dir.path() / "instances/2"));
}

TEST(ContentIndex, OptionalMembersAndMemberRules) {
  // Leaving out date_published or download_url gives an empty string. Writing them as null is an
  // error, as the cases below show.
  auto read = parse_content_index(index_text(""));
  ASSERT_TRUE(read) << read.error().full_text();
  EXPECT_EQ(read->entries[0].date_published, "");
  EXPECT_EQ(read->entries[0].download_url, "");

  // icon_url is the member that may be null, and the unknown member "extra" is passed over.
  // Writing the result leaves icon_url out instead of storing null.
  auto null_icon = parse_content_index(index_text(R"(,"icon_url":null,"extra":5)"));
  ASSERT_TRUE(null_icon) << null_icon.error().full_text();
  EXPECT_FALSE(null_icon->entries[0].icon_url);
  EXPECT_THAT(*content_index_document(*null_icon), ::testing::Not(HasSubstr("icon_url")));

  struct Case {
    std::string members;
    std::string message;
  };
  // The first two cases have the wrong type for a string. The third has a valid type but repeats
  // the "enabled" that the template already holds, so only the duplicate rule can refuse it.
  for (const Case& c : std::vector<Case>{
           {R"(,"download_url":null)", "Read managed content index"},
           {R"(,"date_published":null)", "Read managed content index"},
           {R"(,"enabled":false)", "duplicate field"},
       }) {
    auto r = parse_content_index(index_text(c.members));
    ASSERT_FALSE(r) << c.members;
    EXPECT_THAT(r.error().full_text(), HasSubstr(c.message)) << c.members;
    // Whatever the cause, the full text starts with the same context, and the specific reason
    // follows it.
    EXPECT_THAT(r.error().full_text(), StartsWith("Read managed content index")) << c.members;
  }
}

TEST(ContentIndex, SizeLimitOfTheStoredFile) {
  test::TempDir dir;
  std::string body = R"({"schema":1,"entries":[]})";
  // Trailing spaces are legal JSON, so padding changes the size and nothing else. The body is 25
  // bytes, so the limit minus 25 spaces brings the file exactly to the limit.
  std::string exact = body + std::string(kMaxContentIndexFileBytes - body.size(), ' ');
  dir.write("s/content-index.json", exact);
  EXPECT_TRUE(read_content_index(dir / "s"));
  // One more space goes over. The text is compared whole, which shows that the size rule answered
  // and not the JSON reader.
  dir.write("s/content-index.json", exact + " ");
  auto over = read_content_index(dir / "s");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().full_text(), "Content index exceeds the metadata limit");
}

TEST(ContentIndex, ValidatorRules) {
  // Each case edits an index that starts out empty, and the message is what validation must then
  // report. A message that ends in a colon and a space is only the beginning of the expected text.
  struct Case {
    std::string name;
    std::function<void(ContentIndex&)> change;
    std::string message;  // empty: valid
  };
  // Adds an entry that is already complete, for cases where the filename or kind is what matters.
  // The entry is captured by value, as the lambda outlives this call.
  auto with = [](InstalledContent e) {
    return [e](ContentIndex& i) { i.entries.push_back(e); };
  };
  // Starts from a valid mod and alters it through f, so a refusal can be put down to the field
  // that f touched.
  auto changed = [](std::function<void(InstalledContent&)> f) {
    return [f](ContentIndex& i) {
      auto e = entry("mod.jar", "proj");
      f(e);
      i.entries.push_back(e);
    };
  };
  // Several cases sit on either side of a limit: 251 characters plus .jar make 255 bytes and pass,
  // while 252 make 256 and fail. Reserved names ignore case and are judged without the later
  // parts, so aux.cfg.jar is refused for "aux" and com7.jar for "com7", though COM0.jar is
  // allowed.
  std::vector<Case> cases = {
      {"schema 2", [](ContentIndex& i) { i.schema = 2; }, "Unsupported content index schema"},
      {"4096 entries",
       [](ContentIndex& i) {
         // Filenames and project ids are numbered so that neither duplicate rule can fire, leaving
         // the entry count as the only thing tested.
         for (int n = 0; n < 4096; ++n)
           i.entries.push_back(entry("m" + std::to_string(n) + ".jar", "p" + std::to_string(n)));
       },
       ""},
      {"4097 entries",
       [](ContentIndex& i) {
         // One entry past the accepted maximum of 4096, again with distinct names and ids.
         for (int n = 0; n < 4097; ++n)
           i.entries.push_back(entry("m" + std::to_string(n) + ".jar", "p" + std::to_string(n)));
       },
       "Content index is too large"},
      {"upper-case digest", changed([](auto& e) { e.sha512 = std::string(128, 'F'); }), ""},
      {"127 digits", changed([](auto& e) { e.sha512 = std::string(127, 'a'); }),
       "Invalid content checksum"},
      {"not hex", changed([](auto& e) { e.sha512 = std::string(128, 'g'); }),
       "Invalid content checksum"},
      {"reserved stem", with(entry("aux.cfg.jar", "p")), "Reserved content filename"},
      {"reserved COM7", with(entry("com7.jar", "p")), "Reserved content filename"},
      {"COM0 is not reserved", with(entry("COM0.jar", "p")), ""},
      {"upper-case extension", with(entry("mod.JAR", "p")), ""},
      {"pack named .jar", with(entry("pack.jar", "p", ContentKind::ResourcePack)),
       "Content filename must end with .zip"},
      {"mod named .zip", with(entry("pack.zip", "p")), "Content filename must end with .jar"},
      {"slash", with(entry("a/b.jar", "p")), "Unsafe content filename: \"a/b.jar\""},
      {"trailing period", with(entry("mod.jar.", "p")), "Unsafe content filename: \"mod.jar.\""},
      {"trailing space", with(entry("mod.jar ", "p")), "Unsafe content filename: "},
      {"control character", with(entry("a\nb.jar", "p")), "Unsafe content filename: \"a\\nb.jar\""},
      {"C1 control", with(entry("a\xc2\x85.jar", "p")), "Unsafe content filename: "},
      {"colon", with(entry("c:x.jar", "p")), "Unsafe content filename: "},
      {"256 bytes", with(entry(std::string(252, 'x') + ".jar", "p")), "Unsafe content filename: "},
      {"255 bytes", with(entry(std::string(251, 'x') + ".jar", "p")), ""},
      {"bad project id", changed([](auto& e) { e.project_id = "a-b"; }), "Invalid Modrinth identifier"},
      {"65 char version id", changed([](auto& e) { e.version_id = std::string(65, 'v'); }),
       "Invalid Modrinth identifier"},
      {"long title", changed([](auto& e) { e.title = std::string(4097, 't'); }),
       "Content index text is too long"},
      {"long date", changed([](auto& e) { e.date_published = std::string(129, '1'); }),
       "Content index text is too long"},
      {"http source", changed([](auto& e) { e.download_url = "http://cdn.modrinth.com/data/x"; }),
       "Unsafe managed content download source"},
      {"same project, two kinds",
       [](ContentIndex& i) {
         // Project ids have to be unique per kind, not across the index, so "p" may appear once as
         // a mod and once as a resource pack.
         i.entries.push_back(entry("a.jar", "p"));
         i.entries.push_back(entry("a.zip", "p", ContentKind::ResourcePack));
       },
       ""},
      {"same project twice",
       [](ContentIndex& i) {
         // The filenames differ, so only the repeated project can be the reason.
         i.entries.push_back(entry("a.jar", "p"));
         i.entries.push_back(entry("b.jar", "p"));
       },
       "Duplicate managed project in content index"},
      {"same file twice",
       [](ContentIndex& i) {
         // The projects differ, so only the repeated filename can be the reason.
         i.entries.push_back(entry("a.jar", "p"));
         i.entries.push_back(entry("a.jar", "q"));
       },
       "Duplicate managed filename in content index"},
  };
  for (const Case& c : cases) {
    // A fresh index per case keeps one change from leaking into the next. Its default schema has
    // to be a supported one, or the valid cases would fail.
    ContentIndex index;
    c.change(index);
    std::string error = error_of(validate_content_index(index));
    // An empty message has to match exactly, which is how valid cases are checked. Only the
    // open-ended messages are compared as prefixes, since the quoted filename follows them.
    if (c.message.empty() || !c.message.ends_with(": "))
      EXPECT_EQ(error, c.message) << c.name;
    else
      EXPECT_THAT(error, StartsWith(c.message)) << c.name;
  }
}

TEST(ContentIndex, SafeDownloadSources) {
  const std::string ok = "https://cdn.modrinth.com/data/AANobbMI/versions/x/a.jar";
  EXPECT_TRUE(is_safe_download_source(ok));
  // 443 is the default port for https, so naming it does not change the source. Port 8443 in the
  // list below is refused.
  EXPECT_TRUE(is_safe_download_source("https://cdn.modrinth.com:443/data/x"));
  // The entries vary scheme, host, user info, port, query, fragment and path. The last one pads
  // the accepted address to 8193 bytes, so its length is what rules it out.
  for (std::string bad : {std::string("http://cdn.modrinth.com/data/x"),
                          std::string("https://evil.example/data/x"),
                          std::string("https://u:p@cdn.modrinth.com/data/x"),
                          std::string("https://cdn.modrinth.com:8443/data/x"),
                          std::string("https://cdn.modrinth.com/data/x?y=1"),
                          std::string("https://cdn.modrinth.com/data/x#f"),
                          std::string("https://cdn.modrinth.com/other/x"),
                          std::string("not a url"),
                          ok + std::string(8193 - ok.size(), 'a')})
    EXPECT_FALSE(is_safe_download_source(bad)) << bad;
}

TEST(ContentIndex, AFailedRenameKeepsTheOldFileAndLeavesNoTemporary) {
  test::TempDir dir;
  fs::path storage = dir.path();
  ContentIndex first;
  first.entries.push_back(entry("a.jar", "p"));
  ASSERT_TRUE(save_content_index(storage, first));
  const std::string before = test::read_file(storage / "content-index.json");

  // The second index is valid too, so the failure below has to come from the injected rename fault
  // and not from validation.
  ContentIndex second = first;
  second.entries.push_back(entry("b.jar", "q"));
  platform::faults::Scope scope;
  platform::faults::inject(platform::FaultPoint::Rename, 5);
  EXPECT_FALSE(save_content_index(storage, second));
  EXPECT_EQ(test::read_file(storage / "content-index.json"), before);
  // Counting directory entries catches a leftover temporary file, which would make the total two.
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(storage)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1u);

  // An invalid index is turned down with the validator's own message.
  ContentIndex invalid = first;
  invalid.schema = 3;
  EXPECT_EQ(error_of(save_content_index(storage, invalid)), "Unsupported content index schema");
  fs::remove(storage / "content-index.json");
  // A directory now has the index's name. The index being saved is valid, so the refusal concerns
  // what is found at the target path.
  fs::create_directory(storage / "content-index.json");
  EXPECT_THAT(error_of(save_content_index(storage, first)), StartsWith("Content must be a regular file: "));
}

TEST(ContentIndex, Queries) {
  ContentIndex index;
  // "p" is used by two kinds on purpose: a lookup that ignored the kind would return the wrong
  // entry.
  index.entries = {entry("a.jar", "p"), entry("a.zip", "p", ContentKind::ResourcePack),
                   entry("b.jar", "q")};
  // Lookups return pointers into index.entries, so these checks compare addresses. Such a pointer
  // is no longer valid once the vector reallocates.
  EXPECT_EQ(find_entry_by_project(index, ContentKind::Mod, "q"), &index.entries[2]);
  EXPECT_EQ(find_entry_by_project(index, ContentKind::ResourcePack, "p"), &index.entries[1]);
  EXPECT_EQ(find_entry_by_filename(index, ContentKind::Mod, "a.jar"), &index.entries[0]);
  // "p" owns a.jar itself, so there is no other owner to report. Asked on behalf of "q", the same
  // name returns the entry of "p".
  EXPECT_EQ(find_filename_owner_other_than(index, ContentKind::Mod, "a.jar", "p"), nullptr);
  EXPECT_EQ(find_filename_owner_other_than(index, ContentKind::Mod, "a.jar", "q"), &index.entries[0]);
  EXPECT_TRUE(index_has_filename(index, ContentKind::ResourcePack, "a.zip"));
  EXPECT_FALSE(index_has_project(index, ContentKind::Shader, "p"));
}

TEST(ContentStorage, LevelsAreRealDirectoriesAndCreatedOnRequest) {
  test::TempDir dir;
  fs::path data = dir.path() / "a/b/data";
  // Absent storage is a successful result holding an empty optional, hence the dereference before
  // the test. Without the create flag nothing may be made on disk.
  EXPECT_FALSE(*locate_content_storage(data, 3, false));
  EXPECT_FALSE(fs::exists(data));
  auto made = locate_content_storage(data, 3, true);
  ASSERT_TRUE(made && *made);
  // The returned path is canonical, so the expected one is built the same way in case the
  // temporary directory is itself reached through a link.
  EXPECT_EQ(**made, fs::canonical(data) / "instances/3");
  auto folder = content_directory(**made, ContentKind::Shader, true);
  ASSERT_TRUE(folder && *folder);
  EXPECT_TRUE(fs::is_directory(**made / "game/shaderpacks"));

  // The link leads to a data directory in which instance 3 exists, yet the root is refused for
  // being a link.
  fs::path linked = dir.path() / "linked";
  fs::create_directory_symlink(data, linked);
  EXPECT_EQ(locate_content_storage(linked, 3, false).error().full_text(),
            "Content storage must be a real directory");

  // The same rule applies one level down, even when creation is requested. This message names the
  // offending path, while the one for the root does not.
  fs::path other = dir.path() / "other";
  fs::create_directories(other / "real");
  fs::create_directory_symlink(other / "real", other / "instances");
  EXPECT_EQ(locate_content_storage(other, 1, true).error().full_text(),
            "Expected a real content directory: " + (fs::canonical(other) / "instances").string());

  fs::create_directories(**made / "game");
  // fs::remove only deletes an empty directory, which this one still is. A plain file then takes
  // the name and must be refused, not treated as a missing folder.
  fs::remove(**made / "game/shaderpacks");
  dir.write("a/b/data/instances/3/game/shaderpacks", "a file");
  EXPECT_THAT(content_directory(**made, ContentKind::Shader, false).error().full_text(),
              StartsWith("Expected a real content directory: "));
}

TEST(ContentStorage, LocateAndHashManagedFiles) {
  test::TempDir dir;
  fs::path storage = dir.path();
  auto x = entry("x.jar", "p");
  // Neither the folder nor the file exists yet, and that is an empty result, not an error.
  EXPECT_FALSE(*locate_managed_file(storage, x));
  fs::path active = dir.write("game/mods/x.jar", "abc");
  auto found = locate_managed_file(storage, x);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found, (ManagedFileLocation{active, true}));
  // Disabling a file is expressed by the .disabled suffix. With both names present there is no
  // telling which copy counts, so the lookup fails instead of preferring one.
  fs::path disabled = dir.write("game/mods/x.jar.disabled", "abc");
  EXPECT_EQ(locate_managed_file(storage, x).error().full_text(),
            "Both enabled and disabled copies exist for x.jar");
  fs::remove(active);
  EXPECT_EQ(**locate_managed_file(storage, x), (ManagedFileLocation{disabled, false}));

  auto hash = hash_managed_file(disabled);
  ASSERT_TRUE(hash);
  // The published SHA-512 test value for the three bytes "abc", which is what the disabled copy
  // contains.
  EXPECT_EQ(*hash,
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c"
            "23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  EXPECT_EQ(hash_managed_file(active).error().full_text(),
            "Content file is missing: " + active.string());
  // The same path was reported as missing a moment ago. As a directory it gets a different
  // message, so callers can tell the two apart.
  fs::create_directory(active);
  EXPECT_EQ(hash_managed_file(active).error().full_text(),
            "Content must be a regular file: " + active.string());
}

TEST(ContentLock, ExclusiveCreateNewFileReleasedOnEveryWayOut) {
  test::TempDir dir;
  fs::path path = dir.path() / ".content.lock";
  {
    auto lock = ContentLock::acquire(dir.path(), ContentLockForm::Installer);
    ASSERT_TRUE(lock) << lock.error().full_text();
    // The installer form records the holder's process id and a newline, while the adoption form
    // further down leaves the file empty.
    EXPECT_EQ(test::read_file(path), std::to_string(platform::current_process_id()) + "\n");
    // The lock excludes other acquirers in the same process as well. The refusal text follows the
    // form being asked for, not the form of the holder, so the adoption attempt gets its own
    // message.
    auto second = ContentLock::acquire(dir.path(), ContentLockForm::Installer);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().short_text(), kContentLockBusyInstall);
    EXPECT_EQ(ContentLock::acquire(dir.path(), ContentLockForm::Adoption).error().short_text(),
              kContentLockBusy);
  }
  EXPECT_FALSE(fs::exists(path));
  {
    auto lock = ContentLock::acquire(dir.path(), ContentLockForm::Adoption);
    ASSERT_TRUE(lock);
    EXPECT_EQ(test::read_file(path), "");
    // Ownership moves with the object, and the file has to be gone straight after release, before
    // either destructor runs. Destroying both objects afterwards must do no harm.
    ContentLock moved = std::move(*lock);
    moved.release();
    EXPECT_FALSE(fs::exists(path));
  }
  // A lock whose holder died holds no flock: it is taken over, in the taker's form.
  dir.write(".content.lock", "12345\n");
  {
    auto taken = ContentLock::acquire(dir.path(), ContentLockForm::Adoption);
    ASSERT_TRUE(taken) << taken.error().full_text();
    EXPECT_TRUE(taken->taken_over());
    // The old process id is gone: taking over rewrites the contents to suit the new holder's form.
    EXPECT_EQ(test::read_file(path), "");
  }
  EXPECT_FALSE(fs::exists(path));
  // A planted link is never opened.
  fs::create_symlink(dir.path() / "elsewhere", path);
  // The link points at a name that does not exist, so following it could create that file. The
  // next check shows that this did not happen.
  EXPECT_FALSE(ContentLock::acquire(dir.path(), ContentLockForm::Installer));
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
  fs::remove(path);
  // Nothing else is left: the lock is made under a temporary name and moved to its own.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ContentLock, ALiveHolderInAnotherProcessRefusesUntilItIsKilled) {
  test::TempDir dir;
  const fs::path path = dir.path() / ".content.lock";
  // The child reports through "ready". Nothing is ever written to "hold", and the child keeps its
  // own copy of the write end open, so its read blocks without seeing end of file.
  int ready[2], hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit or a signal, so it does not return into the test runner or
  // destroy its copies of the parent's objects.
  if (child == 0) {
    auto lock = ContentLock::acquire(dir.path(), ContentLockForm::Installer);
    char c = lock ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(hold[0], &c, 1);  // until killed
    ::_exit(0);
  }
  char got = 0;
  // Blocks until the child has tried to take the lock, which removes the race between the fork and
  // the attempts below.
  ASSERT_EQ(::read(ready[0], &got, 1), 1);
  ASSERT_EQ(got, 'y');
  EXPECT_EQ(test::read_file(path), std::to_string(child) + "\n");
  for (ContentLockForm form : {ContentLockForm::Installer, ContentLockForm::Adoption}) {
    auto refused = ContentLock::acquire(dir.path(), form);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full_text(),
              std::string(form == ContentLockForm::Installer ? kContentLockBusyInstall
                                                             : kContentLockBusy) +
                  ": File exists (os error 17)");
  }
  // Refused attempts must leave the holder's record as it was.
  EXPECT_EQ(test::read_file(path), std::to_string(child) + "\n");
  // SIGKILL gives the child no chance to clean up: the lock file stays behind, while the kernel
  // drops the flock along with the process.
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  // Waiting for the child before the next attempt ensures it has really ended and no longer holds
  // the flock.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  auto taken = ContentLock::acquire(dir.path(), ContentLockForm::Installer);
  ASSERT_TRUE(taken) << taken.error().full_text();
  EXPECT_TRUE(taken->taken_over());
  EXPECT_EQ(test::read_file(path), std::to_string(platform::current_process_id()) + "\n");
  for (int fd : {ready[0], ready[1], hold[0], hold[1]}) ::close(fd);
}

// The launcher's own start-up recovery holding the lock makes an operation wait until it let
// go, then take it; a holder it does not know of is refused at once (above).
TEST(ContentLock, AnOperationWaitsForTheStartUpRecoveryOfItsStorage) {
  test::TempDir dir;
  // Held in an optional so that the mark can be ended partway through the test. It is set before
  // the lock is taken, so the lock is never held here without it.
  std::optional<StartupRecoveryMark> mark(std::in_place, dir.path());
  auto held = ContentLock::acquire_unless_held(dir.path(), ContentLockForm::Adoption);
  ASSERT_TRUE(held && *held);
  // Lets the loop below finish if the acquire returns without waiting. Otherwise a wrong early
  // answer would hang the test instead of failing it.
  std::atomic<bool> done = false;
  std::optional<Result<ContentLock>> taken;
  std::thread operation([&] {
    taken.emplace(ContentLock::acquire(dir.path(), ContentLockForm::Installer));
    done = true;
  });
  // Released only once the operation waits for it, so it has met the lock held.
  while (StartupRecoveryMark::waiting() == 0 && !done) std::this_thread::yield();
  // The lock goes first and the mark second. In the other order the waiting thread could find the
  // lock still held by a holder it no longer recognises, which is refused.
  held->reset();
  mark.reset();
  // The thread writes "taken", so it may only be read after the join.
  operation.join();
  ASSERT_TRUE(*taken) << taken->error().full_text();
  EXPECT_EQ(test::read_file((*taken)->path()),
            std::to_string(platform::current_process_id()) + "\n");
}

}  // namespace
}  // namespace vantor::game::content_install
