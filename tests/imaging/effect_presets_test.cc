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

  lumora::testing::TempDir dir;
  fs::path data_dir;
  framework::HeadlessRuntime app;
};

TEST_F(EffectPresetsTest, MissingFileIsNullAndASavedListRoundTrips) {
  auto none = load_user_effect_presets(app);
  ASSERT_TRUE(none.ok()) << none.error_message();
  EXPECT_TRUE(none->is_null());

  Json presets = Json::parse(R"([{"name":"Kühl","id":"b","steps":[{"kind":"sharpen","amount":1.5}]},
                                 {"id":"a","name":"Warm"}])");
  ASSERT_TRUE(save_user_effect_presets(app, presets).ok());  // creates the missing folder
  auto loaded = load_user_effect_presets(app);
  ASSERT_TRUE(loaded.ok()) << loaded.error_message();
  EXPECT_EQ(loaded->dump(), presets.dump());
  EXPECT_EQ(read_file(file()), presets.dump(2) + "\n");  // indented for people who look
  EXPECT_FALSE(fs::exists(data_dir / "effect-presets.json.tmp"));

  ASSERT_TRUE(save_user_effect_presets(app, Json::array()).ok());
  EXPECT_EQ(load_user_effect_presets(app).value(), Json::array());
}

TEST_F(EffectPresetsTest, InvalidListsAreRefusedAndThePreviousFileStays) {
  Json good = Json::parse(R"([{"id":"a","name":"Warm"}])");
  ASSERT_TRUE(save_user_effect_presets(app, good).ok());
  const std::string before = read_file(file());
  struct Case {
    const char* json;
    const char* error;
  };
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
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << c.content;
    auto loaded = load_user_effect_presets(app);
    ASSERT_FALSE(loaded.ok()) << c.content;
    EXPECT_EQ(loaded.error_message().rfind(c.error_start, 0), 0u) << loaded.error_message();
    EXPECT_EQ(read_file(file()), c.content);
  }
}

TEST_F(EffectPresetsTest, SaveReplacesASymlinkedTempFileInsteadOfWritingThroughIt) {
  fs::create_directories(data_dir);
  fs::path victim = dir.path() / "victim.txt";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, data_dir / "effect-presets.json.tmp");
  Json presets = Json::parse(R"([{"id":"a","name":"Warm"}])");
  auto saved = save_user_effect_presets(app, presets);
  ASSERT_TRUE(saved.ok()) << saved.error_message();
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_EQ(load_user_effect_presets(app).value(), presets);
  EXPECT_FALSE(fs::is_symlink(file()));
}

TEST_F(EffectPresetsTest, NoAppDataFolderIsReported) {
  framework::HeadlessRuntime nowhere({"", "", "", ""}, framework::HeadlessRuntime::MainThread::Inline);
  EXPECT_EQ(save_user_effect_presets(nowhere, Json::array()).error_message(), "Benutzerordner fehlt");
}

}  // namespace
}  // namespace lumora::imaging
