// The loudness job through the real command table and dispatcher on a temporary catalogue: what it
// finds to do, its progress record and events, its workers, refusals, cancelling, slow files, a
// catalogue it cannot read, and a catalogue switch while it runs.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "audio_analysis/loudness.h"
#include "catalog/catalog_state.h"
#include "loudness_support.h"
#include "platform/background_jobs.h"
#include "shell/dispatch_support.h"

namespace lumora::audio_analysis {
namespace {

using namespace testing_support;
using lumora::testing::call;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

class LoudnessJobTest : public DispatchedCatalogTest {
 protected:
  lumora::testing::Answer start(const std::vector<std::int64_t>& ids) {
    return call(dispatcher, app, "start_loudness_analysis", {{"assetIds", ids}});
  }
  // Starts a run and waits for its end; the final record.
  ImportProgress run(const std::vector<std::int64_t>& ids) {
    // The answer arrives as null once the job is accepted and says nothing about its result. The
    // record is final only after the background jobs have ended, hence the wait before the
    // snapshot.
    auto answer = start(ids);
    EXPECT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.value, nullptr);
    EXPECT_TRUE(platform::wait_for_background_jobs(std::chrono::seconds(60)));
    return state->loudness_progress.snapshot();
  }
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& e : app.events_named("loudness-progress")) out.push_back(e.payload["message"]);
    return out;
  }
  // A multiset keeps repeats, so an asset announced twice fails the comparison where a set would
  // hide it.
  std::multiset<std::int64_t> updated_ids() {
    std::multiset<std::int64_t> out;
    for (const auto& e : app.events_named("audio-analysis-updated"))
      out.insert(e.payload.get<std::int64_t>());
    return out;
  }
  // Waits until a worker has started on the asset (and its ffmpeg is running a moment later).
  void wait_until_measuring(std::int64_t id) {
    // The record names the asset before its ffmpeg process is sure to exist, so a short pause
    // follows the match. The ASSERT leaves only this helper; callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    auto until = Clock::now() + std::chrono::seconds(20);
    while (state->loudness_progress.snapshot().current_asset_id != id && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(state->loudness_progress.snapshot().current_asset_id, id);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // A tool folder whose ffmpeg notes every run's arguments and then runs `then`.
  std::string logging_ffmpeg(const std::string& then = "exec /usr/bin/ffmpeg \"$@\"") {
    // The folder takes effect only while a ScopedToolFolder holds it. Each run appends one line
    // with its arguments. By default exec replaces the shell with the real ffmpeg, so no shell is
    // left between the job and the tool.
    std::string folder = (dir.path() / "tools").string();
    write_tool(folder, "ffmpeg", "echo \"$*\" >> '" + runs_file() + "'\n" + then);
    return folder;
  }
  std::string runs_file() const { return (dir.path() / "runs").string(); }
  // Counts log lines containing the path anywhere, so file names in one test must not be part of
  // each other. Without a log file the count is 0.
  std::size_t runs_naming(const std::string& path) {
    std::ifstream in(runs_file());
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(path) != std::string::npos;
    return n;
  }
  std::string song(const std::string& name, const std::string& duration = "1") {
    return track(name, "sine=frequency=330:sample_rate=8000:duration=" + duration);
  }
};

TEST_F(LoudnessJobTest, NothingToAnalyseEndsTheRunAtOnce) {
  std::int64_t picture = add((dir.path() / "bild.jpg").string());
  std::int64_t clip = add((dir.path() / "film.mp4").string());
  // An empty list and a list with a picture, a film and an unknown id must end alike: none of them
  // leaves a track to measure.
  for (const auto& ids : {std::vector<std::int64_t>{}, std::vector<std::int64_t>{picture, clip, 999}}) {
    app.clear_events();
    ImportProgress end = run(ids);
    EXPECT_FALSE(end.running);
    EXPECT_EQ(end.discovered, 0u);
    EXPECT_EQ(end.message, "Keine Audiodateien zum Analysieren");
    EXPECT_EQ(messages(), std::vector<std::string>{"Keine Audiodateien zum Analysieren"})
        << "the start itself sends no event";
  }
}

TEST_F(LoudnessJobTest, EveryTrackIsMeasuredOnceAndARerunAnswersFromTheCache) {
  ScopedToolFolder tools(logging_ffmpeg());
  std::vector<std::string> paths = {song("a.mp3"), song("b.wav"), song("c.flac")};
  std::vector<std::int64_t> ids;
  for (const auto& p : paths) ids.push_back(add(p));
  std::int64_t picture = add((dir.path() / "bild.jpg").string());
  // With a single worker the test would pass without ever measuring two tracks side by side.
  ASSERT_GE(loudness_worker_count(), 2u);

  // Six ids are given, but the picture and the unknown 4711 drop out and the repeated first song
  // counts once, which leaves the 3 discovered.
  ImportProgress end = run({ids[2], picture, ids[0], ids[1], ids[0], 4711});
  EXPECT_EQ(end.message, "Lautheitsanalyse fertig: 3 Titel geprüft, 0 Fehler");
  EXPECT_FALSE(end.running);
  EXPECT_FALSE(end.cancelled);
  EXPECT_EQ(end.discovered, 3u);
  EXPECT_EQ(end.processed, 3u);
  EXPECT_EQ(end.imported, 3u);
  EXPECT_EQ(end.failed, 0u);
  EXPECT_FALSE(end.current_file);
  EXPECT_FALSE(end.current_asset_id);
  for (const auto& p : paths) EXPECT_EQ(runs_naming(p), 1u) << p;
  EXPECT_EQ(updated_ids(), std::multiset<std::int64_t>(ids.begin(), ids.end()));

  // A start, a finish per track, the first and the last record; each with the lock released.
  auto events = app.events_named("loudness-progress");
  // Three tracks give 2 + 2 * 3 = 8 events. Only the last may say that the run is over, so the
  // loop below stops one short of it.
  ASSERT_EQ(events.size(), 2u + 2 * 3);
  EXPECT_EQ(events.front().payload["message"], "Lautheit wird analysiert – 0 von 3");
  EXPECT_EQ(events.front().payload["discovered"], 3);
  for (std::size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(events[i].payload["running"], true) << i;
  // Workers run side by side, so the order of the messages between first and last is not fixed;
  // the test asks only whether one was sent.
  std::set<std::string> started;
  for (const auto& m : messages()) started.insert(m);
  EXPECT_TRUE(started.count("Lautheit wird analysiert – 1 von 3"));
  EXPECT_EQ(events.back().payload, Json(end));

  auto gain = call(dispatcher, app, "cached_loudness_gain", {{"assetId", ids[0]}});
  ASSERT_TRUE(gain.ok) << gain.error();
  EXPECT_TRUE(gain.value.is_number());
  EXPECT_EQ(call(dispatcher, app, "cached_loudness_gain", {{"assetId", picture}}).value, nullptr);
  EXPECT_EQ(call(dispatcher, app, "cached_loudness_gain", {{"assetId", 4711}}).value, nullptr);

  // Again: the cache answers (and announces) every track but the one whose file has gone.
  fs::remove(paths[1]);
  app.clear_events();
  end = run(ids);
  EXPECT_EQ(end.message, "Lautheitsanalyse fertig: 2 Titel geprüft, 1 Fehler");
  EXPECT_EQ(end.processed, 3u);
  // Still one run per path from the first round: the cached songs start no ffmpeg, and neither
  // does the missing file, which is counted as the one error.
  for (const auto& p : paths) EXPECT_EQ(runs_naming(p), 1u) << p;
  EXPECT_EQ(updated_ids(), (std::multiset<std::int64_t>{ids[0], ids[2]}));
}

TEST_F(LoudnessJobTest, ASecondStartIsRefusedAndACancelKillsTheRunningMeasurement) {
  // Twenty minutes of sound keep the measurement busy long enough to be refused against and then
  // cancelled.
  std::int64_t long_track = add(song("lang.wav", "1200"));
  std::int64_t short_track = add(song("kurz.wav"));
  ASSERT_TRUE(start({long_track}).ok);
  ASSERT_NO_FATAL_FAILURE(wait_until_measuring(long_track));

  ImportProgress before = state->loudness_progress.snapshot();
  auto again = start({short_track});
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.error(), "Es läuft bereits eine Lautheitsanalyse");
  // Progress stands still while the only track is being measured, so an equal record shows that
  // the refused start did not reset anything.
  EXPECT_EQ(state->loudness_progress.snapshot(), before);

  auto cancelled_at = Clock::now();
  auto cancel = call(dispatcher, app, "cancel_loudness_analysis");
  ASSERT_TRUE(cancel.ok);
  EXPECT_EQ(cancel.value, nullptr);
  // The cancel command only requests the end, so the loop polls for it. Its 10 seconds merely keep
  // a stuck job from hanging the test; the check after it sets the real bound of 500 milliseconds.
  while (state->loudness_progress.running() && Clock::now() - cancelled_at < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_LT(Clock::now() - cancelled_at, std::chrono::milliseconds(500));
  ImportProgress end = state->loudness_progress.snapshot();
  EXPECT_FALSE(end.running);
  EXPECT_TRUE(end.cancelled);
  EXPECT_EQ(end.message, "Lautheitsanalyse abgebrochen – bisherige Werte bleiben gespeichert");
  // The measurement that was killed counts as failed, and its asset is not announced as updated.
  EXPECT_EQ(end.failed, 1u);
  EXPECT_EQ(end.imported, 0u);
  auto shown = messages();
  EXPECT_NE(std::find(shown.begin(), shown.end(), "Lautheitsanalyse wird nach dem aktuellen Titel beendet …"),
            shown.end());
  EXPECT_TRUE(updated_ids().empty());
  auto polled = call(dispatcher, app, "loudness_progress");
  EXPECT_EQ(polled.value, Json(end));

  // The next start clears the flag.
  end = run({short_track});
  EXPECT_EQ(end.message, "Lautheitsanalyse fertig: 1 Titel geprüft, 0 Fehler");
  EXPECT_FALSE(end.cancelled);
}

TEST_F(LoudnessJobTest, AFileThatHangsPastTheLimitFailsAndTheOthersAreMeasured) {
  ScopedLoudnessLimit limit(std::chrono::seconds(2));
  // The others answer at once, so a busy machine cannot push them past the lowered limit too.
  ScopedToolFolder tools(
      logging_ffmpeg("case \"$*\" in *haengt*) sleep 30 ;; esac\n"
                     "printf '{\\n\\t\"input_i\" : \"-23.54\",\\n\\t\"input_tp\" : \"-7.96\"\\n}\\n' >&2"));
  std::vector<std::int64_t> ids;
  // The files hold a single letter, which is enough because the scripted tool never decodes them:
  // it sleeps 30 seconds for the first name and prints fixed loudness figures to the error stream
  // for the others.
  for (const char* name : {"haengt.mp3", "a.mp3", "b.mp3"}) {
    std::string path = (dir.path() / name).string();
    std::ofstream(path) << "x";
    ids.push_back(add(path));
  }
  auto started = Clock::now();
  ImportProgress end = run(ids);
  // Less than 10 seconds is possible only if the 2 second limit ends the hanging tool instead of
  // waiting out its 30 seconds.
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(end.message, "Lautheitsanalyse fertig: 2 Titel geprüft, 1 Fehler");
  EXPECT_EQ(updated_ids(), (std::multiset<std::int64_t>{ids[1], ids[2]}));
}

TEST_F(LoudnessJobTest, ACatalogueThatCannotBeOpenedEndsTheRunWithItsReason) {
  std::string kept = state->db_path;
  state->db_path = (dir.path() / "fehlt" / "catalog.sqlite3").string();
  ImportProgress end = run({1, 2});
  // Put back only after run() has waited for the job, so no worker is still reading the path; the
  // last start below needs the real catalogue again.
  state->db_path = kept;
  EXPECT_FALSE(end.running);
  EXPECT_EQ(end.message.rfind("Lautheitsanalyse fehlgeschlagen: ", 0), 0u) << end.message;
  EXPECT_GT(end.message.size(), std::string("Lautheitsanalyse fehlgeschlagen: ").size());
  // The failure is the only event: no "0 von" record goes out before the catalogue has been
  // opened.
  EXPECT_EQ(messages(), std::vector<std::string>{end.message});
  EXPECT_EQ(run({}).message, "Keine Audiodateien zum Analysieren") << "a new start is accepted";
}

TEST_F(LoudnessJobTest, ACatalogueSwitchEndsTheRunFirst) {
  std::int64_t long_track = add(song("lang.wav", "1200"));
  ASSERT_TRUE(start({long_track}).ok);
  ASSERT_NO_FATAL_FAILURE(wait_until_measuring(long_track));
  auto switching = Clock::now();
  auto stopped = stop_import_for_catalog_switch(app, *state);
  ASSERT_TRUE(stopped.ok()) << stopped.error_message();
  EXPECT_LT(Clock::now() - switching, std::chrono::seconds(2));
  // Read without any waiting: the call must not return before the run has ended, or a worker could
  // still be using the old catalogue during the switch.
  ImportProgress end = state->loudness_progress.snapshot();
  EXPECT_FALSE(end.running);
  EXPECT_TRUE(end.cancelled);
  EXPECT_EQ(end.message, "Lautheitsanalyse abgebrochen – bisherige Werte bleiben gespeichert");
}

}  // namespace
}  // namespace lumora::audio_analysis
