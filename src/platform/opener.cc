#include "platform/opener.h"

#include <gio/gio.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <thread>

#include "platform/files.h"
#include "platform/launcher.h"
#include "runtime/runtime.h"

namespace lumora::platform {

Status GioUriOpener::open_uri(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return success();
  std::string text = error && error->message ? error->message : "Öffnen fehlgeschlagen";
  if (error) g_error_free(error);
  auto fallback = xdg_open_uri(uri);
  // xdg-open ran and said why it failed: that is the better text. Otherwise GIO's.
  if (fallback || fallback.error_message().find("(xdg-open: ") != std::string::npos) return fallback;
  return Error(text);
}

Status GioUriOpener::open_in_browser(const std::string& uri) {
  if (auto browser = default_application_for_scheme("https")) {
    if (open_uri_with_application(uri, *browser)) return success();
  }
  return open_uri(uri);
}

Result<int> run_desktop_tool(const std::vector<std::string>& args, std::chrono::milliseconds wait) {
  std::vector<std::string> copy = args;
  std::vector<gchar*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  GPid pid = 0;
  GError* error = nullptr;
  auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                        G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  if (!g_spawn_async(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, &pid, &error)) {
    std::string text =
        error && error->message ? error->message : "Das Programm konnte nicht gestartet werden";
    if (error) g_error_free(error);
    return Error(text);
  }
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    int raw = 0;
    pid_t done = ::waitpid(pid, &raw, WNOHANG);
    if (done == pid) return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    if (done < 0 && errno != EINTR) return 0;  // reaped elsewhere: nothing left to learn
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::thread([pid] {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 0;
}

Status xdg_open_uri(const std::string& uri, std::chrono::milliseconds wait) {
  auto code = run_desktop_tool({"xdg-open", uri}, wait);
  if (!code) return code.error();
  // The exit codes xdg-open documents, said as what they mean; the code stays for whoever helps.
  std::string tail = " (xdg-open: " + std::to_string(*code) + ")";
  switch (*code) {
    case 0:
      return success();
    case 1:
      return Error("Die Adresse wurde nicht angenommen" + tail);
    case 2:
      return Error("Die Datei ist nicht vorhanden" + tail);
    case 3:
      return Error("Kein Programm zum Öffnen gefunden" + tail);
    case 4:
      return Error("Das Programm zum Öffnen meldete einen Fehler" + tail);
    default:
      return Error("Öffnen fehlgeschlagen" + tail);
  }
}

Status open_help_html(runtime::Runtime& runtime, std::string_view page) {
  std::string path = runtime.paths().resource_dir + "/resources/" + std::string(page);
  if (!is_regular_file(path)) return Error("HTML-Datei fehlt: " + path);
  // The URI escapes every byte a file: URI cannot hold as it stands.
  std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr), &g_free);
  if (!uri) return Error("Ungültiger HTML-Pfad");
  // Only a web browser: the default program for .html files is as likely a text editor.
  Status in_browser = Error("kein Programm für https-Adressen");
  if (auto opener = runtime.try_state<UriOpener>()) {
    in_browser = opener->open_in_browser(uri.get());
  } else if (auto browser = default_application_for_scheme("https")) {
    in_browser = open_uri_with_application(uri.get(), *browser);
  }
  if (in_browser) return in_browser;
  // No browser here (or it would not start): the page in a window of our own, as WebKit is at hand.
  std::string title = std::string(page.substr(0, page.rfind('.')));
  std::replace(title.begin(), title.end(), '-', ' ');
  if (auto windows = runtime.try_state<PageWindows>();
      windows && windows->show_page(uri.get(), "Lumora – " + title))
    return success();
  return Error("Die Hilfeseite konnte nicht gezeigt werden: Es ist kein Webbrowser eingerichtet (" +
               in_browser.error_message() + "), und ein eigenes Fenster ließ sich nicht öffnen.");
}

}  // namespace lumora::platform
