// Showing files and folders in the file manager: over a private D-Bus with a fake file manager, and
// through the default folder handler when no file manager answers; the commands; the no-replace
// rename; the help page in the browser.
#include "editing/file_manager_actions.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "browse/catalog_rows.h"
#include "desktop_fixture.h"
#include "framework/headless_runtime.h"
#include "platform/file_manager.h"
#include "platform/opener.h"
#include "platform/process.h"
#include "shell/dispatch_support.h"
#include "testing/temp_dir.h"

namespace lumora::editing {
namespace {

namespace fs = std::filesystem;

// A message bus of our own, and on it a file manager that records what it was asked to show.
class FakeFileManagerBus {
 public:
  // Starts the daemon in the foreground so that it stays our child, learns its address from its
  // output, and returns once the fake has its name on the bus or ten seconds have passed.
  FakeFileManagerBus() {
    platform::Command command("dbus-daemon");
    command.add_args({"--session", "--nofork", "--print-address=1"});
    command.stdout_mode = platform::Stdio::Pipe;
    daemon_ = std::move(platform::spawn(command).value());
    platform::Fd out = daemon_.take_stdout();
    char c;
    while (::read(out.get(), &c, 1) == 1 && c != '\n') address += c;
    // Started after the address is complete, because serve() reads it without the lock.
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    // The predicate covers the case where serve() was ready before this wait began and its
    // notification had already gone out.
    ready_.wait_for(lock, std::chrono::seconds(10), [this] { return serving_; });
  }
  // The loop is stopped and the thread joined before the daemon is killed, so serve() can release
  // its connection while the bus still runs, and no handler touches the members during their
  // destruction.
  ~FakeFileManagerBus() {
    if (loop_) g_main_loop_quit(loop_);
    if (thread_.joinable()) thread_.join();
    daemon_.kill_and_reap();
  }

  std::string address;
  // Returns a copy under the lock, since the handler appends from the serving thread.
  std::vector<std::pair<std::string, std::string>> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void serve() {
    GMainContext* context = g_main_context_new();
    // GDBus delivers method calls in the context that is the thread's default at registration.
    // Without this they would go to the global context, which the loop below does not run.
    g_main_context_push_thread_default(context);
    // The message bus flag makes GDBus introduce itself to the daemon, which a client must do
    // before it can ask for a name.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    // Both methods take a list of URIs and a string, and return nothing, which is why the handler
    // replies with a null value.
    static const char* xml =
        "<node><interface name='org.freedesktop.FileManager1'>"
        "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
        "<method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
        "</interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
            GDBusMethodInvocation* invocation, gpointer self) {
          GVariant* uris = g_variant_get_child_value(params, 0);
          auto* me = static_cast<FakeFileManagerBus*>(self);
          gsize n = 0;
          const gchar** list = g_variant_get_strv(uris, &n);
          {
            std::lock_guard lock(me->mutex_);
            // One entry per URI, so a call with two URIs would be recorded as two pairs with the
            // same method name.
            for (gsize i = 0; i < n; ++i) me->calls_.emplace_back(method, list[i]);
          }
          // Frees the array alone: the strings in it belong to the variant, which may therefore be
          // released only after they have been copied.
          g_free(list);
          g_variant_unref(uris);
          // Replies after recording, so that once a caller's request has returned, calls() already
          // contains it.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    // The object is registered before the name is requested. A client that calls as soon as the
    // name has an owner then finds the methods in place.
    g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable,
                                      this, nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.FileManager1", 0u),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
    // Set before serving_ becomes true, so a constructor that saw the fake ready leaves the
    // destructor a loop it can quit.
    loop_ = g_main_loop_new(context, FALSE);
    {
      std::lock_guard lock(mutex_);
      serving_ = true;
    }
    ready_.notify_all();
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    g_dbus_node_info_unref(info);
    g_object_unref(bus);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  platform::ChildProcess daemon_;
  // Started in the constructor's body, when the mutex and the other members declared below are
  // already built.
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool serving_ = false;
  std::vector<std::pair<std::string, std::string>> calls_;
};

TEST(FileManager, ShowsItemsAndFoldersOverTheBusAsUris) {
  auto& desk = testing::FakeDesktop::get();
  testing::TempDir tmp;
  // Folder and file start with a dash, like command line options, and the folder has a space. In
  // the URI the space becomes %20 and the dashes stay.
  std::string file = tmp.write("-n Ordner/-rf.jpg", "x");
  std::string folder = tmp.file("-n Ordner");
  std::string base = "file://" + tmp.path().string();
  FakeFileManagerBus bus;
  platform::FileManagerRevealer revealer(bus.address);
  ASSERT_TRUE(revealer.reveal(file).ok());
  ASSERT_TRUE(revealer.show_folder(folder).ok());
  EXPECT_EQ(bus.calls(),
            (std::vector<std::pair<std::string, std::string>>{{"ShowItems", base + "/-n%20Ordner/-rf.jpg"},
                                                              {"ShowFolders", base + "/-n%20Ordner"}}));

  // A bus without a file manager: the folder opens with the default handler for folders.
  int before = desk.calls();
  platform::FileManagerRevealer fallback("unix:path=" + tmp.file("no-bus"));
  ASSERT_TRUE(fallback.reveal(file).ok());
  // Without a file manager the file itself is not opened: its containing folder is, so both
  // requests end in the same call.
  EXPECT_EQ(desk.wait_for_call(before + 1), "record\n" + folder + "\n");
  ASSERT_TRUE(fallback.show_folder(folder).ok());
  EXPECT_EQ(desk.wait_for_call(before + 2), "record\n" + folder + "\n");
}

// Reports success whatever the path, so a failure seen in the test comes from the command. The
// prefix tells the two kinds of request apart in one list.
class RecordingRevealer : public platform::FileRevealer {
 public:
  std::vector<std::string> shown;
  Status reveal(const std::string& path) override {
    shown.push_back("item " + path);
    return success();
  }
  Status show_folder(const std::string& path) override {
    shown.push_back("folder " + path);
    return success();
  }
};

TEST(FileManagerCommands, RevealLooksTheAssetUpAndShowsFoldersUnchecked) {
  testing::TempDir tmp;
  framework::HeadlessRuntime app(testing::paths_in(tmp.path().string()));
  auto revealer = std::make_shared<RecordingRevealer>();
  // Registered under the interface type, so that the commands find this recorder where they look
  // for a revealer.
  app.manage<platform::FileRevealer>(revealer);
  auto state = CatalogState::for_app_data_dir(tmp.path().string());
  app.manage(state);
  auto db = testing::new_catalog(state->db_path);
  std::string photo = tmp.write("Fotos/a.jpg", "a");
  testing::insert_asset(db, {{"id", 3}, {"path", photo}});
  shell::Dispatcher dispatcher(shell::build_command_table());

  EXPECT_TRUE(testing::call(dispatcher, app, "reveal_asset_in_finder", {{"id", 3}}).ok);
  EXPECT_EQ(testing::call(dispatcher, app, "reveal_asset_in_finder", {{"id", 4}}).error(),
            "Query returned no rows");
  // The folder does not exist, yet the command succeeds and hands the path on as it is.
  EXPECT_TRUE(
      testing::call(dispatcher, app, "reveal_folder_in_finder", {{"path", tmp.file("gibt es nicht")}}).ok);
  // Two entries for three calls: the unknown id 4 failed at the lookup and never reached the
  // revealer.
  EXPECT_EQ(revealer->shown,
            (std::vector<std::string>{"item " + photo, "folder " + tmp.file("gibt es nicht")}));
}

TEST(RenameFolder, NeverReplacesWhatIsAtTheTarget) {
  testing::TempDir tmp;
  // The root has no last component to use as a name, and the next target's name is not valid
  // UTF-8. "Alt" does not exist yet, so these errors also show that the name is checked before the
  // rename is tried.
  EXPECT_EQ(rename_folder_in_finder(tmp.file("Alt"), "/").error_message(),
            "Zielordnername konnte nicht bestimmt werden");
  EXPECT_EQ(rename_folder_in_finder(tmp.file("Alt"), tmp.file("Neu \xff")).error_message(),
            "Zielordnername konnte nicht bestimmt werden");
  tmp.write("Alt/a.jpg", "a");
  ASSERT_TRUE(rename_folder_in_finder(tmp.file("Alt"), tmp.file("Neu")).ok());
  EXPECT_TRUE(fs::exists(tmp.file("Neu/a.jpg")));
  // An empty folder is the telling case: a plain rename() on Linux would silently replace it,
  // while a filled one would be refused anyway.
  fs::create_directories(tmp.file("Leer"));
  EXPECT_EQ(rename_folder_in_finder(tmp.file("Neu"), tmp.file("Leer")).error_message(),
            "Ordner konnte nicht umbenannt werden: File exists");
  EXPECT_TRUE(fs::exists(tmp.file("Neu/a.jpg")));
  EXPECT_TRUE(fs::is_empty(tmp.file("Leer")));
  EXPECT_EQ(rename_folder_in_finder(tmp.file("Fehlt"), tmp.file("Neu2")).error_message(),
            "Ordner konnte nicht umbenannt werden: No such file or directory");
}

TEST(HelpPages, OpenInTheBrowserOfHttpsLinks) {
  auto& desk = testing::FakeDesktop::get();
  testing::TempDir tmp;
  tmp.write("resources/Handbuch.html", "<!DOCTYPE html>");
  // The last path is the one below which the page is looked up, in its "resources" folder.
  framework::HeadlessRuntime app(
      runtime::AppPaths{tmp.file("data"), tmp.file("data"), tmp.file("data"), tmp.path().string()});
  int before = desk.calls();
  ASSERT_TRUE(platform::open_help_html(app, "Handbuch.html").ok());
  EXPECT_EQ(desk.wait_for_call(before + 1), testing::lines({"browser", tmp.file("resources/Handbuch.html")}));
  EXPECT_EQ(platform::open_help_html(app, "Fehlt.html").error_message(),
            "HTML-Datei fehlt: " + tmp.file("resources/Fehlt.html"));
  // That nothing was started cannot be waited for, so the test allows a late call 300 ms to appear
  // and then checks that the count has risen by the first page alone.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(desk.calls(), before + 1);
}

}  // namespace
}  // namespace lumora::editing
