// The asset record: what each key holds, how rows map, JSON order, and the two lookups.
#include "catalog/asset_record.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "browse/catalog_rows.h"
#include "testing/temp_dir.h"

namespace lumora {
namespace {

using testing::insert_asset;
using testing::insert_audio_tags;
using testing::insert_row;
namespace fs = std::filesystem;

class AssetRecordTest : public ::testing::Test {
 protected:
  AssetRecordTest() : db(testing::new_catalog(dir.file("catalog.sqlite3"))) {}

  // Serves only ids the test has just inserted. The lookup answers on two levels, checked apart:
  // an error means the query or the mapping failed, an empty optional means that no row has this
  // id.
  AssetRecord load(std::int64_t id) {
    auto record = asset_by_id(db, id);
    EXPECT_TRUE(record.ok()) << record.error_message();
    EXPECT_TRUE(record->has_value());
    return record->value();
  }

  // Must stay above db: members are built in this order, and the constructor asks dir for the
  // catalogue's path. They go in reverse, so the connection closes before the directory object is
  // destroyed.
  testing::TempDir dir;
  db::Connection db;
};

TEST_F(AssetRecordTest, ImageWithoutTagsSerialisesAll47KeysInOrderWithNulls) {
  // The file has to exist on disk, since the single lookup checks it and is_missing is expected to
  // be false below.
  std::string file = dir.write("Fotos/a.jpg", "x");
  auto id = insert_asset(db, {{"path", file},
                              {"width", 4000},
                              {"height", 3000},
                              {"crop_zoom", 1},
                              {"ai_prompt", "ein Hund"},
                              {"ai_model", "gpt-image-1"},
                              {"gps_latitude", 52.5}});
  Json j = load(id);
  // The expected list is not alphabetical, so the comparison also needs a Json object that keeps
  // insertion order instead of sorting its keys.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  const std::vector<std::string> expected = {"id",
                                             "filename",
                                             "path",
                                             "extension",
                                             "width",
                                             "height",
                                             "file_size",
                                             "modified_at",
                                             "captured_at",
                                             "rating",
                                             "camera_make",
                                             "camera_model",
                                             "lens",
                                             "iso",
                                             "aperture",
                                             "shutter",
                                             "focal_length",
                                             "gps_latitude",
                                             "gps_longitude",
                                             "gps_area",
                                             "location_name",
                                             "location_address",
                                             "manual_location_name",
                                             "ai_model",
                                             "ai_prompt",
                                             "panorama_sources",
                                             "keywords",
                                             "manual_captured_date",
                                             "crop_zoom",
                                             "crop_offset_x",
                                             "crop_offset_y",
                                             "crop_rotation",
                                             "audio_artist",
                                             "audio_album",
                                             "audio_title",
                                             "audio_album_artist",
                                             "audio_track",
                                             "audio_disc",
                                             "audio_date",
                                             "audio_genre",
                                             "audio_composer",
                                             "audio_comment",
                                             "audio_duration",
                                             "silence_analyzed",
                                             "loudness_analyzed",
                                             "is_missing",
                                             "is_trashed"};
  EXPECT_EQ(keys, expected);
  for (const char* key : {"audio_artist", "audio_title", "audio_duration", "captured_at", "keywords"}) {
    EXPECT_TRUE(j[key].is_null()) << key;
  }
  EXPECT_EQ(j["ai_model"], "gpt-image-1");
  EXPECT_EQ(j["ai_prompt"], "ein Hund");
  EXPECT_EQ(j["silence_analyzed"], false);
  EXPECT_EQ(j["loudness_analyzed"], false);
  EXPECT_EQ(j["is_missing"], false);
  EXPECT_EQ(j["filename"], "a.jpg");
  EXPECT_EQ(j["extension"], "jpg");
  // A crop stored as the integer 1 is a real in the record.
  EXPECT_NE(j.dump().find(R"("crop_zoom":1.0,)"), std::string::npos) << j.dump();
  EXPECT_NE(j.dump().find(R"("gps_latitude":52.5,)"), std::string::npos);
  // A record handed over gives its texts to the JSON; one that is kept is copied and stays whole.
  const AssetRecord kept = load(id);
  EXPECT_EQ(Json(kept), j);
  EXPECT_EQ(kept.path, file);
}

// A record has two ways into JSON: write_json puts the text out directly, while the conversion to
// Json builds an object that is dumped afterwards. Both texts must match byte for byte, so an
// escape or number format changed on one side only fails here.
TEST_F(AssetRecordTest, WrittenAsTextReadsAsTheRecordsDump) {
  // Every kind of member set, with texts a page must escape, and one with nothing set.
  AssetRecord full;
  full.id = 42;
  full.filename = "say \"cheese\"\t.jpg";
  full.path = "C:\\Fotos\\Grüße\n🙂.jpg";
  full.extension = "jpg";
  full.width = 4000;
  full.height = -1;
  full.file_size = std::int64_t{1} << 40;
  full.captured_at = -86400;
  full.gps_latitude = 52.5;
  full.gps_longitude = -0.1;
  full.crop_zoom = 1.0;
  full.crop_rotation = 1e-7;
  full.keywords = "[\"Hund\",\"Katze\"]";
  // JSON demands escapes for control characters below 0x20, here 0x01 and 0x1F, but not for 0x7F.
  // The space before the b ends the hex escape; without it the b would be read as another hex
  // digit.
  full.audio_comment = std::string("a\x01\x1F\x7F b");
  full.silence_analyzed = true;
  full.is_trashed = true;
  for (const AssetRecord& record : {full, AssetRecord{}}) {
    JsonText out;
    write_json(out, record);
    EXPECT_EQ(std::string(*prewritten_text(out.take())), Json(record).dump());
  }
}

TEST_F(AssetRecordTest, AudioTagsComeFromTheirRowAsStored) {
  auto id = insert_asset(db, {{"path", "/Musik/song.mp3"}});
  // The tags are text and stay as written: the track keeps its leading zero, and the duration 3:07
  // is not turned into seconds.
  insert_audio_tags(db, id,
                    {{"artist", "Künstlerin"}, {"title", "Lied"}, {"duration", "3:07"}, {"track", "01"}});
  auto r = load(id);
  EXPECT_EQ(r.audio_artist, "Künstlerin");
  EXPECT_EQ(r.audio_title, "Lied");
  EXPECT_EQ(r.audio_duration, "3:07");
  EXPECT_EQ(r.audio_track, "01");
  EXPECT_EQ(r.audio_album, std::nullopt);
}

// An analysis counts only if its row agrees with the item in file_size and modified_at and carries
// the current version of its analyser. The two analysers have separate versions: 2 passes for
// silence, but loudness needs 1.
TEST_F(AssetRecordTest, AnalysisFlagsCountOnlyResultsForTheCurrentFileState) {
  auto id = insert_asset(db, {{"path", "/Musik/a.mp3"}, {"file_size", 5000}, {"modified_at", 100}});
  insert_row(db, "party_silence",
             {{"asset_id", id},
              {"leading_seconds", 0.5},
              {"trailing_seconds", 1.0},
              {"file_size", 4000},
              {"modified_at", 100},
              {"analyzer_version", 2},
              {"analyzed_at", 1}});
  insert_row(db, "audio_loudness",
             {{"asset_id", id},
              {"integrated_lufs", -14.0},
              {"true_peak_db", -1.0},
              {"gain_db", 0.0},
              {"file_size", 5000},
              {"modified_at", 100},
              {"analyzer_version", 2},
              {"analyzed_at", 1}});
  auto before = load(id);
  EXPECT_FALSE(before.silence_analyzed);   // other file size
  EXPECT_FALSE(before.loudness_analyzed);  // other analyser version

  // With the item at 4000, the silence row of size 4000, time 100 and version 2 fits without being
  // touched. The loudness row needs both its size and its version brought into line.
  db.exec("UPDATE assets SET file_size=4000");
  db.exec("UPDATE audio_loudness SET file_size=4000, analyzer_version=1");
  auto after = load(id);
  EXPECT_TRUE(after.silence_analyzed);
  EXPECT_TRUE(after.loudness_analyzed);
  db.exec("UPDATE assets SET modified_at=101");
  EXPECT_FALSE(load(id).silence_analyzed);
}

TEST_F(AssetRecordTest, MissingFileIsReportedBySingleLookupOnly) {
  std::string file = dir.write("Fotos/da.jpg", "x");
  std::string gone = dir.write("Fotos/weg.jpg", "x");
  fs::remove(gone);
  // Existing on disk is not enough: a directory with a picture's name counts as missing. Links are
  // followed, so the one to the deleted file is missing and the one to a real file is not.
  fs::create_directories(dir.path() / "Fotos" / "ordner.jpg");
  fs::create_symlink(gone, dir.path() / "Fotos" / "link.jpg");
  fs::create_symlink(file, dir.path() / "Fotos" / "gut.jpg");
  struct Case {
    std::string path;
    bool missing;
  };
  const std::vector<Case> cases = {{file, false},
                                   {gone, true},
                                   {dir.file("Fotos/ordner.jpg"), true},
                                   {dir.file("Fotos/link.jpg"), true},
                                   {dir.file("Fotos/gut.jpg"), false}};
  for (const auto& c : cases) {
    auto id = insert_asset(db, {{"path", c.path}});
    EXPECT_EQ(load(id).is_missing, c.missing) << c.path;
    db::Statement q(db, std::string("SELECT ") + std::string(kAssetRecordSelectList) +
                            " FROM assets a LEFT JOIN audio_metadata am ON am.asset_id=a.id WHERE a.id=?1");
    q.bind(1, id);
    ASSERT_TRUE(q.step());
    // The mapping of a list row says false for the three missing paths as well, so a caller who
    // needs the true answer has to use the single lookup.
    EXPECT_FALSE(asset_record_from_list_row(q)->is_missing) << c.path;
  }
}

TEST_F(AssetRecordTest, TrashedAssetKeepsItsTrashPath) {
  // Only trash_original_path tells that this item is in the trash; the record derives is_trashed
  // from the row, while path goes on naming the place in the trash folder.
  auto id = insert_asset(
      db, {{"path", "/home/u/.local/share/Trash/files/a.jpg"}, {"trash_original_path", "/Fotos/a.jpg"}});
  auto r = load(id);
  EXPECT_TRUE(r.is_trashed);
  EXPECT_EQ(r.path, "/home/u/.local/share/Trash/files/a.jpg");
}

// The two lookups treat an unknown id differently: asset_by_id succeeds with an empty optional,
// while asset_path_for_id fails with an error. A caller has to check the right level.
TEST_F(AssetRecordTest, LookupsOfAnUnknownIdAndOfAPath) {
  auto none = asset_by_id(db, 4711);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  auto no_path = asset_path_for_id(db, 4711);
  ASSERT_FALSE(no_path.ok());
  EXPECT_EQ(no_path.error_message(), "Query returned no rows");

  auto id = insert_asset(db, {{"path", "/Fotos/Ä b.jpg"}});
  EXPECT_EQ(asset_path_for_id(db, id).value(), "/Fotos/Ä b.jpg");
}

TEST_F(AssetRecordTest, AValueOfTheWrongStorageClassFailsTheMapping) {
  // SQLite keeps text that does not look like a number as text even in a numeric column, so such a
  // value can reach the mapping. The index in the message counts the selected columns from 0: id,
  // filename, path, extension, width, height, then file_size at 6.
  auto id = insert_asset(db, {{"path", "/Fotos/a.jpg"}, {"file_size", "groß"}});
  auto broken = asset_by_id(db, id);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error_message(), "Invalid column type Text at index: 6, name: file_size");

  // file_size is made valid first, so that the mapping gets past column 6 and reaches crop_zoom.
  // Its index 25 is not its place in the JSON, 28 counted from 0: the two orders differ.
  db.exec("UPDATE assets SET file_size=1, crop_zoom='weit'");
  auto real_as_text = asset_by_id(db, id);
  ASSERT_FALSE(real_as_text.ok());
  EXPECT_EQ(real_as_text.error_message(), "Invalid column type Text at index: 25, name: crop_zoom");
}

TEST(GeneratedOutputJson, KeysInOrder) {
  // The members are filled by position, so 7 must land under asset_id and 1 under source_assets.
  Json j = GeneratedOutput{"/Fotos/a-crop.jpg", 7, 1, 640, 480};
  EXPECT_EQ(j.dump(),
            R"({"path":"/Fotos/a-crop.jpg","asset_id":7,"source_assets":1,"width":640,"height":480})");
}

}  // namespace
}  // namespace lumora
