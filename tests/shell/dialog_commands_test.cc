// The page's folder chooser through the real command table, with dialogs answered from a file as in
// the end-to-end runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dispatch_support.h"
#include "platform/answer_file_dialogs.h"
#include "platform/files.h"
#include "testing/temp_dir.h"

namespace lumora::shell {
namespace {

namespace fs = std::filesystem;
using lumora::testing::call;

// Remembers where each dialog was asked to start, and answers from a list.
class RecordingDialogs final : public platform::DialogProvider {
 public:
  // One entry per choose_folder call; nullopt records that the command passed no start folder on.
  std::vector<std::optional<std::string>> starts;
  std::vector<std::string> titles;
  // Left unset, it plays a user who cancels the dialog.
  std::optional<std::string> answer;
  std::optional<std::string> choose_folder(const platform::FolderDialog& d) override {
    starts.push_back(d.start_folder);
    titles.push_back(d.title);
    return answer;
  }
  std::vector<std::string> open_files(const platform::OpenFilesDialog&) override { return {}; }
  std::optional<std::string> save_file(const platform::SaveFileDialog&) override { return std::nullopt; }
};

class DialogCommandsTest : public ::testing::Test {
 protected:
  DialogCommandsTest()
      : app(lumora::testing::paths_in(dir.path().string())), dispatcher(build_command_table()) {}

  // Declared before app because members are built in this order and app's constructor already
  // needs the directory's path.
  lumora::testing::TempDir dir;
  framework::HeadlessRuntime app;
  Dispatcher dispatcher;
};

TEST_F(DialogCommandsTest, ChooseFolderStartsOnlyInAnExistingFolderAndAnswersThePathOrNull) {
  // Must come before a provider is registered: without one the command fails, which the page can
  // tell apart from a cancelled dialog.
  EXPECT_EQ(call(dispatcher, app, "choose_folder", Json::object()).error(),
            "Die Ordnerauswahl ist nicht verfügbar.");

  // The test keeps its own shared pointer so that it can read the recorded calls and change the
  // answer after registration.
  auto dialogs = std::make_shared<RecordingDialogs>();
  app.manage<platform::DialogProvider>(dialogs);
  fs::path folder = dir.path() / "Bilder 2024";
  fs::create_directories(folder);
  std::ofstream(dir.path() / "datei.txt") << "x";

  // Each case pairs the page's arguments with the start folder the dialog should see. An absent,
  // null or empty value, a plain file and a missing path all give no start folder; none of them is
  // an error.
  struct Case {
    Json args;
    std::optional<std::string> start;
  } cases[] = {
      {Json::object(), std::nullopt},
      {{{"initialDirectory", nullptr}}, std::nullopt},
      {{{"initialDirectory", ""}}, std::nullopt},
      {{{"initialDirectory", folder.string()}}, folder.string()},
      {{{"initialDirectory", (dir.path() / "datei.txt").string()}}, std::nullopt},
      {{{"initialDirectory", (dir.path() / "fehlt").string()}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto answer = call(dispatcher, app, "choose_folder", c.args);
    EXPECT_TRUE(answer.ok) << c.args.dump();
    // No answer is set yet, so each dialog counts as cancelled: the call succeeds with null.
    EXPECT_TRUE(answer.value.is_null()) << c.args.dump();
    EXPECT_EQ(dialogs->starts.back(), c.start) << c.args.dump();
    EXPECT_EQ(dialogs->titles.back(), "Ordner auswählen");
  }

  // The byte 0xff can't occur in UTF-8, but a file name may hold it. The answer carries U+FFFD in
  // its place, the bytes EF BF BD, so that it can still be sent as JSON.
  dialogs->answer = std::string("/media/kamera/DCIM \xff");
  auto chosen = call(dispatcher, app, "choose_folder", Json::object());
  EXPECT_EQ(chosen.value, Json("/media/kamera/DCIM \xEF\xBF\xBD"));
  EXPECT_EQ(call(dispatcher, app, "choose_folder", {{"initialDirectory", 7}}).ok, false);
}

// The same provider serves all the calls of the first half, so its place in the list carries over
// from call to call. The call made before the file exists uses up no answer.
TEST_F(DialogCommandsTest, AnswerFileHandsOutOneAnswerPerDialogInOrder) {
  fs::path file = dir.path() / "answers.json";
  app.manage<platform::DialogProvider>(std::make_shared<platform::AnswerFileDialogs>(file));
  // No file yet: cancelled.
  EXPECT_TRUE(call(dispatcher, app, "choose_folder").value.is_null());

  ASSERT_TRUE(platform::write_file_atomically(file, R"(["/a", null, "/b"])"));
  EXPECT_EQ(call(dispatcher, app, "choose_folder").value, Json("/a"));
  EXPECT_TRUE(call(dispatcher, app, "choose_folder").value.is_null());
  EXPECT_EQ(call(dispatcher, app, "choose_folder").value, Json("/b"));
  // The three answers are used up, and a further dialog counts as cancelled.
  EXPECT_TRUE(call(dispatcher, app, "choose_folder").value.is_null());

  platform::AnswerFileDialogs direct(file);
  ASSERT_TRUE(platform::write_file_atomically(file, R"([["/x", "/y"], ["/x", "/y"], "/z", 5])"));
  // The same two-path answer is listed twice to show the flag's effect: with true both paths come
  // back, with false only the first.
  EXPECT_EQ(direct.open_files({"", std::nullopt, true, {}}), (std::vector<std::string>{"/x", "/y"}));
  EXPECT_EQ(direct.open_files({"", std::nullopt, false, {}}), (std::vector<std::string>{"/x"}));
  EXPECT_EQ(direct.save_file({"", std::nullopt, "", {}}), std::optional<std::string>("/z"));
  // The fourth answer is the number 5, which is no path and so reads as cancelled.
  EXPECT_EQ(direct.save_file({"", std::nullopt, "", {}}), std::nullopt);

  ASSERT_TRUE(platform::write_file_atomically(file, "kein JSON"));
  EXPECT_EQ(direct.choose_folder({}), std::nullopt);
}

}  // namespace
}  // namespace lumora::shell
