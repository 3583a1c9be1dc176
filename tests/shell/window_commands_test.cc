// The check mark of "Serveranalysen" and the viewer's full screen, through the dispatcher with JSON.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "dispatch_support.h"
#include "shell/app_menu.h"
#include "shell/window_commands.h"
#include "testing/temp_dir.h"
#include "window_test_runtime.h"

namespace lumora::shell {
namespace {

using lumora::testing::Answer;
using runtime::MenuBar;
using runtime::MenuItem;

// Sends set_server_analyses_visible and set_viewer_fullscreen as JSON through a dispatcher to a
// runtime that records what the shell asks of it. The fixture opens the windows main and viewer; a
// test that needs a menu installs it itself. Each test looks at the answer first, then at the
// recorded marks, requests, focus attempts and scripts. Refocusing goes on after the command has
// answered, so the full-screen test waits for the recorder before it counts. The last test calls
// refocus_viewer directly with a replaced sleep and sees the delays without spending them.
runtime::MenuBar app_menu() {
  framework::AppConfig config;
  config.product_name = "Lumora";
  return build_app_menu(config);
}

// Reads the mark from a fresh copy of the bar at each call. Without a menu the result is false;
// with one, the item has to be in it, because the found pointer is dereferenced directly.
bool checked(runtime::Runtime& app) {
  auto bar = app.menu_bar();
  return bar && runtime::find_menu_item(*bar, "server_analyses")->checked;
}

// The call as the framework makes it, from the window with `label`.
Answer call_from(Dispatcher& dispatcher, runtime::Runtime& app, std::string label, std::string command,
                 Json args) {
  // The promise lets this function block until the callback has run, on whichever thread that
  // happens.
  std::promise<Answer> promise;
  auto future = promise.get_future();
  dispatcher.invoke_handler_entry(app,
                                  runtime::Invocation{std::move(command), std::move(args), std::move(label)},
                                  [&](bool ok, Json value) {
                                    promise.set_value(Answer{ok, std::move(value)});
                                  });
  // The limit turns a handler that stays silent into a failed answer instead of a test that hangs.
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    return Answer{false, "no answer"};
  return future.get();
}

class WindowCommandsTest : public ::testing::Test {
 protected:
  WindowCommandsTest() : app(lumora::testing::paths_in(dir.file("data"))), dispatcher(build_command_table()) {
    app.open_window("main");
    app.open_window("viewer");
  }
  Answer call(std::string command, Json args) {
    return lumora::testing::call(dispatcher, app, command, args);
  }

  // Has to stay the first member: app takes its data directory from dir, and members are built in
  // order of declaration.
  lumora::testing::TempDir dir;
  lumora::testing::WindowTestRuntime app;
  Dispatcher dispatcher;
};

TEST_F(WindowCommandsTest, ServerAnalysesMarkFollowsThePage) {
  app.install_menu(app_menu());
  ASSERT_TRUE(checked(app)) << "the item starts checked";

  // The second false and the second true ask for the state already there; both must succeed and
  // leave the mark as it is.
  for (bool visible : {false, false, true, true, false}) {
    auto answer = call("set_server_analyses_visible", {{"visible", visible}});
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_TRUE(answer.value.is_null());
    EXPECT_EQ(checked(app), visible);
  }
}

TEST_F(WindowCommandsTest, ServerAnalysesRefusedWhenTheItemIsNotADirectCheckItem) {
  struct Case {
    const char* name;
    std::optional<MenuBar> menu;
    const char* error;
  };
  MenuBar plain;
  plain.menus.push_back(MenuItem::submenu("View", {MenuItem::action("server_analyses", "Serveranalysen")}));
  MenuBar nested;
  nested.menus.push_back(MenuItem::submenu(
      "View",
      {MenuItem::submenu("Mehr", {MenuItem::check_item("server_analyses", "Serveranalysen", true)})}));
  MenuBar elsewhere;
  elsewhere.menus.push_back(
      MenuItem::submenu("View", {MenuItem::check_item("select_crop", "Transformieren", true)}));
  MenuBar empty;

  // Two different refusals: the item is missing, or it is there but cannot carry a mark. The
  // nested check item counts as missing, since the command accepts the item just one level below
  // the bar.
  const Case cases[] = {
      {"no menu", std::nullopt, "Menü Serveranalysen ist nicht verfügbar"},
      {"empty menu", empty, "Menü Serveranalysen ist nicht verfügbar"},
      {"no such item", elsewhere, "Menü Serveranalysen ist nicht verfügbar"},
      {"two levels deep", nested, "Menü Serveranalysen ist nicht verfügbar"},
      {"plain item", plain, "Menü Serveranalysen ist kein Schalter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case without a menu must run first: once a later case has installed a bar, nothing in
    // this loop takes it away again.
    if (c.menu) app.install_menu(*c.menu);
    auto answer = call("set_server_analyses_visible", {{"visible", false}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), c.error);
    if (c.menu) {
      EXPECT_EQ(app.menu_bar()->menus.size(), c.menu->menus.size());
    }
  }
  // Nothing was changed on the way: the nested check item keeps its mark.
  app.install_menu(nested);
  (void)call("set_server_analyses_visible", {{"visible", false}});
  // find_menu_item looks deeper than the command does, so it can show that the nested mark was
  // left alone.
  EXPECT_TRUE(runtime::find_menu_item(*app.menu_bar(), "server_analyses")->checked);
}

TEST_F(WindowCommandsTest, MenuSystemErrorPassesThrough) {
  app.install_menu(app_menu());
  app.fail_check_with("menu item is being destroyed");
  auto answer = call("set_server_analyses_visible", {{"visible", false}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), "menu item is being destroyed");
  // The failed call returns before the item is touched, so the mark from app_menu() is still set.
  EXPECT_TRUE(checked(app));
}

TEST_F(WindowCommandsTest, ArgumentsAreCheckedByTheFramework) {
  app.install_menu(app_menu());
  struct Case {
    const char* command;
    const char* key;
    Json args;
  };
  // Missing key, wrong type and wrong case of the key. 0, 1 and "false" must not be converted to a
  // bool.
  const Case cases[] = {
      {"set_server_analyses_visible", "visible", Json::object()},
      {"set_server_analyses_visible", "visible", {{"visible", "false"}}},
      {"set_server_analyses_visible", "visible", {{"visible", 0}}},
      {"set_server_analyses_visible", "visible", {{"Visible", true}}},
      {"set_viewer_fullscreen", "fullscreen", Json::object()},
      {"set_viewer_fullscreen", "fullscreen", {{"fullscreen", nullptr}}},
      {"set_viewer_fullscreen", "fullscreen", {{"fullscreen", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    // The error has to name both the key and the command; its exact wording is left open.
    EXPECT_NE(answer.error().find(c.key), std::string::npos) << answer.error();
    EXPECT_NE(answer.error().find(c.command), std::string::npos) << answer.error();
  }
  EXPECT_TRUE(checked(app));
  EXPECT_TRUE(app.fullscreen_requests().empty());
}

TEST_F(WindowCommandsTest, FullScreenOfTheCallingWindowThenFourFocusAttempts) {
  // Taken before the first call, so the lower time bound further down covers both series in full.
  auto started = std::chrono::steady_clock::now();
  // Two windows at once: into full screen, and out of a full screen the main window never had.
  auto into = call_from(dispatcher, app, "viewer", "set_viewer_fullscreen", {{"fullscreen", true}});
  auto out_of = call_from(dispatcher, app, "main", "set_viewer_fullscreen", {{"fullscreen", false}});
  for (const auto& answer : {into, out_of}) {
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_TRUE(answer.value.is_null());
  }
  // The command answers at once; the attempts follow over three seconds. (Generous bounds: a loaded
  // test machine may delay the answers past the first attempt at 120 ms.)
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
  // The order is fixed although two windows are involved, because the second call goes out after
  // the first has answered.
  EXPECT_EQ(app.fullscreen_requests(),
            (std::vector<std::pair<std::string, bool>>{{"viewer", true}, {"main", false}}));
  EXPECT_LT(app.focus_attempts().size(), 8u);

  ASSERT_TRUE(app.wait_for_focus_attempts(8, std::chrono::seconds(10)));
  // One series sleeps 120 + 450 + 900 + 1500 = 2970 ms before its last attempt, so eight attempts
  // cannot be complete sooner.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2970));
  auto attempts = app.focus_attempts();
  // The two series run side by side and may interleave, so attempts are counted per window and not
  // compared as a sequence.
  EXPECT_EQ(std::count(attempts.begin(), attempts.end(), "viewer"), 4);
  EXPECT_EQ(std::count(attempts.begin(), attempts.end(), "main"), 4);
  auto scripts = app.scripts();
  ASSERT_EQ(scripts.size(), 8u);
  for (const auto& [label, script] : scripts) {
    EXPECT_EQ(script, "window.focus(); document.querySelector('.viewer')?.focus();") << label;
  }
  // Let the refocus threads leave post_to_main before the runtime goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST_F(WindowCommandsTest, UnknownWindowFailsWithTheWindowSystemsTextAndStartsNoAttempts) {
  auto answer = call_from(dispatcher, app, "gone", "set_viewer_fullscreen", {{"fullscreen", false}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), runtime::Runtime::no_window_message("gone"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(app.focus_attempts().empty());
  EXPECT_TRUE(app.scripts().empty());
}

TEST(RefocusViewerTest, SleepsThenPostsFourTimesWithTheGivenDelays) {
  lumora::testing::TempDir dir;
  lumora::testing::WindowTestRuntime app(lumora::testing::paths_in(dir.file("data")));
  app.open_window("main");
  std::vector<std::string> log;
  // The replaced sleep logs how many attempts exist when it is called. "sleep 450 after 1" thus
  // proves that the first attempt fell between the first and the second sleep.
  refocus_viewer(app, "main", [&](std::chrono::milliseconds d) {
    log.push_back("sleep " + std::to_string(d.count()) + " after " +
                  std::to_string(app.focus_attempts().size()));
  });
  EXPECT_EQ(log, (std::vector<std::string>{"sleep 120 after 0", "sleep 450 after 1", "sleep 900 after 2",
                                           "sleep 1500 after 3"}));
  EXPECT_EQ(app.focus_attempts().size(), 4u);

  // Leaving full screen on a window that never had it still refocuses; a failing attempt is ignored.
  lumora::testing::WindowTestRuntime closed(lumora::testing::paths_in(dir.file("data")));
  // No window is open in this runtime, so focus_window returns an error and records nothing;
  // refocus_viewer must still return normally.
  refocus_viewer(closed, "main", [](std::chrono::milliseconds) {});
  EXPECT_TRUE(closed.focus_attempts().empty());
}

}  // namespace
}  // namespace lumora::shell
