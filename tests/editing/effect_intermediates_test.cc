// Discarding an effect chain's intermediates through the real command table: what was made on the way
// goes to the Trash and leaves the catalogue; anything that may be the user's original is refused, and
// then nothing at all changes.
#include "editing/effect_intermediates.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "browse/catalog_rows.h"
#include "catalog/database.h"
#include "editing/generated_files_fixture.h"
#include "media/image_fixtures.h"
#include "platform/files.h"
#include "shell/dispatch_support.h"
#include "testing/scoped_env.h"

namespace lumora::editing {
namespace {

namespace fs = std::filesystem;
using lumora::testing::insert_asset;
using lumora::testing::ScopedEnv;

// Expected where an id is neither the source's nor the final output's, yet its row's path leads to
// the same file as one of them.
constexpr const char* kSharesOriginal =
    "Ein Zwischenergebnis verweist auf das Original oder die fertige Ausgabe.";

class EffectIntermediatesTest : public GeneratedFilesTest {
 protected:
  // The home folder lies below the test's own folder, so the Trash does too and everything() sees
  // what lands there. Both variables are set before a test body runs its first command.
  EffectIntermediatesTest()
      : home((dir.path() / "home").string()),
        home_env("HOME", home),
        data_env("XDG_DATA_HOME", home + "/.local/share") {
    fs::create_directories(home);
  }

  std::string at(const std::string& name) const { return (folder / name).string(); }
  std::string trash(const std::string& part) const { return home + "/.local/share/Trash/" + part; }
  // A failed step is reported with EXPECT, since ASSERT cannot be used in a function that returns
  // a value. The chain then goes on with id 0.
  std::int64_t made(const lumora::testing::Answer& answer) {
    EXPECT_TRUE(answer.ok) << answer.error();
    return answer.ok ? answer.value["asset_id"].get<std::int64_t>() : 0;
  }
  // Source → A (scaled) → B (sharpened) → C (scaled again), each step through its command.
  void make_chain() {
    // The sizes asked for run from 40x30 to 20x15 to 10x8, the last height being 7.5 rounded up.
    // Each step takes the id the previous one returned, so the order is fixed.
    media::testing_support::save(media::testing_support::photo_like_image(40, 30), at("Foto.png"));
    source = insert_asset(db, {{"path", at("Foto.png")}});
    auto call = [&](const char* command, Json args) {
      return made(lumora::testing::call(dispatcher, app, command, args));
    };
    a = call("scale_image_asset", {{"assetId", source}, {"width", 20}, {"height", 15}});
    b = call("sharpen_image_asset", {{"assetId", a}, {"strength", "light"}});
    c = call("scale_image_asset", {{"assetId", b}, {"width", 10}, {"height", 8}});
  }
  // Source and final output are the same in each call, so a test varies just the list.
  // make_chain() has to run first, or both ids are still 0.
  lumora::testing::Answer discard(const std::vector<std::int64_t>& ids) {
    return lumora::testing::call(dispatcher, app, "discard_effect_intermediates",
                                 {{"assetIds", ids}, {"sourceAssetId", source}, {"finalAssetId", c}});
  }
  // Empty when the query gives no value, so it must be asked before a discard removes the row.
  std::string path_of(std::int64_t id) {
    return db::query_text(db, "SELECT path FROM assets WHERE id=?1", id).value_or("");
  }
  std::string thumb_of(std::int64_t id) {
    return db::query_text(db, "SELECT thumb_path FROM assets WHERE id=?1", id).value_or("");
  }
  // Every file below the test's folder with its bytes, and every asset row's path: what a refused call
  // must leave as it was.
  std::map<std::string, std::string> everything() {
    // File keys are full paths and row keys start with "row ", so the two kinds cannot collide in
    // one map. Plain folders are not recorded.
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      // Links are tested first because is_regular_file() follows them: a link to a photo would
      // otherwise be recorded as the photo's bytes, and a changed link target would go unnoticed.
      if (entry.is_symlink())
        out[entry.path().string()] = "-> " + fs::read_symlink(entry.path()).string();
      else if (entry.is_regular_file() && entry.path().string().find("/data/") == std::string::npos)
        out[entry.path().string()] = platform::read_file(entry.path()).value();
    }
    // The Trash mark is part of the row's value, so a call that merely marked an asset as trashed
    // would show up as a change.
    db::Statement s(db, "SELECT id, path, IFNULL(trash_original_path, '') FROM assets ORDER BY id");
    while (s.step()) out["row " + std::to_string(s.int64(0))] = s.text(1) + " " + s.text(2);
    return out;
  }

  // Must stay declared before the two variables below, which are built from it: members are
  // initialised in order of declaration.
  std::string home;
  ScopedEnv home_env, data_env;
  std::int64_t source = 0, a = 0, b = 0, c = 0;
};

TEST_F(EffectIntermediatesTest, IntermediatesGoToTheTrashAndLeaveTheCatalogue) {
  make_chain();
  // Paths and thumbnails are noted before the discard, because afterwards the rows that hold them
  // are gone.
  const std::string a_path = path_of(a), b_path = path_of(b), c_path = path_of(c);
  const std::vector<std::string> thumbs = {thumb_of(a), thumb_of(b)};
  // The thumbnails have to exist now, or their absence at the end would prove nothing.
  for (const auto& thumb : thumbs) ASSERT_TRUE(fs::exists(thumb)) << thumb;
  const std::string source_bytes = platform::read_file(at("Foto.png")).value();
  const std::string c_bytes = platform::read_file(c_path).value();

  auto answer = discard({a, b});
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_TRUE(answer.value.is_null());
  // Each file has to leave its place and arrive in the Trash under its own name, with the matching
  // .trashinfo record beside it, which is what a desktop needs to restore it.
  for (const auto& path : {a_path, b_path}) {
    SCOPED_TRACE(path);
    const std::string name = fs::path(path).filename().string();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::is_regular_file(trash("files/" + name)));
    EXPECT_TRUE(
        platform::read_file(trash("info/" + name + ".trashinfo")).value().starts_with("[Trash Info]\n"));
  }
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM assets WHERE id IN (?1, ?2)", a, b), 0);
  for (const auto& thumb : thumbs) EXPECT_FALSE(fs::exists(thumb)) << thumb;
  // Both ends of the chain keep their bytes and their paths, although the intermediates between
  // them are gone.
  EXPECT_EQ(platform::read_file(at("Foto.png")).value(), source_bytes);
  EXPECT_EQ(platform::read_file(c_path).value(), c_bytes);
  EXPECT_EQ(path_of(source), at("Foto.png"));
  EXPECT_EQ(path_of(c), c_path);
}

TEST_F(EffectIntermediatesTest, AnythingThatMayBeTheOriginalIsRefusedAndNothingChanges) {
  make_chain();
  // Each entry made here gives a file another name or a special state: a linked folder, a second
  // hard link, a symbolic link, a file already in the Trash, and a folder named like a photo.
  fs::create_symlink(folder, dir.path() / "Verweis");
  ASSERT_EQ(::link(at("Foto.png").c_str(), at("Zweitname.png").c_str()), 0);
  fs::create_symlink(path_of(a), at("Verknüpfung.jpg"));
  fs::create_directories(trash("files"));
  { std::ofstream(trash("files/Alt.jpg")) << "alt"; }
  { std::ofstream(at("Markiert.jpg")) << "markiert"; }
  fs::create_directory(at("Ordner.jpg"));
  auto row = [&](const std::string& path) { return insert_asset(db, {{"path", path}}); };
  // These rows spell the path differently from the source's or final output's row, so comparing
  // ids or path strings would miss them. The doubled slash and the "/./" name the very same file.
  const auto doubled_slash = row(folder.string() + "//Foto.png");
  const auto hard_link = row(at("Zweitname.png"));
  const auto through_link = row((dir.path() / "Verweis" / "Foto.png").string());
  const auto final_link = row(folder.string() + "/./" + fs::path(path_of(c)).filename().string());
  // This file lies in the normal folder and is trashed by its row alone; the next one is trashed
  // by its location alone. Either sign has to be enough.
  const auto marked = insert_asset(db, {{"path", at("Markiert.jpg")}, {"trash_original_path", at("x.jpg")}});
  const auto in_trash = row(trash("files/Alt.jpg"));
  const auto symlink = row(at("Verknüpfung.jpg"));
  const auto folder_row = row(at("Ordner.jpg"));
  const char* both = "Original und fertige Ausgabe dürfen nicht als Zwischenergebnisse gelöscht werden.";
  const char* trashed = "Bereits im Papierkorb liegende Dateien werden nicht automatisch endgültig gelöscht.";
  const char* not_regular = "Zwischenergebnisse müssen reguläre Dateien sein.";

  struct Case {
    const char* what;
    std::vector<std::int64_t> ids;
    const char* expected;
  };
  // Several lists pair a refused id with a or b, which could be discarded on their own, and the
  // refused one comes first or second. So a call that handled ids one by one before checking the
  // whole list would be caught.
  const std::vector<Case> cases = {
      {"the final output", {a, c}, both},
      {"the source", {source}, both},
      {"a row at the source's path", {a, doubled_slash}, kSharesOriginal},
      {"a hard link of the source", {a, hard_link}, kSharesOriginal},
      {"the source through a linked folder", {a, through_link}, kSharesOriginal},
      {"the final output's path", {final_link}, kSharesOriginal},
      {"a row marked as in the Trash", {a, marked}, trashed},
      {"a file in the Trash", {in_trash, b}, trashed},
      {"a symbolic link to an intermediate", {b, symlink}, not_regular},
      {"a folder", {folder_row}, not_regular},
  };
  // Taken after all the extra files and rows exist. One snapshot serves all cases, since none of
  // them may change anything.
  const auto before = everything();
  // The loop variable hides the member c in this body; discard() still sends the member, the final
  // output's id.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(discard(c.ids).error(), c.expected);
    EXPECT_EQ(everything(), before);
  }
}

TEST_F(EffectIntermediatesTest, GoneFilesUnknownIdsAndAnEmptyListPass) {
  make_chain();
  // Records names without contents, folders included, which is enough to show that an empty list
  // creates or removes nothing.
  const auto before = [&] {
    std::map<std::string, std::string> all;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) all[entry.path().string()] = "";
    return all;
  };
  const auto files_before = before();
  auto empty = discard({});
  ASSERT_TRUE(empty.ok) << empty.error();
  EXPECT_TRUE(empty.value.is_null());
  EXPECT_EQ(before(), files_before);
  // The four rows are the source, a, b and c.
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM assets"), 4);

  const std::string a_path = path_of(a);
  fs::remove(a_path);
  // One id without a row and one id given twice, whose file is already gone. Neither may turn the
  // call into an error.
  auto answer = discard({987654, a, a});
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM assets WHERE id=?1", a), 0) << "its row goes";
  EXPECT_FALSE(fs::exists(trash("files/" + fs::path(a_path).filename().string())));
  // Four rows less a leaves three: the unknown id and the repeated one removed nothing further.
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM assets"), 3);
}

}  // namespace
}  // namespace lumora::editing
