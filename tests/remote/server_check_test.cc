// The server check's reading of the server's reply, with a program standing in for ssh that
// answers a canned reply; the local probes go whatever the reply was.
#include "remote/server_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/base64.h"
#include "remote/ssh_transport.h"
#include "testing/temp_dir.h"

namespace lumora::remote::remote_video_export {
namespace {

namespace fs = std::filesystem;

class CheckReplies : public ::testing::Test {
 protected:
  // Resetting in the destructor covers a test that ends early at a failed ASSERT.
  ~CheckReplies() override { set_ssh_program_for_testing(""); }

  // Two mappings of existing local folders; the fake answers `reply` byte for byte.
  Result<ServerCheck> check_with_reply(const std::string& reply) {
    const std::string answer = dir.write("reply", reply);
    // The script drains its standard input first, so the sender does not hit a closed pipe. The
    // reply comes from a file because invalid UTF-8 and carriage returns then need no shell
    // quoting.
    const std::string path = dir.write("fake-ssh", "#!/bin/sh\ncat >/dev/null\ncat '" + answer + "'\n");
    ::chmod(path.c_str(), 0755);
    set_ssh_program_for_testing(path);
    Server server;
    server.id = "nas";
    server.name = "NAS";
    server.host = "nas";
    server.user = "medien";
    // Only the local folders have to exist. The /srv paths are never opened, since the fake
    // answers without looking at them.
    for (const char* name : {"a", "b"}) {
      fs::create_directories(dir.path() / name);
      server.mappings.push_back({(dir.path() / name).string(), std::string("/srv/") + name});
    }
    auto check = check_server(server);
    // This runs after each reply, so malformed answers must clean up their probes as well.
    for (const char* name : {"a", "b"}) EXPECT_TRUE(fs::is_empty(dir.path() / name)) << "a probe was left";
    return check;
  }

  lumora::testing::TempDir dir;
};

TEST_F(CheckReplies, TheReplyIsReadLineByLine) {
  // The host name carries blanks and a newline inside the base64, and the expected result is the
  // trimmed "nas-1".
  const std::string head = base64_encode(" nas-1 \n") + "\n" + base64_encode("/opt/ffmpeg") + "\n" +
                           base64_encode("/opt/ffprobe") + "\n";
  // Some lines end in CRLF and some in LF, and both must be accepted. The second status is not
  // "OK" but still counts as an answer, so its text is passed on and the check succeeds.
  auto check = check_with_reply("LMSERVERCHECK1\r\n" + head + "OK\r\nOrdnerzuordnung stimmt nicht\n");
  ASSERT_TRUE(check) << check.error_message();
  EXPECT_EQ(Json(*check).dump(), R"({"hostname":"nas-1","ffmpeg":"/opt/ffmpeg","ffprobe":"/opt/ffprobe",)"
                                 R"("mappings":["OK","Ordnerzuordnung stimmt nicht"],"analysis":null})");

  struct Case {
    std::string reply;
    std::string message;
  };
  // The cases cover a wrong or late marker, too few or too many statuses for two mappings, and bad
  // encodings. In "bmFz!" the symbol 33 is "!" after four good characters, hence offset 4. For raw
  // bytes the index counts from the start of the reply: 15 for the marker line, the head, then 3
  // for "OK" and its newline.
  const std::vector<Case> cases = {
      {"", "Ungültige Antwort bei der Verbindungsprüfung"},
      {"LMSERVERCHECK2\n" + head + "OK\nOK\n", "Ungültige Antwort bei der Verbindungsprüfung"},
      {"hallo\nLMSERVERCHECK1\n" + head + "OK\nOK\n", "Ungültige Antwort bei der Verbindungsprüfung"},
      {"LMSERVERCHECK1\n" + head + "OK\n", "Unvollständige Antwort bei der Ordnerprüfung"},
      {"LMSERVERCHECK1\n" + head + "OK\nOK\nOK\n", "Unvollständige Antwort bei der Ordnerprüfung"},
      {"LMSERVERCHECK1\nbmFz!\n\n\nOK\nOK\n", "Invalid symbol 33, offset 4."},
      {"LMSERVERCHECK1\nbmFz=\n\n\nOK\nOK\n", "Invalid padding"},
      {"LMSERVERCHECK1\n" + base64_encode("\xff") + "\n\n\nOK\nOK\n",
       "invalid utf-8 sequence of 1 bytes from index 0"},
      {"LMSERVERCHECK1\n" + head + "OK\n\xc3(\n",
       "invalid utf-8 sequence of 1 bytes from index " + std::to_string(15 + head.size() + 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(check_with_reply(c.reply).error_message(), c.message);
  }
  // Missing base64 lines count as empty.
  auto short_reply = read_check_reply("LMSERVERCHECK1\n", 0);
  ASSERT_TRUE(short_reply) << short_reply.error_message();
  EXPECT_EQ(short_reply->hostname, "");
}

TEST_F(CheckReplies, EveryValueOfTheScriptIsQuotedAndEveryExpansionDoubleQuoted) {
  const std::string script = check_script("/opt/it's/ffmpeg", "", {{"/srv/a 'b' $HOME *", "n-1"}});
  // A single quote inside a quoted word closes the word, adds an escaped quote and opens it again.
  // An empty path still becomes '' so that the assignment stays explicit.
  EXPECT_EQ(script.rfind("set -eu\nffmpeg='/opt/it'\\''s/ffmpeg'\nffprobe=''\n", 0), 0u);
  EXPECT_NE(script.find("probe='/srv/a '\\''b'\\'' $HOME *'\nnonce='n-1'\n"), std::string::npos);
  EXPECT_NE(script.find("printf '%s\\n' LMSERVERCHECK1\n"), std::string::npos);
  // No unquoted use of a variable anywhere.
  for (const char* bare :
       {" $probe", " $nonce", " $tool", " $resolved", " $1", " $2", " $ffmpeg", " $ffprobe"})
    EXPECT_EQ(script.find(bare), std::string::npos) << bare;
}

}  // namespace
}  // namespace lumora::remote::remote_video_export
