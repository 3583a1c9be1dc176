// The preparation state and its controls, directly and through the command table.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <thread>

#include "media/child_processes.h"
#include "media_test_support.h"
#include "shell/dispatch_support.h"

namespace lumora::media {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using media::PreparationState;
using testing_support::make_current_run;
using testing_support::on_worker_thread;
using testing_support::PreparationStateTest;

// Reads the stored record itself and not the snapshot, so the test sees exactly what the setter
// wrote.
std::uint8_t stored_percent() {
  return media::with_preparation_state([](PreparationState& s) { return s.status.file_percent; });
}

// Writes the record directly with a backdated time, so a test can age a report without sleeping.
// The label is fixed, so each call replaces the previous report.
void report_busy(std::chrono::milliseconds age, bool busy = true) {
  media::with_preparation_state([&](PreparationState& s) {
    s.window_activity["main"] = {busy, Clock::now() - age};
  });
}

// Converting a double outside the range of uint8_t is undefined, so NaN, the infinities and
// out-of-range values must be dealt with before the conversion. Fractions are cut and not rounded:
// 79.99 gives 79 and 0.5 gives 0.
TEST_F(PreparationStateTest, PercentIsClampedFlooredAndNeverFalls) {
  const struct {
    double value;
    std::uint8_t from_zero;
  } cases[] = {{-5, 0},        {150, 100},      {79.99, 79}, {std::nan(""), 0},
               {-INFINITY, 0}, {INFINITY, 100}, {0.5, 0}};
  for (const auto& c : cases) {
    // The setter never lowers the value, so the reset between cases has to go through the state
    // itself.
    media::with_preparation_state([](PreparationState& s) { s.status.file_percent = 0; });
    media::set_preparation_percent(c.value);
    EXPECT_EQ(stored_percent(), c.from_zero) << c.value;
    // From 50 every one of them keeps at least 50.
    media::with_preparation_state([](PreparationState& s) { s.status.file_percent = 50; });
    media::set_preparation_percent(c.value);
    // The larger value wins: from 50, a report of 79.99 moves to 79 and 150 moves to 100, while -5
    // and NaN leave 50.
    EXPECT_EQ(stored_percent(), std::max<std::uint8_t>(50, c.from_zero)) << c.value;
  }
}

TEST_F(PreparationStateTest, PauseResumeAndUnknownActions) {
  ASSERT_TRUE(media::control_preparation("pause"));
  auto paused = media::preparation_status_snapshot();
  EXPECT_TRUE(paused.paused);
  EXPECT_FALSE(paused.waiting_for_user);
  EXPECT_TRUE(media::preparation_paused());
  // The stored record keeps both flags false; only the snapshot fills them.
  EXPECT_FALSE(media::with_preparation_state([](PreparationState& s) { return s.status.paused; }));

  // Actions must match exactly, including case and blanks. The list is tried while paused, so a
  // "RESUME" or "resume " accepted by mistake would show as a cleared flag.
  for (const char* action : {"Pause", "RESUME", "resume ", "", "stop"}) {
    auto refused = media::control_preparation(action);
    ASSERT_FALSE(refused) << action;
    EXPECT_EQ(refused.error_message(), "Unbekannte Vorbereitungskontrolle");
    EXPECT_TRUE(media::preparation_status_snapshot().paused) << action;  // unchanged
  }

  ASSERT_TRUE(media::control_preparation("resume"));
  auto resumed = media::preparation_status_snapshot();
  EXPECT_FALSE(resumed.paused);
  EXPECT_FALSE(resumed.waiting_for_user);
  EXPECT_FALSE(media::preparation_paused());
}

// The report's age is compared with a limit of four seconds. The 4000 ms case is stable because a
// report can only get older before it is read; the 3900 ms case leaves 100 ms for the calls in
// between.
TEST_F(PreparationStateTest, ABusyReportCountsForFourWholeSeconds) {
  const struct {
    std::chrono::milliseconds age;
    bool busy;
    bool counts;
  } cases[] = {{0ms, true, true},
               {3900ms, true, true},
               {4000ms, true, false},
               {60000ms, true, false},
               {0ms, false, false}};
  for (const auto& c : cases) {
    report_busy(c.age, c.busy);
    EXPECT_EQ(media::preparation_paused(), c.counts) << c.age.count();
    auto snapshot = media::preparation_status_snapshot();
    EXPECT_EQ(snapshot.waiting_for_user, c.counts) << c.age.count();
    // A busy window and a pause by command are separate flags in the snapshot, while
    // preparation_paused() is true for either of them.
    EXPECT_FALSE(snapshot.paused);
  }
}

// Clearing out happens as part of a new report: "gone" at 5 s is past the limit and removed,
// "viewer" at 1 s stays, and "main" is added although it is not busy.
TEST_F(PreparationStateTest, StaleReportsAreDroppedWhenAWindowReports) {
  media::with_preparation_state([](PreparationState& s) {
    s.window_activity["gone"] = {true, Clock::now() - 5s};
    s.window_activity["viewer"] = {true, Clock::now() - 1s};
  });
  media::note_window_activity("main", false);
  auto labels = media::with_preparation_state([](PreparationState& s) {
    std::vector<std::string> names;
    for (const auto& [label, record] : s.window_activity) names.push_back(label);
    return names;
  });
  // The expected order is by label and not by insertion, as "viewer" was stored before "main".
  EXPECT_EQ(labels, (std::vector<std::string>{"main", "viewer"}));
  EXPECT_TRUE(media::preparation_paused());  // the viewer's report still counts
}

TEST_F(PreparationStateTest, CancelEmptiesTheQueueAndEndsAPausedCheckWithinAPoll) {
  auto run = make_current_run(true);
  media::with_preparation_state([](PreparationState& s) {
    s.queue.push_back({"/media/a.mp4", "/data/editor-data", std::nullopt});
    s.queue.push_back({"/media/b.mp3", "/data/editor-data", std::nullopt});
    s.status.stage = "Wellenform vorbereiten";
  });

  Clock::time_point cancelled_at;
  std::thread canceller([&] {
    // Gives the main thread time to enter the check and be held there before the cancel arrives.
    std::this_thread::sleep_for(300ms);
    // Taken before the cancel call, so the measured span includes the call itself.
    cancelled_at = Clock::now();
    ASSERT_TRUE(media::control_preparation("cancel"));
  });
  auto checked = media::check_preparation_cancel();  // held by the pause until the cancel
  // Taken before the join, so the end of the other thread is not counted. The time of the cancel
  // may be read only after the join, which orders the other thread's write before this thread's
  // read.
  auto returned = Clock::now();
  canceller.join();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error_message(), "Vorbereitung abgebrochen");
  EXPECT_LT(returned - cancelled_at, 75ms + 150ms);  // one poll, with room for a busy machine
  // The test keeps its own pointer to the run, so the flag can be read whatever the state does
  // with its copy.
  EXPECT_TRUE(run->cancelled.load());
  media::with_preparation_state([](PreparationState& s) {
    EXPECT_TRUE(s.queue.empty());
    EXPECT_EQ(s.status.stage, "Abbruch angefordert");
  });

  // A current run that is neither paused nor cancelled passes; no run at all does not.
  make_current_run();
  EXPECT_TRUE(media::check_preparation_cancel());
  // A missing run is treated like a cancelled one, so work that has lost its run stops instead of
  // going on.
  media::with_preparation_state([](PreparationState& s) { s.run.reset(); });
  EXPECT_EQ(media::check_preparation_cancel().error_message(), "Vorbereitung abgebrochen");
}

TEST_F(PreparationStateTest, AtExitTheWorkersToolIsKilledAndTheQueueEmptied) {
  auto run = make_current_run();
  media::with_preparation_state([](PreparationState& s) {
    s.queue.push_back({"/media/a.mp4", "/data/editor-data", std::nullopt});
  });
  std::thread exiting([] {
    // Waits up to 500 × 10 ms = 5 s for a tool to be registered. Stopping earlier would find
    // nothing to kill, and the worker would then wait out the whole sleep.
    for (int i = 0; i < 500 && !testing_support::current_child_pid(); ++i) std::this_thread::sleep_for(10ms);
    media::stop_preparation_for_exit();
  });
  // The worker waits for its tool without watching the run: only the exit's kill can end it.
  auto status = on_worker_thread([] {
    auto child = platform::spawn(platform::Command("/bin/sleep").arg("30"));
    // The guard has to live until wait() returns, because the exit path finds the process through
    // this registration.
    auto guard = register_child_process(*child);
    return child->wait();
  });
  exiting.join();
  ASSERT_TRUE(status) << status.error_message();
  // The signal tells the kill apart from a sleep that ran to its end, which would carry no signal.
  EXPECT_EQ(status->signal, SIGKILL);
  EXPECT_TRUE(run->cancelled.load());
  EXPECT_TRUE(media::with_preparation_state([](PreparationState& s) { return s.queue.empty(); }));
  // The guard went out of scope with the worker's lambda, which takes the registration back.
  EXPECT_FALSE(testing_support::current_child_pid());

  media::stop_preparation_for_exit();  // nothing registered: nothing to do
}

// Members are initialised in the order of their declaration, so the folder must stay declared
// before the runtime whose paths are built from it.
class PreparationCommands : public PreparationStateTest {
 protected:
  PreparationCommands()
      : app(lumora::testing::paths_in(dir.path().string())), dispatcher(shell::build_command_table()) {}
  lumora::testing::TempDir dir;
  framework::HeadlessRuntime app;
  shell::Dispatcher dispatcher;
};

TEST_F(PreparationCommands, StatusControlAndActivityThroughTheCommandTable) {
  // The record is filled by hand, so the status command can be checked without a worker running.
  media::with_preparation_state([](PreparationState& s) {
    s.status.running = true;
    s.status.total = 2;
    s.status.file_percent = 42;
    s.status.filename = "a.mp4";
    s.status.stage = "Medien prüfen";
    s.status.run_id = "17";
    s.status.sources = {"/media/a.mp4", "/media/b.mp3"};
  });
  ASSERT_TRUE(lumora::testing::call(dispatcher, app, "editor_preparation_activity", {{"busy", true}}).ok);
  auto status = lumora::testing::call(dispatcher, app, "editor_preparation_status");
  ASSERT_TRUE(status.ok) << status.error();
  // Compared as text, so the order of the keys is part of the expectation as well as the values.
  // "waiting_for_user" is true here through the busy report alone, and an unset error appears as
  // null.
  EXPECT_EQ(status.value.dump(),
            R"({"running":true,"paused":false,"waiting_for_user":true,"completed":0,"submitted":0,)"
            R"("file_percent":42,"total":2,"failed":0,"filename":"a.mp4","stage":"Medien prüfen",)"
            R"("error":null,"run_id":"17","sources":["/media/a.mp4","/media/b.mp3"]})");

  auto paused = lumora::testing::call(dispatcher, app, "editor_preparation_control", {{"action", "pause"}});
  ASSERT_TRUE(paused.ok);
  // A successful control command answers with null; the new state has to be asked for separately.
  EXPECT_EQ(paused.value, nullptr);
  auto refused = lumora::testing::call(dispatcher, app, "editor_preparation_control", {{"action", "Pause"}});
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.error(), "Unbekannte Vorbereitungskontrolle");

  ASSERT_TRUE(lumora::testing::call(dispatcher, app, "editor_preparation_activity", {{"busy", false}}).ok);
  auto after = lumora::testing::call(dispatcher, app, "editor_preparation_status");
  // The idle report ends the waiting but does not lift the pause, and the refused "Pause" before
  // it changed nothing.
  EXPECT_EQ(after.value["paused"], true);
  EXPECT_EQ(after.value["waiting_for_user"], false);
}

}  // namespace
}  // namespace lumora::media
