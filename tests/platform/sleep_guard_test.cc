/*
 * Checks that a sleep guard takes an inhibitor lock over the system bus, keeps it through a move
 * and gives it up at the end, and that a bus out of reach leaves only a notice. The lock is a
 * pipe: the caller receives the write end, and end of file at the read end shows that no copy is
 * open any more. The service answers on a thread and main context of its own while the test thread
 * makes the guard. The order matters: private bus, bus address, service, then guard, with the
 * daemon stopped last.
 */
#include "platform/sleep_guard.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <string>
#include <thread>

namespace lumora::platform {
namespace {

// Points the system bus at `address` for one test.
class SystemBusAddress {
 public:
  explicit SystemBusAddress(const std::string& address) {
    // The old value is copied into a string before setenv runs, since setenv may invalidate the
    // pointer that getenv returned.
    if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) previous_ = old;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  }
  ~SystemBusAddress() {
    if (previous_.empty()) {
      unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    } else {
      setenv("DBUS_SYSTEM_BUS_ADDRESS", previous_.c_str(), 1);
    }
  }

 private:
  // Empty stands for a variable that was not set, which the destructor then removes.
  std::string previous_;
};

TEST(SleepGuardTest, WithoutLogindTheJobRunsOnAndTheNoticeNamesIt) {
  SystemBusAddress none("unix:path=/nonexistent/lumora-test-bus");
  ::testing::internal::CaptureStderr();
  // Standard error is captured only around the constructor, so the notice has to be written before
  // the constructor returns.
  SleepGuard guard("Thumbnail-Backfill");
  std::string notice = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(guard.active());
  EXPECT_EQ(notice, "Ruhezustand konnte nicht blockiert werden: Thumbnail-Backfill\n");
}

// A stand-in for logind on a private bus: answers Inhibit with the write end of a pipe and keeps the
// read end, so the test sees when the lock is let go.
class FakeLogind {
 public:
  // Returns only after run() has registered the object and the bus has answered the name request.
  // Without the wait, a guard made right afterwards could call a service that is not there yet.
  explicit FakeLogind(const std::string& address) {
    thread_ = std::thread([this, address] { run(address); });
    ready_.get_future().wait();
  }
  ~FakeLogind() {
    if (loop_) g_main_loop_quit(loop_);
    // The thread is joined before the read end is closed, because on_call sets read_end_ on that
    // thread.
    thread_.join();
    if (read_end_ >= 0) ::close(read_end_);
  }
  // Meant to be read once the guard has its answer: on_call stores the text before it replies.
  std::string arguments() const { return arguments_; }
  // True when every write end is closed.
  bool released(int timeout_ms) const {
    // poll reports a hang-up even though only POLLIN is requested. A timeout returns 0 and means
    // that the lock is still held.
    pollfd p{read_end_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char c;
    // A read of 0 bytes is end of file; a byte in the pipe would give 1 and not count as a
    // release.
    return ::read(read_end_, &c, 1) == 0;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<FakeLogind*>(self_ptr);
    if (g_strcmp0(method, "Inhibit") != 0) return;
    const gchar *what, *who, *why, *mode;
    // The & in the format borrows the strings from the parameters instead of copying them, so
    // nothing here has to free them; the next statement makes the copy that is kept.
    g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
    self->arguments_ = std::string(what) + "|" + who + "|" + why + "|" + mode;
    int fds[2];
    if (::pipe(fds) != 0) return;
    self->read_end_ = fds[0];
    GUnixFDList* list = g_unix_fd_list_new();
    // The list duplicates the descriptor, so the original must be closed here. If it stayed open,
    // the pipe would never reach end of file and released() could not become true.
    g_unix_fd_list_append(list, fds[1], nullptr);
    ::close(fds[1]);
    // The 0 is an index into the descriptor list, not a descriptor.
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), list);
    g_object_unref(list);
  }

  void run(const std::string& address) {
    GMainContext* context = g_main_context_new();
    // GDBus delivers method calls to the context that is the thread's default at registration, so
    // this must come before the object is registered for on_call to run in this thread's loop.
    g_main_context_push_thread_default(context);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.login1.Manager'><method name='Inhibit'>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='h' direction='out'/></method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeLogind::on_call, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so a caller that finds the name also
    // finds the object.
    g_dbus_connection_register_object(bus, "/org/freedesktop/login1", node->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.login1", 4u),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
    // Set before ready_ is fulfilled, so the destructor, which runs after that wait, sees the loop
    // it has to quit.
    loop_ = g_main_loop_new(context, FALSE);
    ready_.set_value();
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    g_dbus_node_info_unref(node);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread thread_;
  std::promise<void> ready_;
  GMainLoop* loop_ = nullptr;
  int read_end_ = -1;
  std::string arguments_;
};

TEST(SleepGuardTest, HoldsTheInhibitorLockUntilDropped) {
  gchar* daemon = g_find_program_in_path("dbus-daemon");
  g_free(daemon);
  if (!daemon) GTEST_SKIP() << "dbus-daemon not installed";
  GTestDBus* test_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(test_bus);
  {
    SystemBusAddress address(g_test_dbus_get_bus_address(test_bus));
    FakeLogind logind(g_test_dbus_get_bus_address(test_bus));
    // An optional lets the test destroy the moved-from guard at a chosen moment, before the scope
    // ends.
    std::optional<SleepGuard> guard;
    guard.emplace("Import");
    ASSERT_TRUE(guard->active());
    EXPECT_EQ(logind.arguments(), "sleep:idle|Lumora|Lumora: Import|block");
    EXPECT_FALSE(logind.released(50));

    SleepGuard moved = std::move(*guard);
    guard.reset();  // the moved-from guard owns nothing
    EXPECT_FALSE(logind.released(50));
    { SleepGuard end = std::move(moved); }
    // Waits up to a second but returns as soon as the pipe hangs up; the 50 ms checks above must
    // run out in full.
    EXPECT_TRUE(logind.released(1000));
  }
  g_test_dbus_down(test_bus);
  g_object_unref(test_bus);
}

}  // namespace
}  // namespace lumora::platform
