// Slideshow projects through the real command table: the active order, its synchronisation with the
// collection, the settings with their strict decoding and bounds, and the audio summary over fake
// analyses.
#include <map>

#include "collections/slideshow_projects.h"
#include "shell/collection_fixture.h"

namespace lumora::shell {
namespace {

// The helpers write memberships and read the show's rows by SQL, past the commands, so a test can
// set up a collection that has changed since the show was last opened and then see what the
// command made of it.
class SlideshowProjectsTest : public CollectionFixture {
 protected:
  // Adds the membership and nothing else. The show's own table is left alone, so the new member
  // appears there when the order is next asked for, if at all.
  std::int64_t member(std::int64_t node, const std::string& path, std::int64_t position) {
    auto id = asset(path);
    db::execute(db, "INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, 0, ?3)",
                node, id, position);
    return id;
  }
  // Keyed by asset, so it shows the stored position numbers with their gaps; order() shows the
  // resulting sequence.
  std::map<std::int64_t, std::int64_t> show_positions(std::int64_t node) {
    db::Statement s(db, "SELECT asset_id, position FROM slideshow_project_assets WHERE collection_id=?1");
    s.bind(1, node);
    std::map<std::int64_t, std::int64_t> out;
    while (s.step()) out[s.int64(0)] = s.int64(1);
    return out;
  }
  // Not a plain read: the first call creates the project with its rows, and later calls bring the
  // rows in line with the collection. Tests use it to open a show.
  Json order(std::int64_t node) { return ok("slideshow_active_asset_order", {{"collectionId", node}}); }
  // A full set of values, equal to what a new project holds. The settings command refuses an
  // object with a key missing, so tests change a copy of this one.
  Json defaults() {
    return {{"standzeit", 6000},  {"blendendauer", 1000}, {"scale_start", 1.08}, {"scale_ende", 1.16},
            {"bewegung", 1.0},    {"startbild", 300},     {"blendzeit", 0},      {"bild_loop", false},
            {"audio_loop", true}, {"audio", true},        {"export_2400", true}};
  }
};

TEST_F(SlideshowProjectsTest, FirstOpeningTakesEveryMemberAndLaterOnesAddOnlyAudio) {
  auto show = collection("Urlaub");
  // Positions run against the order of insertion, so b, c, a can come from the position column but
  // not from the ids.
  auto a = member(show, "/F/a.jpg", 2), b = member(show, "/F/b.jpg", 0), c = member(show, "/F/c.jpg", 1);
  auto song = member(show, "/F/song.MP3", 3);
  // Must be asked before order(), which creates the project.
  EXPECT_EQ(ok("slideshow_project_exists", {{"collectionId", show}}), false);
  EXPECT_EQ(order(show), Json({b, c, a, song}));
  EXPECT_EQ(show_positions(show), (std::map<std::int64_t, std::int64_t>{{a, 2}, {b, 0}, {c, 1}, {song, 3}}));
  EXPECT_EQ(ok("slideshow_project_exists", {{"collectionId", show}}), true);
  auto created = db::query_int(db, "SELECT updated_at FROM slideshow_projects WHERE collection_id=?1", show);

  // Both files join after the project exists. The song is taken up, the picture is not.
  auto late_picture = member(show, "/F/d.jpg", 4);
  auto late_song = member(show, "/F/e.flac", 5);
  EXPECT_EQ(order(show), Json({b, c, a, song, late_song}));
  // Positions 0 to 3 are taken, so the next free one is 4; the song's collection position 5 is
  // added, which gives 9. The gap does no harm, as the rows are sorted by position.
  EXPECT_EQ(show_positions(show)[late_song], 4 + 5) << "next free position + its collection position";
  EXPECT_FALSE(show_positions(show).contains(late_picture));

  // An audio member taken out of the show comes back; one that left the collection goes.
  ok("set_slideshow_active_asset_order", {{"collectionId", show}, {"assetIds", {a, song}}});
  // At this point the show holds a and song. The next opening has two things to do: drop a, which
  // is no longer a member, and take up late_song, which the set order left out.
  db::execute(db, "DELETE FROM node_assets WHERE node_id=?1 AND asset_id=?2", show, a);
  EXPECT_EQ(order(show), Json({song, late_song}));
  // 1 is far from any current time, so a rewritten time stamp would show.
  db::execute(db, "UPDATE slideshow_projects SET updated_at=1 WHERE collection_id=?1", show);
  order(show);
  EXPECT_EQ(db::query_int(db, "SELECT updated_at FROM slideshow_projects WHERE collection_id=?1", show), 1)
      << "the synchronisation leaves updated_at alone";
  EXPECT_TRUE(created.has_value());

  EXPECT_EQ(run("slideshow_active_asset_order", {{"collectionId", 999}}).error(), "Sammlung nicht gefunden");
  // The refusal must not leave a project row behind for a collection that does not exist.
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM slideshow_projects WHERE collection_id=999"), 0);
}

TEST_F(SlideshowProjectsTest, SetOrderPutsAudioLastDropsRepeatsAndRefusesStrangers) {
  auto show = collection("Show");
  auto a = member(show, "/F/a.jpg", 0), b = member(show, "/F/b.jpg", 1), song = member(show, "/F/s.m4a", 2);
  auto stranger = asset("/F/x.jpg");
  // Setting an order does not create the project; it has to be opened first, even for a valid
  // member.
  EXPECT_EQ(run("set_slideshow_active_asset_order", {{"collectionId", show}, {"assetIds", {a}}}).error(),
            "Diaschau zuerst öffnen");
  order(show);
  // The pictures keep their given order b, a at 0 and 1, the second b is dropped, and the song
  // moves from the front to 2.
  ok("set_slideshow_active_asset_order", {{"collectionId", show}, {"assetIds", {song, b, a, b}}});
  EXPECT_EQ(show_positions(show), (std::map<std::int64_t, std::int64_t>{{b, 0}, {a, 1}, {song, 2}}));

  // The stranger is in the catalogue but not in the collection. One such id refuses the whole
  // list, so the valid a before it is not stored alone.
  auto refused =
      run("set_slideshow_active_asset_order", {{"collectionId", show}, {"assetIds", {a, stranger}}});
  EXPECT_EQ(refused.error(), "Ein Bild gehört nicht mehr zu dieser Sammlung");
  EXPECT_EQ(show_positions(show).size(), 3u) << "the old order stays";

  // An empty list is valid and clears the show. The rows are read by SQL here, because opening the
  // show again would bring the song back.
  ok("set_slideshow_active_asset_order", {{"collectionId", show}, {"assetIds", Json::array()}});
  EXPECT_TRUE(show_positions(show).empty());
}

TEST_F(SlideshowProjectsTest, SettingsDecodeStrictlyAndHoldTheirBounds) {
  auto show = collection("Show");
  EXPECT_EQ(run("set_slideshow_settings", {{"collectionId", show}, {"settings", defaults()}}).error(),
            "Diaschau zuerst öffnen");
  EXPECT_FALSE(run("slideshow_settings", {{"collectionId", show}}).ok);
  order(show);
  // The text is compared, which also fixes the order of the keys and the real form 1.0; as JSON
  // numbers, 1 and 1.0 would be equal.
  EXPECT_EQ(
      ok("slideshow_settings", {{"collectionId", show}}).dump(),
      R"({"standzeit":6000,"blendendauer":1000,"scale_start":1.08,"scale_ende":1.16,"bewegung":1.0,)"
      R"("startbild":300,"blendzeit":0,"bild_loop":false,"audio_loop":true,"audio":true,"export_2400":true})");

  // Changes one key of a valid set, so a refusal can be put down to that key.
  auto with = [&](const char* key, Json value) {
    Json s = defaults();
    s[key] = std::move(value);
    return s;
  };
  // The pointer carries three outcomes. A refusal by the bounds has an exact text; for a refusal
  // by the decoding just the name of the argument is checked.
  struct Case {
    Json settings;
    const char* refusal;  // nullptr: accepted; "": refused by the decoding
  };
  Json extra = defaults();
  extra["farbe"] = "rot";
  Json missing = defaults();
  missing.erase("export_2400");
  // Settings are also accepted as an array of eleven values in the order of the fields: 200 is
  // standzeit, 0.5 scale_start, 2 scale_ende, the first true bild_loop. Ten or twelve values are
  // refused.
  Json as_array = Json::array({200, 0, 0.5, 2, 0, 0, 0, true, false, false, false});
  // standzeit starts at 100, the other durations at 0, and bewegung runs from 0 to 1 with both
  // ends allowed. 9223372036854775808 is one more than a signed 64-bit integer holds, so the
  // decoding refuses it before a bound is checked.
  const std::vector<Case> cases = {
      {with("standzeit", 99), "Ungültige Diaschau-Einstellung"},
      {with("standzeit", 100), nullptr},
      {with("blendendauer", 0), nullptr},
      {with("blendendauer", -1), "Ungültige Diaschau-Einstellung"},
      {with("startbild", -1), "Ungültige Diaschau-Einstellung"},
      {with("blendzeit", -1), "Ungültige Diaschau-Einstellung"},
      {with("bewegung", 1.0), nullptr},
      {with("bewegung", 1.01), "Ungültige Diaschau-Einstellung"},
      {with("bewegung", -0.01), "Ungültige Diaschau-Einstellung"},
      {with("bewegung", 0), nullptr},
      {with("scale_start", 0.5), nullptr},
      {with("standzeit", 5000.5), ""},
      {with("standzeit", 9223372036854775808ull), ""},
      {with("bild_loop", 1), ""},
      {with("scale_ende", "1.2"), ""},
      {extra, nullptr},
      {missing, ""},
      {as_array, nullptr},
      {Json::array({200, 0, 0.5, 2, 0, 0, 0, true, false, false}), ""},
      {Json::array({200, 0, 0.5, 2, 0, 0, 0, true, false, false, false, true}), ""},
  };
  // The cases share one project and each accepted one overwrites the last, so their order matters
  // for the checks after the loop.
  for (const auto& c : cases) {
    auto answer = run("set_slideshow_settings", {{"collectionId", show}, {"settings", c.settings}});
    if (!c.refusal) {
      EXPECT_TRUE(answer.ok) << c.settings.dump() << ": " << answer.error();
    } else if (*c.refusal) {
      EXPECT_EQ(answer.error(), c.refusal) << c.settings.dump();
    } else {
      EXPECT_NE(answer.error().find("settings"), std::string::npos)
          << c.settings.dump() << ": " << answer.error();
    }
  }
  // The last accepted one was the array.
  auto stored = ok("slideshow_settings", {{"collectionId", show}});
  // The two arrays of wrong length ran after the accepted one; 200 shows that a refused call
  // leaves the stored settings as they were.
  EXPECT_EQ(stored["standzeit"], 200);
  EXPECT_EQ(stored["scale_start"], 0.5);
  EXPECT_EQ(stored["scale_ende"], 2.0) << "an integer for a real is widened";
  EXPECT_EQ(stored["bild_loop"], true);
  EXPECT_EQ(stored["export_2400"], false);
  EXPECT_EQ(missing.contains("export_2400"), false);
}

TEST(SlideshowAudioSummary, SumsDurationsAndPlayableTimeAndStopsAtTheFirstFailure) {
  lumora::testing::TempDir dir;
  auto state = CatalogState::for_app_data_dir(dir.path().string());
  // The folder has to exist before the catalogue file can be created in it.
  std::filesystem::create_directories(std::filesystem::path(state->db_path).parent_path());
  auto db = lumora::testing::new_catalog(state->db_path);
  auto node =
      lumora::testing::insert_row(db, "nodes", {{"name", "Show"}, {"position", 0}, {"created_at", 0}});
  db::execute(db, "INSERT INTO slideshow_projects(collection_id, created_at, updated_at) VALUES(?1, 0, 0)",
              node);
  // Ids are kept in the order of the paths, so ids[1] is the picture and the others are audio.
  // Positions start at 1, the size after each push.
  std::vector<std::int64_t> ids;
  for (const char* path : {"/F/a.mp3", "/F/p.jpg", "/F/b.wav", "/F/c.ogg"}) {
    ids.push_back(lumora::testing::insert_asset(db, {{"path", path}}));
    db::execute(db,
                "INSERT INTO slideshow_project_assets(collection_id, asset_id, position) VALUES(?1, ?2, ?3)",
                node, ids.back(), static_cast<std::int64_t>(ids.size()));
  }
  std::vector<std::string> asked;
  // The picture has no entry here or in the durations, so asking for it would throw from at() and
  // not pass unseen.
  std::map<std::int64_t, std::pair<double, double>> silences = {
      {ids[0], {1.0, 2.0}}, {ids[2], {30.0, 40.0}}, {ids[3], {0.0, 0.0}}};
  std::map<std::string, double> durations = {{"/F/a.mp3", 60.0}, {"/F/b.wav", 50.0}, {"/F/c.ogg", 10.0}};
  // The callbacks hold references, so a later change to the maps changes their answers without
  // building them again. The first also logs each path it is asked for.
  collections::SlideshowAudioAnalyses fake{
      [&](const std::string& path) -> Result<double> {
        asked.push_back(path);
        return durations.at(path);
      },
      [&](std::int64_t id) -> Result<std::pair<double, double>> { return silences.at(id); },
      [&](std::int64_t id) -> Status {
        // A negative duration for c.ogg acts as the switch for this failure; in the first run it
        // is 10 and the check passes.
        if (id == ids[3] && durations.at("/F/c.ogg") < 0) return Error("Die Audiodatei ist nicht erreichbar");
        return success();
      }};
  auto summary = collections::slideshow_audio_summary(*state, node, fake);
  ASSERT_TRUE(summary.ok()) << summary.error_message();
  EXPECT_EQ(summary->tracks, 3u);
  EXPECT_DOUBLE_EQ(summary->duration_seconds, 120.0);
  // a.mp3 leaves 60 - 1 - 2 = 57. For b.wav 50 - 30 - 40 would be -20, which must not lower the
  // sum, so it adds 0. c.ogg has no silence and adds its full 10.
  EXPECT_DOUBLE_EQ(summary->playable_seconds, 57.0 + 0.0 + 10.0) << "silences longer than the track count 0";
  EXPECT_EQ(asked, (std::vector<std::string>{"/F/a.mp3", "/F/b.wav", "/F/c.ogg"}))
      << "pictures are not asked";

  // Two tracks are fine and the third fails: the caller gets the error with its text unchanged and
  // no partial sum.
  durations["/F/c.ogg"] = -1;
  EXPECT_EQ(collections::slideshow_audio_summary(*state, node, fake).error_message(),
            "Die Audiodatei ist nicht erreichbar");

  asked.clear();
  // Leaves the picture as the show's one row. The log was cleared first, so anything in it
  // afterwards comes from this run.
  db::execute(db, "DELETE FROM slideshow_project_assets WHERE asset_id<>?1", ids[1]);
  auto none = collections::slideshow_audio_summary(*state, node, fake);
  EXPECT_EQ(none->tracks, 0u);
  EXPECT_EQ(none->duration_seconds, 0.0);
  EXPECT_TRUE(asked.empty()) << "no tool runs for a show without audio";
}

}  // namespace
}  // namespace lumora::shell
