// Worker requests and the server check against a real sshd on 127.0.0.1, through the real ssh.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "loopback_sshd.h"
#include "platform/process.h"
#include "remote/server_check.h"
#include "remote/ssh_transport.h"
#include "remote/worker_request.h"
#include "shell/dispatch_support.h"
#include "testing/temp_dir.h"

namespace lumora::remote {
namespace {

namespace fs = std::filesystem;
using namespace remote_video_export;
using namespace std::chrono_literals;

// hostname ends its output with a newline, which is stripped so the result can be compared with
// the name the check reports.
std::string host_name() {
  platform::Command command("/bin/hostname");
  command.stdout_mode = platform::Stdio::Pipe;
  auto outcome = platform::run_command(command);
  std::string name = outcome.out;
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
  return name;
}

class Loopback : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    sshd = lumora::testing::LoopbackSshd::get(&why);
    if (!sshd) {
      // A missing sshd normally skips the test. With LUMORA_REQUIRE_SSHD=1 it fails instead, so a
      // machine that is meant to have sshd cannot pass by skipping everything.
      const char* required = std::getenv("LUMORA_REQUIRE_SSHD");
      if (required && std::string(required) == "1") FAIL() << why;
      GTEST_SKIP() << why;
    }
    set_ssh_program_for_testing(sshd->client());
    // The server and its folder last for the whole process, so the test name keeps the tests'
    // shares apart.
    shares = sshd->folder() / ("shares-" + std::to_string(::getpid()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(shares);
    sshd->hand_over(shares);
  }
  void TearDown() override {
    // Both settings outlive the fixture object, so they are reset before the next test. TearDown
    // also runs after a skip in SetUp, which is why sshd can be null below.
    set_ssh_program_for_testing("");
    set_check_time_limit_for_testing(0ns);
    if (!sshd) return;
    // No probe name is ever left in a local root.
    for (const auto& entry :
         fs::recursive_directory_iterator(shares, fs::directory_options::skip_permission_denied)) {
      if (entry.path().filename().string().starts_with(".lumora-pruefung-"))
        ADD_FAILURE() << "probe left behind: " << entry.path();
    }
    std::error_code ignored;
    fs::remove_all(shares, ignored);
  }
  // A folder shared by this computer and the server (the same file system on loopback).
  std::string share(const std::string& name) {
    // Calling this twice with one name gives the same folder, because create_directories accepts
    // an existing one. That is how a test writes a matching pair such as {share("a"), share("a")}.
    const fs::path path = shares / name;
    fs::create_directories(path);
    sshd->hand_over(path);
    return path.string();
  }

  lumora::testing::LoopbackSshd* sshd = nullptr;
  fs::path shares;
};

TEST_F(Loopback, TheWorkerAnswersACheckThroughSsh) {
  auto server = sshd->server({{share("a"), share("a")}});
  // The jobs folder is not created here, and is_empty below throws for a missing path. That
  // expectation therefore shows both that the check made the folder and that it left nothing
  // inside.
  server.analysis_root = (shares / "jobs").string();
  auto text = remote_editor::check_analysis_worker(server);
  ASSERT_TRUE(text) << text.error_message();
  // rfind with position 0 can match only at the start, so this tests for a prefix and leaves the
  // minor version open.
  EXPECT_EQ(text->rfind("Python 3.", 0), 0u) << *text;
  EXPECT_NE(text->find(" · Analyseordner " + server.analysis_root), std::string::npos) << *text;
  EXPECT_TRUE(fs::is_empty(server.analysis_root));
  // The whole launcher crossed as one argument and the script on standard input.
  EXPECT_NE(sshd->client_log().find("-l " + sshd->user() + " -- 127.0.0.1 /bin/sh -s"), std::string::npos);
}

TEST_F(Loopback, MatchingMappingsAreProvedOnBothSides) {
  // Spaces, quotes, a dollar sign and a star would split or expand in a shell, so this mapping
  // passes only if the path is quoted all the way.
  const std::string odd = share("Ein 'Ordner' $HOME *");
  auto server = sshd->server({{share("a"), share("a")}, {odd, odd}});
  server.enabled = false;  // a disabled server can be checked too
  auto check = check_server(server);
  ASSERT_TRUE(check) << check.error_message();
  // Both ends are the same machine, so the server must report the local host name.
  EXPECT_EQ(check->hostname, host_name());
  EXPECT_EQ(check->ffmpeg, "/usr/bin/ffmpeg");
  EXPECT_EQ(check->ffprobe, "/usr/bin/ffprobe");
  EXPECT_EQ(check->mappings, (std::vector<std::string>{"OK", "OK"}));
  EXPECT_FALSE(check->analysis.has_value());

  // The worker part of the answer is filled only when analysis is enabled; the first check above
  // left it empty.
  server.analysis_enabled = true;
  auto with_worker = check_server(server);
  ASSERT_TRUE(with_worker) << with_worker.error_message();
  ASSERT_TRUE(with_worker->analysis.has_value());
  EXPECT_EQ(with_worker->analysis->rfind("Python 3.", 0), 0u);
  EXPECT_NE(with_worker->analysis->find(" · Analyseordner " + server.analysis_root), std::string::npos);
}

TEST_F(Loopback, AMappingToAnotherFolderIsReportedAndTheRestStillChecked) {
  // Both folders exist, but they are different ones, so a probe placed in "a" cannot turn up in
  // "anders". The second mapping must still get its own result.
  auto server = sshd->server({{share("a"), share("anders")}, {share("b"), share("b")}});
  auto check = check_server(server);
  ASSERT_TRUE(check) << check.error_message();
  EXPECT_EQ(check->mappings,
            (std::vector<std::string>{"Ordnerzuordnung stimmt nicht überein oder ist nicht lesbar", "OK"}));

  // This needs two accounts. With a single one the server could write wherever this process can.
  if (sshd->runs_as_other_account()) {
    // The server account may read but not write a folder this computer owns.
    const fs::path locked = shares / "gesperrt";
    // Created directly instead of through share(), which would hand the folder to the server
    // account and make it writable there.
    fs::create_directories(locked);
    ::chmod(locked.c_str(), 0755);
    auto write_check = check_server(sshd->server({{locked.string(), locked.string()}}));
    ASSERT_TRUE(write_check) << write_check.error_message();
    EXPECT_EQ(write_check->mappings,
              (std::vector<std::string>{"Schreibprüfung auf dem Server fehlgeschlagen"}));
  }
}

TEST_F(Loopback, LocalFailuresStopTheCheckBeforeOrWithoutTheServer) {
  const std::string first = share("a");
  EXPECT_EQ(
      check_server(sshd->server({{first, first}, {(shares / "fehlt").string(), first}})).error_message(),
      "Eingebundener Ordner nicht erreichbar: " + (shares / "fehlt").string());

  auto server = sshd->server({{first, first}});
  // The mapping is good here, so only the ffmpeg path can fail the check.
  server.ffmpeg = "/nonexistent/ffmpeg";
  EXPECT_EQ(check_server(server).error_message(),
            "Dateiserver: ffmpeg ist unter dem angegebenen Pfad nicht ausführbar");

  // A check the time limit ends leaves no probe either.
  set_check_time_limit_for_testing(1ms);
  // One millisecond is too short for an ssh session. The scan in TearDown then looks for leftover
  // probes.
  EXPECT_EQ(check_server(sshd->server({{first, first}})).error_message(),
            "Serverexport hat das Zeitlimit überschritten");

  // Root ignores the mode bits, so the write would succeed. The 1 ms limit is still set here, yet
  // the permission error is expected, since it arises locally before ssh starts.
  if (::geteuid() != 0) {
    const std::string read_only = share("nur-lesen");
    ::chmod(read_only.c_str(), 0555);
    // The wrapper logs a line per start, so an unchanged log shows that ssh was not called.
    const std::string log_before = sshd->client_log();
    EXPECT_EQ(check_server(sshd->server({{read_only, read_only}})).error_message(),
              "Eingebundener Ordner nicht beschreibbar: Permission denied (os error 13)");
    EXPECT_EQ(sshd->client_log(), log_before) << "ssh was started";
    ::chmod(read_only.c_str(), 0755);
  }
}

TEST_F(Loopback, TheCommandReadsTheRecordWithCamelCaseKeys) {
  framework::HeadlessRuntime app(lumora::testing::paths_in((shares / "data").string()));
  shell::Dispatcher dispatcher(shell::build_command_table());
  const std::string a = share("a");
  // The record leaves out the analysis and catalogue keys, so it also shows that they are
  // optional. The analysis value is null below for that reason.
  Json record =
      Json::parse(R"({"id":"x","name":"Loopback","enabled":true,"host":"127.0.0.1","user":"","ffmpeg":"",
                                "ffprobe":"","mappings":[]})");
  record["port"] = sshd->port();
  record["user"] = sshd->user();
  record["mappings"] = Json::array({Json{{"localRoot", a}, {"remoteRoot", a}}});
  auto answer = lumora::testing::call(dispatcher, app, "check_remote_video_server", {{"server", record}});
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value["mappings"], Json::array({"OK"}));
  // The answer keeps its fields in declared order; sorted by name, "analysis" would come first.
  EXPECT_EQ(answer.value.begin().key(), "hostname");
  EXPECT_TRUE(answer.value["analysis"].is_null());

  // A misspelt key must be refused, not ignored. Only the start of the message is compared.
  record["hots"] = "x";
  EXPECT_EQ(lumora::testing::call(dispatcher, app, "check_remote_video_server", {{"server", record}})
                .error()
                .rfind("unknown field `hots`", 0),
            0u);
  // Checking a record must not save it.
  EXPECT_FALSE(fs::exists(fs::path(app.paths().app_data_dir) / "remote-video-export.json"));
}

}  // namespace
}  // namespace lumora::remote
