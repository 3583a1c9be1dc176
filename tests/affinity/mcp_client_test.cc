// The model-context client against the fake editor service on [::1]: the handshake as sent, every
// failure of the table, reply matching and the tool text, and the check of who owns the listener.
#include "affinity/mcp_client.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/fake_affinity.h"

namespace lumora::affinity {
namespace {

using std::chrono::milliseconds;
using testing::FakeAffinity;

// GTEST_SKIP returns from the function it stands in, so this must be a macro; a helper function
// would leave only itself. Inside a loop over rows it ends the whole test.
#define SKIP_WITHOUT_IPV6(fake) \
  if (!(fake).available())      \
  GTEST_SKIP() << "the kernel has no IPv6 loopback, so the fake cannot listen on [::1]"

// The one limit a case is about, shortened; every other wait keeps its own length.
Timing with(std::chrono::milliseconds Timing::*limit) {
  Timing t;
  // The argument is a pointer to member: with(&Timing::head) sets head to 400 ms and nothing else.
  // The late rows answer after 1500 ms, so the shortened limit runs out well before that.
  t.*limit = milliseconds(400);
  return t;
}

std::string connect_error(FakeAffinity& fake, const Timing& timing = Timing{}) {
  auto connection = affinity_mcp_connect(timing, fake.port());
  return connection.ok() ? std::string("verbunden") : connection.error_message();
}

TEST(McpClient, TheHandshakeIsSentInOrderWithIdsOneAndTwo) {
  FakeAffinity fake;
  SKIP_WITHOUT_IPV6(fake);
  // A proxy from the environment is never asked: the peer is on this machine.
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  setenv("ALL_PROXY", "http://127.0.0.1:1", 1);
  auto connection = affinity_mcp_connect(Timing{}, fake.port());
  // Cleared before the first ASSERT, since a failed ASSERT returns from the test at once and would
  // leave the proxy set for later tests of this process.
  unsetenv("http_proxy");
  unsetenv("ALL_PROXY");
  ASSERT_TRUE(connection.ok()) << connection.error_message();
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method + " " + requests[0].target, "GET /sse");
  for (int i = 1; i < 4; ++i) EXPECT_EQ(requests[i].target.rfind("/message?session_id=", 0), 0u);
  // The comparison is of bytes, not of parsed JSON: keys in alphabetical order and no blanks
  // between them, so a change of order shows up here too.
  EXPECT_EQ(requests[1].body,
            R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},)"
            R"("clientInfo":{"name":"Lumora","version":"9.4.10"},"protocolVersion":"2025-11-25"}})");
  EXPECT_EQ(requests[2].body, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(requests[3].body,
            R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"filename":"preamble"},)"
            R"("name":"read_sdk_documentation_topic"}})");
  // next_id holds the id used last, not the next free one: it is 2 here, and the first request
  // after the handshake goes out with 3. The raw replies in the tests below are written for that
  // 3.
  EXPECT_EQ((*connection)->next_id, 2u);
  EXPECT_EQ((*connection)->endpoint, "http://[::1]:" + std::to_string(fake.port()) + requests[1].target);
}

TEST(McpClient, ConnectFailures) {
  // One fault per row, so the error text can be laid to it. The accepted prefix
  // /message?session_id= has 20 bytes, and the row "19 bytes" stops just before the equals sign.
  // In the last row the warm-up result is flagged as an error, and its own text becomes the error
  // message.
  struct Case {
    const char* what;
    void (*knob)(FakeAffinity::Knobs&);
    std::string expected;
    Timing timing = Timing{};
  } cases[] = {
      {"no head", [](FakeAffinity::Knobs& k) { k.no_head = true; }, std::string(kNoHead),
       with(&Timing::head)},
      {"late first event", [](FakeAffinity::Knobs& k) { k.first_event_delay = milliseconds(1500); },
       std::string(kSlowSetup), with(&Timing::first_event)},
      {"19 bytes", [](FakeAffinity::Knobs& k) { k.endpoint_data = "/message?session_id"; },
       std::string(kBadEndpoint)},
      {"other prefix", [](FakeAffinity::Knobs& k) { k.endpoint_data = "/messages?session_id=ab"; },
       std::string(kBadEndpoint)},
      {"hash", [](FakeAffinity::Knobs& k) { k.endpoint_data = "/message?session_id=ab#c"; },
       std::string(kBadEndpoint)},
      {"blank", [](FakeAffinity::Knobs& k) { k.endpoint_data = "/message?session_id=a b"; },
       std::string(kBadEndpoint)},
      {"non-ASCII", [](FakeAffinity::Knobs& k) { k.endpoint_data = "/message?session_id=\xc3\xa4"; },
       std::string(kBadEndpoint)},
      {"other event name", [](FakeAffinity::Knobs& k) { k.endpoint_name = "message"; },
       std::string(kBadEndpoint)},
      {"name in lower case", [](FakeAffinity::Knobs& k) { k.server_name = "affinity"; },
       std::string(kNotAffinity)},
      {"no name", [](FakeAffinity::Knobs& k) { k.server_name = std::nullopt; }, std::string(kNotAffinity)},
      {"name a number", [](FakeAffinity::Knobs& k) { k.server_name = 7; }, std::string(kNotAffinity)},
      {"stream closed", [](FakeAffinity::Knobs& k) { k.close_after_endpoint = true; }, std::string(kClosed)},
      {"late post head", [](FakeAffinity::Knobs& k) { k.post_head_delay = milliseconds(1500); },
       std::string(kSlowPost), with(&Timing::post_head)},
      {"warm-up flagged as error", [](FakeAffinity::Knobs& k) { k.tool_is_error = true; },
       "Einführung in die Skripte"},
  };
  for (const auto& c : cases) {
    FakeAffinity::Knobs knobs;
    c.knob(knobs);
    FakeAffinity fake(knobs);
    SKIP_WITHOUT_IPV6(fake);
    EXPECT_EQ(connect_error(fake, c.timing), c.expected) << c.what;
  }

  // This case stands outside the table because its text holds the fake's port and session target,
  // known only after the fake has run. Index 1 is the first post, behind the GET.
  FakeAffinity::Knobs refused;
  refused.post_status = 500;
  FakeAffinity fake(refused);
  std::string error = connect_error(fake);
  EXPECT_EQ(error, platform::HttpStream::status_error(
                       500, "http://[::1]:" + std::to_string(fake.port()) + fake.requests()[1].target));
}

TEST(McpClient, NothingListeningAndAnEndpointOfThePrefixAlone) {
  std::uint16_t port;
  {
    FakeAffinity gone;
    SKIP_WITHOUT_IPV6(gone);
    port = gone.port();
  }
  auto refused = affinity_mcp_connect(Timing{}, port);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error_message(), kNotReachable);

  FakeAffinity::Knobs knobs;
  knobs.endpoint_data = "/message?session_id=";
  FakeAffinity fake(knobs);
  EXPECT_EQ(connect_error(fake), "verbunden");
}

TEST(McpClient, FramingOfTheStreamDoesNotMatter) {
  FakeAffinity::Knobs knobs;
  knobs.crlf = true;
  knobs.comments = true;
  knobs.chunk = 1;
  FakeAffinity fake(knobs);
  SKIP_WITHOUT_IPV6(fake);
  EXPECT_EQ(connect_error(fake), "verbunden");
}

// A connected client whose later replies the knobs shape, waiting `timing` from then on.
struct Connected {
  // Declared before the connection, so it is destroyed after it and the client never outlives its
  // server.
  FakeAffinity fake;
  std::unique_ptr<AffinityMcpConnection> connection;
  // The handshake keeps the default limits and the given ones are put in afterwards, so a short
  // reply limit cannot fail the set-up. Without IPv6, or after a failed connect, connection stays
  // null.
  explicit Connected(Timing timing = Timing{}) {
    if (!fake.available()) return;
    auto c = affinity_mcp_connect(Timing{}, fake.port());
    if (c.ok()) connection = std::move(*c);
    if (connection) connection->timing = timing;
  }
};

TEST(McpClient, RepliesAreMatchedByTheirIntegerId) {
  struct Case {
    const char* what;
    void (*knob)(FakeAffinity::Knobs&);
    std::string expected;  // the result as JSON text, or the error
  } cases[] = {
      {"another id", [](FakeAffinity::Knobs& k) { k.reply_id_offset = -1; }, std::string(kReplyTimeout)},
      {"the id as text", [](FakeAffinity::Knobs& k) { k.reply_id_as_string = true; },
       std::string(kReplyTimeout)},
      {"a stale reply first", [](FakeAffinity::Knobs& k) { k.stale_reply_first = true; }, "{}"},
      {"an error member",
       [](FakeAffinity::Knobs& k) {
         k.error_member = Json({{"code", 1}});
       },
       "{\"code\":1}"},
      {"the id alone", [](FakeAffinity::Knobs& k) { k.raw_reply = R"({"id":3})"; }, "null"},
      {"a null error and a result",
       [](FakeAffinity::Knobs& k) { k.raw_reply = R"({"id":3,"error":null,"result":{"a":1}})"; },
       "{\"a\":1}"},
      {"a fractional id", [](FakeAffinity::Knobs& k) { k.raw_reply = R"({"id":3.0,"result":1})"; },
       std::string(kReplyTimeout)},
      {"no event end, too much",
       [](FakeAffinity::Knobs& k) {
         // With its two quotes the reply has 8'000'102 characters and no event end, so the client
         // has to give up on size instead of collecting until the time limit.
         k.raw_reply = "\"" + std::string(8'000'100, 'x') + "\"";
         k.no_event_ends = true;
       },
       std::string(kTooLarge)},
  };
  for (const auto& c : cases) {
    Connected s(with(&Timing::reply));
    SKIP_WITHOUT_IPV6(s.fake);
    ASSERT_TRUE(s.connection) << c.what;
    // Changed after the handshake, so the knobs shape the reply to request 3. With an offset of -1
    // that reply comes with id 2, matches nothing, and the request waits out its 400 ms.
    c.knob(s.fake.knobs());
    auto result = affinity_mcp_request(*s.connection, "gut", nlohmann::json::object());
    EXPECT_EQ(result.ok() ? result->dump() : result.error_message(), c.expected) << c.what;
  }
}

TEST(McpClient, HostileRepliesFailWithATextAndNoCrash) {
  Connected s;
  SKIP_WITHOUT_IPV6(s.fake);
  ASSERT_TRUE(s.connection);
  // Open brackets that are never closed cannot be JSON, and a reader that recursed once per
  // bracket could run out of stack before it said so.
  s.fake.knobs().raw_reply = std::string(100000, '[');
  auto deep = affinity_mcp_request(*s.connection, "x", nlohmann::json::object());
  ASSERT_FALSE(deep.ok());
  EXPECT_NE(deep.error_message().find("JSON"), std::string::npos) << deep.error_message();

  Connected t;
  ASSERT_TRUE(t.connection);
  t.fake.knobs().error_member = Json(std::string(5000, 'e'));
  auto long_error = affinity_mcp_request(*t.connection, "x", nlohmann::json::object());
  ASSERT_FALSE(long_error.ok());
  // As JSON text the error is a quote, 5000 letters and a quote. It is cut after 2000 characters,
  // so the opening quote and 1999 letters remain.
  EXPECT_EQ(long_error.error_message(), "\"" + std::string(1999, 'e') + "…");
}

TEST(McpClient, ToolResultsFoldToTheirTexts) {
  // Items with a text are joined by a line break whether or not they name a type, and the image is
  // left out: "a", image, "b" gives "a\nb". Only the boolean true makes a result an error; the
  // string "true" does not. Content that is missing or no list folds to an empty text.
  struct Case {
    const char* content;
    bool ok;
    std::string text;
  } cases[] = {
      {R"({"id":3,"result":{"content":[{"type":"text","text":"a"},{"type":"image","data":"AA=="},{"text":"b"}]}})",
       true, "a\nb"},
      {R"({"id":3,"result":{"content":[{"type":"text","text":"a"},{"type":"image"},{"text":"b"}],"isError":true}})",
       false, "a\nb"},
      {R"({"id":3,"result":{"content":[{"text":"a"}],"isError":"true"}})", true, "a"},
      {R"({"id":3,"result":{"content":"a"}})", true, ""},
      {R"({"id":3,"result":{"isError":true}})", false, ""},
  };
  for (const auto& c : cases) {
    // A fresh client per row, since its first call has id 3 as written in the raw replies. A
    // second call on one client would have id 4 and find no match.
    Connected s;
    SKIP_WITHOUT_IPV6(s.fake);
    ASSERT_TRUE(s.connection);
    s.fake.knobs().raw_reply = c.content;
    auto text = affinity_mcp_call_tool(*s.connection, "execute_script", {{"script", "1"}});
    EXPECT_EQ(text.ok(), c.ok) << c.content;
    EXPECT_EQ(text.ok() ? *text : text.error_message(), c.text) << c.content;
  }
}

TEST(McpClient, AListenerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting a listener as another user needs root here";
  FakeAffinity probe;
  SKIP_WITHOUT_IPV6(probe);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t child = ::fork();
  // The child is a copy of the whole test process, so each way out of this branch is _exit: a
  // return would run the remaining tests a second time.
  if (child == 0) {
    // The other user's service: a socket on [::1] that lives until the test closes its end.
    ::close(report[0]);
    std::uint16_t port = 0;
    // The group goes first: once the user is no longer root, the process may not change its group
    // any more.
    if (::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0) {
      int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
      sockaddr_in6 addr{};
      addr.sin6_family = AF_INET6;
      addr.sin6_addr = in6addr_loopback;
      socklen_t len = sizeof addr;
      if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          ::listen(fd, 4) == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin6_port);
    }
    // The port is sent even if the set-up failed, as 0, so the parent's read does not hang on a
    // child that sleeps. A real port is sent after listen, so the parent can connect at once.
    if (::write(report[1], &port, sizeof port) != sizeof port) ::_exit(1);
    ::sleep(30);
    ::_exit(0);
  }
  ::close(report[1]);
  std::uint16_t port = 0;
  ASSERT_EQ(::read(report[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  if (port == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    GTEST_SKIP() << "this run cannot start a process as another user";
  }
  auto connection = affinity_mcp_connect(Timing{}, port);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(report[0]);
  // Checked after the child has been killed and reaped, because a failed ASSERT returns and would
  // leave it running. The child never answers, so a client that skipped the owner check would run
  // into a time limit and report another text.
  ASSERT_FALSE(connection.ok());
  EXPECT_EQ(connection.error_message(), kNotAffinity);
}

TEST(McpClient, TheListenersOwnerIsReadFromTheKernelsTable) {
  // Laid out like /proc/net/tcp6. Ports are hexadecimal, 1A6B being 6763 and 1A6C 6764, and ::1
  // ends in 01000000 because each group of four bytes is printed in little-endian order. State 0A
  // is a listener, 01 an established connection, and the eighth column holds the user id.
  std::string table =
      "  sl  local_address                         remote_address                        st tx_queue "
      "rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000000000000:1A6B 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 "
      "00:00000000 00000000  1000        0 1 1 0 100 0 0 10 0\n"
      "   1: 00000000000000000000000001000000:1A6B 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 "
      "00:00000000 00000000  1001        0 2 1 0 100 0 0 10 0\n"
      "   2: 00000000000000000000000001000000:1A6C 00000000000000000000000001000000:D431 01 "
      "00000000:00000000 "
      "00:00000000 00000000  1002        0 3 1 0 100 0 0 10 0\n";
  EXPECT_EQ(listener_owner(table, 6763), 1001u);         // ::1 before the wildcard
  EXPECT_EQ(listener_owner(table, 6764), std::nullopt);  // a connection, not a listener
  // Cut before row 1, the table keeps the wildcard row, which counts when no ::1 listener is
  // there.
  EXPECT_EQ(listener_owner(table.substr(0, table.find("   1:")), 6763), 1000u);
  EXPECT_EQ(listener_owner("", 6767), std::nullopt);
}

TEST(McpPort, OnlyADecimalPortInRangeCounts) {
  // 65536 is one more than 16 bits hold and would wrap to 0 if it were just narrowed; the number
  // of twenty digits overflows 64 bits as well. Sign, leading blank and trailing letter are
  // refused, though strtol would take them.
  for (auto [text, port] : std::initializer_list<std::pair<const char*, std::optional<std::uint16_t>>>{
           {"6767", 6767},
           {"1", 1},
           {"65535", 65535},
           {"0", std::nullopt},
           {"65536", std::nullopt},
           {"99999999999999999999", std::nullopt},
           {"+80", std::nullopt},
           {" 80", std::nullopt},
           {"80x", std::nullopt},
           {"", std::nullopt}}) {
    EXPECT_EQ(parse_mcp_port(text), port) << text;
  }
}

}  // namespace
}  // namespace lumora::affinity
