// Two commands that act on native windows and the menu: the check mark of "Serveranalysen" mirrors
// the page's own setting, and the viewer window goes into or out of full screen and then gets the
// keyboard focus back.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "core/result.h"
#include "runtime/runtime.h"

namespace lumora::shell {

inline constexpr std::string_view kServerAnalysesItem = "server_analyses";

// Sets the check mark of the item `server_analyses`, looked for among the direct items of the
// top-level menus. Fails with "Menü Serveranalysen ist nicht verfügbar" (no menu, no such item)
// or "Menü Serveranalysen ist kein Schalter" (the item has no check mark).
Status set_server_analyses_visible(runtime::Runtime& app, bool visible);

// Requests full screen on or off for the calling window, then starts refocus_viewer on a thread of
// its own and returns without waiting for it. Fails with the window system's text.
Status set_viewer_fullscreen(runtime::Runtime& app, const std::string& window, bool fullscreen);

// The delays between the focus attempts after a full-screen change: the window manager takes a
// while to settle, and an early attempt can be undone by the change itself.
inline constexpr std::chrono::milliseconds kRefocusDelays[] = {
    std::chrono::milliseconds(120), std::chrono::milliseconds(450), std::chrono::milliseconds(900),
    std::chrono::milliseconds(1500)};

using Sleeper = std::function<void(std::chrono::milliseconds)>;

// Posts focus_viewer to the main thread after each of kRefocusDelays. The runtime must outlive it.
void refocus_viewer(runtime::Runtime& app, const std::string& window, const Sleeper& sleep);

// One attempt to give the window and its viewer the keyboard focus; every failure is ignored.
void focus_viewer(runtime::Runtime& app, const std::string& window);

}  // namespace lumora::shell
