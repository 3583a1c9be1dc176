// Worker requests with programs standing in for ssh: the reply mapping, the shell program on the
// wire, the request's root, and the whole chain run by a local shell in place of the server's.
#include "remote/worker_request.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "core/base64.h"
#include "remote/shell_quote.h"
#include "remote/ssh_transport.h"
#include "testing/temp_dir.h"

namespace lumora::remote::remote_editor {
namespace {

namespace fs = std::filesystem;

// A server that passes validation. It leaves analysis_root untouched, and tests change single
// fields to reach the other cases.
remote_video_export::Server valid_server() {
  remote_video_export::Server s;
  s.id = "nas";
  s.name = "NAS";
  s.enabled = true;
  s.host = "nas.local";
  s.user = "medien";
  s.mappings.push_back({"/mnt/nas", "/srv/nas"});
  return s;
}

class WorkerRequests : public ::testing::Test {
 protected:
  // Both the program override and the request hook outlive the fixture. A hook left behind would
  // answer the next test's requests in place of its fake program.
  ~WorkerRequests() override {
    set_ssh_program_for_testing("");
    set_request_hook_for_testing({});
  }
  // The body gets standard input untouched, because one test hands it on to a real shell. Other
  // bodies drain it themselves with cat.
  void fake(const std::string& body) {
    const std::string path = dir.write("fake-ssh", "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    set_ssh_program_for_testing(path);
  }

  lumora::testing::TempDir dir;
};

TEST_F(WorkerRequests, TheReplyIsTheOkValueOrTheErrorsJsonText) {
  struct Case {
    const char* reply;
    Json value;           // when `message` is empty
    std::string message;  // the failure
  };
  // The presence of "ok" decides, not its value, so null is a valid answer; an "error" beside it
  // wins. The error is shown as JSON text, not as a plain string: quotes stay, the quote and
  // newline inside are escaped again, and the number 7 appears as 7. Umlauts sent as escapes come
  // out as UTF-8. A reply that is no object, or has neither key, counts as empty.
  const std::vector<Case> cases = {
      {R"({"ok":null})", nullptr, ""},
      {"{\"ok\": {\"a\": [1, 2]}}\r\n", Json{{"a", {1, 2}}}, ""},
      {R"({"ok":1,"error":"x"})", nullptr, "Dateiserver: \"x\""},
      {R"({"error":"Quelle ist keine Datei"})", nullptr, "Dateiserver: \"Quelle ist keine Datei\""},
      {R"({"error":"Gr\u00f6\u00dfe \"x\"\n"})", nullptr, "Dateiserver: \"Größe \\\"x\\\"\\n\""},
      {R"({"error":7})", nullptr, "Dateiserver: 7"},
      {"[1]", nullptr, "Leere Analyseantwort"},
      {R"({"result":1})", nullptr, "Leere Analyseantwort"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    // printf '%s' passes the reply through unchanged; as a format string its backslashes would be
    // interpreted. The reply sits in single quotes, so no case may contain one.
    fake("cat >/dev/null; printf '%s' '" + std::string(c.reply) + "'");
    auto answer = request(valid_server(), Json{{"action", "lookup"}});
    if (c.message.empty()) {
      ASSERT_TRUE(answer) << answer.error_message();
      EXPECT_EQ(*answer, c.value);
    } else {
      EXPECT_EQ(answer.error_message(), c.message);
    }
  }
  // A login shell that greets on standard output spoils the reply.
  fake("cat >/dev/null; echo hallo; echo '{\"ok\":1}'");
  // Only the beginning is compared, since the rest of the message describes the parse error. rfind
  // with position 0 gives 0 just when the text starts with the prefix.
  EXPECT_EQ(request(valid_server(), Json{{"action", "list"}})
                .error_message()
                .rfind("Ungültige Analyseantwort: ", 0),
            0u);
  // A failed run is reported with the transport's message; the reply is not looked at. The
  // sentence therefore has no quotes, unlike an error that came as JSON.
  fake("cat >/dev/null; echo 'Quelle fehlt' >&2; exit 1");
  EXPECT_EQ(request(valid_server(), Json{{"action", "list"}}).error_message(), "Dateiserver: Quelle fehlt");
}

TEST_F(WorkerRequests, TheCheckTextTakesWhatTheWorkerNames) {
  fake("cat >/dev/null; echo '{\"ok\":{\"python\":\"3.11.2\",\"root\":\"/srv/a\"}}'");
  EXPECT_EQ(check_analysis_worker(valid_server()).value(), "Python 3.11.2 · Analyseordner /srv/a");
  // A version that is not a string is left out and the check still succeeds, which explains the
  // two spaces after "Python".
  fake("cat >/dev/null; echo '{\"ok\":{\"python\":3,\"root\":\"/srv/a\"}}'");
  EXPECT_EQ(check_analysis_worker(valid_server()).value(), "Python  · Analyseordner /srv/a");
  fake("cat >/dev/null; echo '{\"error\":\"Analyseordner muss absolut sein\"}'");
  EXPECT_EQ(check_analysis_worker(valid_server()).error_message(),
            "Dateiserver: \"Analyseordner muss absolut sein\"");
}

TEST_F(WorkerRequests, TheRequestCarriesTheServersRootAndAnInvalidServerSendsNothing) {
  std::vector<Json> sent;
  // The hook stands in for the ssh run and sees the request as it would be sent, with the root
  // already filled in.
  set_request_hook_for_testing([&](const remote_video_export::Server&, const Json& r) -> Result<std::string> {
    sent.push_back(r);
    return std::string(R"({"ok":true})");
  });
  auto server = valid_server();
  // The root comes from the server's settings alone: the caller's "/anderswo" is overwritten, here
  // with the empty text of an unset analysis_root.
  ASSERT_TRUE(request(server, Json{{"action", "list"}, {"root", "/anderswo"}}));
  server.analysis_root = "/srv/jobs";
  ASSERT_TRUE(request(server, Json{{"action", "list"}}));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].dump(), R"({"action":"list","root":""})");
  EXPECT_EQ(sent[1].dump(), R"({"action":"list","root":"/srv/jobs"})");

  // ssh would take a host with a leading dash for an option. The server is refused before the hook
  // is reached, so the count of sent requests stays at 2.
  server.host = "-oProxyCommand=x";
  EXPECT_EQ(request(server, Json{{"action", "list"}}).error_message(),
            "NAS: Ungültige SSH-Adresse für Videoexport");
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(WorkerRequests, TheShellProgramFindsPythonAndFeedsItTheRequestUnexpanded) {
  const std::string program = shell_program("'L'", "e30=");
  std::vector<std::string> lines;
  std::istringstream in(program);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The first executable candidate wins and PATH is searched only when none exists. "|| true"
  // matters under set -e: without it a failed search would end the program before the message
  // about Python is printed. The quoted here-document mark stops the shell from expanding anything
  // in the request.
  const std::vector<std::string> expected = {
      "set -eu",
      "python=''",
      "for candidate in /opt/local/bin/python3 /opt/homebrew/bin/python3 /usr/local/bin/python3 "
      "/usr/bin/python3; "
      "do if [ -x \"$candidate\" ]; then python=\"$candidate\"; break; fi; done",
      "if [ -z \"$python\" ]; then python=\"$(command -v python3 || true)\"; fi",
      "if [ -z \"$python\" ]; then echo 'Python 3 wird für Serveranalysen benötigt' >&2; exit 1; fi",
      "\"$python\" -c 'L' <<'LM_ANALYSIS_REQUEST'",
      "e30=",
      "LM_ANALYSIS_REQUEST"};
  EXPECT_EQ(lines, expected);
  // Splitting with getline gives the same lines with or without a final newline, so the newline
  // needs a check of its own.
  EXPECT_EQ(program.back(), '\n');

  // The launcher holds single quotes of its own and must reach python unchanged.
  const std::string launcher = launcher_text();
  EXPECT_NE(launcher.find('\''), std::string::npos);
  // The whole worker travels inside the launcher as base64, whose alphabet has no quotes, spaces
  // or dollar signs that python or the shell could misread.
  EXPECT_NE(launcher.find(base64_encode(worker_script())), std::string::npos);
}

TEST_F(WorkerRequests, AShellInPlaceOfTheServerRunsTheRealWorker) {
  // ssh's part is played by a local shell reading the program from standard input.
  fake("exec /bin/sh -s");
  auto server = valid_server();
  // Spaces, single quotes and a dollar sign make the name a test of quoting. If any layer split or
  // expanded it, the folder in the reply would differ from analysis_root.
  server.analysis_root = (dir.path() / "Analyse 'root' $HOME").string();
  auto text = check_analysis_worker(server);
  ASSERT_TRUE(text) << text.error_message();
  EXPECT_EQ(text->rfind("Python 3.", 0), 0u) << *text;
  EXPECT_EQ(text->substr(text->find(" · ")), " · Analyseordner " + server.analysis_root);
  // The check writes a probe into the root, and nothing of it may remain afterwards.
  for (const auto& entry : fs::directory_iterator(server.analysis_root))
    ADD_FAILURE() << "left in the root: " << entry.path();
  EXPECT_EQ(fs::status(server.analysis_root).permissions() & fs::perms::all, fs::perms::owner_all);

  // An error raised in the worker crosses the whole chain and arrives as JSON text, hence the
  // inner quotes.
  EXPECT_EQ(request(server, Json{{"action", "submit"}}).error_message(),
            "Dateiserver: \"Unbekannter Analysebefehl\"");
}

}  // namespace
}  // namespace lumora::remote::remote_editor
