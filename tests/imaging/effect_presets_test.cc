/*
 * Checks that a list of effect presets survives saving to and loading from a JSON file in the app
 * data folder, and that bad lists and bad files are refused with a fixed error text. The fixture
 * points a headless runtime at a folder inside a temp directory without creating that folder, so
 * tests that plant a file themselves create it first. Expectations look at two sides, the value
 * that loading returns and the bytes on disk, which shows that a refused save or a failed load
 * leaves the file as it was.
 */
#include "imaging/effect_presets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/headless_runtime.h"
#include "testing/temp_dir.h"

namespace lumora::imaging {
namespace {

namespace fs = std::filesystem;

// Gives an empty string when the file can't be opened, so a missing file looks the same as an
// empty one here.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class EffectPresetsTest : public ::testing::Test {
 protected:
  EffectPresetsTest()
      : data_dir(dir.path() / "de.lumora.app"),
        app({data_dir.string(), data_dir.string(), data_dir.string(), {}},
            framework::HeadlessRuntime::MainThread::Inline) {}
  fs::path file() const { return data_dir / "effect-presets.json"; }

  // The order of these members matters: they are initialised as declared, data_dir is built from
  // dir, and app from data_dir.
  lumora::testing::TempDir dir;
  fs::path data_dir;
  framework::HeadlessRuntime app;
};

TEST_F(EffectPresetsTest, MissingFileIsNullAndASavedListRoundTripsInKeyOrder) {
  // Neither the file nor its folder exists yet. That counts as success with null, which keeps
  // "nothing saved yet" apart from a saved empty list.
  auto none = load_user_effect_presets(app);
  ASSERT_TRUE(none.ok()) << none.error_message();
  EXPECT_TRUE(none->is_null());

  // Members at every depth come back sorted by key in byte order ("Z" before "a"), values unchanged.
  Json presets = Json::parse(
      R"([{"name":"Kühl","id":"b","steps":[{"type":"sharpen","strength":1.5,"id":"s1"}],"shortcut":null,)"
      R"("saveIntermediate":true},{"id":"","name":"","a":{"z":1,"Z":[{"y":2,"x":3}]}}])");
  ASSERT_TRUE(save_user_effect_presets(app, presets).ok());  // creates the missing folder
  const std::string sorted =
      R"([{"id":"b","name":"Kühl","saveIntermediate":true,"shortcut":null,"steps":[{"id":"s1","strength":1.5,)"
      R"("type":"sharpen"}]},{"a":{"Z":[{"x":3,"y":2}],"z":1},"id":"","name":""}])";
  auto loaded = load_user_effect_presets(app);
  ASSERT_TRUE(loaded.ok()) << loaded.error_message();
  // Compared as text because the order of the members is part of the expectation.
  EXPECT_EQ(loaded->dump(), sorted);
  // Indented by two, no line break after the closing bracket.
  const std::string stored = read_file(file());
  EXPECT_EQ(stored, Json::parse(sorted).dump(2));
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  // It spells the layout out instead of relying on dump for both sides.
  EXPECT_EQ(stored.rfind("[\n  {\n    \"id\": \"b\",\n    \"name\": \"Kühl\",", 0), 0u) << stored;
  EXPECT_EQ(stored.back(), ']');
  // A preset may hold a prompt: the file stays the owner's alone.
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_TRUE(save_user_effect_presets(app, Json::array()).ok());
  EXPECT_EQ(read_file(file()), "[]");
  EXPECT_EQ(load_user_effect_presets(app).value(), Json::array());
  // Counts the folder's entries other than the preset file: two saves must leave no helper file
  // behind.
  std::size_t others = 0;
  for (const auto& entry : fs::directory_iterator(data_dir)) others += entry.path() != file();
  EXPECT_EQ(others, 0u);
}

// A file written by hand is read in key order too; of two members of one key the later one counts.
TEST_F(EffectPresetsTest, AStoredFileIsReadInKeyOrderWithTheLaterOfTwoEqualKeys) {
  fs::create_directories(data_dir);
  // The unnamed stream closes at the end of this statement, so the text is on disk before the load
  // below.
  std::ofstream(file(), std::ios::binary) << R"([{"name":"alt","steps":[],"id":"a","name":"neu"}])";
  EXPECT_EQ(load_user_effect_presets(app).value().dump(), R"([{"id":"a","name":"neu","steps":[]}])");
}

TEST_F(EffectPresetsTest, InvalidListsAreRefusedAndThePreviousFileStays) {
  Json good = Json::parse(R"([{"id":"a","name":"Warm"}])");
  ASSERT_TRUE(save_user_effect_presets(app, good).ok());
  const std::string before = read_file(file());
  struct Case {
    const char* json;
    const char* error;
  };
  // Both members must be present and be strings; empty strings are fine, as the round trip above
  // shows. The last case puts a good entry first, so checking just the first one would not be
  // enough.
  const Case cases[] = {
      {R"({"id":"a","name":"Warm"})", "Effekt-Einstellungen sind keine Liste"},
      {"null", "Effekt-Einstellungen sind keine Liste"},
      {R"([{"name":"Warm"}])", "Effekt-Einstellung ohne Name oder Kennung"},
      {R"([{"id":"a"}])", "Effekt-Einstellung ohne Name oder Kennung"},
      {R"([{"id":1,"name":"Warm"}])", "Effekt-Einstellung ohne Name oder Kennung"},
      {R"([{"id":"a","name":null}])", "Effekt-Einstellung ohne Name oder Kennung"},
      {R"([{"id":"a","name":"Warm"},"b"])", "Effekt-Einstellung ohne Name oder Kennung"},
  };
  for (const auto& c : cases) {
    auto saved = save_user_effect_presets(app, Json::parse(c.json));
    EXPECT_EQ(saved.error_message(), c.error) << c.json;
    EXPECT_EQ(read_file(file()), before) << c.json;
  }
}

TEST_F(EffectPresetsTest, ABrokenStoredFileIsReportedAndLeftAlone) {
  fs::create_directories(data_dir);
  struct Case {
    const char* content;
    const char* error_start;
  };
  const Case cases[] = {
      {"[{\"id\":\"a\",", "Kein gültiges JSON"},
      {R"({"presets":[]})", "Effekt-Einstellungen sind keine Liste"},
      {R"([{"id":"a","name":"Warm"},{"name":"ohne"}])", "Effekt-Einstellung ohne Name oder Kennung"},
  };
  for (const auto& c : cases) {
    // Truncation removes the previous case's content, and the stream closes before the file is
    // loaded.
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << c.content;
    auto loaded = load_user_effect_presets(app);
    ASSERT_FALSE(loaded.ok()) << c.content;
    // Just the start is compared, which leaves room for details after the lead.
    EXPECT_EQ(loaded.error_message().rfind(c.error_start, 0), 0u) << loaded.error_message();
    EXPECT_EQ(read_file(file()), c.content);
  }
}

TEST_F(EffectPresetsTest, SaveReplacesASymlinkedTempFileInsteadOfWritingThroughIt) {
  fs::create_directories(data_dir);
  fs::path victim = dir.path() / "victim.txt";
  std::ofstream(victim) << "keep";
  // The link occupies the temp file's name. Opening it for writing would follow it and overwrite
  // victim.txt.
  fs::create_symlink(victim, data_dir / "effect-presets.json.tmp");
  Json presets = Json::parse(R"([{"id":"a","name":"Warm"}])");
  auto saved = save_user_effect_presets(app, presets);
  ASSERT_TRUE(saved.ok()) << saved.error_message();
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_EQ(load_user_effect_presets(app).value(), presets);
  // Renaming the link itself into place would leave the preset file a link to victim.txt.
  EXPECT_FALSE(fs::is_symlink(file()));
}

TEST_F(EffectPresetsTest, NoAppDataFolderIsReported) {
  // An empty list saves without error in the fixture's runtime, so the refusal here comes from the
  // folders given to this one.
  framework::HeadlessRuntime nowhere({"", "", "", ""}, framework::HeadlessRuntime::MainThread::Inline);
  EXPECT_EQ(save_user_effect_presets(nowhere, Json::array()).error_message(), "Benutzerordner fehlt");
}

}  // namespace
}  // namespace lumora::imaging
