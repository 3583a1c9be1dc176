#include "media/timed_tool_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "media/child_processes.h"
#include "media/media_analysis.h"
#include "media_test_support.h"

namespace lumora::media {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::on_worker_thread;
using testing_support::process_state;
using testing_support::write_script;

class TimedToolRun : public testing_support::PreparationStateTest {
 protected:
  std::string script(const std::string& body) {
    return write_script(dir, "tool-" + std::to_string(++n), body);
  }
  static std::optional<pid_t> registered() { return testing_support::current_child_pid(); }
  static Result<std::string> collect(platform::Fd out) { return collect_tool_output(std::move(out)); }

  // Waits up to `limit` for the process to be gone; a grandchild's zombie is its new parent's to reap.
  static bool ends_within(pid_t pid, std::chrono::milliseconds limit, bool zombie_counts = false) {
    auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      char state = process_state(pid);
      if (state == '?' || (zombie_counts && state == 'Z')) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  pid_t read_pid(const std::string& name) {
    auto path = dir.file(name);
    for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i) std::this_thread::sleep_for(10ms);
    pid_t pid = 0;
    std::ifstream(path) >> pid;
    return pid;
  }

  lumora::testing::TempDir dir;
  int n = 0;
};

TEST(AnalysisTimeLimit, TwiceTheDurationPlusAMinuteBetweenThreeMinutesAndAYear) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double duration;
    std::chrono::nanoseconds expected;
  } cases[] = {
      {0, 180s},         {50, 180s},  {-1, 180s},   {100, 260s},          {59.5, 180s},
      {60.25, 180500ms}, {inf, 180s}, {-inf, 180s}, {std::nan(""), 180s}, {2e7, 31'536'000s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(analysis_time_limit(c.duration), c.expected) << c.duration;
  }
}

TEST_F(TimedToolRun, TheResultIsTheConsumersUnlessTheToolOrTheReaderFailed) {
  ToolOutputConsumer<std::string> refuses = [](platform::Fd) -> Result<std::string> {
    return Error("Keine lesbare Audiospur gefunden");
  };
  ToolOutputConsumer<std::string> throws = [](platform::Fd) -> Result<std::string> {
    throw std::runtime_error("broken");
  };
  const struct {
    const char* name;
    std::string body;
    ToolOutputConsumer<std::string> consumer;
    bool ok;
    std::string expected;  // the value, or the error text
  } cases[] = {
      {"success", "printf 'peaks'; printf 'noise' >&2", &collect, true, "peaks"},
      {"failure with a framed word", "printf ' word \\n' >&2; exit 3", &collect, false,
       "Audioverarbeitung fehlgeschlagen: word"},
      {"invalid UTF-8 on stderr", "printf '\\tbad \\377 byte\\n' >&2; exit 1", &collect, false,
       "Audioverarbeitung fehlgeschlagen: bad \xEF\xBF\xBD byte"},
      {"ended by a signal", "kill -9 $$", &collect, false, "Audioverarbeitung fehlgeschlagen: "},
      {"consumer refuses, tool fine", "exit 0", refuses, false, "Keine lesbare Audiospur gefunden"},
      {"tool failure beats the consumer's error", "echo oops >&2; exit 1", refuses, false,
       "Audioverarbeitung fehlgeschlagen: oops"},
      {"consumer broke down", "echo oops >&2; exit 1", throws, false,
       "Audiodaten konnten nicht gelesen werden"},
      // Standard input is empty from the start: a tool that reads it does not wait for a terminal.
      {"reads stdin", "cat; printf fertig", &collect, true, "fertig"},
      // Standard error is drained to its end, so a chatty tool never blocks, and 32,768 bytes are kept.
      {"floods stderr", "head -c 200000 /dev/zero | tr '\\0' x >&2; exit 1", &collect, false,
       "Audioverarbeitung fehlgeschlagen: " + std::string(kToolStderrLimit, 'x')},
  };
  for (const auto& c : cases) {
    auto result = run_media_tool_timed<std::string>(platform::Command(script(c.body)), kFixedToolBudget,
                                                    nullptr, nullptr, c.consumer);
    ASSERT_EQ(result.ok(), c.ok) << c.name << ": " << result.error_message();
    EXPECT_EQ(c.ok ? *result : result.error_message(), c.expected) << c.name;
  }

  auto missing = run_media_tool_timed<std::string>(platform::Command(dir.file("no-such-tool")),
                                                   kFixedToolBudget, nullptr, nullptr, &collect);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error_message(), "No such file or directory");
}

TEST_F(TimedToolRun, WithAClockTheBudgetIsAFloorAndOnlySilenceEndsTheRun) {
  const std::string trickle = script("i=0; while [ $i -lt 12 ]; do echo x; sleep 0.2; i=$((i+1)); done");
  const std::string silent = script("echo x; exec sleep 30");
  // Touches the clock whenever a line arrives, as the analyses' readers do.
  auto reader = [](std::shared_ptr<DataClock> clock) -> ToolOutputConsumer<int> {
    return [clock](platform::Fd out) -> Result<int> {
      int lines = 0;
      char c;
      while (::read(out.get(), &c, 1) == 1) {
        if (c != '\n') continue;
        ++lines;
        if (clock) clock->touch();
      }
      return lines;
    };
  };
  auto run = [&](const std::string& tool, std::shared_ptr<DataClock> clock) {
    auto started = Clock::now();
    auto result = run_media_tool_timed<int>(platform::Command(tool), 1s, nullptr, clock, reader(clock), 1s);
    return std::make_pair(std::move(result), Clock::now() - started);
  };

  auto [delivering, took] = run(trickle, std::make_shared<DataClock>());
  ASSERT_TRUE(delivering) << delivering.error_message();
  EXPECT_EQ(*delivering, 12);
  EXPECT_GE(took, 2200ms);

  auto [stalled, stalled_took] = run(silent, std::make_shared<DataClock>());
  ASSERT_FALSE(stalled);
  EXPECT_EQ(
      stalled.error_message(),
      "Medienanalyse liefert seit mindestens 1 Sekunden keine Daten mehr (Laufzeitbudget: 1 Sekunden). Bitte "
      "die Verbindung zum Laufwerk prüfen.");
  EXPECT_LT(stalled_took, 3500ms);

  // Without a clock the budget is a cut, data or not.
  auto [cut, cut_took] = run(trickle, nullptr);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error_message(), "Audioverarbeitung hat das Zeitlimit von 1 Sekunden überschritten");
  EXPECT_LT(cut_took, 2000ms);
}

TEST(CollectToolOutput, KeepsAtMostFourMillionBytesAndLeavesTheRestUnread) {
  platform::ignore_sigpipe();  // the writer meets the closed end, as a tool would
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  platform::Fd read_end(fds[0]);
  std::thread writer([fd = fds[1]] {
    std::string block(100000, 'a');
    for (int i = 0; i < 41; ++i) {
      if (::write(fd, block.data(), block.size()) < 0) break;  // the reader closed its end
    }
    ::close(fd);
  });
  auto collected = collect_tool_output(std::move(read_end));
  writer.join();
  ASSERT_TRUE(collected) << collected.error_message();
  EXPECT_EQ(collected->size(), kCollectedOutputLimit);
}

TEST_F(TimedToolRun, AHoldResetsTheDataClockSoThatAPauseNeverCountsAsSilence) {
  testing_support::make_current_run(true);
  // Delivers nothing: after the hold its silence is counted afresh.
  const std::string tool = script("exec sleep 30");
  auto clock = std::make_shared<DataClock>();
  Clock::time_point released;
  std::thread releaser([&] {
    std::this_thread::sleep_for(1500ms);
    released = Clock::now();
    media::with_preparation_state([](media::PreparationState& s) { s.paused = false; });
  });
  auto result = on_worker_thread([&] {
    return run_media_tool_timed<std::string>(platform::Command(tool), 100ms, nullptr, clock, &collect, 1s);
  });
  auto ended = Clock::now();
  releaser.join();
  ASSERT_FALSE(result);
  EXPECT_NE(result.error_message().find("keine Daten mehr"), std::string::npos) << result.error_message();
  // The budget is spent 100 ms after the release; without the reset the 1.5 s held would count as
  // silence then and end the run.
  EXPECT_GE(ended - released, 900ms);
  EXPECT_LT(ended - released, 2500ms);
}

TEST_F(TimedToolRun, ACancelledAnalysisEndsWithinAPollAndLeavesNoProcess) {
  const std::string tool = script("sleep 30 & echo $! > " + dir.file("grandchild") + "; echo $$ > " +
                                  dir.file("child") + "; wait");
  auto guard = media::begin_analysis("cancel-me");
  Clock::time_point cancelled_at;
  std::thread canceller([&] {
    read_pid("grandchild");
    std::this_thread::sleep_for(100ms);
    cancelled_at = Clock::now();
    end_analysis("cancel-me");
  });
  auto result = run_media_tool_timed<std::string>(platform::Command(tool), kFixedToolBudget,
                                                  guard.cancel_flag(), nullptr, &collect);
  auto returned = Clock::now();
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error_message(), "Medienanalyse abgebrochen");
  EXPECT_LT(returned - cancelled_at, 250ms);         // a 25 ms poll, with room for a busy machine
  EXPECT_EQ(process_state(read_pid("child")), '?');  // reaped before the run returned
  EXPECT_TRUE(ends_within(read_pid("grandchild"), 1000ms, true));
}

// Whether the process is stopped, or has a stop signal waiting for it to run.
bool stopped_or_stopping(pid_t pid) {
  if (process_state(pid) == 'T') return true;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("ShdPnd:") && !line.starts_with("SigPnd:")) continue;
    if (std::stoull(line.substr(line.find_first_not_of(" \t", 7)), nullptr, 16) & (1ull << (SIGSTOP - 1)))
      return true;
  }
  return false;
}

TEST_F(TimedToolRun, OnTheWorkerAPauseHoldsTheToolAndItsHeldTimeDoesNotCount) {
  testing_support::make_current_run(true);
  constexpr auto kBudget = 1500ms;
  // Held longer than the budget, released, then held again and ended from outside while held. Nothing
  // waits on the tool outside a hold: at the worker's priority a busy machine may leave it without
  // the processor for seconds, and that time would count.
  platform::Command tool("sleep");
  tool.arg("60");
  auto set_paused = [](bool paused) {
    media::with_preparation_state([&](media::PreparationState& s) { s.paused = paused; });
  };
  std::atomic<bool> returned{false};
  std::atomic<int> steps{0};  // the steps below the tool went through
  std::thread driver([&] {
    // Each step waits for the tool's registered process to show what it should; a step it never
    // shows ends the test when the run returns, or after 30 s (a tool held without being stopped
    // holds the run for good).
    auto wait_for = [&](auto seen) {
      for (auto until = Clock::now() + 30s; !returned && Clock::now() < until;) {
        auto pid = registered();
        if (pid && seen(*pid)) return true;
        std::this_thread::sleep_for(5ms);
      }
      return false;
    };
    // 1. Stopped by the hold, and held for longer than the budget and the stall limit: counted, the
    //    held time alone would end the run as soon as it is released.
    if (wait_for([](pid_t pid) { return process_state(pid) == 'T'; })) {
      steps = 1;
      std::this_thread::sleep_for(kBudget + 500ms);
    }
    set_paused(false);
    // 2. Continued as the hold ends.
    if (steps == 1 && wait_for([](pid_t pid) { return process_state(pid) != 'T'; })) steps = 2;
    set_paused(true);
    // 3. Held again: the runner weighed its time between the holds, with the tool alive.
    if (steps == 2 && wait_for(stopped_or_stopping)) {
      steps = 3;
      // 4. Killed and gone while held, through the registration's handle.
      auto signals = media::with_preparation_state(
          [](media::PreparationState& s) { return s.current_child ? s.current_child->signals : nullptr; });
      if (signals && signals->send(SIGKILL) && wait_for([](pid_t pid) { return process_state(pid) == 'Z'; }))
        steps = 4;
    }
    set_paused(false);
  });
  auto result = on_worker_thread(
      [&] { return run_media_tool_timed<std::string>(tool, kBudget, nullptr, nullptr, &collect, kBudget); });
  returned = true;
  driver.join();
  EXPECT_EQ(steps.load(), 4);
  // Ended by the kill, not by the time limit.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error_message(), "Audioverarbeitung fehlgeschlagen: ");
  EXPECT_FALSE(registered());
}

TEST_F(TimedToolRun, OnTheWorkerACancelledRunReturnsAtOnceAndItsChildIsReapedBehind) {
  auto run = testing_support::make_current_run(true);  // held: the cancel must end the hold as well
  const std::string tool = script("exec sleep 30");
  pid_t child = 0;
  Clock::time_point cancelled_at;
  std::thread canceller([&] {
    for (int i = 0; i < 500 && !registered(); ++i) std::this_thread::sleep_for(10ms);
    child = registered().value_or(0);
    std::this_thread::sleep_for(200ms);
    cancelled_at = Clock::now();
    run->cancelled.store(true);
  });
  auto result = on_worker_thread([&] {
    return run_media_tool_timed<std::string>(platform::Command(tool), kFixedToolBudget, nullptr, nullptr,
                                             &collect);
  });
  auto returned = Clock::now();
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error_message(), "Medienanalyse abgebrochen");
  EXPECT_LT(returned - cancelled_at, 300ms);  // one 75 ms hold poll and one run poll, with room
  ASSERT_GT(child, 0);
  EXPECT_TRUE(ends_within(child, 1000ms));
  EXPECT_FALSE(registered());
}

}  // namespace
}  // namespace lumora::media
