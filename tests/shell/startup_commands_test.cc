// initialize_app, the job commands and the effect presets through the real command table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "dispatch_support.h"
#include "testing/temp_dir.h"

namespace lumora::shell {
namespace {

namespace fs = std::filesystem;
using lumora::testing::call;

// Sends commands through the table from build_command_table() to a headless runtime whose data
// folder lies in a temporary directory. A new fixture is built for each test, so no CatalogState
// exists until the test itself sends initialize_app. After that the commands and the test work on
// the same state: the tests set or read its fields directly through try_state and compare them
// with the JSON answers. Events sent to the page are collected by the runtime and read back from
// app.events().
class StartupCommandsTest : public ::testing::Test {
 protected:
  StartupCommandsTest()
      : data_dir((dir.path() / "data" / "de.lumora.app").string()),
        app(lumora::testing::paths_in(data_dir)),
        dispatcher(build_command_table()) {}

  // Members are initialised in the order declared here, whatever the constructor's list says:
  // data_dir is computed from dir and app from data_dir, so dir has to stay first. Destruction
  // runs the other way round, which ends app before its folder's owner.
  lumora::testing::TempDir dir;
  // Just a path at this point. The test with a blocked folder relies on its parent "data" not
  // existing yet.
  std::string data_dir;
  framework::HeadlessRuntime app;
  Dispatcher dispatcher;
};

TEST_F(StartupCommandsTest, StateCommandsFailUntilInitializeAppThenWork) {
  auto before = call(dispatcher, app, "import_progress");
  EXPECT_FALSE(before.ok);
  EXPECT_EQ(before.error(), Call::missing_state_message("state", "import_progress"));
  EXPECT_FALSE(call(dispatcher, app, "cancel_thumbnail_backfill").ok);

  auto init = call(dispatcher, app, "initialize_app");
  ASSERT_TRUE(init.ok) << init.error();
  EXPECT_EQ(init.value, nullptr);
  for (const char* folder : {"thumbnails", "previews", "catalog-caches", "backups"}) {
    EXPECT_TRUE(fs::is_directory(fs::path(data_dir) / folder)) << folder;
  }
  EXPECT_TRUE(fs::exists(fs::path(data_dir) / "catalog.sqlite3"));

  auto state = app.try_state<CatalogState>();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->db_path, data_dir + "/catalog.sqlite3");
  EXPECT_EQ(state->trackloom_sync_path, data_dir + "/trackloom-sync.json");

  // Comparing the dumped text pins the key order and the nulls of an idle record as well as its
  // values.
  auto after = call(dispatcher, app, "import_progress");
  ASSERT_TRUE(after.ok) << after.error();
  EXPECT_EQ(after.value.dump(),
            R"({"running":false,"cancelled":false,"root":null,"discovered":0,"processed":0,)"
            R"("imported":0,"skipped":0,"failed":0,"current_file":null,"current_asset_id":null,)"
            R"("message":"Bereit"})");
}

TEST_F(StartupCommandsTest, ConcurrentAndRepeatedInitializationBuildsOneState) {
  std::vector<std::future<lumora::testing::Answer>> answers;
  // All six calls are sent before the first answer is awaited, so they may overlap. Waiting inside
  // this loop would turn them into six calls in sequence.
  for (int i = 0; i < 6; ++i) answers.push_back(lumora::testing::send(dispatcher, app, "initialize_app"));
  for (auto& a : answers) {
    auto answer = a.get();
    EXPECT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.value, nullptr);
  }
  auto first = app.try_state<CatalogState>();
  ASSERT_TRUE(first);

  // A later call finds the state and does no work: a removed folder is not made again.
  fs::remove(fs::path(data_dir) / "previews");
  EXPECT_TRUE(call(dispatcher, app, "initialize_app").ok);
  EXPECT_FALSE(fs::exists(fs::path(data_dir) / "previews"));
  EXPECT_EQ(app.try_state<CatalogState>(), first);
}

TEST_F(StartupCommandsTest, FailedInitializationRegistersNothingAndCanBeRetried) {
  // A file where the app-data folder's parent should be makes every folder uncreatable.
  fs::path blocker = dir.path() / "data";
  std::ofstream(blocker) << "not a folder";
  auto failed = call(dispatcher, app, "initialize_app");
  EXPECT_FALSE(failed.ok);
  EXPECT_FALSE(failed.error().empty());
  // A half-built state left behind would make the retry below answer at once without creating the
  // folders.
  EXPECT_FALSE(app.try_state<CatalogState>());
  EXPECT_FALSE(call(dispatcher, app, "analysis_progress").ok);

  fs::remove(blocker);
  auto retried = call(dispatcher, app, "initialize_app");
  EXPECT_TRUE(retried.ok) << retried.error();
  EXPECT_TRUE(call(dispatcher, app, "analysis_progress").ok);
}

TEST_F(StartupCommandsTest, CancelCommandsRaiseTheirFlagsAndAnswerNull) {
  ASSERT_TRUE(call(dispatcher, app, "initialize_app").ok);
  auto state = app.try_state<CatalogState>();
  // Raised by hand because the cancels must lower it again; on an untouched false the check after
  // the loop would prove nothing.
  state->thumbnail_rerun = true;
  struct Case {
    const char* command;
    // A reference, since an atomic cannot be copied and the check needs the live flag.
    std::atomic<bool>& flag;
  };
  const std::vector<Case> cases = {
      {"cancel_import", state->import_cancel},
      {"cancel_thumbnail_backfill", state->thumbnail_cancel},
      {"cancel_analysis_backfill", state->analysis_cancel},
      {"cancel_location_address_backfill", state->location_cancel},
      {"cancel_party_silence_analysis", state->party_silence_cancel},
      {"cancel_loudness_analysis", state->loudness_cancel},
      {"cancel_missing_search", state->missing_search_cancel},
      {"cancel_relink_search", state->relink_search.cancel},
  };
  for (const auto& c : cases) {
    // Checked just before its own command, so an earlier cancel that raised this job's flag as
    // well would be noticed here.
    EXPECT_FALSE(c.flag) << c.command;
    auto answer = call(dispatcher, app, c.command);
    EXPECT_TRUE(answer.ok) << c.command << ": " << answer.error();
    EXPECT_EQ(answer.value, nullptr) << c.command;
    EXPECT_TRUE(c.flag) << c.command;
  }
  EXPECT_FALSE(state->thumbnail_rerun);
  // Only the three cancels with a notice tell the page.
  std::vector<std::string> events;
  for (const auto& e : app.events()) events.push_back(e.event);
  // The list is exact and in the order of the cases, so initialize_app and the other five cancels
  // must have sent no event.
  EXPECT_EQ(events,
            (std::vector<std::string>{"thumbnail-progress", "party-silence-progress", "loudness-progress"}));
}

TEST_F(StartupCommandsTest, PollCommandsAnswerTheirOwnJobsRecord) {
  ASSERT_TRUE(call(dispatcher, app, "initialize_app").ok);
  auto state = app.try_state<CatalogState>();
  struct Case {
    const char* command;
    JobProgress& record;
  };
  const std::vector<Case> cases = {
      {"import_progress", state->import_progress},
      {"thumbnail_progress", state->thumbnail_progress},
      {"analysis_progress", state->analysis_progress},
      {"location_address_progress", state->location_progress},
      {"party_silence_progress", state->party_silence_progress},
      {"loudness_progress", state->loudness_progress},
  };
  // Every record gets its command's name before the first poll. If two entries shared a record,
  // the later name would have overwritten the earlier one and the first poll would fail.
  for (const auto& c : cases) {
    c.record.update([&](ImportProgress& p) { p.message = c.command; });
  }
  for (const auto& c : cases) {
    auto answer = call(dispatcher, app, c.command);
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.value["message"], c.command);
  }
}

TEST_F(StartupCommandsTest, EffectPresetsRoundTripThroughTheInlineCommands) {
  // No initialize_app is sent in this test: both preset commands have to work without a
  // CatalogState, and with nothing saved the answer is null.
  EXPECT_EQ(call(dispatcher, app, "load_user_effect_presets").value, nullptr);

  auto missing = call(dispatcher, app, "save_user_effect_presets");
  EXPECT_EQ(missing.error(),
            "invalid args `presets` for command `save_user_effect_presets`: command "
            "save_user_effect_presets missing required key presets");
  // The last argument sends the payload as bytes, which has no keys to look up and so gets its own
  // wording.
  auto bytes = call(dispatcher, app, "save_user_effect_presets", Json::object(), true);
  EXPECT_EQ(bytes.error(),
            "invalid args `presets` for command `save_user_effect_presets`: command "
            "save_user_effect_presets expected a value for key presets but the IPC call used a bytes "
            "payload");

  // The key "zebra" comes last and must come back as sent.
  Json presets = Json::parse(R"([{"id":"a1","name":"Warm","strength":0.4,"zebra":true}])");
  auto saved = call(dispatcher, app, "save_user_effect_presets", {{"presets", presets}});
  ASSERT_TRUE(saved.ok) << saved.error();
  EXPECT_EQ(saved.value, nullptr);
  auto loaded = call(dispatcher, app, "load_user_effect_presets");
  ASSERT_TRUE(loaded.ok) << loaded.error();
  EXPECT_EQ(loaded.value.dump(), presets.dump());  // key order kept

  // The inner braces build the object {"id":"x"}, not a list, so the save is refused and the list
  // stored before must survive.
  auto refused = call(dispatcher, app, "save_user_effect_presets", {{"presets", {{"id", "x"}}}});
  EXPECT_EQ(refused.error(), "Effekt-Einstellungen sind keine Liste");
  EXPECT_EQ(call(dispatcher, app, "load_user_effect_presets").value, presets);
}

}  // namespace
}  // namespace lumora::shell
