// The recording loop commits in short transactions: a process killed during the import keeps the
// committed files, leaves a sound catalogue, and the next refresh completes the folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "catalog/schema.h"
#include "import/import_job.h"
#include "import_support.h"

namespace lumora::import {
namespace {

using testing_support::ImportFixture;

constexpr const char* kChildEnv = "LUMORA_TEST_IMPORT_CHILD";

// Runs in the child process only: imports the folder named by the environment into the catalogue of
// the app-data folder named there.
TEST(ImportBatchesChild, RunImport) {
  const char* spec = std::getenv(kChildEnv);
  if (!spec) GTEST_SKIP() << "runs only as the child of ImportBatches";
  std::string text = spec;
  std::string data_dir = text.substr(0, text.find('\n')), folder = text.substr(text.find('\n') + 1);
  auto state = CatalogState::for_app_data_dir(data_dir);
  framework::HeadlessRuntime app(lumora::testing::paths_in(data_dir));
  auto jobs = run_import(app, *state, folder, false);
  ASSERT_TRUE(jobs.ok()) << jobs.error_message();
}

class ImportBatches : public ImportFixture {};

TEST_F(ImportBatches, AKillDuringTheImportKeepsTheCommittedFiles) {
  for (int i = 0; i < 2500; ++i) put("b/" + std::to_string(i / 100) + "/" + std::to_string(i) + ".jpg");
  std::string spec = std::string(kChildEnv) + "=" + app.paths().app_data_dir + "\n" + source.string();
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string filter = "--gtest_filter=ImportBatchesChild.RunImport";
    char* argv[] = {self.data(), filter.data(), nullptr};
    char* envp[] = {spec.data(), nullptr};
    execve(self.c_str(), argv, envp);
    _exit(127);
  }

  // Watch the committed rows grow; the kill comes once some of them are there.
  auto db = connect();
  std::int64_t rows = 0, before_kill = 0;
  for (int i = 0; i < 60000 && rows < 1000; ++i) {
    rows = db::query_int(db, "SELECT COUNT(*) FROM assets").value_or(0);
    EXPECT_GE(rows, before_kill);
    before_kill = rows;
    if (rows < 1000) usleep(500);
  }
  ::kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  rows = db::query_int(db, "SELECT COUNT(*) FROM assets").value_or(0);
  EXPECT_GE(rows, before_kill);  // nothing committed is lost
  EXPECT_GE(rows, 1000);
  EXPECT_EQ(db::query_text(db, "PRAGMA integrity_check"), "ok");

  Json refreshed = import_folder(source.string(), true);
  EXPECT_EQ(refreshed["imported"], 2500 - rows);
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets"), 2500);
  EXPECT_EQ(db::query_text(db, "PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace lumora::import
