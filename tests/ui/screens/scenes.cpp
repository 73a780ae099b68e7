// Pictures of the launcher's windows in states a plain start cannot reach (instances in the
// library, an installation with its file list, a running game, the stop question, a failed
// launch), drawn over a real Session with the page doubles, for a person to look at.
// Every scene is drawn at the size the program opens its window at, again at the minimum window
// size (pictures named ...-800x560) and at interface scale 1.75 (...-scale1.75).
// Usage: ui-scenes OUT_DIR [NAME...]   (every scene without names)
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "../modpack_doubles.h"
#include "../page_doubles.h"
#include "game/download/verified_download.h"
#include "launcher_state/store/paths.h"
#include "launcher_state/store/workspace_records.h"
#include "support/fake_ftb.h"
#include "support/fake_https_server.h"
#include "support/fake_modrinth.h"
#include "support/temp_dir.h"
#include "support/test_zip.h"
#include "ui/app.h"
#include "ui/content/content_page.h"
#include "ui/content/picker/download_review.h"
#include "ui/content/preview_image.h"
#include "ui/files/files_page.h"
#include "ui/launcher.h"
#include "ui/model/view_workers.h"
#include "ui/modpacks/modpacks_page.h"
#include "ui/session.h"
#include "ui/settings/settings_page.h"
#include "ui/theme.h"
#include "ui/updates/setup_view.h"
#include "ui/updates/update_panel.h"
#include "ui/windows.h"

// LeakSanitizer's runtime looks this function up by name, which is why it has C linkage and sits
// outside the namespace. Leaks whose stack passes through libfontconfig.so are left out of the
// report; leaks from other places still show. In a build without the sanitizer nothing calls it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace vantor::ui {
namespace {

namespace ls = launcher_state;
namespace fs = std::filesystem;
using namespace doubles;

// The output folder, set by main before the first scene runs; shot and shot_over join the
// picture's file name to it.
fs::path g_out;
// Set while the scenes of the editor and content browser windows are drawn a second time at the
// smallest size the launcher lets a window have; their pictures then carry the size in their
// names.
bool g_minimum = false;
// The smallest window of the second pass. picture_name writes the same two numbers out as text, so
// the suffix has to change together with them.
constexpr int kMinimumWidth = 800, kMinimumHeight = 560;
// The interface scale of the pass; the third pass draws every scene at a large one, where
// labels cut and icons that stay small show first.
constexpr float kLargeScale = 1.75f;
// Set by main for each pass together with g_minimum and read by Stage and picture_name. The large
// scale and the minimum size do not meet in one pass: pass 1 has the minimum at scale 1, pass 2
// has scale 1.75 at the default size.
float g_scale = 1;

// An editor or browser window as the program opened it (its own default size), or shrunk to the
// minimum on the second pass.
void size_editor(QWidget* window) {
  // A null window is let through, because some scenes hand over the result of a lookup before they
  // test it; shot then reports the absent window.
  if (window && g_minimum) window->resize(kMinimumWidth, kMinimumHeight);
}

std::string picture_name(const std::string& name) {
  // The scale is tested first, though main does not set both at once. The scene "banners" gives
  // banners, banners-800x560 and banners-scale1.75 over the three passes. The suffix is plain text
  // and does not follow kLargeScale by itself.
  if (g_scale != 1) return name + "-scale1.75";
  return g_minimum ? name + "-800x560" : name;
}

// One window over a workspace, as in the page tests, but on a real display.
class Stage {
 public:
  // Builds the launcher in the order its parts need: the workspace file, the service doubles, the
  // state, the session over it, then the window. The workspace is taken by value, so the scale
  // written into it does not reach the caller's copy. Without modpacks the services get a null
  // pointer for them.
  explicit Stage(ls::Workspace workspace,
                 std::shared_ptr<ls::workflows::ModpackOperations> modpacks = nullptr) {
    // The scale travels inside the saved preferences, so it has to be set before the file is
    // written. A scene that builds no Stage must apply the scale itself, as "setup-installed"
    // does.
    workspace.preferences.ui_scale = g_scale;
    dir_.write("config/workspace.json",
               ls::serialize_stored_workspace(ls::StoredWorkspace{1, workspace}) + "\n");
    ls::LauncherServices services;
    services.network = std::make_shared<OpenNetwork>();
    services.game_backend = backend_;
    auto owned = std::make_unique<PageAccount>();
    // The pointer is taken before the ownership moves into the services. Scenes change the account
    // through it, and it must not be used once the session is gone.
    account = owned.get();
    services.account = std::move(owned);
    services.norvale = std::make_shared<AnyBuild>();
    services.modpacks = std::move(modpacks);
    auto state = ls::start_launcher_state(wakes_->waker(), std::move(services));
    // Read after start_launcher_state, since it is the service the backend handed to that state.
    // Scenes use the pointer without a check, so they depend on this order.
    service = backend_->last;
    session = std::make_unique<Session>(std::move(state), wakes_);
    window = new LauncherWindow(*session, LauncherWindowKind::library());
    apply_launcher_window_options(*window, 1100, 760, false);
    // Comes after the window options so that 800x560 replaces the 1100x760 they ask for, and
    // before show so that the window appears at its final size.
    if (g_minimum) window->resize(kMinimumWidth, kMinimumHeight);
    window->show();
    settle();
  }
  // The windows were opened on the session, so browsers, editors and the main window go before it.
  // The main window is held by a QPointer, so deleting it is harmless even if it has already
  // closed.
  ~Stage() {
    for (auto& [id, browser] : session->browser_windows()) delete browser;
    for (auto& [id, editor] : session->editor_windows()) delete editor;
    delete window.data();
    session.reset();
  }

  // Scenes change the doubles and the state directly, which tells nobody. render makes the session
  // notify its windows and then lets the resulting events run, so it belongs after such a change
  // and before the picture.
  void render() {
    session->notify();
    settle();
  }
  static void settle() {
    // Handling one event can post others, for instance a layout after a text change, so the queue
    // is drained ten times. This does not wait for worker threads or timers; results that come
    // from those need qWaitFor with a condition.
    for (int round = 0; round < 10; ++round) QCoreApplication::processEvents();
  }
  // The log lies in the instance's own folder, beside its game folder. An existing file of that
  // name is replaced, and the temporary stream closes at the end of its statement, so the text is
  // on disk when the method returns.
  void write_log(ls::InstanceId id, const std::string& text,
                 const char* file = "launcher.log") const {
    const fs::path dir = ls::instance_dir(service->data_dir(), id);
    fs::create_directories(dir);
    std::ofstream(dir / file, std::ios::binary) << text;
  }
  // The editor window of an instance on its console, once the log is on screen.
  LauncherWindow* open_console(ls::InstanceId id, bool wait_for_text) {
    // Asking the library window for a console page opens the editor window of that instance, so
    // the result is looked up in the session and not in this window. Null means that no editor
    // opened.
    window->view().navigate_to_page(LauncherPage::console(id));
    settle();
    LauncherWindow* editor = session->editor_window(id);
    if (!editor) return nullptr;
    size_editor(editor);
    if (wait_for_text) {
      auto* output = editor->findChild<QPlainTextEdit*>("console-output");
      // Running out of time prints a line but does not fail the scene: the picture is still drawn
      // and shows what did arrive. Pass false for wait_for_text when the instance has no log, or
      // the full 30 seconds go by.
      if (!QTest::qWaitFor([&] { return output && !output->toPlainText().isEmpty(); }, 30000))
        std::fprintf(stderr, "the console showed no text within 30 s\n");
    }
    settle();
    return editor;
  }

  // The directory is declared before the two environment variables that take their paths from it,
  // and members are built in that order. Destruction runs backwards, so the directory goes last,
  // after the session and the doubles that work in it.
  test::TempDir dir_;
  test::ScopedEnv workspace_env_{"VANTOR_WORKSPACE_FILE",
                                 (dir_ / "config/workspace.json").c_str()};
  test::ScopedEnv data_env_{"VANTOR_DATA_DIR", (dir_ / "data").c_str()};
  std::shared_ptr<PageBackend> backend_ = std::make_shared<PageBackend>();
  std::shared_ptr<UiWakeSource> wakes_ = UiWakeSource::create();
  PageGameService* service = nullptr;
  PageAccount* account = nullptr;
  std::unique_ptr<Session> session;
  QPointer<LauncherWindow> window;
};

// Waits until the instance operation the scene started has ended (its results are then on the
// page), and says which step of which picture did not arrive in time.
void settle_operation(Stage& stage, const std::string& name, const char* what) {
  // Returns at once when no operation is running, so it can also follow a step that may have
  // started nothing. The scene goes on after a timeout; the message on stderr is the only trace.
  if (!QTest::qWaitFor([&] { return !stage.session->instance_operation_running(); }, 20000))
    std::fprintf(stderr, "%s: %s did not arrive within 20 s\n", name.c_str(), what);
  Stage::settle();
}

// Draws one window into a PNG and tells whether that worked. A null widget is an accepted input:
// scenes pass the window they failed to get, the name is printed, and main counts the false as a
// failure.
bool shot(QWidget* widget, const std::string& name) {
  if (!widget) {
    std::fprintf(stderr, "%s: no window to draw\n", name.c_str());
    return false;
  }
  Stage::settle();
  const fs::path file = g_out / (picture_name(name) + ".png");
  // grab paints the widget and its children without the window frame, and windows of their own,
  // such as dialogs, are not part of it. Those scenes use shot_over.
  if (!widget->grab().save(QString::fromStdString(file.string()), "PNG")) {
    std::fprintf(stderr, "Could not write %s\n", file.c_str());
    return false;
  }
  return true;
}

// The library most scenes start from. Instance 2 is the Forge one with the long name, in a group,
// linked to Modrinth and selected; instance 3 is Fabric on 1.21.1 and serves the catalog scenes;
// instance 8 is the companion. Scenes name these ids directly, so renumbering the list would break
// them.
ls::Workspace library_workspace() {
  ls::Workspace workspace;
  workspace.instances = {
      instance(1, "Survival 1.21", "1.21.4"),
      instance(2, "Create: Above and Beyond with friends on the weekend", "1.20.1",
               ls::Loader::Forge),
      instance(3, "Fabulously Optimized", "1.21.1", ls::Loader::Fabric),
      instance(4, "Skyblock", "1.20.4", ls::Loader::NeoForge),
      instance(5, "Redstone lab", "1.19.2"),
      instance(6, "Old school", "1.8.9"),
      instance(7, "Snapshot tests", "24w14a"),
      instance(8, "Companion", "26.3"),
      instance(9, "Modded server", "1.20.1", ls::Loader::Fabric),
  };
  // This index counts from zero while ids start at 1, so instances[7] is instance 8, "Companion".
  // The maps below are keyed by id: instance_groups[2] is the second entry of the list.
  workspace.instances[7].runtime =
      ls::Runtime::norvale(game::norvale::Build{"4.2", "t", "c", "s"});
  workspace.instance_groups[2] = "Friends";
  workspace.instance_groups[9] = "Friends";
  workspace.instance_providers[2] = ls::InstanceProvider::Modrinth;
  workspace.selected = 2;
  game::accounts::SavedAccount saved;
  saved.profile.name = "Steve";
  saved.provider = {"https://id.lumwing.example/", "Lumwing"};
  workspace.lumwing_account = saved;
  return workspace;
}

// Twelve lines with the four shapes the console has to draw: INFO, WARN, ERROR and the untagged
// lines of a stack trace. "console-filtered" searches it for "pack", which three lines contain,
// and "console-no-match" for "creeper", which none does, so edits here must keep both true.
std::string game_log() {
  return "[12:00:01] [main/INFO]: Loading Minecraft 1.20.1 with Fabric Loader 0.15.11\n"
         "[12:00:01] [main/INFO]: Loading 42 mods\n"
         "[12:00:02] [main/WARN]: Mod sodium uses a deprecated entrypoint\n"
         "[12:00:03] [Render thread/INFO]: Backend library: LWJGL version 3.3.1\n"
         "[12:00:04] [Render thread/INFO]: OpenAL initialized on device Default\n"
         "[12:00:05] [Server thread/INFO]: Starting integrated minecraft server version 1.20.1\n"
         "[12:00:06] [Server thread/ERROR]: Failed to load datapack example\n"
         "java.lang.IllegalStateException: broken pack.mcmeta\n"
         "\tat net.minecraft.server.packs.Pack.read(Pack.java:52)\n"
         "\tat net.minecraft.server.Main.run(Main.java:88)\n"
         "[12:00:07] [Server thread/INFO]: Preparing spawn area: 84%\n"
         "[12:00:08] [Render thread/INFO]: Joined the world\n";
}

// The running game's console with a severity (its index in the menu) and a search text.
bool filtered_console_shot(const std::string& name, int level, const QString& search) {
  // The level is a position in the button's menu and has to exist there, because at() does not
  // accept an index past the end. The level is applied before the search, and both stay in force
  // for the picture.
  Stage stage(library_workspace());
  stage.write_log(2, game_log());
  LauncherWindow* editor = stage.open_console(2, true);
  if (!editor) return shot(nullptr, name);
  if (auto* button = editor->findChild<QPushButton*>("log-level"))
    button->menu()->actions().at(level)->trigger();
  if (auto* field = editor->findChild<QLineEdit*>("console-search")) field->setText(search);
  return shot(editor, name);
}

// A download caught half way, used by the console and by the running export. 48 << 20 is 48 MiB of
// 212 MiB, about 23 percent. The five items are an excerpt: together they have done about 25 MiB,
// so the totals are set by hand and not summed.
game::ProgressEvent install_progress() {
  game::ProgressEvent event = game::progress_transfer_event("Files", 48 << 20, 212 << 20);
  event.detail = "libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar";
  auto snapshot = std::make_shared<game::TransferSnapshot>();
  auto item = [](const char* name, uint64_t done, uint64_t total, game::TransferState state) {
    return game::TransferItem{std::make_shared<const std::string>(name), done, total, state};
  };
  snapshot->items = {
      item("client.jar", 24 << 20, 24 << 20, game::TransferState::Complete),
      item("lwjgl-3.3.1-natives-linux.jar", 300 << 10, 820 << 10,
           game::TransferState::Downloading),
      item("assets/objects/1f/1f3a0e2b6c", 0, 6 << 10, game::TransferState::Queued),
      item("authlib-4.0.43.jar", 110 << 10, 110 << 10, game::TransferState::Complete),
      item("guava-31.1-jre.jar", 1 << 20, 2900 << 10, game::TransferState::Downloading),
  };
  // Has to agree with the list above, where client.jar and authlib-4.0.43.jar are the two complete
  // items.
  snapshot->completed = 2;
  snapshot->done = 48 << 20;
  snapshot->total = 212 << 20;
  event.items = snapshot;
  return event;
}

// A release feed that always offers one newer version.
class OfferingUpdates final : public LauncherUpdateService {
 public:
  // Answers at once and ignores the cancel flag, so the update check ends in the offer. The
  // picture stops there; the download and the restart below return failures because the scene does
  // not get to them.
  Result<std::optional<AvailableUpdate>> fetch_launcher_update(const CancelFlag&) override {
    return std::optional(AvailableUpdate{"0.2.0", std::string(64, 'a'), 48 << 20,
                                         "https://updates.vantor.test/0.2.0"});
  }
  Status download_launcher_update(const AvailableUpdate&, const CancelFlag&,
                                  const UpdateProgress&) override {
    return fail("not in this picture");
  }
  Status request_launcher_restart() override { return fail("not in this picture"); }
};

// An installation that succeeds at once.
class InstantSetup final : public LauncherSetupService {
 public:
  // Names a layout without touching the disk. The two calls below return an empty Status, which is
  // success, so the setup view runs straight through to its finished state and nothing is
  // installed on the machine.
  Result<InstallationLayout> locate_launcher_installation() override {
    return InstallationLayout{"/home/user/.local/share/vantor", "/home/user/.local/bin/vantor"};
  }
  Status install_launcher_per_user(const InstallationLayout&) override { return {}; }
  Status open_launcher_executable(const InstallationLayout&) override { return {}; }
};

// A window-modal dialog drawn where it stands over its window, as a person sees it.
bool shot_over(QWidget* window, QWidget* dialog, const std::string& name, bool dim = true) {
  // Both widgets are needed; if either is null the scene fails the same way as a null window in
  // shot. The dialog is grabbed separately and painted onto the window's picture, since grabbing
  // the window leaves out other windows.
  if (!window || !dialog) return shot(nullptr, name);
  Stage::settle();
  QPixmap picture = window->grab();
  QPainter painter(&picture);
  // Black at an opacity of 90 out of 255, roughly a third, darkens the window behind a modal
  // question. The help popover passes dim as false, so its window stays bright.
  if (dim) painter.fillRect(picture.rect(), QColor(0, 0, 0, 90));
  // Both corners are taken in screen coordinates and subtracted, which gives the dialog's place
  // relative to the window's picture.
  const QPoint at = dialog->mapToGlobal(QPoint(0, 0)) - window->mapToGlobal(QPoint(0, 0));
  const QPoint centred((window->width() - dialog->width()) / 2,
                       (window->height() - dialog->height()) / 3);
  // The places where the dialog's corner still leaves it inside the window. With a window of
  // 1100x760 and a dialog of 400x200 the corner may lie from (0, 0) to (699, 559). Outside that,
  // the dialog is painted at (350, 186): centred across, and a third of the free height down.
  const QRect inside(QPoint(0, 0), window->size() - dialog->size());
  painter.drawPixmap(inside.contains(at) ? at : centred, dialog->grab());
  painter.end();
  const fs::path file = g_out / (picture_name(name) + ".png");
  return picture.save(QString::fromStdString(file.string()), "PNG");
}

// A mod archive whose metadata names it, in the instance's mods folder.
void put_mod(const fs::path& data_dir, ls::InstanceId id, const std::string& file,
             const std::string& mod_id, const std::string& name, const std::string& version) {
  // The folder is created when needed, so a scene can put mods into an instance that has not been
  // opened yet. Call this before the content page opens, because its listing is read then.
  const fs::path folder = ls::instance_dir(data_dir, id) / "game" / "mods";
  fs::create_directories(folder);
  // The values go into the JSON as they are, so they must not contain quotes or backslashes. The
  // archive holds this one file, which is where the id, name and version come from; the file name
  // on disk may differ and may end in .jar.disabled.
  const std::string meta = R"({"schemaVersion":1,"id":")" + mod_id + R"(","name":")" + name +
                           R"(","version":")" + version + R"("})";
  std::ofstream(folder / file, std::ios::binary)
      << test::make_zip({test::ZipEntry("fabric.mod.json", meta)});
}

// The content browser an instance's editor opens for mods, sized as the pass asks, with the
// content page that draws its picker.
struct BrowserPicker {
  // Both pointers are null when no browser opened. The picker belongs to the window's view, so it
  // is valid only while that window is.
  LauncherWindow* window = nullptr;
  content::ContentPage* picker = nullptr;
};
// The browser is found again in the session by instance id after the open call. The static_cast
// holds because the page under PageTag::Content is a ContentPage; another page type registered
// there would not be caught at run time.
BrowserPicker open_mod_browser(Stage& stage, ls::InstanceId id) {
  open_content_browser_window(*stage.session, id, ContentKind::Mods);
  Stage::settle();
  LauncherWindow* browser = stage.session->browser_window(id);
  if (!browser) return {};
  size_editor(browser);
  return {browser,
          static_cast<content::ContentPage*>(browser->view().page_widget(PageTag::Content))};
}

// The content page of an instance in its editor window, once its listing is in.
LauncherWindow* open_content(Stage& stage, ls::InstanceId id, InstanceSection section) {
  // The library window is asked first, which brings up the editor window. The section is then
  // asked for again on the editor's own view, because it is that view's content page whose state
  // is polled below.
  stage.window->view().open_instance_section(id, section);
  Stage::settle();
  LauncherWindow* editor = stage.session->editor_window(id);
  if (!editor) return nullptr;
  size_editor(editor);
  editor->view().open_instance_section(id, section);
  auto* page = static_cast<content::ContentPage*>(editor->view().page_widget(PageTag::Content));
  // Both conditions are needed: the listing can be in while a task is still at work on the page,
  // and the picture would then show it half done. A timeout is printed and the window is returned
  // all the same.
  if (!QTest::qWaitFor(
          [&] { return page->state().listing_loaded && !page->state().any_task(); }, 20000))
    std::fprintf(stderr, "the content listing did not arrive within 20 s\n");
  Stage::settle();
  return editor;
}

// A picture for the gallery: sky over a field, drawn here.
std::string scene_picture(int width, int height) {
  // The sizes follow from the arguments. At 640x360 the field begins at y 240 and is 120 high, and
  // the brown block sits at (128, 180) with 106x60, so its lower edge meets the field at 240.
  QImage image(width, height, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient sky(0, 0, 0, height);
  sky.setColorAt(0, QColor(0x5d, 0x9c, 0xec));
  sky.setColorAt(1, QColor(0xc8, 0xe0, 0xf7));
  painter.fillRect(image.rect(), sky);
  painter.fillRect(0, height * 2 / 3, width, height / 3, QColor(0x4f, 0x8a, 0x3c));
  painter.fillRect(width / 5, height / 2, width / 6, height / 6, QColor(0x8b, 0x5a, 0x2b));
  // The painter has to finish before the image is read for saving.
  painter.end();
  QByteArray bytes;
  // The buffer writes into bytes, so saving to it leaves the encoded PNG there in memory, ready to
  // be served by a fake without a file on disk.
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// A project icon: the first letter of its name on a colour of its own.
std::string scene_icon(const std::string& name) {
  // The format needs an alpha channel, because the corners outside the rounded square stay
  // transparent.
  QImage image(96, 96, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // The hue, from 0 to 359, is derived from the name, so a project keeps its colour from one pass
  // to the next. Two names can still land on the same hue.
  const int hue = static_cast<int>(qHash(QString::fromStdString(name)) % 360);
  painter.setBrush(QColor::fromHsv(hue, 140, 200));
  painter.setPen(Qt::NoPen);
  painter.drawRoundedRect(image.rect(), 18, 18);
  QFont font = painter.font();
  font.setPixelSize(56);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(Qt::white);
  // substr takes one byte, so the name has to begin with an ASCII character for the letter to be
  // whole.
  painter.drawText(image.rect(), Qt::AlignCenter, QString::fromStdString(name.substr(0, 1)));
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// The catalog of an instance's mods against the Modrinth fake, walked as far as the picture
// asks: the search results, an open project, the review of its installation.
bool content_catalog_shot(const std::string& name) {
  // The fake is declared outside the block that holds the Stage, so it outlives the pages and can
  // answer their requests until they are gone.
  test::FakeModrinth fake;
  const char* projects[][3] = {
      {"AANobbMI", "Sodium", "The fastest and most compatible rendering optimization mod"},
      {"gvQqBUqZ", "Lithium", "No-compromises game logic optimization mod"},
      {"YL57xq9U", "Iris Shaders", "A modern shader pack loader for Minecraft"},
      {"mOgUt4GM", "Mod Menu", "Adds a mod menu to view the list of mods you have installed"},
      {"P7dR8mSH", "Fabric API", "Lightweight and modular API providing common hooks"},
  };
  // Sodium's gallery: a picture the CDN serves and one it does not have.
  const std::string gallery =
      R"("gallery":[{"url":"https://cdn.modrinth.com/gallery/sodium-chunks.png",)"
      R"("title":"Chunk meshing at 32 chunks","featured":true,"ordering":0},)"
      R"({"url":"https://cdn.modrinth.com/gallery/sodium-missing.png",)"
      R"("title":"Shader comparison","featured":false,"ordering":1}],)";
  // One of the two gallery pictures is served and the other is left out on purpose, so the wide
  // detail shows a loaded picture beside one that failed.
  fake.serve_file("/gallery/sodium-chunks.png",
                  std::make_shared<const std::string>(scene_picture(640, 360)));
  // The path has to match the icon_url written into the project below: for Sodium both end in
  // /icons/AANobbMI.png.
  for (const auto& project : projects)
    fake.serve_file(std::string("/icons/") + project[0] + ".png",
                    std::make_shared<const std::string>(scene_icon(project[1])));
  // The project id doubles as the slug. Inside the raw strings \n stays as two characters, and
  // decoding the JSON turns it into a line break. The gallery text carries its own trailing comma,
  // so it can stand before icon_url for Sodium and be left out for the others without breaking the
  // JSON.
  for (const auto& project : projects)
    fake.add_project(std::string(R"({"id":")") + project[0] + R"(","slug":")" + project[0] +
                     R"(","title":")" + project[1] + R"(","description":")" + project[2] +
                     R"(","body":"## )" + project[1] + R"(\n\n)" + project[2] +
                     R"(.\n\n- Works with Fabric\n- Client side","downloads":48210331,)" +
                     R"("license":{"id":"LGPL-3.0-only","name":"GNU LGPLv3"},)" +
                     (std::string(project[0]) == "AANobbMI" ? gallery : std::string()) +
                     R"("icon_url":"https://cdn.modrinth.com/icons/)" + project[0] + R"(.png",)" +
                     R"("project_type":"mod","client_side":"required"})");
  // The body the held download answers with. Its length is written again as "size" in the version
  // entries below, so the two numbers belong together.
  const std::string bytes(180000, 's');
  std::string versions = "[";
  // The file of the release the picker chooses; the "installing" picture holds its download.
  std::string release_file;
  for (const char* number : {"0.6.0-beta.2", "0.5.11", "0.5.8"}) {
    // The id is built from the length of the text so far, which grows with each entry and so gives
    // a different id each time. The first round sees just "[", length 1, and yields "v1"; the same
    // length decides whether a comma is needed.
    const std::string id = std::string("v") + std::to_string(versions.size());
    const std::string file = std::string("sodium-fabric-") + number + ".jar";
    // Takes the first entry that is not a beta: 0.6.0-beta.2 is passed over and 0.5.11 is
    // remembered, while 0.5.8 finds the name already filled.
    if (release_file.empty() && std::string(number).find("beta") == std::string::npos)
      release_file = "/data/AANobbMI/versions/" + id + "/" + file;
    versions += std::string(versions.size() > 1 ? "," : "") + R"({"id":")" + id +
                R"(","project_id":"AANobbMI","name":"Sodium )" + number +
                R"(","version_number":")" + number + R"(","version_type":")" +
                (std::string(number).find("beta") != std::string::npos ? "beta" : "release") +
                R"(","game_versions":["1.21.1"],"loaders":["fabric"],)" +
                R"("date_published":"2024-07-01T10:00:00Z","changelog":"- Faster chunk meshing\n- Fixes )" +
                R"(a crash with some GPUs","dependencies":[],"files":[{"url":)" +
                R"("https://cdn.modrinth.com/data/AANobbMI/versions/)" + id + "/" + file +
                R"(","filename":")" + file + R"(","primary":true,"size":180000,"hashes":{"sha512":")" +
                std::string(128, 'a') + R"("}}]})";
  }
  fake.add_versions("AANobbMI", versions + "]");
  content::ContentNetworkTestOptions options;
  options.modrinth = fake.options(
      std::make_shared<game::modrinth::ModrinthRequestState>(std::chrono::steady_clock::now()));
  options.downloads.extra_ca_file = test::test_ca_file();
  options.downloads.connect_to = fake.connect_to();
  // These options are global to the content pages, so they are set before the Stage exists and
  // cleared after it is gone. Left in place, later scenes would still be pointed at this fake.
  content::set_content_network_test_options(options);
  game::download::HttpTestOptions images = options.downloads;
  // The picture loader gets a copy of the download options plus a fixed entry for the CDN's host
  // name, so that name does not have to be looked up on the network.
  images.resolve = {"cdn.modrinth.com=93.184.216.34"};
  content::set_preview_image_test_options(images);
  // Starts as false, so a walk that does not reach its picture, for instance because no browser
  // opened, counts as a failed scene.
  bool ok = false;
  {
    Stage stage(library_workspace());
    // Instance 3 is Fabric on 1.21.1, the loader and game version that the scripted Sodium
    // releases declare.
    LauncherWindow* editor = open_content(stage, 3, InstanceSection::Content);
    // The wide layout needs a wide window; the minimum pass shows the same detail narrow.
    if (editor && name == "content-detail-wide" && !g_minimum) editor->resize(1320, 820);
    auto* page = editor ? static_cast<content::ContentPage*>(
                              editor->view().page_widget(PageTag::Content))
                        : nullptr;
    // An error on the page ends the wait as well, so a failed step is drawn straight away instead
    // of after 20 seconds. page is captured by reference: in the browser scenes it is switched to
    // the picker, and later waits then look at the picker's error.
    auto wait = [&](const char* what, const std::function<bool()>& done) {
      if (!QTest::qWaitFor([&] { return done() || page->state().error; }, 20000))
        std::fprintf(stderr, "%s: %s did not arrive within 20 s\n", name.c_str(), what);
      Stage::settle();
    };
    // The content browser that the editor opens, walked as far as the picture asks: the
    // results with their icons, a previewed and queued project, the review of the queue.
    if (page && name.starts_with("browser-")) {
      const BrowserPicker opened = open_mod_browser(stage, 3);
      LauncherWindow* browser = opened.window;
      content::ContentPage* picker = opened.picker;
      if (picker) {
        // From here on the wait helper checks the picker's error and not that of the editor's
        // page.
        page = picker;
        wait("the results", [&] { return picker->state().results_loaded; });
        // Icons arrive one by one; give them a moment to be drawn.
        QTest::qWait(5000);
        if (name != "browser-results") {
          picker->open_selected_project("AANobbMI");
          wait("the project", [&] { return picker->state().project != nullptr; });
          // Opened as "Change Version" opens it, on its versions; the preview picture reads
          // its description.
          if (name == "browser-preview")
            if (auto* tabs = browser->findChild<QTabBar*>("content-picker-tabs"))
              tabs->setCurrentIndex(0);
          if (name == "browser-versions") {
            if (auto* tabs = browser->findChild<QTabBar*>("content-picker-tabs"))
              tabs->setCurrentIndex(1);
            // The number at the end of the object name counts rows from zero, so this opens the
            // changes of the second version.
            if (auto* changes = browser->findChild<QPushButton*>("content-picker-version-changes1"))
              changes->click();
          }
          // The toggle puts the open project into the queue, which the scenes further down need
          // before they can ask for the download check. It is left alone while disabled.
          if (auto* toggle = browser->findChild<QPushButton*>("content-picker-toggle"))
            if (toggle->isEnabled()) toggle->click();
          Stage::settle();
        }
        if (name == "browser-review") {
          content::open_download_review(*picker);
          // Opening the dialog starts a request, and the dialog is complete once that task is
          // gone.
          wait("the check", [&] { return !picker->state().request_task; });
          ok = shot_over(browser, browser->findChild<QWidget*>("content-review-dialog"), name);
          content::reset_content_picker(*picker);
        } else if (name == "browser-installing") {
          // The download is held on the server until the picture is taken, so the window shows
          // the content operation with its file on the way.
          auto held = std::make_shared<std::promise<void>>();
          // A shared_future can be copied, which lets the server's answer carry its own handle to
          // the promise.
          std::shared_future<void> released = held->get_future().share();
          // The answer blocks until the promise is set, and for 60 seconds at most, so the
          // server's thread gets free even if the scene stops short of releasing it.
          fake.script(release_file, test::ScriptedAnswer(200, bytes, {}, false, [released] {
                        released.wait_for(std::chrono::seconds(60));
                      }));
          content::open_download_review(*picker);
          wait("the check", [&] { return !picker->state().request_task; });
          content::confirm_review_downloads(*picker);
          // Waits for the operation to exist, not for it to end: it cannot end while the server
          // holds the file back.
          wait("the download", [&] { return picker->state().operation_task.has_value(); });
          // A fixed pause, because the page has no state that says the first progress has been
          // drawn.
          QTest::qWait(1500);
          stage.render();
          ok = shot(browser, name);
          // The picture is taken by now, so the file is released. The wait that follows lets the
          // operation finish before the Stage takes the page and the service away.
          held->set_value();
          wait("the end of the download", [&] { return !picker->state().operation_task; });
        } else {
          ok = shot(browser, name);
        }
        // The queue goes with the window, unasked.
        picker->edit_state().picker.queue.clear();
        Stage::settle();
      }
    } else if (page) {
      page->open_content_view(game::ContentKind::Mod, std::nullopt);
      wait("the results", [&] { return page->state().results_loaded; });
      // "content-search" stops at the results; the other scenes of this branch go on with Sodium
      // open.
      if (name != "content-search") {
        page->request_project_details("AANobbMI");
        wait("the project", [&] { return page->state().project != nullptr; });
      }
      if (name == "content-versions") {
        if (auto* tabs = editor->findChild<QTabBar*>("content-detail-tabs")) tabs->setCurrentIndex(1);
        if (auto* changes = editor->findChild<QPushButton*>("content-version-changes1"))
          changes->click();
      }
      if (name == "content-detail-wide") {
        if (auto* tabs = editor->findChild<QTabBar*>("content-detail-tabs"))
          tabs->setCurrentIndex(2);
        // A picture counts as settled once it is no longer loading, whether it arrived or failed.
        // The second gallery entry depends on that, since the fake does not serve it. A label that
        // is not there yet keeps the wait going.
        wait("the gallery pictures", [&] {
          for (const char* id : {"content-gallery-image0", "content-gallery-image1"}) {
            auto* picture = editor->findChild<QLabel*>(id);
            if (!picture || picture->property("image-state").toString() == "loading") return false;
          }
          return true;
        });
      }
      if (name == "content-queue-review") {
        // The queue as the picker leaves it: Sodium with its chosen release.
        auto& state = page->edit_state();
        // The queue is filled directly, keyed by project id, with the one version whose number
        // matches. This needs the project's versions, so it comes after the wait for the project.
        for (const auto& version : state.project->versions)
          if (version.version_number == "0.5.11")
            state.picker.queue["AANobbMI"] = {"Sodium", version};
        content::open_download_review(*page);
        wait("the check", [&] { return !page->state().request_task; });
        ok = shot_over(editor, editor->findChild<QWidget*>("content-review-dialog"), name);
        content::reset_content_picker(*page);
        Stage::settle();
      }
      // Both scenes need the installation plan; "content-review" is drawn with it on screen, and
      // the other goes on to confirm it.
      if (name == "content-review" || name == "content-install-failed") {
        page->install_selected_project();
        wait("the plan", [&] { return page->state().review_plan != nullptr; });
      }
      // The fake's CDN does not serve the file: the installation fails and says why.
      if (name == "content-install-failed") {
        page->install_reviewed_content();
        wait("the failure", [&] { return !page->state().operation_task.has_value(); });
      }
    }
    // The queue scene and the browser scenes have drawn their own picture by now, and a second
    // shot here would overwrite or misname it. With no editor this is the null shot that reports
    // the failure.
    if (name != "content-queue-review" && !name.starts_with("browser-")) ok = shot(editor, name);
  }
  // Reached after the Stage's block has closed, so no page is still using the options when they
  // are cleared.
  content::set_content_network_test_options(std::nullopt);
  content::set_preview_image_test_options(std::nullopt);
  return ok;
}

// The companion instance's own catalog, from a catalog the scene puts in the cache, with an
// update check that reports what it would do: its results in the content browser, a project
// opened in place, and the update report with its confirmation.
bool norvale_catalog_shot(const std::string& name) {
  namespace nc = game::norvale_catalog;
  const auto now = std::chrono::steady_clock::now();
  // The cache gets a clock that stands still at the captured moment, so the stored catalog does
  // not age however long the scene takes.
  auto cache = std::make_shared<nc::CatalogCache>([now] { return now; });
  auto catalog = std::make_shared<nc::NorvaleCatalog>();
  const auto release = [](std::string version, std::string game, std::string published) {
    nc::CatalogRelease r;
    r.version = std::move(version);
    r.game = std::move(game);
    r.published = std::move(published);
    return r;
  };
  const char* mods[][4] = {
      {"skyline", "Skyline", "Distant terrain drawn at a fraction of the cost", "Ana Reyes"},
      {"quiet_steps", "Quiet Steps", "Softer footsteps and door sounds", "Bo Lind"},
      {"map_pins", "Map Pins", "Pins, notes and routes on the in-game map", "Cy, Dee"},
      {"auto_torch", "Auto Torch", "Lights dark caves as you walk through them", "Eli"},
  };
  // Divided by three after each mod, giving 91200, 30400, 10133 and 3377, so the four results show
  // different counts in falling order.
  uint64_t downloads = 91200;
  for (const auto& mod : mods) {
    nc::CatalogProject p;
    p.id = mod[0];
    p.name = mod[1];
    p.summary = mod[2];
    p.authors = mod[3];
    p.license = "MIT";
    p.kind = game::ContentKind::Mod;
    p.downloads = downloads;
    downloads /= 3;
    p.description = std::string("## ") + mod[1] + "\n\n" + mod[2] +
                    ".\n\n- Made for the companion client\n- Settings in the pause menu";
    p.source = "https://example.org/" + p.id;
    // Three releases, newest first. The two newer ones are for 26.3, the game version of instance
    // 8, and 1.9.0 is for 26.2, so the version list has both kinds. Only the newest gets a
    // changelog.
    auto current = release("2.1.0", "26.3", "2026-11-02");
    current.changelog = "- Fewer hitches when turning\n- Works with the new map";
    current.native = nc::NativeCompatibility{std::string(40, 'a'), {}, 3};
    p.releases = {current, release("2.0.4", "26.3", "2026-09-18"),
                  release("1.9.0", "26.2", "2026-05-30")};
    catalog->projects.push_back(std::move(p));
  }
  // Stored once the list is complete, so the pages find a finished catalog in the cache.
  cache->store(catalog);
  content::NorvaleContentTestOptions norvale;
  norvale.cache = cache;
  // Answers for whichever version is asked, without a network. The requested version is handed
  // back in the revision.
  norvale.resolve = [](const nc::NorvaleCatalogClient&, const game::norvale::Build&,
                       std::string_view version) -> Result<nc::NorvaleRevision> {
    return nc::NorvaleRevision{std::string(version), std::string(40, 'b'), std::nullopt, 4};
  };
  // Changes no files: it returns the report text the page is to show. The two mods it names are
  // the ones put into the instance below, so the names and old versions here and there belong
  // together.
  norvale.update = [](const fs::path&, uint64_t, bool, const SharedCancelFlag&,
                      const game::ProgressSink&) -> Result<std::string> {
    return std::string(
        "Skyline: 2.0.4 → 2.1.0\nmap_pins 1.4.0 → 1.5.2 (available)\nNo other updates.\n");
  };
  content::ContentNetworkTestOptions options;
  options.norvale = std::move(norvale);
  content::set_content_network_test_options(options);
  bool ok = false;
  {
    Stage stage(library_workspace());
    // The update report names two installed mods: the page lists the same two.
    if (name == "content-norvale-update") {
      // Written before open_content, so the two archives are already there when the page reads its
      // listing.
      put_mod(stage.service->data_dir(), 8, "skyline-2.0.4.jar", "skyline", "Skyline", "2.0.4");
      put_mod(stage.service->data_dir(), 8, "map_pins-1.4.0.jar", "map_pins", "Map Pins", "1.4.0");
    }
    LauncherWindow* editor = open_content(stage, 8, InstanceSection::Content);
    auto* page =
        editor ? static_cast<content::ContentPage*>(editor->view().page_widget(PageTag::Content))
               : nullptr;
    // Takes the page as an argument because this function waits on two of them, the editor's and
    // the picker's. An error on that page ends the wait early.
    auto wait = [&](content::ContentPage* on, const char* what, const std::function<bool()>& done) {
      if (!QTest::qWaitFor([&] { return done() || on->state().error; }, 20000))
        std::fprintf(stderr, "%s: %s did not arrive within 20 s\n", name.c_str(), what);
      Stage::settle();
    };
    if (page && name == "browser-norvale-results") {
      const BrowserPicker opened = open_mod_browser(stage, 8);
      LauncherWindow* browser = opened.window;
      content::ContentPage* picker = opened.picker;
      if (picker) {
        wait(picker, "the results", [&] { return picker->state().results_loaded; });
        picker->request_project_details("skyline");
        wait(picker, "the project", [&] { return picker->state().project != nullptr; });
        if (auto* toggle = browser->findChild<QPushButton*>("content-picker-toggle"))
          if (toggle->isEnabled()) toggle->click();
        ok = shot(browser, name);
        // Empties the queue once the picture is taken, so the browser can be deleted without
        // anything left in it.
        picker->edit_state().picker.queue.clear();
        Stage::settle();
      }
    } else if (page && name == "content-norvale-project") {
      page->open_content_view(game::ContentKind::Mod, std::nullopt);
      wait(page, "the results", [&] { return page->state().results_loaded; });
      page->request_project_details("skyline");
      wait(page, "the project", [&] { return page->state().project != nullptr; });
      if (auto* tabs = editor->findChild<QTabBar*>("content-detail-tabs")) tabs->setCurrentIndex(1);
      // Row 0 is the newest release, the one that was given a changelog above.
      if (auto* changes = editor->findChild<QPushButton*>("content-version-changes0"))
        changes->click();
      ok = shot(editor, name);
    } else if (page && name == "content-norvale-update") {
      // The check fills the page's report; after that the update button, if there is one, is
      // clicked to bring up the confirmation that belongs in the picture.
      page->start_content_update_check();
      wait(page, "the report", [&] { return page->state().norvale_update_output.has_value(); });
      if (auto* update = editor->findChild<QPushButton*>("content-norvale-update")) update->click();
      Stage::settle();
      ok = shot(editor, name);
    }
    // Each branch above sets the result itself. Without a page none of them ran, and this prints
    // which scene had no window.
    if (!page) ok = shot(nullptr, name);
  }
  content::set_content_network_test_options(std::nullopt);
  return ok;
}

// Gives the digest as hex text, the form the version entries carry, so the hash stated for a pack
// matches the bytes the fake serves.
std::string scene_sha512(const std::string& bytes) {
  auto digest = game::download::RunningDigest::start(game::download::DigestKind::Sha512);
  game::download::update_digest(digest, std::span<const char>(bytes.data(), bytes.size()));
  return game::download::finish_digest_hex(digest);
}

// The Modpacks page against the Modrinth fake, walked as far as the picture asks: the search
// results, one pack's description, the review of its newest release.
bool modpacks_shot(const std::string& name) {
  test::FakeModrinth fake;
  const char* packs[][4] = {
      {"SkyVoy01", "Skyward Voyage", "Airships, floating isles and a long road home", "pine"},
      {"HearthH2", "Hearth and Harvest", "A cosy farming pack with seasons and cooking", "moss"},
      {"DeepDel3", "Deepdelve", "Expert mining progression through twelve layers", "ember"},
      {"QuietPl4", "Quiet Plains", "Performance and quality-of-life, nothing else", "reed"},
      {"StarFor5", "Starforge Tech", "Automation from windmills to orbital foundries", "flint"},
  };
  std::string hits;
  for (const auto& pack : packs) {
    // The right side is evaluated while hits still lacks the new entry, so the first pack is
    // divided by 1 and keeps 1843200, the same number its project page states below. Later packs
    // are divided by the growing length and come out much smaller.
    hits += std::string(hits.empty() ? "" : ",") + R"({"project_id":")" + pack[0] +
            R"(","title":")" + pack[1] + R"(","description":")" + pack[2] + R"(","author":")" +
            pack[3] + R"(","downloads":)" + std::to_string(1843200 / (hits.size() + 1)) + "}";
  }
  // The total of 47 is larger than the five packs sent, so the page has to present its results as
  // a part of more.
  fake.script("/v2/search", test::ScriptedAnswer(200, R"({"hits":[)" + hits +
                                                           R"(],"offset":0,"limit":20,"total_hits":47})"));
  fake.add_project(std::string(R"({"id":"SkyVoy01","slug":"skyward-voyage","title":"Skyward Voyage",)") +
                   R"("description":"Airships, floating isles and a long road home","project_type":"modpack",)" +
                   R"("body":"## Skyward Voyage\n\nBuild an airship, chart the floating isles and find )" +
                   R"(your way back to the surface.\n\n- 140 hand-picked mods\n- Quests for every island\n)" +
                   R"(- Runs well on modest machines","downloads":1843200})");
  const std::string index = R"({"formatVersion":1,"game":"minecraft","versionId":"3.2.0",
    "name":"Skyward Voyage","summary":"Airships, floating isles and a long road home","files":[],
    "dependencies":{"minecraft":"1.21.1","fabric-loader":"0.16.5"}})";
  // One archive with a real index and override files of different sizes, from a few bytes to
  // 912000, so its contents give the page something to list. It is shared by the three versions
  // below.
  auto mrpack = std::make_shared<const std::string>(test::make_zip(
      {{"modrinth.index.json", index},
       {"overrides/config/skyward/quests.json", std::string(48200, 'q')},
       {"overrides/config/airships.toml", std::string(2300, 'a')},
       {"overrides/options.txt", "fov:90\nrenderDistance:12\n"},
       {"overrides/resourcepacks/Skyward UI.zip", std::string(912000, 'r')}}));
  std::string versions = "[";
  // The id again comes from the length of the text so far, "sv1xx" for the first. It appears in
  // the file's address and in the served path, which have to match. Size and hash are taken from
  // the archive itself.
  for (const char* number : {"3.2.0", "3.1.4", "3.0.0-beta.2"}) {
    const std::string id = std::string("sv") + std::to_string(versions.size()) + "xx";
    versions += std::string(versions.size() > 1 ? "," : "") + R"({"id":")" + id +
                R"(","project_id":"SkyVoy01","name":"Skyward Voyage )" + number +
                R"(","version_number":")" + number + R"(","version_type":"release",)" +
                R"("date_published":"2025-09-14T10:00:00Z","changelog":"","files":[{"url":)" +
                R"("https://cdn.modrinth.com/data/SkyVoy01/versions/)" + id +
                R"(/skyward.mrpack","filename":"skyward.mrpack","primary":true,"size":)" +
                std::to_string(mrpack->size()) + R"(,"hashes":{"sha512":")" +
                scene_sha512(*mrpack) + R"("}}]})";
    // The three versions serve the same archive, whose index says 3.2.0. The scene that opens it
    // chooses version 0, which is 3.2.0, so the page and the archive agree.
    fake.serve_file("/data/SkyVoy01/versions/" + id + "/skyward.mrpack", mrpack);
  }
  fake.add_versions("SkyVoy01", versions + "]");
  game::download::HttpTestOptions options;
  options.extra_ca_file = test::test_ca_file();
  options.connect_to = fake.connect_to();
  // Global like the content options: set before the Stage and cleared once it is gone.
  ls::workflows::set_modpack_network_test_options(options);
  bool ok = false;
  {
    Stage stage(library_workspace());
    Launcher& view = stage.window->view();
    // The library's import button leads to the Modpacks page and its first search, so the wait for
    // the results follows directly.
    if (auto* import = stage.window->findChild<QPushButton*>("library-import")) import->click();
    settle_operation(stage, name, "the results");
    auto* page = static_cast<modpacks::ModpacksPage*>(view.page_widget(PageTag::Modpacks));
    // Every scene but "modpacks" opens the first pack. With no results the step is skipped and the
    // list is drawn as it stands.
    if (name != "modpacks" && !stage.session->state().packs.hits.empty()) {
      page->open_pack_detail(stage.session->state().packs.hits[0]);
      settle_operation(stage, name, "the pack");
      if (name == "modpacks-versions") {
        page->choose_detail_tab(modpacks::DetailTab::Versions);
        page->choose_version(1);
      }
      if (name == "modpacks-review") {
        // The newest release is chosen first, because the next call works on the selected version.
        page->choose_version(0);
        page->review_selected_pack_version();
        settle_operation(stage, name, "the review");
      }
    }
    stage.render();
    ok = shot(stage.window, name);
  }
  ls::workflows::set_modpack_network_test_options(std::nullopt);
  return ok;
}

// "Update modpack…" on the library's linked instance, over scripted catalogs: its releases with
// a beta chosen, the review of the next release, and the update held while it publishes.
bool modpacks_update_shot(const std::string& name) {
  // The scripted catalog is shared with the Stage and kept here too, so the scene can hold and
  // release the update through it while the window is open.
  auto ops = std::make_shared<ScriptedPacks>();
  ops->changelog =
      "## Loop 2.0\n\n- Quests for the new islands\n- Airships no longer sink in rain\n"
      "- Updated Create to 0.5.1";
  if (name == "modpacks-update-unlinked")
    ops->link_failure = "This instance has no installed modpack receipt";
  // The player edited a pack config and the game's options: the update keeps both.
  using game::modpack::InstalledPackFile;
  // The paths already on the instance's disk, set apart from the files the installed pack is known
  // to have brought. config/mine.toml and options.txt appear in both, and these are the two the
  // update keeps.
  ops->installed_paths.insert({"config/mine.toml", "options.txt"});
  ops->installed_files =
      std::map<std::string, InstalledPackFile>{{"mods/core.jar", {}},
                                               {"mods/old.jar", {}},
                                               {"mods/extra.jar", {}},
                                               {"config/loop.toml", {"", true, true}},
                                               {"config/mine.toml", {"", true, true}},
                                               {"options.txt", {}}};
  bool ok = false;
  {
    Stage stage(library_workspace(), ops);
    Launcher& view = stage.window->view();
    // The button waits for the instance's receipt to be read; an unlinked one stays disabled
    // and says why.
    auto* update = stage.window->findChild<QPushButton*>("update-modpack");
    auto* note = stage.window->findChild<QLabel*>("update-modpack-note");
    // The receipt is read in the background, so each poll renders first and then looks for one of
    // two endings: the button enabled, or the note visible. If either widget was not found, the
    // wait is skipped and the message below is printed.
    const bool answered = update && note &&
                          QTest::qWaitFor(
                              [&] {
                                stage.render();
                                return update->isEnabled() || note->isVisible();
                              },
                              20000);
    if (!answered) std::fprintf(stderr, "%s: the receipt was not read within 20 s\n", name.c_str());
    // This instance has no releases to show, so the scene ends here. Leaving early is fine because
    // this function sets no global options that would need clearing.
    if (name == "modpacks-update-unlinked") return shot(stage.window, name);
    if (update) update->click();
    settle_operation(stage, name, "the releases");
    auto* page = static_cast<modpacks::ModpacksPage*>(view.page_widget(PageTag::Modpacks));
    page->choose_version(0);
    if (name != "modpacks-update" && name != "modpacks-update-unlinked") {
      // The release scene before it has version 0 chosen, the beta; from here the next entry is
      // selected and its changes are worked out.
      page->choose_version(1);
      page->review_selected_pack_version();
      settle_operation(stage, name, "the review");
    }
    if (name == "modpacks-update-running") {
      // Set before the installation starts, so the worker stops at the gate. The wait below
      // returns once it has arrived there, which keeps the picture in the middle of an update.
      ops->hold_update = true;
      page->install_reviewed_pack();
      if (!QTest::qWaitFor([&] { return ops->gate.entered(); }, 20000))
        std::fprintf(stderr, "%s: the update did not start within 20 s\n", name.c_str());
    }
    stage.render();
    ok = shot(stage.window, name);
    // Opens the gate after the picture, so the worker can finish and the operation ends before the
    // Stage is torn down. In the scenes that started no update, the wait that follows returns at
    // once.
    ops->gate.open();
    settle_operation(stage, name, "the update");
  }
  return ok;
}

// The FTB catalog over a scripted one: its results with their icons from a loopback image
// host, and one pack open beside the compact column of the other FTB results.
bool modpacks_ftb_shot(const std::string& name) {
  auto ops = std::make_shared<ScriptedPacks>();
  ops->ftb_hits = {
      {"79", "FTB StoneBlock 3", "Start in a world of stone and mine your way out",
       "FTB Team, Gaz", 4210000, std::nullopt},
      {"80", "FTB Skies", "Skyblock with quests, chapters and an end in sight", "FTB Team", 2780000,
       std::nullopt},
      {"81", "FTB Inferno", "Survive the Nether from the first day", "FTB Team", 910000,
       std::nullopt},
      {"82", "FTB Presents Direwolf20", "The kitchen-sink pack of a long-running series",
       "FTB Team", 6400000, std::nullopt},
  };
  test::FtbFake art;
  for (auto& hit : ops->ftb_hits) {
    const std::string path = "/files/art/" + hit.project_id + ".png";
    art.file(path, scene_icon(hit.title.substr(4)));
    hit.icon_url = "https://edge.forgecdn.net" + path;
  }
  game::download::HttpTestOptions images = art.options();
  images.resolve = {"edge.forgecdn.net=93.184.216.34"};
  content::set_preview_image_test_options(images);
  bool ok = false;
  {
    Stage stage(library_workspace(), ops);
    Launcher& view = stage.window->view();
    if (g_minimum) stage.window->resize(kMinimumWidth, kMinimumHeight);
    if (auto* import = stage.window->findChild<QPushButton*>("library-import")) import->click();
    // The page starts with a search of its own. It is left to finish before the provider is
    // changed, so that the next wait is about the FTB results.
    settle_operation(stage, name, "the first results");
    auto* page = static_cast<modpacks::ModpacksPage*>(view.page_widget(PageTag::Modpacks));
    page->choose_pack_provider(modpacks::PackProvider::Ftb);
    settle_operation(stage, name, "the FTB results");
    if (name == "modpacks-ftb-detail" && !stage.session->state().packs.hits.empty()) {
      page->open_pack_detail(stage.session->state().packs.hits[0]);
      settle_operation(stage, name, "the pack");
    }
    stage.render();
    // Looks at the icons that are visible, both in the list and on the open pack. A failed icon
    // counts as settled, and with no visible icon the condition holds at once.
    const auto icons_settled = [&] {
      for (const char* id : {"pack-icon", "pack-project-icon"})
        for (QWidget* icon : stage.window->findChildren<QWidget*>(id))
          if (icon->isVisible() && icon->property("image-state").toString() == "loading")
            return false;
      return true;
    };
    if (!QTest::qWaitFor(icons_settled, 20000))
      std::fprintf(stderr, "%s: the pack icons did not arrive within 20 s\n", name.c_str());
    ok = shot(stage.window, name);
  }
  content::set_preview_image_test_options(std::nullopt);
  return ok;
}

// Instance 2 of the library as a player leaves it: worlds, saved servers, two screenshots and
// a few logs, for the files page.
void write_played_instance(const Stage& stage) {
  // Fills the game folder directly on disk, so it has to run before the files page lists it. The
  // ids and paths are those of instance 2.
  const fs::path game = ls::instance_game_dir(stage.service->data_dir(), 2);
  for (const char* world : {"New World", "Create base", "Skyblock (backup)", "Redstone tests"})
    fs::create_directories(game / "saves" / world);
  // Creates the parent folders first, since logs and crash-reports do not exist in a new instance.
  const auto write = [](const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  };
  write(game / "servers.dat", std::string(1380, 's'));
  write(game / "servers.dat_old", std::string(1290, 's'));
  fs::create_directories(game / "screenshots");
  // The first picture is a day sky, the second an evening one. The ground starts at y 380, and the
  // block, 130 high from y 250, stands exactly on it.
  for (int shot = 0; shot < 2; ++shot) {
    QImage picture(960, 540, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient sky(0, 0, 0, 540);
    sky.setColorAt(0, shot ? QColor(250, 170, 90) : QColor(110, 170, 240));
    sky.setColorAt(1, shot ? QColor(120, 60, 110) : QColor(200, 230, 250));
    painter.fillRect(picture.rect(), sky);
    painter.fillRect(QRect(0, 380, 960, 160), QColor(70, 140, 60));
    painter.fillRect(QRect(0, 440, 960, 100), QColor(120, 85, 55));
    painter.fillRect(QRect(600, 250, 120, 130), QColor(150, 110, 70));
    painter.end();
    picture.save(QString::fromStdString(
        (game / "screenshots" / (shot ? "2026-12-14_19.42.10.png" : "2026-12-12_16.05.33.png"))
            .string()));
  }
  write(game / "logs" / "latest.log", game_log());
  write(game / "logs" / "debug.log", game_log() + game_log());
  write(game / "crash-reports" / "crash-2026-12-13_21.10.04-client.txt",
        "---- Minecraft Crash Report ----\n// Oops.\n\nDescription: Rendering overlay\n");
  stage.write_log(2, "[18:02:11] [INFO] Installing Minecraft 1.20.1 with Forge 47.2.0\n");
  // Played over a few weeks, not all in the last second.
  int age = 0;
  for (const fs::path& dir : {game / "saves", game / "screenshots", game / "logs",
                              game / "crash-reports"})
    for (const auto& entry : fs::directory_iterator(dir))
      fs::last_write_time(entry.path(),
                          fs::file_time_type::clock::now() - std::chrono::hours(7 * ++age));
}

// The files page of instance 2 on one section, once its listing and preview are in.
LauncherWindow* open_files(Stage& stage, InstanceSection section, const char* select = nullptr) {
  write_played_instance(stage);
  stage.window->view().open_instance_section(2, section);
  Stage::settle();
  LauncherWindow* editor = stage.session->editor_window(2);
  if (!editor) return nullptr;
  size_editor(editor);
  // A fixed pause for the listing, as no condition is polled here. The selection below needs the
  // listing, and gets a pause of its own for the preview.
  QTest::qWait(300);
  auto* page = static_cast<InstanceFilesPage*>(editor->view().page_widget(PageTag::InstanceFiles));
  if (select) {
    // The selection is given relative to the game folder: "logs/latest.log" becomes the full path
    // of that file in instance 2.
    page->select_instance_file(ls::instance_game_dir(stage.service->data_dir(), 2) / select);
    QTest::qWait(300);
  }
  stage.render();
  return editor;
}

using Scene = std::function<bool()>;

// The table main walks, in drawing order. The key is what the command line is compared with, while
// the file name comes from the string a scene passes to shot, so the two have to be kept equal by
// hand. Each scene builds its own window and leaves nothing open for the next.
const std::vector<std::pair<std::string, Scene>>& scenes() {
  static const std::vector<std::pair<std::string, Scene>> all = {
      {"library-grid",
       [] {
         Stage stage(library_workspace());
         // The doubles are changed after the window is already up, so the render that follows is
         // what brings the installed state and the signed-in account onto the page.
         stage.service->ready = true;
         stage.account->live = std::make_shared<LiveSession>();
         stage.render();
         return shot(stage.window, "library-grid");
       }},
      {"library-details",
       [] {
         Stage stage(library_workspace());
         stage.service->ready = false;
         (void)stage.session->set_instance_list_view(true);
         stage.render();
         return shot(stage.window, "library-details");
       }},
      {"library-no-match",
       [] {
         Stage stage(library_workspace());
         // No instance of the library has "zzz" in its name, so the search leaves the list empty.
         stage.window->findChild<QLineEdit*>("library-search")->setText("zzz");
         stage.render();
         return shot(stage.window, "library-no-match");
       }},
      {"library-narrow",
       [] {
         Stage stage(library_workspace());
         // A fixed size in each of the three passes, equal to the minimum one; the large scale is
         // then drawn in this narrow window as well.
         stage.window->resize(800, 560);
         stage.render();
         return shot(stage.window, "library-narrow");
       }},
      {"new-instance-loading",
       [] {
         Stage stage(ls::Workspace{});
         // Set before the page opens, so it comes up with its versions still on the way.
         stage.service->version_state.loading = true;
         stage.window->view().navigate_to_page(LauncherPage::of(PageTag::NewInstance));
         stage.render();
         return shot(stage.window, "new-instance-loading");
       }},
      {"new-instance-loader",
       [] {
         Stage stage(ls::Workspace{});
         stage.service->versions = {"1.21.4", "1.21.1", "1.20.1"};
         stage.service->loader_builds = std::vector<std::string>{"0.16.9", "0.16.8"};
         stage.service->loader_state = ls::GameService::CatalogState{};
         stage.window->view().navigate_to_page(LauncherPage::of(PageTag::NewInstance));
         stage.render();
         if (auto* loader = stage.window->findChild<QComboBox*>("loader")) {
           loader->setCurrentIndex(1);
           // setCurrentIndex changes the box but does not emit activated, which Qt sends for a
           // choice made by the user. It is emitted by hand so that the page reacts as it would to
           // a person.
           emit loader->activated(1);
         }
         stage.render();
         return shot(stage.window, "new-instance-loader");
       }},
      {"account-waiting",
       [] {
         Stage stage(ls::Workspace{});
         // These fields together describe a sign-in that waits for the browser: a task at work, an
         // address to open and the text beside it. They are set before the page is opened.
         stage.account->task = true;
         stage.account->pending = true;
         stage.account->address = "https://login.lumwing.test/device";
         stage.account->notice = "The browser opened. Finish signing in there.";
         stage.window->view().navigate_to_page(LauncherPage::of(PageTag::Account));
         stage.render();
         return shot(stage.window, "account-waiting");
       }},
      {"account-signed-in",
       [] {
         Stage stage(library_workspace());
         stage.account->live = std::make_shared<LiveSession>();
         stage.window->view().navigate_to_page(LauncherPage::of(PageTag::Account));
         stage.render();
         return shot(stage.window, "account-signed-in");
       }},
      {"account-error",
       [] {
         Stage stage(ls::Workspace{});
         stage.account->error = "Sign-in failed: the sign-in service did not answer.";
         stage.window->view().navigate_to_page(LauncherPage::of(PageTag::Account));
         stage.render();
         return shot(stage.window, "account-error");
       }},
      {"console-installing",
       [] {
         Stage stage(library_workspace());
         // The job has to carry the id of the instance whose console is opened. Its progress holds
         // the file list that the button further down unfolds.
         stage.service->current = ls::GameJobView{2, ls::kJobPreparing, "",
                                                  "Installing Minecraft 1.20.1",
                                                  make_cancel_flag(), install_progress()};
         stage.write_log(2,
                         "[18:02:11] [INFO] Installing Minecraft 1.20.1 with Forge 47.2.0\n"
                         "[18:02:11] [INFO] Java 17 found at /usr/lib/jvm/java-17\n"
                         "[18:02:12] [INFO] Downloading client.jar (24.0 MiB)\n"
                         "[18:02:14] [WARN] Mirror 1 timed out; trying the next one\n"
                         "[18:02:15] [INFO] Downloading 5 libraries\n",
                         "installer.log");
         LauncherWindow* editor = stage.open_console(2, true);
         if (!editor) return shot(nullptr, "console-installing");
         stage.render();
         // The list is unfolded by a click, so the page is rendered again before the picture.
         if (auto* files = editor->findChild<QPushButton*>("show-downloads")) files->click();
         stage.render();
         return shot(editor, "console-installing");
       }},
      {"console-game-output",
       [] {
         Stage stage(library_workspace());
         stage.account->live = std::make_shared<LiveSession>();
         stage.write_log(2, game_log());
         stage.service->current = ls::GameJobView{
             2, ls::kJobRunning, "", "Minecraft is running (PID 4242)", make_cancel_flag(), {}};
         return shot(stage.open_console(2, true), "console-game-output");
       }},
      {"console-filtered", [] { return filtered_console_shot("console-filtered", 1, "pack"); }},
      {"console-no-match", [] { return filtered_console_shot("console-no-match", 0, "creeper"); }},
      {"console-empty",
       [] {
         Stage stage(library_workspace());
         // Instance 3 has no log, so the console is not waited on; waiting for text would use up
         // the full 30 seconds.
         return shot(stage.open_console(3, false), "console-empty");
       }},
      {"stop-dialog",
       [] {
         Stage stage(library_workspace());
         stage.write_log(2, game_log());
         stage.service->current = ls::GameJobView{
             2, ls::kJobRunning, "", "Minecraft is running (PID 4242)", make_cancel_flag(), {}};
         LauncherWindow* editor = stage.open_console(2, true);
         if (!editor) return shot(nullptr, "stop-dialog");
         if (auto* kill = editor->findChild<QPushButton*>("instance-kill")) kill->click();
         Stage::settle();
         // The dialog is looked up after the events have run, because the click is what creates
         // it. If it is not there, shot_over reports the scene as failed.
         auto* dialog = editor->findChild<QMessageBox*>("stop-game-dialog");
         return shot_over(editor, dialog, "stop-dialog");
       }},
      {"launch-failed",
       [] {
         ls::Workspace workspace = library_workspace();
         // The banner is the library's own report; the console would take the failure over.
         workspace.preferences.console_on_error = false;
         Stage stage(workspace);
         stage.service->ready = true;
         stage.service->current = ls::GameJobView{
             2, ls::kJobFailed,
             "Could not launch Create: Above and Beyond with friends on the weekend: Java 17 "
             "was not found and could not be downloaded (the download server did not answer).",
             "", make_cancel_flag(), {}};
         stage.render();
         return shot(stage.window, "launch-failed");
       }},
      {"banners",
       [] {
         Stage stage(library_workspace());
         // Two separate messages: this one belongs to the session's state, the other to this
         // window's view. Having both set shows how the banners share the page.
         stage.session->state().notice =
             "Could not save the workspace: the disk is full. Your changes are kept in memory.";
         stage.window->view().set_notice("This instance no longer exists.");
         stage.render();
         return shot(stage.window, "banners");
       }},
      {"close-notice",
       [] {
         Stage stage(library_workspace());
         stage.window->view().close_pending = true;
         stage.window->view().render();
         return shot(stage.window, "close-notice");
       }},
      {"update-available",
       [] {
         // The factory is in place before the settings page starts its check, which asks it for
         // the service. A new double is made for each request.
         set_update_service_factory(
             [](const ManagedSessionHandle&) { return std::make_shared<OfferingUpdates>(); });
         Stage stage(ls::Workspace{});
         stage.window->view().managed_session =
             std::make_shared<ManagedSessionHandle>(ManagedSessionHandle{stage.dir_ / "session"});
         // The section is chosen before the page opens, so the page comes up on it.
         stage.window->view().settings_section = 7;
         stage.window->view().navigate_to_page(LauncherPage::of(PageTag::Settings));
         auto* page =
             static_cast<SettingsPage*>(stage.window->view().page_widget(PageTag::Settings));
         page->updates().start_update_check();
         auto* status = stage.window->findChild<QLabel*>("launcher-update-status");
         if (!QTest::qWaitFor([&] { return status->text().contains("is available"); }, 30000))
           std::fprintf(stderr, "the update check did not finish within 30 s\n");
         stage.render();
         return shot(stage.window, "update-available");
       }},
      {"settings-error",
       [] {
         Stage stage(library_workspace());
         Launcher& view = stage.window->view();
         view.settings_section = 1;
         view.navigate_to_page(LauncherPage::of(PageTag::Settings));
         auto* page = static_cast<SettingsPage*>(view.page_widget(PageTag::Settings));
         // Both fields are filled before the one save, so a single call has to judge them
         // together.
         stage.window->findChild<QLineEdit*>("ui-scale")->setText("3");
         stage.window->findChild<QLineEdit*>("attempts")->setText("0");
         page->save_settings();
         stage.render();
         return shot(stage.window, "settings-error");
       }},
      {"settings-java",
       [] {
         // Two runtimes found on the machine, the first picked.
         class TwoRuntimes final : public JavaRuntimes {
          public:
           // A fixed list keeps the picture independent of the Java installations of the machine
           // that draws it.
           Result<std::vector<DetectedJava>> discover(const fs::path&, const CancelFlag&) override {
             return std::vector<DetectedJava>{{"/usr/lib/jvm/java-21-openjdk-amd64/bin/java", 21},
                                              {"/usr/lib/jvm/java-17-openjdk-amd64/bin/java", 17}};
           }
           Result<uint32_t> inspect(const fs::path&, uint32_t, uint32_t,
                                    const std::vector<std::string>&, const CancelFlag&) override {
             // The answer is 21 whatever path is asked for, which agrees with the first entry of
             // the list, the one the scene picks.
             return 21u;
           }
         };
         Stage stage(library_workspace());
         Launcher& view = stage.window->view();
         view.navigate_to_page(LauncherPage::of(PageTag::Settings));
         auto* page = static_cast<SettingsPage*>(view.page_widget(PageTag::Settings));
         // The double is handed over before the probe starts; the probe would otherwise search the
         // real machine.
         page->set_java_runtimes(std::make_shared<TwoRuntimes>());
         page->start_java_probe(JavaProbeMode::Detect);
         if (!QTest::qWaitFor([&] { return !page->probe_running(); }, 30000))
           std::fprintf(stderr, "the Java detection did not finish within 30 s\n");
         if (auto* first = stage.window->findChild<QPushButton*>("java-runtime:0")) first->click();
         stage.render();
         return shot(stage.window, "settings-java");
       }},
      {"settings-proxy",
       [] {
         Stage stage(library_workspace());
         Launcher& view = stage.window->view();
         view.settings_section = 5;
         view.navigate_to_page(LauncherPage::of(PageTag::Settings));
         stage.window->findChild<QComboBox*>("proxy-mode")->setCurrentIndex(2);
         stage.render();
         return shot(stage.window, "settings-proxy");
       }},
      {"setup-installed",
       [] {
         // No session sets this window's scale, so the scene before must not leave its own.
         apply_interface_scale(g_scale);
         set_setup_service(std::make_shared<InstantSetup>());
         // This window has no Stage and no parent, so the scene owns it and deletes it below; its
         // layout and the setup view go with it.
         auto* window = new QWidget;
         window->setObjectName("setup-window");
         window->setWindowTitle("Vantor");
         auto* layout = new QVBoxLayout(window);
         layout->setContentsMargins(0, 0, 0, 0);
         auto* view = new SetupView(window);
         layout->addWidget(view);
         apply_launcher_window_options(*window, 480, 250, true);
         window->show();
         view->start_setup_install();
         auto* open = window->findChild<QPushButton*>("open-installed-launcher");
         if (!QTest::qWaitFor([&] { return open->isVisible(); }, 30000))
           std::fprintf(stderr, "the installation did not finish within 30 s\n");
         const bool drawn = shot(window, "setup-installed");
         delete window;
         return drawn;
       }},
      {"modpacks", [] { return modpacks_shot("modpacks"); }},
      {"modpacks-detail", [] { return modpacks_shot("modpacks-detail"); }},
      {"modpacks-versions", [] { return modpacks_shot("modpacks-versions"); }},
      {"modpacks-review", [] { return modpacks_shot("modpacks-review"); }},
      {"modpacks-ftb", [] { return modpacks_ftb_shot("modpacks-ftb"); }},
      {"modpacks-ftb-detail", [] { return modpacks_ftb_shot("modpacks-ftb-detail"); }},
      {"modpacks-update", [] { return modpacks_update_shot("modpacks-update"); }},
      {"modpacks-update-review", [] { return modpacks_update_shot("modpacks-update-review"); }},
      {"modpacks-update-running", [] { return modpacks_update_shot("modpacks-update-running"); }},
      {"modpacks-update-unlinked", [] { return modpacks_update_shot("modpacks-update-unlinked"); }},
      {"editor-help",
       [] {
         Stage stage(library_workspace());
         stage.window->view().open_instance_section(3, InstanceSection::Content);
         Stage::settle();
         LauncherWindow* editor = stage.session->editor_window(3);
         if (!editor) return shot(nullptr, "editor-help");
         size_editor(editor);
         Stage::settle();
         if (auto* help = editor->findChild<QPushButton*>("instance-help")) help->click();
         Stage::settle();
         // Popovers are drawn through shot_over as well, but without the dimming, since the window
         // behind stays in use.
         return shot_over(editor, editor->findChild<QWidget*>("instance-help-popover"),
                          "editor-help", false);
       }},
      {"files-worlds",
       [] {
         Stage stage(library_workspace());
         return shot(open_files(stage, InstanceSection::Worlds), "files-worlds");
       }},
      {"files-servers",
       [] {
         Stage stage(library_workspace());
         return shot(open_files(stage, InstanceSection::Servers), "files-servers");
       }},
      {"files-screenshots",
       [] {
         Stage stage(library_workspace());
         return shot(open_files(stage, InstanceSection::Screenshots), "files-screenshots");
       }},
      {"files-logs",
       [] {
         Stage stage(library_workspace());
         return shot(open_files(stage, InstanceSection::OtherLogs, "logs/latest.log"), "files-logs");
       }},
      {"files-empty",
       [] {
         Stage stage(library_workspace());
         // Nothing was written for instance 3, so its screenshots section is empty; the played
         // files go into instance 2.
         stage.window->view().open_instance_section(3, InstanceSection::Screenshots);
         Stage::settle();
         LauncherWindow* editor = stage.session->editor_window(3);
         size_editor(editor);
         QTest::qWait(300);
         stage.render();
         return shot(editor, "files-empty");
       }},
      {"editor-frame",
       [] {
         Stage stage(library_workspace());
         stage.window->view().open_instance_section(2, InstanceSection::Settings);
         Stage::settle();
         LauncherWindow* editor = stage.session->editor_window(2);
         size_editor(editor);
         return shot(editor, "editor-frame");
       }},
      {"content-installed",
       [] {
         Stage stage(library_workspace());
         const fs::path data = stage.service->data_dir();
         // The archives are in place before the page opens. Four are active and the one ending in
         // .jar.disabled gives the list a mod that is switched off.
         put_mod(data, 3, "sodium-0.5.8.jar", "sodium", "Sodium", "0.5.8+mc1.21");
         put_mod(data, 3, "lithium-0.12.1.jar", "lithium", "Lithium", "0.12.1");
         put_mod(data, 3, "iris-1.7.0.jar.disabled", "iris", "Iris Shaders", "1.7.0");
         put_mod(data, 3, "modmenu-11.0.1.jar", "modmenu", "Mod Menu", "11.0.1");
         put_mod(data, 3, "fabric-api-0.100.4.jar", "fabric-api", "Fabric API", "0.100.4+1.21");
         LauncherWindow* editor = open_content(stage, 3, InstanceSection::Content);
         if (!editor) return shot(nullptr, "content-installed");
         auto* page =
             static_cast<content::ContentPage*>(editor->view().page_widget(PageTag::Content));
         if (!page->state().items.empty())
           page->select_rows(page->state().items[1].path, content::SelectModifier::None);
         return shot(editor, "content-installed");
       }},
      {"content-empty",
       [] {
         Stage stage(library_workspace());
         return shot(open_content(stage, 3, InstanceSection::Shaders), "content-empty");
       }},
      {"content-search", [] { return content_catalog_shot("content-search"); }},
      {"content-project", [] { return content_catalog_shot("content-project"); }},
      {"content-versions", [] { return content_catalog_shot("content-versions"); }},
      {"content-review", [] { return content_catalog_shot("content-review"); }},
      {"content-install-failed", [] { return content_catalog_shot("content-install-failed"); }},
      {"content-detail-wide", [] { return content_catalog_shot("content-detail-wide"); }},
      {"content-queue-review", [] { return content_catalog_shot("content-queue-review"); }},
      {"browser-results", [] { return content_catalog_shot("browser-results"); }},
      {"browser-preview", [] { return content_catalog_shot("browser-preview"); }},
      {"browser-review", [] { return content_catalog_shot("browser-review"); }},
      {"browser-installing", [] { return content_catalog_shot("browser-installing"); }},
      {"browser-versions", [] { return content_catalog_shot("browser-versions"); }},
      {"browser-norvale-results", [] { return norvale_catalog_shot("browser-norvale-results"); }},
      {"content-norvale-project", [] { return norvale_catalog_shot("content-norvale-project"); }},
      {"content-norvale-update", [] { return norvale_catalog_shot("content-norvale-update"); }},
      {"editor-version",
       [] {
         Stage stage(library_workspace());
         // The catalogs are filled before the section opens, so the page finds its versions and
         // loader builds at once.
         stage.service->versions = {"1.21.4", "1.21.1", "1.20.4", "1.20.1"};
         stage.service->loader_builds = std::vector<std::string>{"0.16.9", "0.16.8"};
         stage.window->view().open_instance_section(3, InstanceSection::Version);
         Stage::settle();
         LauncherWindow* editor = stage.session->editor_window(3);
         size_editor(editor);
         stage.render();
         return shot(editor, "editor-version");
       }},
      {"editor-operation",
       [] {
         Stage stage(library_workspace());
         stage.window->view().open_instance_section(2, InstanceSection::Settings);
         Stage::settle();
         LauncherWindow* editor = stage.session->editor_window(2);
         if (!editor) return shot(nullptr, "editor-operation");
         size_editor(editor);
         // tabBarClicked is what Qt sends for a press on a tab and setCurrentIndex does not, so it
         // is emitted directly to act as the click.
         if (auto* tabs = editor->findChild<QTabBar*>("instance-settings-tabs"))
           emit tabs->tabBarClicked(2);
         // An export half way through its downloads, on a worker that stands still.
         ls::LauncherState& state = stage.session->state();
         // No thread stands behind this worker: its channel stays silent, so the operation neither
         // moves nor ends and the window can be drawn at leisure.
         state.operation_worker = ls::OperationWorker{
             std::nullopt, std::make_shared<Channel<ls::OperationEvent>>(), make_cancel_flag(),
             std::make_shared<ls::ProgressSlot>(), false};
         ls::OperationStatus status;
         status.instance = 2;
         status.title = "Export instance";
         status.progress = install_progress();
         // The transfer numbers are borrowed from the installation, and only the label is replaced
         // with one that suits an export.
         status.progress.label = "Checking download sources";
         status.cancellable = true;
         state.operation_status = status;
         stage.render();
         const bool drawn = shot(editor, "editor-operation");
         // Removed before the Stage is torn down, so nothing there is left with an operation that
         // would not end by itself.
         state.operation_worker.reset();
         return drawn;
       }},
  };
  return all;
}

}  // namespace
}  // namespace vantor::ui

// Returns 2 for wrong usage, 1 if a picture failed and 0 otherwise. A step that merely ran out of
// time is printed by its scene and does not change the result.
int main(int argc, char** argv) {
  using namespace vantor::ui;
  if (argc < 2) {
    std::fprintf(stderr, "usage: ui-scenes OUT_DIR [NAME...]\n");
    return 2;
  }
  g_out = argv[1];
  // The names after OUT_DIR; with none the range is empty and every scene is drawn. A name that
  // matches no scene draws nothing and is not reported.
  std::vector<std::string> wanted(argv + 2, argv + argc);
  // Qt is told of one argument, so it does not read the folder and the scene names as options of
  // its own. QApplication keeps a reference to this variable, which is why it is a local that
  // lives as long as app.
  int app_argc = 1;
  QApplication app(app_argc, argv);
  // Resources, fonts and pages are set up once, after the application object and before the first
  // window.
  init_launcher_resources();
  load_launcher_fonts(app);
  install_launcher_pages();
  // Every scene is drawn three times: at the size its window opens at, at the smallest size
  // the launcher lets a window have, and at a large interface scale, where a layout that does
  // not fit shows first.
  int failures = 0;
  for (const auto& [name, scene] : scenes()) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), name) == wanted.end())
      continue;
    // The two globals are set before the scene runs, because Stage reads them while it builds the
    // window and picture_name when it saves. Failures are counted per pass, so one broken scene
    // can add three.
    for (const int pass : {0, 1, 2}) {
      g_minimum = pass == 1;
      g_scale = pass == 2 ? kLargeScale : 1;
      if (scene())
        std::printf("%s done\n", picture_name(name).c_str());
      else
        ++failures;
    }
  }
  g_scale = 1;
  g_minimum = false;
  // The pages' workers belong to the run; they are stopped and joined before the end.
  stop_view_workers();
  return failures == 0 ? 0 : 1;
}
