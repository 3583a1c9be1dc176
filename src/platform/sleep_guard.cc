#include "platform/sleep_guard.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <utility>

namespace lumora::platform {

namespace {

struct GObjectFree {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct VariantFree {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

// A short limit: a job should not wait long for a lock it can do without.
constexpr int kCallTimeoutMs = 3000;

int take_inhibitor_lock(std::string_view label) {
  // A connection of our own rather than the shared system-bus singleton, which would end the whole
  // process if the bus went away.
  GError* raw_error = nullptr;
  char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &raw_error);
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (!address) return -1;
  raw_error = nullptr;
  std::unique_ptr<GDBusConnection, GObjectFree> bus(g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw_error));
  g_free(address);
  error.reset(raw_error);
  if (!bus) return -1;

  std::string why = "Lumora: " + std::string(label);
  GUnixFDList* raw_fds = nullptr;
  raw_error = nullptr;
  std::unique_ptr<GVariant, VariantFree> reply(g_dbus_connection_call_with_unix_fd_list_sync(
      bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
      "Inhibit", g_variant_new("(ssss)", "sleep:idle", "Lumora", why.c_str(), "block"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw_fds, nullptr, &raw_error));
  error.reset(raw_error);
  std::unique_ptr<GUnixFDList, GObjectFree> fds(raw_fds);
  if (!reply || !fds) return -1;

  gint32 index = -1;
  g_variant_get(reply.get(), "(h)", &index);
  raw_error = nullptr;
  int fd = g_unix_fd_list_get(fds.get(), index, &raw_error);  // a duplicate we own
  error.reset(raw_error);
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);  // the lock lives on in the fd
  return fd;
}

}  // namespace

SleepGuard::SleepGuard(std::string_view label) : fd_(take_inhibitor_lock(label)) {
  if (fd_ < 0) {
    std::fprintf(stderr, "Ruhezustand konnte nicht blockiert werden: %.*s\n", static_cast<int>(label.size()),
                 label.data());
  }
}

SleepGuard::~SleepGuard() {
  if (fd_ >= 0) ::close(fd_);
}

SleepGuard::SleepGuard(SleepGuard&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

SleepGuard& SleepGuard::operator=(SleepGuard&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

}  // namespace lumora::platform
