// A runtime without a display that still has windows, a menu and message dialogs, and records what
// the shell asked of them: scripts run in a page, full-screen requests, focus attempts, alerts and
// check marks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/headless_runtime.h"
#include "runtime/menu.h"

namespace lumora::testing {

// Stands in for the window system in shell tests: windows are a set of labels, the menu is one
// optional bar, and requests are appended to lists. A test sets up windows and menu, lets the
// shell act, then reads copies of the lists. One mutex guards this state, because refocusing calls
// in from other threads while the test reads; a condition variable wakes a test that waits for
// focus attempts. A full-screen, focus or script call for an unknown label returns an error and
// records nothing.
struct Alert {
  runtime::MessageLevel level;
  std::string message;
  std::string informative;
};

class WindowTestRuntime : public framework::HeadlessRuntime {
 public:
  explicit WindowTestRuntime(runtime::AppPaths paths, MainThread main = MainThread::Inline)
      : HeadlessRuntime(std::move(paths), main) {}

  // ---- what the test sets up
  void open_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    windows_.insert(label);
  }
  // Replaces the whole bar, so marks changed on the previous one are gone.
  void install_menu(runtime::MenuBar bar) {
    std::lock_guard lock(mutex_);
    menu_ = std::move(bar);
  }
  // The next check-mark change fails with this text.
  void fail_check_with(std::string text) {
    std::lock_guard lock(mutex_);
    check_failure_ = std::move(text);
  }

  // ---- what the test reads
  std::vector<std::pair<std::string, std::string>> scripts() const {
    // Returned as a copy, so the caller can walk through it while other threads go on recording.
    std::lock_guard lock(mutex_);
    return scripts_;
  }
  std::vector<std::pair<std::string, bool>> fullscreen_requests() const {
    std::lock_guard lock(mutex_);
    return fullscreen_requests_;
  }
  std::vector<std::string> focus_attempts() const {
    std::lock_guard lock(mutex_);
    return focus_attempts_;
  }
  std::vector<Alert> alerts() const {
    std::lock_guard lock(mutex_);
    return alerts_;
  }
  // The count is a total over all windows since construction, as nothing resets the lists: two
  // windows with four attempts each need 8. Returns false when the time runs out first.
  bool wait_for_focus_attempts(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // A focus attempt ends with its script, so wait for both to be recorded.
    return changed_.wait_for(lock, timeout,
                             [&] { return focus_attempts_.size() >= count && scripts_.size() >= count; });
  }

  // ---- the runtime's window, menu and dialog calls
  std::vector<std::string> window_labels() const override {
    std::lock_guard lock(mutex_);
    // The labels come out sorted, not in the order of opening, because they are kept in a
    // std::set.
    return {windows_.begin(), windows_.end()};
  }
  Status set_fullscreen(std::string_view label, bool on) override {
    std::lock_guard lock(mutex_);
    if (!windows_.count(std::string(label))) return Error(no_window_message(label));
    // Keeps the request, not a state: asking to leave a full screen that was never entered is
    // recorded like any other.
    fullscreen_requests_.emplace_back(label, on);
    return success();
  }
  Status focus_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    if (!windows_.count(std::string(label))) return Error(no_window_message(label));
    focus_attempts_.emplace_back(label);
    changed_.notify_all();
    return success();
  }
  Status eval_script(std::string_view label, std::string script) override {
    std::lock_guard lock(mutex_);
    if (!windows_.count(std::string(label))) return Error(no_window_message(label));
    scripts_.emplace_back(label, std::move(script));
    changed_.notify_all();
    return success();
  }
  // Hands out a copy; changing it does not change the installed menu.
  std::optional<runtime::MenuBar> menu_bar() override {
    std::lock_guard lock(mutex_);
    return menu_;
  }
  Status set_menu_item_checked(std::string_view id, bool checked) override {
    std::lock_guard lock(mutex_);
    // Checked before menu and item, so the planned failure wins even without a menu. The exchange
    // clears it, and the next call works normally.
    if (check_failure_) {
      auto text = *std::exchange(check_failure_, std::nullopt);
      return Error(text);
    }
    if (!menu_) return Error("the application has no menu");
    // Points into menu_, so it is valid just while the lock keeps install_menu from replacing the
    // bar.
    auto* item = runtime::find_menu_item(*menu_, id);
    if (!item) return Error("menu item `" + std::string(id) + "` not found");
    item->checked = checked;
    return success();
  }
  void show_message(runtime::MessageLevel level, const std::string& message,
                    const std::string& informative) override {
    std::lock_guard lock(mutex_);
    alerts_.push_back(Alert{level, message, informative});
  }

 private:
  mutable std::mutex mutex_;
  // Mutable like the mutex, so that the const wait_for_focus_attempts can wait on it.
  mutable std::condition_variable changed_;
  std::set<std::string> windows_;
  std::optional<runtime::MenuBar> menu_;
  std::optional<std::string> check_failure_;
  std::vector<std::pair<std::string, std::string>> scripts_;
  std::vector<std::pair<std::string, bool>> fullscreen_requests_;
  std::vector<std::string> focus_attempts_;
  std::vector<Alert> alerts_;
};

}  // namespace lumora::testing
