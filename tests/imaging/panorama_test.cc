// Panorama sources: the stored list, finding the sources again through the command table, and the
// name of the panorama file.
#include "imaging/panorama.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "editing/asset_fields_fixture.h"
#include "imaging/generated_file_names.h"
#include "testing/temp_dir.h"

namespace lumora::imaging {
namespace {

using panorama::Source;
using panorama::SourceImage;

// Adds catalogue rows, gives some of them a stored source list and asks for the sources' ids
// through the command, as a caller of the command table would.
class PanoramaSourcesTest : public testing::AssetFieldsTest {
 protected:
  // A null uuid or trashed path stands for a row without one, which is the default.
  std::int64_t add(const std::string& path, const Json& uuid = nullptr, const Json& trashed = nullptr) {
    auto db = connect();
    return testing::insert_asset(db,
                                 {{"path", path}, {"asset_uuid", uuid}, {"trash_original_path", trashed}});
  }
  // Writes the list straight into the row instead of going through store_sources, so a test can
  // name sources whose rows do not exist. The counter keeps the panoramas' paths apart.
  std::int64_t panorama_of(const std::vector<Source>& sources) {
    auto id = add("/Bilder/pano-" + std::to_string(next_file++) + ".pan.jpg");
    set_text(id, "panorama_sources", panorama::sources_json(sources));
    return id;
  }
  testing::Answer ids_of(std::int64_t id) { return run("panorama_source_asset_ids", {{"id", id}}); }
};

TEST_F(PanoramaSourcesTest, SourcesAreFoundByUuidWhereverTheyMovedAndByPathOnlyWithoutOne) {
  auto moved = add("/Bilder/Reise/umbenannt.jpg", "uuid-moved");
  auto by_path = add("/Bilder/ohne-uuid.jpg");
  // An empty UUID counts as none, both here and in the stored list, so this source is found by its
  // path.
  auto empty_uuid = add("/Bilder/leere-uuid.jpg", "");
  // Holds the old path of a source whose UUID is gone: a UUID is never looked up by its path.
  add("/Bilder/alt.jpg", "uuid-other");
  auto trashed = add("/home/u/.local/share/Trash/files/weg.jpg", "uuid-trashed", "/Bilder/weg.jpg");
  // Seven stored sources give three ids. The first is found by UUID although its path has changed,
  // the next two by path. The fourth has a UUID that no row holds, the fifth is in the Trash, the
  // sixth repeats the first, and the last has a path that no row holds.
  auto pano = panorama_of({
      {moved, std::string("uuid-moved"), "alt-name.jpg", "/Bilder/alt-name.jpg"},
      {by_path, std::nullopt, "ohne-uuid.jpg", "/Bilder/ohne-uuid.jpg/"},  // normalised before the lookup
      {empty_uuid, std::string(""), "leere-uuid.jpg", "/Bilder/leere-uuid.jpg"},
      {99, std::string("uuid-deleted"), "alt.jpg", "/Bilder/alt.jpg"},
      {trashed, std::string("uuid-trashed"), "weg.jpg", "/Bilder/weg.jpg"},
      {moved, std::string("uuid-moved"), "alt-name.jpg", "/Bilder/alt-name.jpg"},  // once only
      {by_path, std::nullopt, "x.jpg", "/Bilder/nicht-mehr-da.jpg"},
  });

  auto answer = ids_of(pano);
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value, Json({moved, by_path, empty_uuid}));

  // Back from the Trash, the source is listed again in its stored place.
  set_text(trashed, "trash_original_path", std::nullopt);
  answer = ids_of(pano);
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value, Json({moved, by_path, empty_uuid, trashed}));
}

TEST_F(PanoramaSourcesTest, NoListIsAnEmptyAnswerAndAnUnknownIdTheDatabaseText) {
  // A row without a list is a normal picture and gives an empty array; the error below is kept for
  // an id that has no row.
  auto plain = add("/Bilder/einfach.jpg");
  auto answer = ids_of(plain);
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value, Json::array());

  auto unknown = ids_of(plain + 1000);
  ASSERT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.error(), "Query returned no rows");
}

TEST_F(PanoramaSourcesTest, AStoredListThatCannotBeReadIsRefusedWithTheReadersText) {
  auto source = add("/Bilder/quelle.jpg", "u1");
  // The other members in good order, so that asset_id alone decides the error in the cases that
  // use this.
  const std::string ok_member = R"("asset_uuid":"u1","filename":"quelle.jpg","path":"/Bilder/quelle.jpg")";
  struct Case {
    std::string stored;
    std::string error;  // empty: the text must only carry the German lead
  };
  // The checks are strict about types: 1.0 is refused although it is whole, and
  // 18446744073709551615 is refused because it exceeds the largest signed 64-bit number. A
  // repeated member is an error even when both values are strings. The last case has a valid list
  // followed by a second one, so text after the list is refused too.
  const Case cases[] = {
      {"", ""},
      {"[{\"asset_id\":1,", ""},
      {"\xff\xfe", ""},
      {R"({"asset_id":1})", "invalid type: map, expected a sequence"},
      {"7", "invalid type: integer `7`, expected a sequence"},
      {R"([null])", "invalid type: null, expected struct Source"},
      {R"([{"asset_uuid":"u1","filename":"a","path":"/a"}])", "missing field `asset_id`"},
      {R"([{"asset_id":1,"asset_uuid":"u1","path":"/a"}])", "missing field `filename`"},
      {R"([{"asset_id":1,"filename":"a"}])", "missing field `path`"},
      {R"([{"asset_id":"1",)" + ok_member + "}]", "invalid type: string \"1\", expected i64"},
      {R"([{"asset_id":1.0,)" + ok_member + "}]", "invalid type: floating point `1.0`, expected i64"},
      {R"([{"asset_id":18446744073709551615,)" + ok_member + "}]",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {R"([{"asset_id":1,"asset_uuid":5,"filename":"a","path":"/a"}])",
       "invalid type: integer `5`, expected a string"},
      {R"([{"asset_id":1,"asset_uuid":"u1","filename":["a"],"path":"/a"}])",
       "invalid type: sequence, expected a string"},
      {R"([{"asset_id":1,"path":"/a","filename":"a","path":"/b"}])", "duplicate field `path`"},
      {R"([[{"asset_id":1,"filename":"a","path":"/a"}]])", "invalid type: sequence, expected struct Source"},
      {R"([{"asset_id":{"id":1},"filename":"a","path":"/a"}])", "invalid type: map, expected i64"},
      {R"([{"asset_id":1,"filename":"a","path":{"p":"/a"}}])", "invalid type: map, expected a string"},
      // a broken second source after a good first one
      {R"([{"asset_id":1,"filename":"a","path":"/a"},{"asset_id":2,"filename":"b"}])",
       "missing field `path`"},
      {R"([{"asset_id":1,"filename":"a","path":"/a"}] [])", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // A new row with its own path for every case, so no list is left over from the one before.
    auto pano = add("/Bilder/p" + std::to_string(next_file++) + ".jpg");
    set_text(pano, "panorama_sources", c.stored);
    auto answer = ids_of(pano);
    ASSERT_FALSE(answer.ok);
    // The lead is checked in all cases; the exact text follows where the case gives one.
    EXPECT_TRUE(answer.error().starts_with(panorama::kUnreadableSources)) << answer.error();
    if (!c.error.empty()) {
      EXPECT_EQ(answer.error(), panorama::kUnreadableSources + c.error);
    }
  }

  // Lenient where the stored form allows it: an absent UUID, members in another order, unknown ones
  // with anything in them.
  auto pano = add("/Bilder/lenient.jpg");
  // The path and asset_id inside "extra" belong to an unknown member and must not be taken for the
  // source's own, and the repeated "x" there is no error. The asset_id of -4 matches no row, yet
  // the source is found, because the lookup goes by path when no UUID is stored. The row found may
  // have a UUID itself.
  set_text(pano, "panorama_sources",
           R"([{"extra":{"path":5,"asset_id":[{"filename":1}],"x":1,"x":2},"path":"/Bilder/quelle.jpg",)"
           R"("filename":"q","asset_id":-4,"more":[[],{}]}])");
  auto answer = ids_of(pano);
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value, Json({source}));
}

TEST_F(PanoramaSourcesTest, AHugeStoredListIsAnsweredWithEachIdOnce) {
  auto a = add("/Bilder/a.jpg", "ua");
  auto b = add("/Bilder/b.jpg");
  std::vector<Source> sources;
  // Index 0 is even, so b comes first in the list although a has the lower row. The answer {b, a}
  // therefore shows that ids follow their first appearance in the list. The path "/x" of a matches
  // no row, which leaves its UUID to find it.
  for (int i = 0; i < 100000; ++i) {
    sources.push_back(i % 2 ? Source{a, std::string("ua"), "a.jpg", "/x"}
                            : Source{b, std::nullopt, "b.jpg", "/Bilder/b.jpg"});
  }
  auto answer = ids_of(panorama_of(sources));
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value, Json({b, a}));
}

TEST_F(PanoramaSourcesTest, StoringWritesTheCompactListOrNothingWhenASourceRowIsGone) {
  auto first = add("/Bilder/Reise/IMG_2.jpg", "uuid-2");
  auto second = add("/Bilder/Reise/IMG_10.jpg", "");
  auto pano = add("/Bilder/Reise/IMG_10.pan.jpg");
  auto db = connect();
  // The second path differs from the one in its row. The expected text below has the path and file
  // name given here, while the UUID comes from the row with that id.
  std::vector<SourceImage> images = {{"/Bilder/Reise/IMG_2.jpg", first},
                                     {std::string("/Bilder/Reise/IMG_\xff.jpg"), second}};
  ASSERT_TRUE(panorama::store_sources(db, pano, images).ok());
  // The empty UUID is stored as null, and the byte FF, which is not valid UTF-8, as the
  // replacement character EF BF BD. Those bytes stand in ordinary literals because a raw string
  // does not read escapes.
  EXPECT_EQ(text_of(pano, "panorama_sources"),
            R"([{"asset_id":)" + std::to_string(first) +
                R"(,"asset_uuid":"uuid-2","filename":"IMG_2.jpg","path":"/Bilder/Reise/IMG_2.jpg"},)"
                R"({"asset_id":)" +
                std::to_string(second) +
                ","
                R"("asset_uuid":null,"filename":"IMG_)"
                "\xEF\xBF\xBD"
                R"(.jpg","path":"/Bilder/Reise/IMG_)"
                "\xEF\xBF\xBD"
                R"(.jpg"}])");
  // What is written must also pass the strict reader, including the null UUID.
  auto read = panorama::parse_sources(*text_of(pano, "panorama_sources"));
  ASSERT_TRUE(read.ok()) << read.error_message();
  EXPECT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0], (Source{first, std::string("uuid-2"), "IMG_2.jpg", "/Bilder/Reise/IMG_2.jpg"}));

  // A source that left the catalogue stops the whole write; the list stored before stays.
  auto before = text_of(pano, "panorama_sources");
  // The first source is valid and the second has no row, so a write made source by source would
  // show up as a changed list.
  auto failed =
      panorama::store_sources(db, pano, {{"/Bilder/Reise/IMG_2.jpg", first}, {"/weg.jpg", second + 500}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error_message(), "Query returned no rows");
  EXPECT_EQ(text_of(pano, "panorama_sources"), before);

  // A new list replaces the old one.
  ASSERT_TRUE(panorama::store_sources(db, pano, {{"/Bilder/Reise/IMG_2.jpg", first}}).ok());
  auto answer = ids_of(pano);
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value, Json({first}));
}

class PanoramaNameTest : public ::testing::Test {
 protected:
  std::string at(const std::string& name) { return dir.file(name); }
  testing::TempDir dir;
};

// The test writes no source to disk; the name follows from the paths alone.
TEST_F(PanoramaNameTest, TheNaturallyLastNameGivesFolderAndStemTheFirstSourceTheExtension) {
  struct Case {
    std::vector<std::string> sources;  // below the temp folder
    std::string expected;
  };
  // By plain text IMG_2 would come after IMG_10; by value 10 is greater than 2, and 010 greater
  // than 9. In the first case zwei/b.png gives folder and stem, and eins/a.jpg the extension.
  // Comparing components matters for a-b and a/x: as whole strings "-" sorts before "/", which
  // would make a/x the later one, but as a component "a" is shorter and comes before "a-b".
  const Case cases[] = {
      {{"eins/a.jpg", "zwei/b.png"}, "zwei/b.pan.jpg"},
      {{"IMG_2.jpg", "IMG_10.jpg"}, "IMG_10.pan.jpg"},
      {{"IMG_10.jpg", "IMG_9.jpg"}, "IMG_10.pan.jpg"},
      // letters without regard to case, digits by value
      {{"img_010.JPG", "IMG_9.jpeg"}, "img_010.pan.JPG"},
      // equal names: the full path that sorts later, compared by components
      {{"b/Foto.jpg", "a/Foto.jpg", "a-b/Foto.jpg"}, "b/Foto.pan.jpg"},
      {{"a-b/Foto.jpg", "a/x/Foto.jpg"}, "a-b/Foto.pan.jpg"},
      // the first source without an extension: jpg
      {{"Scan", "Scan2.tif"}, "Scan2.pan.jpg"},
      {{"Foto.webp"}, "Foto.pan.webp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    std::vector<SourceImage> images;
    // The order of the sources is kept, since the first one decides the extension.
    for (std::size_t i = 0; i < c.sources.size(); ++i)
      images.push_back({at(c.sources[i]), std::int64_t(i + 1)});
    auto path = panorama::output_path(images);
    ASSERT_TRUE(path.ok()) << path.error_message();
    EXPECT_EQ(*path, at(c.expected));
  }
}

TEST_F(PanoramaNameTest, ATakenNameGivesTheNextNumberAndNothingIsEverReplaced) {
  std::vector<SourceImage> images = {{at("IMG_2.jpg"), 1}, {at("IMG_10.jpg"), 2}};
  dir.write("IMG_10.pan.jpg", "schon da");
  auto path = panorama::output_path(images);
  ASSERT_TRUE(path.ok()) << path.error_message();
  EXPECT_EQ(*path, at("IMG_10.pan-1.jpg"));

  // A folder, and a link that leads nowhere, take the name as well.
  std::filesystem::create_directory(at("IMG_10.pan-1.jpg"));
  // An existence check that follows links would call this name free. The link has to be created
  // for the expected number 3 to mean anything, hence the assertion.
  ASSERT_EQ(::symlink(at("nirgends").c_str(), at("IMG_10.pan-2.jpg").c_str()), 0);
  path = panorama::output_path(images);
  ASSERT_TRUE(path.ok()) << path.error_message();
  EXPECT_EQ(*path, at("IMG_10.pan-3.jpg"));
}

TEST(PanoramaName, NoSourcesOrNoFolderIsRefused) {
  // An empty list has no last name to build on, and the bare file name further down has no folder;
  // the two are told apart by their texts.
  auto none = panorama::output_path({});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error_message(), panorama::kNoSources);
  auto no_folder = panorama::output_path({{"Foto.jpg", 1}});
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error_message(), kNoOutputFolder);
}

TEST(GeneratedFileNames, AStemOrExtensionThatIsNotUtf8IsReplaced) {
  testing::TempDir dir;
  auto bad_stem = unique_generated_jpg_path(dir.file("\xff\xfe.png"), "ki");
  ASSERT_TRUE(bad_stem.ok());
  EXPECT_EQ(*bad_stem, dir.file("Bild.ki.png"));
  auto bad_ext = unique_generated_jpg_path(dir.file("Foto.\xff"), "pan");
  ASSERT_TRUE(bad_ext.ok());
  EXPECT_EQ(*bad_ext, dir.file("Foto.pan.jpg"));
  auto hidden = unique_generated_jpg_path(dir.file(".versteckt"), "ki");
  ASSERT_TRUE(hidden.ok());
  EXPECT_EQ(*hidden, dir.file(".versteckt.ki.jpg"));
}

}  // namespace
}  // namespace lumora::imaging
