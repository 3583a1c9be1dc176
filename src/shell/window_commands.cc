/*
 * Sets the check mark of one menu item, and switches a window's full screen with the keyboard
 * focus restored afterwards. The full-screen request is made on the calling thread; a detached
 * thread then sleeps through the delays and posts each focus attempt to the main thread.
 */
#include "shell/window_commands.h"

#include <system_error>
#include <thread>

namespace lumora::shell {

namespace {

// The ?. lets the script pass quietly when the page has no such element.
constexpr std::string_view kFocusScript = "window.focus(); document.querySelector('.viewer')?.focus();";

}  // namespace

Status set_server_analyses_visible(runtime::Runtime& app, bool visible) {
  const Error unavailable("Menü Serveranalysen ist nicht verfügbar");
  auto bar = app.menu_bar();
  if (!bar) return unavailable;
  // Only the direct items of the top-level menus count; a deeper item of that id is not ours.
  const runtime::MenuItem* found = nullptr;
  for (const auto& top : bar->menus) {
    if (top.kind != runtime::MenuItemKind::submenu) continue;
    for (const auto& entry : top.items) {
      if (entry.kind != runtime::MenuItemKind::separator && entry.kind != runtime::MenuItemKind::submenu &&
          entry.id == kServerAnalysesItem) {
        found = &entry;
        break;
      }
    }
    if (found) break;
  }
  if (!found) return unavailable;
  // Tested after the search, so an item with the right id but the wrong kind gets its own message.
  if (found->kind != runtime::MenuItemKind::check) return Error("Menü Serveranalysen ist kein Schalter");
  return app.set_menu_item_checked(kServerAnalysesItem, visible);
}

Status set_viewer_fullscreen(runtime::Runtime& app, const std::string& window, bool fullscreen) {
  auto requested = app.set_fullscreen(window, fullscreen);
  if (!requested) return requested;
  try {
    // The thread outlives this call, so it takes its own copy of `window`; `app` is only
    // referenced.
    std::thread([&app, window] {
      refocus_viewer(app, window, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
    }).detach();
  } catch (const std::system_error&) {
    return Error("failed to spawn thread");
  }
  return success();
}

void refocus_viewer(runtime::Runtime& app, const std::string& window, const Sleeper& sleep) {
  // The delays add up: the attempts come roughly 120, 570, 1470 and 2970 ms after the start.
  for (auto delay : kRefocusDelays) {
    sleep(delay);
    app.post_to_main([&app, window] { focus_viewer(app, window); });
  }
}

void focus_viewer(runtime::Runtime& app, const std::string& window) {
  (void)app.focus_window(window);
  (void)app.eval_script(window, std::string(kFocusScript));
}

}  // namespace lumora::shell
