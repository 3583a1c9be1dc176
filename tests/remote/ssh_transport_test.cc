// The ssh transport with small programs standing in for ssh: the command line, the reply cap, the
// time limit and the mapping of ssh's failures to the user's words.
#include "remote/ssh_transport.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/temp_dir.h"

namespace lumora::remote {
namespace {

using namespace std::chrono_literals;

class FakeSsh : public ::testing::Test {
 protected:
  // The override is held outside the fixture, so each test has to undo it. This body runs before
  // dir is destroyed, so the path is dropped while its script still exists.
  ~FakeSsh() override { set_ssh_program_for_testing(""); }

  // A shell script in place of ssh; `body` runs with ssh's arguments after it read the script, as
  // ssh does.
  void fake(const std::string& body, bool reads_script = true) {
    // The leading cat drains standard input before the body runs, so a body that exits early does
    // not break the pipe the script is still being written to. Tests pass reads_script = false
    // when the body handles standard input itself or must leave it unread.
    const std::string path = dir.write(
        "fake-ssh", "#!/bin/sh\n" + std::string(reads_script ? "cat >/dev/null\n" : "") + body + "\n");
    ::chmod(path.c_str(), 0755);
    set_ssh_program_for_testing(path);
  }
  // The defaults are wide enough for a fake that answers at once, so a test passes only the value
  // it measures. The cap of 1000 counts bytes of the reply.
  Result<std::string> run(std::string script = "true\n", std::chrono::nanoseconds limit = 10s,
                          std::size_t cap = 1000) {
    return run_ssh_script(ssh_command("nas", "medien", 2222), std::move(script), limit, cap);
  }

  lumora::testing::TempDir dir;
};

TEST_F(FakeSsh, TheCommandLineIsBatchModeWithStrictHostKeysAndTheHostAfterTheEndOfOptions) {
  EXPECT_EQ(ssh_command("nas.local", "medien", 2222).program, "/usr/bin/ssh");
  // ssh must never stop to ask a question here: batch mode rules out prompts, and strict checking
  // refuses a host key that is not already known. The "--" keeps a host that begins with a dash
  // from being read as an option. The last entry is one argument with a space in it, a command for
  // the server that takes its program from standard input.
  const std::vector<std::string> expected = {"-T",
                                             "-o",
                                             "BatchMode=yes",
                                             "-o",
                                             "StrictHostKeyChecking=yes",
                                             "-o",
                                             "ConnectTimeout=8",
                                             "-o",
                                             "ServerAliveInterval=10",
                                             "-o",
                                             "ServerAliveCountMax=3",
                                             "-p",
                                             "2222",
                                             "-l",
                                             "medien",
                                             "--",
                                             "nas.local",
                                             "/bin/sh -s"};
  EXPECT_EQ(ssh_command("nas.local", "medien", 2222).args, expected);

  // What the child really gets, one argument a line, and the script on its standard input.
  fake("for a in \"$@\"; do printf '%s\\n' \"$a\"; done; cat", false);
  // The fake prints its 18 arguments and then copies standard input, so one reply proves both
  // halves. "/bin/sh -s" has to come back on one line; two lines would mean it had been split.
  auto echoed = run_ssh_script(ssh_command("nas.local", "medien", 2222), "echo hallo\n", 10s, 10000);
  ASSERT_TRUE(echoed) << echoed.error_message();
  std::string lines;
  for (const auto& a : expected) lines += a + "\n";
  EXPECT_EQ(*echoed, lines + "echo hallo\n");
}

TEST_F(FakeSsh, TheReplyMayFillTheCapButNotPassIt) {
  // The cap is inclusive: 1000 bytes against a cap of 1000 succeed and 1001 fail. The bytes are
  // all zero, so the size check also shows that the reply is not cut at the first NUL.
  fake("head -c 1000 /dev/zero");
  auto exact = run();
  ASSERT_TRUE(exact) << exact.error_message();
  EXPECT_EQ(exact->size(), 1000u);

  const std::string too_large =
      "Serverantwort ist zu groß; fertige Datei ggf. über Ordneraktualisierung einlesen";
  fake("head -c 1001 /dev/zero");
  EXPECT_EQ(run().error_message(), too_large);
  // A server writing far more is drained to its end, not held, and the run ends with the same words.
  fake("head -c 200000000 /dev/zero");
  EXPECT_EQ(run().error_message(), too_large);
}

TEST_F(FakeSsh, TheExitStatusAndStandardErrorDecideTheMessage) {
  struct Case {
    const char* what;
    std::string body;
    std::string message;  // empty: success with "ok"
  };
  // Exit status 0 makes standard error irrelevant. On failure the two known ssh phrases are found
  // anywhere in the text and replaced by advice; other text follows "Dateiserver: " without its
  // last newline, and standard output is dropped. The byte 0xFF, which cannot occur in UTF-8,
  // turns into U+FFFD.
  const std::vector<Case> cases = {
      {"banner with exit 0", "echo 'Willkommen auf dem NAS' >&2; printf ok", ""},
      {"unknown host key among other lines",
       "printf 'WARNING\\nHost key verification failed.\\nmehr\\n' >&2; exit 255",
       "SSH-Hostschlüssel noch nicht bestätigt oder geändert. Bitte den Zugang zuerst im Terminal prüfen; "
       "der "
       "bestätigte Hostschlüssel muss in der SSH-Konfiguration dieses Rechners vorliegen."},
      {"key login refused", "echo 'medien@nas: Permission denied (publickey,password).' >&2; exit 255",
       "SSH-Anmeldung fehlgeschlagen. Bitte Benutzername und eingerichteten Schlüsselzugang prüfen. In der "
       "App "
       "wird kein Passwort abgefragt."},
      {"the script's sentence", "printf 'Quelle fehlt\\n' >&2; printf ignored; exit 1",
       "Dateiserver: Quelle fehlt"},
      {"bytes that are not UTF-8", "printf '\\377kaputt\\n' >&2; exit 3", "Dateiserver: \xEF\xBF\xBDkaputt"},
      {"nothing on standard error", "exit 1", "Dateiserver: "},
      {"ended by a signal", "echo 'weg' >&2; kill -9 $$", "Dateiserver: weg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake(c.body);
    auto answer = run();
    if (c.message.empty()) {
      ASSERT_TRUE(answer) << answer.error_message();
      EXPECT_EQ(*answer, "ok");
    } else {
      EXPECT_EQ(answer.error_message(), c.message);
    }
  }
}

TEST_F(FakeSsh, AHangingServerIsKilledWithItsWholeGroupAtTheTimeLimit) {
  const std::string pid_file = dir.file("grandchild.pid");
  // The shell is the direct child and the sleep a grandchild that inherits its output pipe.
  // Killing only the shell would leave the sleep running, with the pipe held open for up to 300 s.
  fake("sleep 300 & echo $! > '" + pid_file + "'; wait", false);
  const auto began = std::chrono::steady_clock::now();
  auto answer = run("true\n", 1s);
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(answer.error_message(), "Serverexport hat das Zeitlimit überschritten");
  // With a limit of 1 s this leaves 200 ms for killing the group and collecting the child.
  EXPECT_LT(took, 1200ms);
  std::ifstream in(pid_file);
  pid_t grandchild = 0;
  in >> grandchild;
  // If the pid file is missing or empty the value stays 0, and the check below would look at no
  // real process.
  ASSERT_GT(grandchild, 0);
  // Killed with its group: gone, or a zombie until its new parent reaps it.
  const auto alive = [&] {
    // The file begins with pid, name in brackets and state, such as "123 (sleep) S". Reading by
    // spaces works because this name has none. When the process is gone the open fails, the stream
    // tests false and the process counts as dead.
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string pid, name, state;
    stat >> pid >> name >> state;
    return stat && state != "Z";
  };
  // Dying and reaping take a moment after the kill, so the check is repeated for up to 50 × 10 ms.
  for (int i = 0; i < 50 && alive(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(alive()) << "the sleep of the killed group still runs";
}

TEST_F(FakeSsh, AServerThatStopsReadingGivesTheWriteError) {
  fake("exec 0<&-; exit 0", false);
  // 1 << 20 is 1,048,576 bytes, more than a pipe holds by default, so the writer is still busy
  // when the fake closes its end. A short script could fit in the pipe and the failure go
  // unnoticed. The fake exits with 0, which leaves the write error as the only sign of trouble.
  EXPECT_EQ(run(std::string(1 << 20, 'x')).error_message(), "Broken pipe");
}

TEST_F(FakeSsh, AProgramThatCannotStartIsNamed) {
  // Nothing was ever written under this name in the temporary folder, so the start itself fails
  // and the system's own text ends the message.
  set_ssh_program_for_testing(dir.file("nicht-da"));
  EXPECT_EQ(run().error_message(), "Serverexport konnte nicht gestartet werden: No such file or directory");
}

}  // namespace
}  // namespace lumora::remote
