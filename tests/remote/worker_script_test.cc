// The worker script itself, run by the system's python3 the way the launcher runs it: one request
// on standard input, one JSON reply on standard output, exit status 0.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/json.h"
#include "platform/process.h"
#include "testing/temp_dir.h"

namespace lumora::remote {
namespace {

namespace fs = std::filesystem;

// Without LUMORA_SOURCE_DIR the path is relative, so the tests then have to be started in the
// source folder.
std::string worker_path() {
  const char* source = std::getenv("LUMORA_SOURCE_DIR");
  return std::string(source ? source : ".") + "/worker/worker.py";
}

class WorkerScript : public ::testing::Test {
 protected:
  // The reply's text; `home` is the server user's home folder.
  std::string ask(const std::string& request) {
    platform::Command command("/usr/bin/env");
    command.add_args({"HOME=" + home.string(), "/usr/bin/python3", worker_path()});
    command.stdin_mode = platform::Stdio::Pipe;
    command.stdout_mode = platform::Stdio::Pipe;
    command.stderr_mode = platform::Stdio::Pipe;
    platform::RunOptions options;
    options.stdin_bytes = request;
    options.time_limit = std::chrono::seconds(30);
    auto outcome = platform::run_command(command, options);
    EXPECT_TRUE(outcome.succeeded()) << outcome.error << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out.back(), '\n');
    return outcome.out.substr(0, outcome.out.size() - 1);
  }
  Json reply(const Json& request) { return Json::parse(ask(request.dump())); }
  // A reply without "error" is recorded as a failure and gives an empty string, so the caller's
  // comparison fails as well instead of throwing.
  std::string error_of(const Json& request) {
    Json r = reply(request);
    EXPECT_TRUE(r.contains("error")) << r.dump();
    return r.value("error", std::string());
  }

  lumora::testing::TempDir dir;
  // Built from dir, so it must stay declared after it. The folder itself is not created here.
  fs::path home = dir.path() / "home";
};

TEST_F(WorkerScript, CheckWritesAndRemovesAProbeInItsRoot) {
  fs::create_directories(home);
  const fs::path default_root = home / ".cache/lumora/editor-data";
  // Three forms of root: an empty one selects the default below the home folder, "~/" is resolved
  // against the HOME that ask() passes, and an absolute path is taken as it is.
  for (const auto& [root, expected] : std::vector<std::pair<std::string, fs::path>>{
           {"", default_root},
           {"~/eigene", home / "eigene"},
           {(dir.path() / "a/b").string(), dir.path() / "a/b"},
       }) {
    SCOPED_TRACE(root);
    Json r = reply(Json{{"action", "check"}, {"root", root}});
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    EXPECT_EQ(r.size(), 1u);
    EXPECT_EQ(r["ok"]["root"], expected.string());
    EXPECT_EQ(r["ok"]["python"].get<std::string>().rfind("3.", 0), 0u);
    EXPECT_TRUE(fs::is_empty(expected));
    // Created private, every missing parent too.
    EXPECT_EQ(fs::status(expected).permissions() & fs::perms::all, fs::perms::owner_all);
    // For "~/eigene" the parent is the home folder, which the test made itself with ordinary
    // permissions. In the other two cases the parent was missing and must have been created
    // private.
    if (expected.parent_path() != home) {
      EXPECT_EQ(fs::status(expected.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    }
  }
  // A namespace selects a subfolder of the root, and the reply names that subfolder.
  Json r = reply(Json{{"action", "check"}, {"root", ""}, {"namespace", "catalogue-v1"}});
  EXPECT_EQ(r["ok"]["root"], (default_root / "catalogue-v1").string());
}

TEST_F(WorkerScript, RefusalsAreRepliesNotCrashes) {
  const fs::path shared = dir.path() / "geteilt";
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 0777);
  // The root is private with 0700, but the namespace folder inside it can be written by its group.
  // The refusal shows that this folder is checked too, not just the root above it. The modes are
  // set with chmod because the umask would alter those given at creation.
  const fs::path shared_namespace = dir.path() / "privat";
  fs::create_directories(shared_namespace / "catalogue-v1");
  ::chmod(shared_namespace.c_str(), 0700);
  ::chmod((shared_namespace / "catalogue-v1").c_str(), 0770);
  const std::string foreign = "Analyseordner gehört einem anderen Benutzer oder ist für andere beschreibbar";
  struct Case {
    Json request;
    std::string error;
  };
  // Refusals with a sentence of their own stand beside plain Python exceptions: a missing key
  // gives the text 'action', and a list in place of an object gives the attribute error. Both must
  // arrive as replies with exit status 0, which ask() checks.
  const std::vector<Case> cases = {
      {Json{{"action", "check"}, {"root", "relativ/pfad"}}, "Analyseordner muss absolut sein"},
      {Json{{"action", "check"}, {"root", shared.string()}}, foreign},
      {Json{{"action", "check"}, {"root", shared_namespace.string()}, {"namespace", "catalogue-v1"}},
       foreign},
      {Json{{"root", dir.path().string()}}, "'action'"},
      {Json{{"action", "submit"}, {"root", dir.path().string()}}, "Unbekannter Analysebefehl"},
      {Json::array({1}), "'list' object has no attribute 'get'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.dump());
    EXPECT_EQ(error_of(c.request), c.error);
  }
  // The owner and permission check has to come before the probe is written; a refused folder stays
  // empty.
  EXPECT_TRUE(fs::is_empty(shared));

  // Changing a folder's owner needs root, so other users skip this part. The worker then runs as
  // user 0 and finds a folder owned by 65534.
  if (::geteuid() == 0) {
    // A root folder of another user: only root can make one here.
    const fs::path other = dir.path() / "fremd";
    fs::create_directories(other);
    ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
    EXPECT_EQ(error_of(Json{{"action", "check"}, {"root", other.string()}}), foreign);
  }
}

TEST_F(WorkerScript, TheReplyIsAsciiAndAnErrorIsCutTo4096Characters) {
  // Not JSON at all; then a root whose name the system refuses, quoted in the error at full length.
  EXPECT_EQ(reply(Json("x"))["error"].get<std::string>().empty(), false);
  EXPECT_NE(ask("{kaputt").find("\"error\""), std::string::npos);
  // A single name of 5000 characters is longer than file systems allow, and the error quotes the
  // path. The text would pass 4096 and must be cut to exactly that; size() counts bytes, which
  // equal characters as long as the path is ASCII.
  const std::string long_root = (dir.path() / std::string(5000, 'a')).string();
  EXPECT_EQ(error_of(Json{{"action", "check"}, {"root", long_root}}).size(), 4096u);
  // The raw text is compared, so the space after the colon counts as well.
  const std::string text = ask(Json{{"action", "check"}, {"root", "gr\u00f6\u00dfe"}}.dump());
  EXPECT_EQ(text, R"({"error": "Analyseordner muss absolut sein"})");
  const std::string umlauts =
      ask(Json{{"action", "check"}, {"root", (dir.path() / "Gr\u00f6\u00dfe").string()}}.dump());
  // Searching the unparsed reply is essential here: after parsing, an escaped umlaut and one sent
  // as UTF-8 look the same.
  EXPECT_NE(umlauts.find("Gr\\u00f6\\u00dfe"), std::string::npos) << umlauts;
}

}  // namespace
}  // namespace lumora::remote
