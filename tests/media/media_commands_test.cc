// The media commands through the real command table and dispatcher, with real JSON.
#include <gtest/gtest.h>

#include "catalog/database.h"
#include "media/media_analysis.h"
#include "media_test_support.h"
#include "shell/dispatch_support.h"

namespace lumora::media {
namespace {

using lumora::testing::call;

// Runs each command by name through the same table and dispatcher as the page, against a catalogue
// in a temporary folder. SetUp sends initialize_app first, because the tests need the CatalogState
// that is then fetched from the runtime for its db_path.
class MediaCommands : public ::testing::Test {
 protected:
  MediaCommands()
      : app(lumora::testing::paths_in((dir.path() / "data").string())),
        dispatcher(shell::build_command_table()) {}

  void SetUp() override {
    auto init = call(dispatcher, app, "initialize_app");
    ASSERT_TRUE(init.ok) << init.error();
    state = app.try_state<CatalogState>();
    ASSERT_TRUE(state);
  }

  // Writes the row through a connection of its own. No file is created at `path`, and the name and
  // extension are fixed to an MP3 whatever the path says.
  std::int64_t add_asset(const std::string& path) {
    auto db = std::move(open_database(state->db_path)).value();
    db::execute(db,
                "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) "
                "VALUES(?1, 'a.mp3', 'mp3', 0, 0, 0)",
                path);
    // The row id belongs to the connection that did the insert, so it has to be read before `db`
    // closes.
    return db.last_insert_rowid();
  }

  // Declared before `app`, whose paths lie inside this folder: members are built in this order and
  // destroyed in reverse, so the folder outlives the runtime.
  lumora::testing::TempDir dir;
  framework::HeadlessRuntime app;
  shell::Dispatcher dispatcher;
  std::shared_ptr<CatalogState> state;
};

TEST_F(MediaCommands, ArgumentsResultsAndErrorsAsThePageSeesThem) {
  auto id = add_asset("/music/a.mp3");
  auto stored = call(dispatcher, app, "update_audio_duration", {{"assetId", id}, {"durationSeconds", 245.4}});
  ASSERT_TRUE(stored.ok) << stored.error();
  EXPECT_EQ(stored.value, nullptr);
  // A separate connection sees only committed data, so this checks what was stored and not just
  // the reply. 245.4 s shows as 4:05, since 4 × 60 + 5 = 245 and the fraction is not displayed.
  auto db = std::move(open_database(state->db_path)).value();
  EXPECT_EQ(db::query_text(db, "SELECT duration FROM audio_metadata WHERE asset_id=?1", id), "4:05");

  // The file is gone: every member null, keys in their order.
  auto audio = call(dispatcher, app, "audio_technical_metadata", {{"assetId", id}});
  ASSERT_TRUE(audio.ok) << audio.error();
  EXPECT_EQ(audio.value.dump(), R"({"format":null,"codec":null,"sample_rate":null,"bit_rate":null})");
  // Id 999 is not in the catalogue: here the value is null, while playable_video_path below
  // answers the same id with an error.
  EXPECT_EQ(call(dispatcher, app, "video_technical_metadata", {{"assetId", 999}}).value, nullptr);

  auto unknown = call(dispatcher, app, "playable_video_path", {{"assetId", 999}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.error(), "Datei nicht im Katalog gefunden");
  auto not_aiff = call(dispatcher, app, "playable_audio_path", {{"assetId", id}});
  ASSERT_TRUE(not_aiff.ok) << not_aiff.error();
  EXPECT_EQ(not_aiff.value, nullptr);

  auto missing = call(dispatcher, app, "update_audio_duration", {{"assetId", id}});
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error().find("durationSeconds"), std::string::npos) << missing.error();
}

TEST_F(MediaCommands, ToolChecksAndAnalysisCancel) {
  auto missing = call(dispatcher, app, "missing_media_components");
  ASSERT_TRUE(missing.ok) << missing.error();
  EXPECT_EQ(missing.value, Json::array());  // the real ffmpeg and ffprobe of this machine
  EXPECT_TRUE(call(dispatcher, app, "require_ffmpeg").ok);

  // The run counts as live while `request` exists, so it must stay in scope until the command has
  // looked up its id.
  auto request = media::begin_analysis("wave-1");
  auto cancelled = call(dispatcher, app, "cancel_media_analysis", {{"requestId", "wave-1"}});
  ASSERT_TRUE(cancelled.ok);
  EXPECT_TRUE(request.cancelled());
  // Cancelling an id that nobody registered is a success, so a late cancel does no harm.
  EXPECT_TRUE(call(dispatcher, app, "cancel_media_analysis", {{"requestId", "nobody"}}).ok);
}

TEST(MediaAnalysisRegistry, CancelReachesEveryLiveRunOfThatIdAndOnlyThose) {
  { auto old = media::begin_analysis("same"); }
  end_analysis("same");  // nobody is registered: ignored, no entry made
  auto fresh = media::begin_analysis("same");
  auto other = media::begin_analysis("other");
  EXPECT_FALSE(fresh.cancelled());
  // end_analysis sets the cancel flag of the live runs with this id; `other` must stay untouched.
  end_analysis("same");
  EXPECT_TRUE(fresh.cancelled());
  EXPECT_FALSE(other.cancelled());

  // A second run under a reused id: dropping the first guard leaves the second cancellable.
  auto first = media::begin_analysis("reused");
  // Held in an optional so that reset() can end this run at a chosen point further down.
  auto second = std::make_optional(media::begin_analysis("reused"));
  { auto dropped = std::move(first); }
  end_analysis("reused");
  EXPECT_TRUE(second->cancelled());
  second.reset();
  auto third = media::begin_analysis("reused");
  end_analysis("other");
  EXPECT_FALSE(third.cancelled());  // the dropped entries left nothing behind that a cancel reaches

  // Without an id there is nothing to look up, so the run gets no cancel flag at all.
  auto anonymous = media::begin_analysis(std::nullopt);
  EXPECT_FALSE(anonymous.request_id());
  EXPECT_FALSE(anonymous.cancel_flag());
}

}  // namespace
}  // namespace lumora::media
