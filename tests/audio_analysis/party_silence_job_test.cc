// The party-silence job and the slideshow's music summary through the real command table and
// dispatcher on a temporary catalogue.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "audio_analysis/loudness.h"
#include "audio_analysis/party_silence.h"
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

// Starts the job as the frontend would, through the command table, and judges it by what can be
// seen from outside: the progress snapshot, the events sent and the tool runs noted in a file.
class PartySilenceJobTest : public DispatchedCatalogTest {
 protected:
  ImportProgress run(const std::vector<std::int64_t>& ids) {
    auto answer = call(dispatcher, app, "start_party_silence_analysis", {{"assetIds", ids}});
    EXPECT_TRUE(answer.ok) << answer.error();
    // The command answers with null; how the run went is told by the progress and not by this
    // answer.
    EXPECT_EQ(answer.value, nullptr);
    // The job works in the background, so the snapshot below holds the final state only after this
    // wait.
    EXPECT_TRUE(platform::wait_for_background_jobs(std::chrono::seconds(60)));
    return state->party_silence_progress.snapshot();
  }
  std::vector<Json> records() {
    std::vector<Json> out;
    for (const auto& e : app.events_named("party-silence-progress")) out.push_back(e.payload);
    return out;
  }
  std::vector<std::int64_t> updated_ids() {
    std::vector<std::int64_t> out;
    for (const auto& e : app.events_named("audio-analysis-updated"))
      out.push_back(e.payload.get<std::int64_t>());
    return out;
  }
  std::string runs_file() const { return (dir.path() / "runs").string(); }
  std::size_t runs() {
    // The file is created by the first tool run; before that the stream yields nothing and the
    // count is 0.
    std::ifstream in(runs_file());
    return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
  }
  // ffprobe and ffmpeg that note each run (by its last path argument) and then run the real tools.
  std::string logging_tools(const std::string& ffmpeg_then = "exec /usr/bin/ffmpeg \"$@\"") {
    std::string folder = (dir.path() / "tools").string();
    write_tool(folder, "ffprobe", "echo \"probe $*\" >> '" + runs_file() + "'\nexec /usr/bin/ffprobe \"$@\"");
    // The note is written before the rest of the script, so a run is counted even while ffmpeg
    // hangs or when it is killed later.
    write_tool(folder, "ffmpeg", "echo \"scan $*\" >> '" + runs_file() + "'\n" + ffmpeg_then);
    return folder;
  }
};

TEST_F(PartySilenceJobTest, NothingToAnalyseKeepsTheNumberOfIdsGiven) {
  // Only a catalogue row: no picture is created on disk, as its extension is enough to leave it
  // out.
  std::int64_t picture = add((dir.path() / "bild.jpg").string());
  for (const auto& ids : {std::vector<std::int64_t>{}, std::vector<std::int64_t>{picture, 999}}) {
    // Both rounds use the same app, so the events of the first would otherwise be counted in the
    // second.
    app.clear_events();
    ImportProgress end = run(ids);
    EXPECT_FALSE(end.running);
    // This is the number of ids given and not of tracks found: 0 in the first round, and 2 in the
    // second, although one id is a picture and the other has no row.
    EXPECT_EQ(end.discovered, ids.size());
    EXPECT_EQ(end.processed, 0u);
    EXPECT_EQ(end.message, "Keine Audiodateien zum Analysieren");
    auto sent = records();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["message"], "Audioblenden-Analyse wird vorbereitet …") << "the start's own event";
    EXPECT_EQ(sent[1], Json(end));
  }
}

TEST_F(PartySilenceJobTest, TracksRunInRowOrderAndARerunAnswersFromTheCache) {
  ScopedToolFolder tools(logging_tools());
  std::string song = track("lied.mp3", "sine=d=3:sample_rate=8000");
  // The ids are set by hand so that the row order, 10, 20, 30, differs from both the order of
  // creation and the order passed to the job.
  std::int64_t late = add(song, 30), early = add(track("frueh.mp3", "sine=d=2:sample_rate=8000"), 10);
  std::int64_t gone = add((dir.path() / "fehlt.mp3").string(), 20);
  // One id is passed twice and counts once, so four ids make the three tracks expected below.
  ImportProgress end = run({late, gone, early, late});
  EXPECT_EQ(end.message, "Audioblenden fertig: 2 Titel geprüft, 1 Fehler");
  EXPECT_EQ(end.discovered, 3u);
  // The missing file counts as processed too; a failure does not stop the tracks after it.
  EXPECT_EQ(end.processed, 3u);
  // The missing track is absent from this list: an update is sent for a track that has values and
  // not for one that failed.
  EXPECT_EQ(updated_ids(), (std::vector<std::int64_t>{early, late})) << "row order, not the order given";
  std::vector<std::string> messages;
  for (const auto& r : records()) messages.push_back(r["message"]);
  // The counter starts at 0 of 3 and then shows each number twice. The failed track moves it on
  // like the others, so it still reaches 3 of 3.
  EXPECT_EQ(messages,
            (std::vector<std::string>{
                "Audioblenden-Analyse wird vorbereitet …", "Audioblenden werden analysiert – 0 von 3",
                "Audioblenden werden analysiert – 1 von 3", "Audioblenden werden analysiert – 1 von 3",
                "Audioblenden werden analysiert – 2 von 3", "Audioblenden werden analysiert – 2 von 3",
                "Audioblenden werden analysiert – 3 von 3", "Audioblenden werden analysiert – 3 von 3",
                "Audioblenden fertig: 2 Titel geprüft, 1 Fehler"}));
  std::size_t first_runs = runs();
  // Two tracks with three runs each make 6, which leaves none for the missing file.
  EXPECT_EQ(first_runs, 2u * 3) << "one ffprobe and two scans per track";

  app.clear_events();
  end = run({early, late});
  EXPECT_EQ(end.message, "Audioblenden fertig: 2 Titel geprüft, 0 Fehler");
  EXPECT_EQ(runs(), first_runs) << "cached tracks start no child";
  // A track answered from the cache is announced as well, so a listener hears of it without a new
  // scan.
  EXPECT_EQ(updated_ids(), (std::vector<std::int64_t>{early, late}));

  auto values = call(dispatcher, app, "party_silence", {{"assetId", late}});
  ASSERT_TRUE(values.ok) << values.error();
  // rfind with position 0 tests for a prefix. It fixes the key that comes first in the output, not
  // just its presence.
  EXPECT_EQ(values.value.dump().rfind("{\"leading_seconds\":", 0), 0u) << values.value.dump();
  EXPECT_EQ(call(dispatcher, app, "party_silence", {{"assetId", gone}}).error(),
            "Die Audiodatei ist nicht erreichbar");
}

// The scripted ffmpeg hangs for 30 seconds, which holds the job inside its first track while a
// second start and then a cancel are tried.
TEST_F(PartySilenceJobTest, ASecondStartIsRefusedAndACancelKillsTheChild) {
  ScopedToolFolder tools(logging_tools("sleep 30"));
  std::int64_t first = add(track("a.mp3", "sine=d=2:sample_rate=8000"));
  std::int64_t second = add(track("b.mp3", "sine=d=2:sample_rate=8000"));
  ASSERT_TRUE(call(dispatcher, app, "start_party_silence_analysis", {{"assetIds", {first, second}}}).ok);
  // The deadline ends the polling if the tools never start; the assertion after the loop then
  // reports it.
  auto until = Clock::now() + std::chrono::seconds(20);
  while (runs() < 2 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(runs(), 2u) << "the probe and the first scan have started";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  // Nothing moves while ffmpeg sleeps, so an exact comparison after the refused start shows that
  // it left the running job's progress alone.
  ImportProgress before = state->party_silence_progress.snapshot();
  auto again = call(dispatcher, app, "start_party_silence_analysis", {{"assetIds", {second}}});
  EXPECT_EQ(again.error(), "Es läuft bereits eine Audioblenden-Analyse");
  EXPECT_EQ(state->party_silence_progress.snapshot(), before);

  auto cancelled_at = Clock::now();
  ASSERT_TRUE(call(dispatcher, app, "cancel_party_silence_analysis").ok);
  // Polls the progress, so the time taken covers the whole way from the cancel command to the end
  // of the job.
  while (state->party_silence_progress.running() && Clock::now() - cancelled_at < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_LT(Clock::now() - cancelled_at, std::chrono::milliseconds(500));
  ImportProgress end = state->party_silence_progress.snapshot();
  EXPECT_TRUE(end.cancelled);
  EXPECT_FALSE(end.running);
  EXPECT_EQ(end.message, "Audioblenden-Analyse abgebrochen – bisherige Werte bleiben gespeichert");
  // The track whose scan was killed counts as failed and as processed. The second one counts as
  // neither, and the unchanged number of runs confirms that nothing was started for it.
  EXPECT_EQ(end.failed, 1u);
  EXPECT_EQ(end.processed, 1u) << "no further track is started";
  EXPECT_EQ(runs(), 2u);
}

TEST_F(PartySilenceJobTest, ACatalogueSwitchEndsTheRunFirst) {
  ScopedToolFolder tools(logging_tools("sleep 30"));
  std::int64_t only = add(track("a.mp3", "sine=d=2:sample_rate=8000"));
  ASSERT_TRUE(call(dispatcher, app, "start_party_silence_analysis", {{"assetIds", {only}}}).ok);
  auto until = Clock::now() + std::chrono::seconds(20);
  while (runs() < 2 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(runs(), 2u) << "the probe and the scan have started";

  auto switching = Clock::now();
  // The snapshot below is taken without any further wait, so the job must have ended by the time
  // this call returns. Otherwise it could still be at work on the old catalogue after the switch.
  auto stopped = stop_import_for_catalog_switch(app, *state);
  ASSERT_TRUE(stopped.ok()) << stopped.error_message();
  EXPECT_LT(Clock::now() - switching, std::chrono::seconds(2));
  ImportProgress end = state->party_silence_progress.snapshot();
  EXPECT_FALSE(end.running);
  EXPECT_TRUE(end.cancelled);
  EXPECT_EQ(end.message, "Audioblenden-Analyse abgebrochen – bisherige Werte bleiben gespeichert");
}

TEST_F(PartySilenceJobTest, ACatalogueThatCannotBeOpenedFailsTheRun) {
  std::string kept = state->db_path;
  // SQLite creates a missing database file but not a missing folder, so opening this path fails.
  state->db_path = (dir.path() / "fehlt" / "catalog.sqlite3").string();
  ImportProgress end = run({1});
  // run() has waited for the job to end, so the path is not changed under a running one. It is put
  // back before the checks because the last start needs a catalogue that opens.
  state->db_path = kept;
  EXPECT_FALSE(end.running);
  // Just the start of the message is compared, since the reason for the failed opening follows it.
  EXPECT_EQ(end.message.rfind("Audioblenden-Analyse fehlgeschlagen: ", 0), 0u) << end.message;
  EXPECT_EQ(records().back(), Json(end));
  // A failed run must release the job, or this start would be refused as a second one.
  EXPECT_EQ(run({}).message, "Keine Audiodateien zum Analysieren") << "a new start is accepted";
}

TEST_F(PartySilenceJobTest, TheSlideshowSummaryMeasuresEveryTrackInShowOrder) {
  auto db = connect();
  db::execute(db, "INSERT INTO nodes(id, name, position, created_at) VALUES(7, 'Show', 0, 0)");
  // The project belongs to the node with the same id, 7, and that id is what the summary command
  // is given.
  db::execute(db, "INSERT INTO slideshow_projects(collection_id, created_at, updated_at) VALUES(7, 0, 0)");
  auto show = [&](std::int64_t id, std::int64_t position) {
    db::execute(db,
                "INSERT INTO slideshow_project_assets(collection_id, asset_id, position) VALUES(7, ?1, ?2)",
                id, position);
  };
  // Runs the command anew on each call, so the test can compare an empty project, a filled one and
  // one with a missing file.
  auto summary = [&] { return call(dispatcher, app, "slideshow_audio_summary", {{"collectionId", 7}}); };
  auto none = summary();
  ASSERT_TRUE(none.ok) << none.error();
  // A project without tracks gives zeros and is not an error.
  EXPECT_EQ(none.value, Json::parse(R"({"tracks":0,"duration_seconds":0.0,"playable_seconds":0.0})"));

  // adelay puts 2000 ms of silence before a tone of 6 seconds, and the padding to 10 leaves
  // another 2 seconds of silence at the end.
  std::int64_t quiet_start = add(track("a.mp3", "sine=d=6:sample_rate=44100,adelay=2000,apad=whole_dur=10"));
  std::int64_t plain = add(track("b.wav", "sine=d=4:sample_rate=44100"));
  show(plain, 2);
  show(quiet_start, 1);
  // A picture sits first in the show; the count of two tracks below shows that it is passed over.
  show(add((dir.path() / "bild.jpg").string()), 0);
  auto both = summary();
  ASSERT_TRUE(both.ok) << both.error();
  EXPECT_EQ(both.value["tracks"], 2);
  EXPECT_NEAR(both.value["duration_seconds"].get<double>(), 14.0, 0.1);
  // 10 + 4 seconds of music, less the 2 silent seconds at each end of the first track, leave 10 to
  // be played.
  EXPECT_NEAR(both.value["playable_seconds"].get<double>(), 14.0 - 2.0 - 2.0, 0.2);
  EXPECT_TRUE(cached_loudness_gain(*state, quiet_start).value()) << "the loudness is measured on the way";
  EXPECT_TRUE(cached_loudness_gain(*state, plain).value());

  // The duration comes first, for every track, cached silence or not.
  fs::remove((dir.path() / "b.wav"));
  // Both tracks have been measured by now, yet the missing file fails the whole summary and not
  // just its own share of it.
  auto failed = summary();
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error().rfind("Titeldauer konnte nicht gelesen werden: ", 0), 0u) << failed.error();
}

}  // namespace
}  // namespace lumora::audio_analysis
