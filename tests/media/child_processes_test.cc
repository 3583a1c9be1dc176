/*
 * Checks how helper programs are put under nice, registered as the current child, stopped while
 * preparation pauses, and killed on cancellation. Most of this depends on the calling thread, so
 * several tests make the same call directly and again inside on_worker_thread and compare the two.
 * The current run, the reported window activity and the registered child are state shared across
 * threads, so a test sets up its run before it holds or probes a child. Real processes are used,
 * and their state is read back from the system.
 */
#include "media/child_processes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "media/probes.h"
#include "media_test_support.h"

namespace lumora::media {
namespace {

using namespace std::chrono_literals;
using testing_support::current_child_pid;
using testing_support::make_current_run;
using testing_support::on_worker_thread;
using testing_support::PreparationStateTest;
using testing_support::process_state;
using testing_support::ScopedToolFolder;
using testing_support::write_tool;

TEST(NiceCommand, WrapsOnlyOnTheWorkerThread) {
  lumora::testing::TempDir dir;
  std::string ffmpeg = write_tool(dir.path(), "ffmpeg", "exit 0");
  ScopedToolFolder tools(dir.path().string());
  platform::Command probe("/usr/bin/ffprobe");
  probe.add_args({"-v", "error"});

  EXPECT_EQ(nice_command(probe).argv(), probe.argv());
  // Off the worker this command brings its own niceness of 15, while nice_command above leaves the
  // probe's arguments untouched.
  auto background = low_priority_ffmpeg_command();
  ASSERT_TRUE(background);
  EXPECT_EQ(background->argv(), (std::vector<std::string>{"/usr/bin/nice", "-n", "15", ffmpeg}));

  // On the worker the ffmpeg command comes back bare, because nice_command adds the prefix with 19
  // later. If both added one, nice would stand in front twice.
  auto worker = on_worker_thread([&] {
    auto plain = low_priority_ffmpeg_command();
    platform::Command with_args = *plain;
    with_args.add_args({"-i", "x"});
    return std::make_tuple(plain->argv(), nice_command(with_args).argv(), nice_command(probe).argv());
  });
  EXPECT_EQ(std::get<0>(worker), (std::vector<std::string>{ffmpeg}));
  EXPECT_EQ(std::get<1>(worker), (std::vector<std::string>{"/usr/bin/nice", "-n", "19", ffmpeg, "-i", "x"}));
  EXPECT_EQ(std::get<2>(worker),
            (std::vector<std::string>{"/usr/bin/nice", "-n", "19", "/usr/bin/ffprobe", "-v", "error"}));
}

TEST_F(PreparationStateTest, RegistrationOnlyOnTheWorkerAndANewerOneSurvivesAnOldGuard) {
  auto child = platform::spawn(platform::Command("/bin/sleep").arg("5"));
  ASSERT_TRUE(child);
  auto other = platform::spawn(platform::Command("/bin/sleep").arg("5"));
  ASSERT_TRUE(other);

  // The returned guard is a temporary that ends with this statement, so its empty pid is the proof
  // that nothing was registered; the check below alone could not tell.
  EXPECT_FALSE(register_child_process(*child).pid());
  EXPECT_FALSE(current_child_pid());

  auto registered = on_worker_thread([&] {
    auto first = register_child_process(*child);
    auto second = register_child_process(*other);  // overwrites the first
    std::optional<pid_t> after_first_dropped;
    { auto dropped = std::move(first); }
    // Read while the second guard still lives. A guard that cleared the registration without
    // comparing pids would leave nothing here once the first is dropped.
    after_first_dropped = current_child_pid();
    return after_first_dropped;
  });
  EXPECT_EQ(registered, other->pid());
  // The second guard ended with the worker's lambda: nothing is registered any more.
  EXPECT_FALSE(current_child_pid());
}

TEST_F(PreparationStateTest, ABusyWindowHoldsTheChildUntilItsReportIsFourSecondsOld) {
  auto child = platform::spawn(platform::Command("/bin/sleep").arg("5"));
  ASSERT_TRUE(child);
  // A report made 3.6 s ago still counts for 400 ms.
  make_current_run();
  media::with_preparation_state([](media::PreparationState& s) {
    s.window_activity["main"] = {true, std::chrono::steady_clock::now() - 3600ms};
  });
  EXPECT_TRUE(media::preparation_paused());
  EXPECT_EQ(hold_child_while_paused(*child), 0ns);  // off the worker nothing is held

  // Looks for the stopped state while the hold lasts (the worker may start late on a busy machine).
  std::atomic<bool> seen_stopped{false};
  // Starts before the worker and polls for at least 80 times 5 ms, 400 ms in all, so it covers the
  // rest of the pause. 'T' is the state of a stopped process.
  std::thread observer([&] {
    for (int i = 0; i < 80 && !seen_stopped; ++i) {
      if (process_state(child->pid()) == 'T') seen_stopped = true;
      std::this_thread::sleep_for(5ms);
    }
  });
  auto held = on_worker_thread([&] { return hold_child_while_paused(*child); });
  observer.join();
  EXPECT_TRUE(seen_stopped.load());
  // Time lost before the worker begins shortens the hold, so the lower bound sits well under the
  // nominal 4000 - 3600 = 400 ms.
  EXPECT_GE(held, 150ms);
  EXPECT_LT(held, 400ms + 300ms);
  EXPECT_NE(process_state(child->pid()), 'T');  // continued
}

TEST_F(PreparationStateTest, CancellingDuringAHoldContinuesAndKillsTheProbe) {
  lumora::testing::TempDir dir;
  // With exec the sleep takes over the script's process, so the registered pid is the sleep itself
  // and no grandchild outlives the kill.
  write_tool(dir.path(), "ffprobe", "exec sleep 30");
  ScopedToolFolder tools(dir.path().string());
  auto run = make_current_run(true);
  std::optional<pid_t> registered;
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    // Must be read before the cancellation, since the registration is gone once the probe returns.
    // The test reads it only after the join.
    registered = current_child_pid();
    run->cancelled.store(true);
  });
  auto started = std::chrono::steady_clock::now();
  const std::string clip = dir.write("clip.mp4", "bytes");
  auto result = on_worker_thread([&] { return run_video_probe(clip, {}, 5s); });
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error_message(), "Vorschauerzeugung abgebrochen");
  // The probe's own timeout is 5 s and the tool sleeps 30 s, so a return within 2 s can only come
  // from the cancellation.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  ASSERT_TRUE(registered);
  pid_t pid = *registered;
  // Reaped in the background: gone shortly after.
  for (int i = 0; i < 100 && std::filesystem::exists("/proc/" + std::to_string(pid)); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  // A killed process keeps its /proc entry until it is reaped, so a missing entry shows both. The
  // loop above allows about one second for it.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
  EXPECT_FALSE(current_child_pid());
}

TEST_F(PreparationStateTest, StoppedMeansNoRunOrACancelledOne) {
  EXPECT_TRUE(preparation_stopped());
  auto run = make_current_run();
  EXPECT_FALSE(preparation_stopped());
  // Set through the pointer the test holds, and seen by the next call, without replacing the run.
  run->cancelled.store(true);
  EXPECT_TRUE(preparation_stopped());
}

}  // namespace
}  // namespace lumora::media
