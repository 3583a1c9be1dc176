// Finding a started editor by its application: an executable (also reached through a link), a
// script run by its interpreter, and a .desktop entry naming either.
#include "bridge/editor_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/process.h"
#include "testing/temp_dir.h"

namespace lumora::bridge {
namespace {

namespace fs = std::filesystem;

// The pid lookup, retried while the child is still starting (exec is not instant).
int found_pid(const std::string& app, int expected) {
  int pid = 0;
  for (int i = 0; i < 100 && pid != expected; ++i) {
    pid = lm_editor_pid(app.c_str());
    if (pid != expected) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pid;
}

TEST(EditorProcess, FoundByItsExecutableThroughLinksAndEntries) {
  lumora::testing::TempDir tmp;
  std::string editor = tmp.file("fake-editor");
  fs::copy_file("/bin/sleep", editor);
  fs::permissions(editor, fs::perms::owner_all);
  fs::create_symlink(editor, tmp.file("linked-editor"));
  std::string entry = tmp.write(
      "editor.desktop",
      "[Desktop Entry]\nType=Application\nName=Bearbeiter\nExec=" + tmp.file("linked-editor") + " %F\n");
  EXPECT_EQ(lm_editor_pid(editor.c_str()), 0);
  EXPECT_EQ(lm_editor_pid(entry.c_str()), 0);

  auto child = platform::spawn(platform::Command(editor).arg("30"));
  ASSERT_TRUE(child.ok());
  int pid = child->pid();
  EXPECT_EQ(found_pid(tmp.file("linked-editor"), pid), pid);
  EXPECT_EQ(found_pid(editor, pid), pid);
  EXPECT_EQ(found_pid(entry, pid), pid);
  child->kill_and_reap();
  EXPECT_EQ(lm_editor_pid(editor.c_str()), 0);

  for (const char* odd : {"", "/gibt/es/nicht", "relativ"}) EXPECT_EQ(lm_editor_pid(odd), 0) << odd;
  EXPECT_EQ(lm_editor_pid(nullptr), 0);
}

TEST(EditorProcess, AScriptIsFoundThroughItsInterpreterButNotAsItsArgument) {
  lumora::testing::TempDir tmp;
  std::string script = tmp.write("editor.sh", "#!/bin/sh\nsleep 30\n");
  fs::permissions(script, fs::perms::owner_all);
  auto child = platform::spawn(platform::Command(script));
  ASSERT_TRUE(child.ok());
  EXPECT_EQ(found_pid(script, child->pid()), child->pid());
  child->kill_and_reap();
  EXPECT_EQ(lm_editor_pid(script.c_str()), 0);

  // Another program that merely names the script on its command line does not count.
  auto naming = platform::spawn(platform::Command("/bin/sleep").add_args({"30", script}));
  ASSERT_TRUE(naming.ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(lm_editor_pid(script.c_str()), 0);
}

}  // namespace
}  // namespace lumora::bridge
