/*
 * Checks the shared state of the background jobs: its file paths, the progress records sent to the
 * page, cancelling, and the orderly stop before a catalogue switch. A stop raises a job's cancel
 * flag, changes the message of a running record, sends the record as an event, and then polls
 * until the record no longer says running or the allowed time is used up. The tests play the jobs
 * by setting the records themselves, and the headless runtime collects the events for comparison.
 */
#include "catalog/catalog_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "framework/headless_runtime.h"
#include "testing/temp_dir.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;

// Members are built in the order declared, and both the runtime and the state take their paths
// from `dir`, so it has to come first.
class CatalogStateTest : public ::testing::Test {
 protected:
  CatalogStateTest()
      : app({dir.path().string(), dir.path().string(), dir.path().string(), {}},
            framework::HeadlessRuntime::MainThread::Inline),
        state(CatalogState::for_app_data_dir(dir.path().string())) {}
  // The stopper is held outside the fixture, and some tests install lambdas that refer to their
  // own locals. Clearing it keeps a later test from calling into a finished one.
  ~CatalogStateTest() override { set_folder_watch_stopper(nullptr); }

  // The names come in the order in which the events were sent, which the tests on stop order
  // compare.
  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& e : app.events()) names.push_back(e.event);
    return names;
  }

  lumora::testing::TempDir dir;
  framework::HeadlessRuntime app;
  std::shared_ptr<CatalogState> state;
};

TEST_F(CatalogStateTest, ProgressRecordSerialisesInItsFixedKeyOrder) {
  // Compared as text and not as parsed JSON, since parsed objects could match despite a different
  // key order. Absent values are written as null and not left out.
  EXPECT_EQ(Json(ImportProgress{}).dump(),
            R"({"running":false,"cancelled":false,"root":null,"discovered":0,"processed":0,)"
            R"("imported":0,"skipped":0,"failed":0,"current_file":null,"current_asset_id":null,)"
            R"("message":"Bereit"})");
  ImportProgress busy;
  busy.running = true;
  busy.root = "/media/Fotos";
  // The largest unsigned 64-bit value: a signed type would show it as -1, and a double would round
  // it.
  busy.discovered = 18446744073709551615ull;
  busy.current_file = "/media/Fotos/a.jpg";
  // Ids are signed, unlike the counters, so a negative one must come through unchanged.
  busy.current_asset_id = -3;
  busy.message = "Import läuft";
  EXPECT_EQ(Json(busy).dump(),
            R"({"running":true,"cancelled":false,"root":"/media/Fotos","discovered":18446744073709551615,)"
            R"("processed":0,"imported":0,"skipped":0,"failed":0,"current_file":"/media/Fotos/a.jpg",)"
            R"("current_asset_id":-3,"message":"Import läuft"})");
}

TEST_F(CatalogStateTest, StateLaysItsFilesOutBelowTheAppDataFolder) {
  // Compares path text only. A changed name here would make an existing installation's files
  // appear to be missing.
  auto s = CatalogState::for_app_data_dir("/home/u/.local/share/de.lumora.app");
  EXPECT_EQ(s->db_path, "/home/u/.local/share/de.lumora.app/catalog.sqlite3");
  EXPECT_EQ(s->catalog_caches_dir, "/home/u/.local/share/de.lumora.app/catalog-caches");
  EXPECT_EQ(s->backups_dir, "/home/u/.local/share/de.lumora.app/backups");
  EXPECT_EQ(s->trackloom_sync_path, "/home/u/.local/share/de.lumora.app/trackloom-sync.json");
}

TEST_F(CatalogStateTest, CancelNoticeReplacesTheMessageOnlyWhileTheJobRuns) {
  // Pairs each cancel function with the record, flag and event that it must act on, through member
  // pointers, so one loop covers all three jobs and a mix-up between jobs shows.
  struct Case {
    const char* name;
    Status (*cancel)(runtime::Runtime&, CatalogState&);
    JobProgress CatalogState::*record;
    std::atomic<bool> CatalogState::*flag;
    const char* notice;
    const char* event;
  };
  const Case cases[] = {
      {"thumbnails", &cancel_thumbnail_backfill, &CatalogState::thumbnail_progress,
       &CatalogState::thumbnail_cancel, "Vorschauerzeugung wird beendet …", "thumbnail-progress"},
      {"party silence", &cancel_party_silence_analysis, &CatalogState::party_silence_progress,
       &CatalogState::party_silence_cancel, "Audioblenden-Analyse wird nach dem aktuellen Titel beendet …",
       "party-silence-progress"},
      {"loudness", &cancel_loudness_analysis, &CatalogState::loudness_progress,
       &CatalogState::loudness_cancel, "Lautheitsanalyse wird nach dem aktuellen Titel beendet …",
       "loudness-progress"},
  };
  for (const auto& c : cases) {
    // Each job starts with an empty event list, so the count of 2 below stands for its own two
    // cancel calls.
    app.clear_events();
    JobProgress& record = (*state).*(c.record);
    // Idle: the flag is raised, the record is untouched, and the page still hears of it.
    ASSERT_TRUE(c.cancel(app, *state).ok());
    EXPECT_TRUE(((*state).*(c.flag)).load()) << c.name;
    EXPECT_EQ(record.snapshot(), ImportProgress{}) << c.name;
    // Running: only the message changes.
    ((*state).*(c.flag)) = false;
    // Starts the job in name only. The processed count of 7 is there to show that cancelling does
    // not reset the counters.
    record.update([](ImportProgress& p) {
      p.running = true;
      p.processed = 7;
      p.message = "läuft";
    });
    ASSERT_TRUE(c.cancel(app, *state).ok());
    ImportProgress after = record.snapshot();
    EXPECT_EQ(after.message, c.notice) << c.name;
    EXPECT_TRUE(after.running);
    EXPECT_EQ(after.processed, 7u);
    auto events = app.events_named(c.event);
    ASSERT_EQ(events.size(), 2u) << c.name;
    // The first event is from the idle call and carries the untouched default record; the second
    // carries the cancel notice.
    EXPECT_EQ(events[0].payload, Json(ImportProgress{}));
    EXPECT_EQ(events[1].payload, Json(after));
  }
}

TEST_F(CatalogStateTest, StopMaintenanceJobsWithNothingRunningReturnsAtOnce) {
  // Set beforehand so that the check below can see the stop withdraw a requested rerun.
  state->thumbnail_rerun = true;
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(stop_maintenance_jobs(app, *state).ok());
  // Well below what a wait for a job would take: the records are looked at before any sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"thumbnail-progress", "analysis-progress"}));
  // An idle job keeps its default message, because the notice is meant for running ones.
  for (const auto& e : app.events()) EXPECT_EQ(e.payload["message"], "Bereit");
  EXPECT_TRUE(state->thumbnail_cancel);
  EXPECT_FALSE(state->thumbnail_rerun);
  EXPECT_TRUE(state->analysis_cancel);
  // The other jobs are left alone.
  EXPECT_FALSE(state->import_cancel);
  EXPECT_FALSE(state->location_cancel);
  EXPECT_FALSE(state->loudness_cancel);
}

TEST_F(CatalogStateTest, StopMaintenanceJobsWaitsForAJobThatEndsOnItsCancelFlag) {
  // Set before the thread starts, so the stop cannot find the job idle and return early.
  state->analysis_progress.update([](ImportProgress& p) { p.running = true; });
  // The thread holds its own shared pointer to the state, so the state outlives the loop whatever
  // the test does.
  std::thread job([s = state] {
    while (!s->analysis_cancel) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(30ms);  // finishes the current item first
    s->analysis_progress.update([](ImportProgress& p) {
      // The flag may be seen a moment before the message changes; the 30 ms pause above gives the
      // notice time to arrive.
      EXPECT_EQ(p.message, "Bildanalyse wird beendet …");
      // This is what the waiting side polls for; raising the cancel flag alone does not count as
      // finished.
      p.running = false;
      p.cancelled = true;
    });
  });
  // Up to 300 polls 5 ms apart, about 1.5 s, against a job that needs some 30 ms.
  auto stopped = stop_maintenance_jobs(app, *state, StopWait{300, 5ms});
  // Joined before the result is checked, as destroying a thread that is still joinable ends the
  // program.
  job.join();
  EXPECT_TRUE(stopped.ok()) << stopped.error_message();
}

TEST_F(CatalogStateTest, StopMaintenanceJobsRefusesWhenAJobDoesNotEndInTime) {
  state->thumbnail_progress.update([](ImportProgress& p) { p.running = true; });
  auto start = std::chrono::steady_clock::now();
  auto stopped = stop_maintenance_jobs(app, *state, StopWait{20, 2ms});
  // The whole allowance has to be used before giving up: 20 polls of 2 ms make 40 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error_message(),
            "Hintergrundarbeiten konnten nicht rechtzeitig beendet werden. Der Katalog wurde nicht "
            "verändert.");
  // The job is still running after the refusal, so a raised flag lets it end later, and its
  // message still says so.
  EXPECT_TRUE(state->thumbnail_cancel) << "the flag stays raised after a refusal";
  EXPECT_EQ(state->thumbnail_progress.snapshot().message, "Vorschauerzeugung wird beendet …");
}

TEST_F(CatalogStateTest, CatalogSwitchDuringAMovedFileSearchTouchesNothing) {
  bool watches_stopped = false;
  set_folder_watch_stopper([&] {
    watches_stopped = true;
    return success();
  });
  // A running search refuses the switch before anything else happens: no watch is stopped, no flag
  // is raised and no event is sent. The user can finish the search and try again with all other
  // jobs still going.
  state->relink_search.running = true;
  auto refused = stop_import_for_catalog_switch(app, *state);
  EXPECT_EQ(refused.error_message(),
            "Bitte die Suche nach verschobenen Dateien vor dem Katalogwechsel abschließen oder abbrechen.");
  EXPECT_FALSE(watches_stopped);
  EXPECT_FALSE(state->import_cancel);
  EXPECT_FALSE(state->thumbnail_cancel);
  EXPECT_TRUE(app.events().empty());
}

TEST_F(CatalogStateTest, CatalogSwitchStopsWatchesThenImportAudioAndMaintenanceJobs) {
  // Gathers the stopper's call and the event names in one list, so a single comparison covers
  // every part of the switch.
  std::vector<std::string> steps;
  set_folder_watch_stopper([&] {
    steps.push_back("watches");
    return success();
  });
  // Nothing is running here, yet each of the five jobs still reports once, because cancelling an
  // idle job also sends its record.
  ASSERT_TRUE(stop_import_for_catalog_switch(app, *state).ok());
  for (auto& e : event_names()) steps.push_back(e);
  EXPECT_EQ(steps,
            (std::vector<std::string>{"watches", "import-progress", "loudness-progress",
                                      "party-silence-progress", "thumbnail-progress", "analysis-progress"}));
  EXPECT_TRUE(state->import_cancel);
  EXPECT_TRUE(state->loudness_cancel);
  EXPECT_TRUE(state->party_silence_cancel);

  // A failing stopper ends the switch, and its own error text is handed on without rewording.
  set_folder_watch_stopper([] { return Status(Error("Ordnerüberwachung hängt")); });
  EXPECT_EQ(stop_import_for_catalog_switch(app, *state).error_message(), "Ordnerüberwachung hängt");
}

TEST_F(CatalogStateTest, CatalogSwitchRefusesWhenTheImportDoesNotEnd) {
  state->import_progress.update([](ImportProgress& p) { p.running = true; });
  // 10 polls of 1 ms keep the test short, since no thread will ever end this job.
  auto refused = stop_import_for_catalog_switch(app, *state, StopWait{10, 1ms});
  // The import has a refusal text of its own, apart from the one shared by the background jobs.
  EXPECT_EQ(refused.error_message(),
            "Der Katalogimport konnte nicht rechtzeitig beendet werden. Der Katalog wurde nicht verändert.");
  EXPECT_EQ(state->import_progress.snapshot().message, "Katalogimport wird beendet …");
}

TEST_F(CatalogStateTest, CatalogSwitchRefusesWhenTheLoudnessJobDoesNotEnd) {
  // Its ids would name other files in the next catalogue.
  state->loudness_progress.update([](ImportProgress& p) { p.running = true; });
  // The import is idle here, so the refusal can come only from the wait for the loudness job.
  auto refused = stop_import_for_catalog_switch(app, *state, StopWait{10, 1ms});
  EXPECT_EQ(
      refused.error_message(),
      "Hintergrundarbeiten konnten nicht rechtzeitig beendet werden. Der Katalog wurde nicht verändert.");
  EXPECT_EQ(state->loudness_progress.snapshot().message,
            "Lautheitsanalyse wird nach dem aktuellen Titel beendet …");
}

TEST_F(CatalogStateTest, ApiKeyCacheReadsOnceRemembersAbsenceAndRetriesAfterAnError) {
  int reads = 0;
  // A successful read that finds no key. This differs from an error, and the cache treats the two
  // differently.
  auto read_absent = [&]() -> Result<std::optional<std::string>> {
    ++reads;
    return std::optional<std::string>();
  };
  auto read_failing = [&]() -> Result<std::optional<std::string>> {
    ++reads;
    return Error("kaputt");
  };
  // An error is no outcome: the next reader asks again.
  EXPECT_EQ(state->topaz_api_key.get(read_failing).error_message(), "kaputt");
  EXPECT_EQ(state->topaz_api_key.get(read_failing).error_message(), "kaputt");
  EXPECT_EQ(reads, 2);

  // Counting starts over because the next checks use the other key's cache, which has not been
  // read yet.
  reads = 0;
  EXPECT_EQ(state->openai_api_key.get(read_absent).value(), std::nullopt);
  // The failing reader is not even called: the absence found before is remembered, so the result
  // is still "no key" and `reads` stays at 1.
  EXPECT_EQ(state->openai_api_key.get(read_failing).value(), std::nullopt);
  EXPECT_EQ(reads, 1);
  // Setting a key replaces the remembered absence, so the next get returns it without a read.
  state->openai_api_key.set("sk-test");
  EXPECT_EQ(state->openai_api_key.get(read_absent).value(), "sk-test");
  EXPECT_EQ(reads, 1);
}

}  // namespace
}  // namespace lumora
