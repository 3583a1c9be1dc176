// Handing a confirmed preview to the helper, and the helper itself as a real process: the real
// `lumora` in helper mode, without a display, against a process that has ended and a trash in a
// temporary home.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "catalog/catalog_state.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/secrets.h"
#include "shell/uninstall.h"
#include "shell/uninstall_helper.h"
#include "testing/temp_dir.h"

namespace lumora::uninstall {
namespace {

namespace fs = std::filesystem;

// Checks both sides of the uninstall hand-over. First execute_uninstall runs inside the test with
// a shell script as the executable: it takes the plan from the slot of last_uninstall_plan, puts a
// copy of the executable and a plan.json into a new folder, starts the copy and calls quit. Then
// the built lumora is started with --internal-uninstall and a plan file written by the test, and
// its stderr, its report and the Trash are compared. The slot is shared by the whole process, so
// the fixture empties it after each test.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The fields go by position: token, targets, retained, notes, registry_keys, empty_directories,
// executable. The paths are made up, so use it where the plan is just compared or the helper stops
// before moving anything.
Plan sample_plan(const std::string& token) {
  return Plan{token, {"/x/a"}, {"/x"}, {"Notiz"}, {}, {}, "/bin/lumora"};
}

// Puts a plan where execute_uninstall looks for the last preview; nullopt stands for no preview at
// all. The slot has its own mutex, which must be held while the plan is replaced.
void store(std::optional<Plan> plan) {
  auto& slot = last_uninstall_plan();
  std::lock_guard lock(slot.mutex);
  slot.plan = std::move(plan);
}

class UninstallExecuteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A stand-in for the executable: records its arguments beside itself and ends.
    exe = tmp.write("bin/fake-lumora", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.txt\"\n");
    ::chmod(exe.c_str(), 0750);
    // Starts empty and serves as the base for temporary folders, so uninstall_folders() shows
    // exactly what execute_uninstall has created.
    fs::create_directories(tmp.file("run"));
    env.temp_base = tmp.file("run");
    env.executable = exe;
    // Need not belong to a process: the script writes it down and does not wait for it.
    env.own_pid = 4242;
    // Counts the call instead of ending the test process.
    env.quit = [this] { ++quits; };
  }
  // The slot outlives the fixture, and a plan left in it would still be there for the next test.
  void TearDown() override { store(std::nullopt); }

  std::vector<fs::path> uninstall_folders() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(tmp.file("run"))) out.push_back(e.path());
    return out;
  }

  testing::TempDir tmp;
  std::string exe;
  ExecuteEnvironment env;
  int quits = 0;
};

TEST_F(UninstallExecuteTest, StartsTheHelperCopyWithTheStoredPlanAndEndsTheApp) {
  Plan plan = sample_plan("11111111-2222-4333-8444-555555555555");
  store(plan);
  CatalogState* no_state = nullptr;  // before initialisation the job check is skipped
  auto done = execute_uninstall(no_state, plan.token, env);
  ASSERT_TRUE(done.ok()) << done.error_message();
  EXPECT_EQ(quits, 1);

  auto folders = uninstall_folders();
  ASSERT_EQ(folders.size(), 1u);
  fs::path folder = folders[0];
  EXPECT_TRUE(folder.filename().string().starts_with("lumora-uninstall-"));
  // The prefix is followed by 36 characters, the length of a UUID in text form.
  EXPECT_EQ(folder.filename().string().size(), std::string("lumora-uninstall-").size() + 36);
  struct stat st;
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The folder holds a program about to be run and its plan, so group and others get no access.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::string helper = (folder / "uninstall-helper").string();
  EXPECT_EQ(slurp(helper), slurp(exe));
  ASSERT_EQ(::stat(helper.c_str(), &st), 0);
  // The copy keeps the mode of the script, 0750. The wider mask 07777 would also show a setuid,
  // setgid or sticky bit.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(slurp((folder / "plan.json").string()), plan_file_text(plan).value());

  // The script writes beside its own $0. Finding the file here shows that the copy was started;
  // the original would have written into bin.
  std::string args_file = (folder / "args.txt").string();
  // Nobody waits for the started helper, so the test polls: 100 rounds of 50 ms give it up to 5
  // seconds. slurp returns an empty string for a file that does not exist yet, so one condition
  // covers both a missing and an empty file.
  for (int i = 0; i < 100 && slurp(args_file).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(slurp(args_file), "--internal-uninstall\n" + (folder / "plan.json").string() + "\n4242\n");

  // The slot is empty now: the same token is stale.
  EXPECT_EQ(execute_uninstall(no_state, plan.token, env).error_message(),
            "Die Vorschau ist veraltet. Bitte erneut öffnen.");
}

TEST_F(UninstallExecuteTest, RefusesStaleTokensAndRunningJobsAndKeepsThePreview) {
  store(sample_plan("second"));
  CatalogState state;
  // A preview is stored, but under another token. The empty slot further down must give the same
  // message.
  EXPECT_EQ(execute_uninstall(&state, "first", env).error_message(),
            "Die Vorschau ist veraltet. Bitte erneut öffnen.");
  store(std::nullopt);
  EXPECT_EQ(execute_uninstall(&state, "second", env).error_message(),
            "Die Vorschau ist veraltet. Bitte erneut öffnen.");

  store(sample_plan("second"));
  // One job at a time is set running and put back, so the refusal in the second round can come
  // from the second job alone.
  for (JobProgress* job : {&state.import_progress, &state.loudness_progress}) {
    job->update([](ImportProgress& p) { p.running = true; });
    // The token is right this time, which leaves the running job as the reason for the refusal.
    EXPECT_EQ(execute_uninstall(&state, "second", env).error_message(),
              "Bitte laufende Hintergrundaufträge vor der Deinstallation abschließen oder abbrechen.");
    job->update([](ImportProgress& p) { p.running = false; });
  }
  // None of the refusals so far may have created a folder or asked the app to quit.
  EXPECT_TRUE(uninstall_folders().empty());
  EXPECT_EQ(quits, 0);

  // A failed start leaves the preview in place for another try with the same token.
  env.executable = tmp.file("bin/missing");
  EXPECT_FALSE(execute_uninstall(&state, "second", env).ok());
  env.executable = exe;
  EXPECT_TRUE(execute_uninstall(&state, "second", env).ok());
  // One call in total: the failed start before it must not have ended the app.
  EXPECT_EQ(quits, 1);
}

TEST(UninstallWait, EndsAtOnceForAGoneProcessAndGivesUpOnALiveOne) {
  auto child = platform::spawn(platform::Command("/bin/true"));
  ASSERT_TRUE(child.ok());
  pid_t pid = child->pid();
  // Waiting also reaps the child. One that has ended but was not waited for stays a zombie and
  // keeps its process number.
  ASSERT_TRUE(child->wait().ok());
  child->kill_and_reap();
  EXPECT_TRUE(wait_for_process_exit(pid, 1, std::chrono::milliseconds(1)).ok());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(wait_for_process_exit(::getpid(), 5, std::chrono::milliseconds(20)).error_message(),
            "Die App wurde nicht beendet. Es wurde nichts verschoben.");
  // Five tries of 20 ms each make the 100 ms, so giving up early would fail here.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

// ---- the helper as a process ---------------------------------------------------------------------

std::string lumora_executable() {
  // tests/test_shell sits one folder below the build root, where the executable is.
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "lumora").string();
}

// Gives the number of a child that has ended and been reaped, so the helper's wait for the app is
// over at once. Call it right before use, as the system may hand the number out again.
pid_t ended_pid() {
  auto child = platform::spawn(platform::Command("/bin/true"));
  pid_t pid = child.value().pid();
  (void)child->wait();
  child->kill_and_reap();
  return pid;
}

struct HelperRun {
  int code = -1;
  std::string err;
};

// The helper never sees the developer's own keyring: a session bus only where a test brings its own.
HelperRun run_helper(const std::string& home, const std::vector<std::string>& args,
                     const std::string& bus = "unix:path=/nonexistent") {
  platform::Command command("/usr/bin/env");
  // env takes its -u options first, then the assignments, then the program, so this order matters.
  // Without the display variables the helper's messages arrive on stderr, and HOME with
  // XDG_DATA_HOME moves the Trash into the temporary home.
  command.add_args({"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "HOME=" + home,
                    "XDG_DATA_HOME=" + home + "/.local/share", "DBUS_SESSION_BUS_ADDRESS=" + bus,
                    lumora_executable()});
  command.add_args(args);
  command.stderr_mode = platform::Stdio::Pipe;
  platform::RunOptions options;
  // A helper that hangs fails its test after a minute instead of blocking the run.
  options.time_limit = std::chrono::seconds(60);
  auto outcome = platform::run_command(command, options);
  // -1 takes the place of the exit code if the process did not exit normally, so it cannot match
  // the 0 or 101 expected below.
  return {outcome.exited() ? outcome.status.code : -1, outcome.err};
}

TEST(UninstallHelperProcess, ArgumentErrorsStopBeforeAnything) {
  testing::TempDir tmp;
  // A valid plan, so that the cases about the process number cannot fail because of the plan.
  std::string plan = tmp.write("plan.json", plan_file_text(sample_plan("t")).value());
  // The message shows which check stopped the helper. An argument that is not valid UTF-8, such as
  // \xff, counts as missing, while readable text that is no number counts as invalid. 4294967296
  // is 2 to the power of 32, one more than an unsigned 32-bit number can hold.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--internal-uninstall"}, "Deinstallationsplan fehlt"},
      {{"--internal-uninstall", plan}, "Prozesskennung fehlt"},
      {{"--internal-uninstall", plan, "\xff"}, "Prozesskennung fehlt"},
      {{"--internal-uninstall", plan, ""}, "Prozesskennung ungültig"},
      {{"--internal-uninstall", plan, "+"}, "Prozesskennung ungültig"},
      {{"--internal-uninstall", plan, "-5"}, "Prozesskennung ungültig"},
      {{"--internal-uninstall", plan, "12ab"}, "Prozesskennung ungültig"},
      {{"--internal-uninstall", plan, "4294967296"}, "Prozesskennung ungültig"},
      {{"--internal-uninstall", tmp.file("none.json"), "1"}, "No such file or directory"},
      {{"--internal-uninstall", tmp.write("bad.json", R"({"token":"t"})"), "1"}, "missing field `targets`"},
  };
  for (const auto& c : cases) {
    auto run = run_helper(tmp.path().string(), c.args);
    // The helper exits with 0 after an error too, so the text on stderr is what tells the cases
    // apart.
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, "Deinstallation angehalten\n" + c.message + "\n") << c.args.back();
  }
  // The report would be written beside the plan, here directly in the temporary folder.
  EXPECT_FALSE(fs::exists(tmp.file("Ergebnis.txt")));
}

TEST(UninstallHelperProcess, MovesTheTargetsToTheTrashAndWritesTheReport) {
  testing::TempDir tmp;
  std::string home = tmp.path().string();
  std::string file = tmp.write("app/catalog.sqlite3", "db");
  std::string folder = tmp.write("app/thumbnails/1.jpg", "jpg");
  // write returned the path of the picture; the target is the folder around it, which has to move
  // as a whole.
  folder = fs::path(folder).parent_path().string();
  // The link points nowhere. A check that follows links would take it for a path already gone.
  fs::create_symlink(home + "/nowhere", home + "/app/dangling");
  // Each target has its own outcome: a file, a path that does not exist, a folder, a dangling link
  // and a file in /proc that cannot be moved to the Trash.
  Plan plan{"t",
            {file, home + "/app/gone", folder, home + "/app/dangling", "/proc/version"},
            {home + "/app", home + "/Kataloge/Reise.sqlite3"},
            {"Erste Notiz.", "Zweite Notiz."},
            {},
            {},
            "/bin/lumora"};
  fs::create_directories(home + "/run");
  std::string plan_path = tmp.write("run/plan.json", plan_file_text(plan).value());
  // Must be replaced, not added to: the comparison below covers the whole file.
  tmp.write("run/Ergebnis.txt", "an earlier report");

  // With a leading plus sign, and a process that has ended.
  auto run =
      run_helper(home, {"--internal-uninstall", plan_path, "+" + std::to_string(ended_pid()), "ignored"});
  // The code is 0 although one path stays behind; the report carries that result.
  EXPECT_EQ(run.code, 0);

  std::string report = slurp(home + "/run/Ergebnis.txt");
  std::string proc_line = "VERBLIEBEN: /proc/version – ";
  auto at = report.find(proc_line);
  ASSERT_NE(at, std::string::npos) << report;
  auto line_end = report.find('\n', at);
  // Cuts out the text between the dash and the line end, which comes from the system and may vary.
  // It must not be empty and is put back into the expected report. find and size both count bytes,
  // so the multi-byte dash does no harm.
  std::string reason = report.substr(at + proc_line.size(), line_end - at - proc_line.size());
  EXPECT_FALSE(reason.empty());
  // The lines follow the order of the plan's targets. A path that was already gone is not a
  // failure, so the count is 1 and covers /proc/version alone.
  EXPECT_EQ(report,
            "Lumora – Deinstallation\n\n"
            "Im Papierkorb: " +
                file +
                "\n"
                "Bereits nicht mehr vorhanden: " +
                home +
                "/app/gone\n"
                "Im Papierkorb: " +
                folder +
                "\n"
                "Im Papierkorb: " +
                home + "/app/dangling\n" + proc_line + reason +
                "\n"
                "\n1 Pfade konnten nicht verschoben werden.\n"
                "Der Papierkorb wurde nicht geleert. Endgültig löschen können Sie die Dateien selbst durch "
                "Leeren des Papierkorbs.\n"
                "\nBewusst behalten:\n" +
                home + "/app\n" + home +
                "/Kataloge/Reise.sqlite3\n"
                "\nErste Notiz.\n"
                "\nZweite Notiz.\n");
  EXPECT_EQ(run.err,
            "Deinstallation – Ergebnis\n1 Pfade konnten nicht verschoben werden. Das ausführliche "
            "Ergebnis wird als Textdatei geöffnet.\n\nDer Papierkorb wurde nicht geleert. Bitte prüfen "
            "Sie das Ergebnis, bevor Sie ihn selbst leeren.\n");

  std::string trash = home + "/.local/share/Trash";
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(slurp(trash + "/files/catalog.sqlite3"), "db");
  EXPECT_EQ(slurp(trash + "/files/thumbnails/1.jpg"), "jpg");
  // exists() would follow the dangling link and answer false, so the link itself is examined.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(trash + "/files/dangling")));
  // In the desktop Trash layout each entry has such a file, which records where it came from.
  EXPECT_TRUE(fs::exists(trash + "/info/catalog.sqlite3.trashinfo"));
  // Everything in it has moved, but the folder itself is on the retained list and no target, so it
  // stays.
  EXPECT_TRUE(fs::exists(home + "/app"));
}

TEST(UninstallHelperProcess, AnEmptyPlanStillReportsAndOtherArgumentsStartNormally) {
  testing::TempDir tmp;
  std::string home = tmp.path().string();
  Plan plan{"t", {}, {}, {"N"}, {}, {}, "/bin/lumora"};
  std::string plan_path = tmp.write("plan.json", plan_file_text(plan).value());
  auto run = run_helper(home, {"--internal-uninstall", plan_path, std::to_string(ended_pid())});
  // The count and the headings appear even with nothing to move or keep.
  EXPECT_EQ(
      slurp(home + "/Ergebnis.txt"),
      "Lumora – Deinstallation\n\n\n0 Pfade konnten nicht verschoben werden.\nDer Papierkorb wurde nicht "
      "geleert. Endgültig löschen können Sie die Dateien selbst durch Leeren des Papierkorbs.\n\nBewusst "
      "behalten:\n\nN\n");
  EXPECT_TRUE(run.err.starts_with("Deinstallation – Ergebnis\n0 Pfade")) << run.err;

  // Any other second argument is the application, which cannot start without a display.
  auto app = run_helper(home, {"--internal-uninstal", plan_path, "1"});
  EXPECT_EQ(app.code, 101);
}

// ---- keyring items of the plan ------------------------------------------------------------------

std::string kept_secret_report(const std::string& line) {
  // The report for a plan without targets, retained paths or notes, with one keyring item left
  // over. The line counting keyring items appears just in this case; the report of the empty plan
  // above has none.
  return "Lumora – Deinstallation\n\n" + line +
         "\n\n0 Pfade konnten nicht verschoben werden.\n1 Schlüsselbundeinträge konnten nicht gelöscht "
         "werden.\nDer Papierkorb wurde nicht geleert. Endgültig löschen können Sie die Dateien selbst durch "
         "Leeren des Papierkorbs.\n\nBewusst behalten:\n";
}

TEST(UninstallHelperProcess, AKeyringItemThatCannotBeReachedIsReportedAsKept) {
  testing::TempDir tmp;
  std::string home = tmp.path().string();
  Plan plan{"t", {}, {}, {}, {"trackloom-sync-token"}, {}, "/bin/lumora"};
  std::string plan_path = tmp.write("plan.json", plan_file_text(plan).value());
  // Uses run_helper's default bus address, where no bus listens, so the deletion fails without
  // touching a real keyring.
  auto run = run_helper(home, {"--internal-uninstall", plan_path, std::to_string(ended_pid())});
  EXPECT_EQ(slurp(home + "/Ergebnis.txt"),
            kept_secret_report(
                "IM SCHLÜSSELBUND VERBLIEBEN: trackloom-sync-token – Kein Schlüsselbund erreichbar."));
  EXPECT_TRUE(
      run.err.starts_with("Deinstallation – Ergebnis\n0 Pfade konnten nicht verschoben werden. 1 "
                          "Schlüsselbundeinträge konnten nicht gelöscht werden. Das ausführliche"))
      << run.err;
}

// Run by its own test under a private session bus with a keyring (see tests/CMakeLists.txt).
TEST(UninstallKeyring, ThePreviewFindsTheTokenAndTheHelperDeletesOnlyWhatThePlanNames) {
  // The test stores and deletes real keyring items, so it needs this explicit marker before it
  // touches whatever keyring the session has.
  if (!std::getenv("LUMORA_TEST_SECRET_SERVICE")) GTEST_SKIP() << "runs only under its own keyring session";
  if (!platform::secret_service_available()) GTEST_SKIP() << "no Secret Service answers on the session bus";
  EXPECT_TRUE(Environment::from_process().keyring.empty());
  ASSERT_TRUE(platform::secret_store("trackloom-sync-token", "Lumora: TrackLoom-Geräte-Token", "tok").ok());
  ASSERT_TRUE(platform::secret_store("other-token", "Lumora: anderes Token", "keep").ok());
  // Only the device token stands in for a file of the plan; other secrets of ours are not its business.
  EXPECT_EQ(Environment::from_process().keyring,
            (std::vector<KeyringItem>{{"trackloom-sync-token", "Lumora: TrackLoom-Geräte-Token"}}));

  testing::TempDir tmp;
  std::string home = tmp.path().string();
  // The second name was never stored: the helper should report it as already gone and not count it
  // as a failure.
  Plan plan{"t", {}, {}, {}, {"trackloom-sync-token", "gone-token"}, {}, "/bin/lumora"};
  std::string plan_path = tmp.write("plan.json", plan_file_text(plan).value());
  auto run = run_helper(home, {"--internal-uninstall", plan_path, std::to_string(ended_pid())},
                        std::getenv("DBUS_SESSION_BUS_ADDRESS"));
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(slurp(home + "/Ergebnis.txt"),
            "Lumora – Deinstallation\n\n"
            "Aus dem Schlüsselbund gelöscht: Lumora: TrackLoom-Geräte-Token\n"
            "Bereits nicht mehr im Schlüsselbund: gone-token\n"
            "\n0 Pfade konnten nicht verschoben werden.\nDer Papierkorb wurde nicht geleert. Endgültig "
            "löschen können Sie die Dateien selbst durch Leeren des Papierkorbs.\n\nBewusst behalten:\n");
  // Looking up a missing item is a success without a value, not an error.
  EXPECT_EQ(platform::secret_lookup("trackloom-sync-token").value(), std::nullopt);
  EXPECT_EQ(platform::secret_lookup("other-token").value(), "keep");
  EXPECT_TRUE(Environment::from_process().keyring.empty());
  // The helper must leave this item alone, so the test removes it to leave the keyring as it was
  // found.
  ASSERT_TRUE(platform::secret_clear("other-token").ok());
}

}  // namespace
}  // namespace lumora::uninstall
