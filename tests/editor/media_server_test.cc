// The media server through real sockets: a table of requests answered byte for byte, the limit of
// 32 connections, a client that trickles its head in, and many clients at once.
#include "editor/media_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"

namespace lumora::editor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the page's encodeURIComponent makes of a path.
std::string encode_component(std::string_view text) {
  // The loop takes the bytes as unsigned char, so a byte above 127 keeps both shifts within the 16
  // digits. A slash becomes %2F and a space %20, which turns a whole path into a single segment of
  // the request target.
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) ||
        std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high four bits come first: '/' is 0x2F, so the digits are hex[2] and hex[15], giving
      // "2F".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A blocking loopback connection; the caller closes it. A failed connect is recorded as a test
// failure and the descriptor is returned all the same.
int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // connect succeeds as soon as the kernel has queued the connection, possibly before the server
  // accepts it. Tests that count connections therefore wait a moment afterwards.
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// Everything the server sends until it closes (or `limit` passes).
std::string read_to_end(int fd, std::chrono::milliseconds limit = 5000ms) {
  std::string out;
  // One deadline covers the whole answer, so a server that sends a little at a time cannot stretch
  // the wait.
  auto end = std::chrono::steady_clock::now() + limit;
  char buffer[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd entry{fd, POLLIN, 0};
    // Running out of time leaves a marker in the result. A test that expects "" thus fails when
    // the server sends nothing but keeps the connection open.
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
      out += "<still open>";
      break;
    }
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero is an orderly close, a negative result a reset or another error. Both end the answer
    // with what has arrived so far.
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Sends one request on a connection of its own and reads until the server closes it. MSG_NOSIGNAL
// turns a send to a closed peer into an error return instead of a signal that would end the test
// program.
std::string ask(int port, const std::string& request) {
  int fd = connect_to(port);
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string answer = read_to_end(fd);
  ::close(fd);
  return answer;
}

// The whole answer for 403, 404 and 405: no body, and none of the type, range or origin headers of
// a successful one. The 416 answers also carry a Content-Range and are spelled out in the table.
std::string error_answer(std::string_view status) {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// Builds the head alone; a GET case appends the body, a HEAD case uses it as it is. `length` is
// the length of the body sent, not of the file: for bytes 100 to 199 of 1000 it is 100, with
// "100-199/1000" as the content range.
std::string ok_answer(std::string_view status, std::string_view type, std::size_t length,
                      std::string_view content_range = {}) {
  std::string head = "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: " + std::string(type) +
                     "\r\nContent-Length: " + std::to_string(length) +
                     "\r\nAccept-Ranges: bytes\r\nConnection: close\r\n"
                     "Access-Control-Allow-Origin: lumora://localhost\r\nVary: Origin\r\n";
  // Comparison is byte for byte, so the order of the headers counts: Content-Range comes last,
  // right before the empty line.
  if (!content_range.empty()) head += "Content-Range: bytes " + std::string(content_range) + "\r\n";
  return head + "\r\n";
}

// Each test gets its own folder tree and a scope that allows one folder of it. No server runs
// until the test calls start(), which sets the port and token that target() and ask() need.
class MediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    media = (dir.path() / "media").string();
    outside = (dir.path() / "outside").string();
    fs::create_directories(media + "/sub");
    fs::create_directories(media + "/.hidden");
    fs::create_directories(outside);
    // The content repeats every 251 bytes rather than every 256, so a read that is off by a power
    // of two returns different bytes. Offset 100 holds 100 and offset 900 holds 900 - 3 * 251 =
    // 147.
    for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i % 251);
    dir.write("media/clip.mp4", bytes);
    dir.write("media/with space.mp4", bytes);
    dir.write("media/empty.mp4", "");
    dir.write("media/.hidden/secret.mp4", bytes);
    dir.write("outside/secret.mp4", bytes);
    // The link lies inside the allowed folder while its target lies outside, so checking the
    // requested path by its text alone would let it through.
    fs::create_symlink(outside + "/secret.mp4", media + "/link.mp4");
    scope = std::make_shared<platform::MediaScope>();
    // The folder is captured by value, so the scope does not reach back into the fixture.
    // `outside` is not listed, which is why its files must be refused.
    scope->set_folder_source([folder = media] { return platform::MediaScope::Folders{{folder}, {}}; });
  }

  // Starts a server on the scope; the port and the token of its base URL.
  void start(const MediaServerOptions& options = {}) {
    auto base = media_server_start(scope, options);
    // A fatal assertion here leaves start() but not the test that called it; port and token then
    // keep their initial values.
    ASSERT_TRUE(base) << base.error_message();
    std::string url = *base;
    ASSERT_TRUE(url.starts_with("http://127.0.0.1:"));
    auto port_end = url.find('/', 17);
    port = std::stoi(url.substr(17, port_end - 17));
    // The 2 taken off stands for the slashes around the token. With a port of 5000, port_end is 21
    // and the URL has 59 characters: 59 - 21 - 2 = 36.
    token = url.substr(port_end + 1, url.size() - port_end - 2);
    ASSERT_EQ(token.size(), 36u);
    // Putting the URL together again from its parts proves that nothing else stands in it.
    ASSERT_EQ(url, "http://127.0.0.1:" + std::to_string(port) + "/" + token + "/");
  }

  std::string target(const std::string& path) const { return "/" + token + "/" + encode_component(path); }

  testing::TempDir dir;
  std::string media, outside, bytes, token;
  std::shared_ptr<platform::MediaScope> scope;
  int port = 0;
};

TEST_F(MediaServerTest, RequestsAreAnsweredByteForByte) {
  start();
  const std::string clip = media + "/clip.mp4";
  // Ends after the Host line without the empty line, so that cases can add headers. A case that
  // wants an answer has to finish the head itself.
  const std::string get = "GET " + target(clip) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  auto with_range = [&](const std::string& value) { return get + "Range: " + value + "\r\n\r\n"; };
  auto body = [&](std::size_t start, std::size_t length) { return bytes.substr(start, length); };
  const std::string mp4 = "video/mp4";
  // `answer` is everything received until the close. An empty one means that the connection must
  // be closed without a single byte of response.
  struct Case {
    std::string name;
    std::string request;
    std::string answer;
  };
  // The file has 1000 bytes, so its last index is 999: "bytes=-100" starts at 1000 - 100 = 900, an
  // end of 5000 is cut to 999, and a start of 1000 is already refused with 416. A range that ends
  // up covering the whole file still gets 206, not 200.
  const std::vector<Case> cases = {
      {"good path", get + "\r\n", ok_answer("200 OK", mp4, 1000) + bytes},
      {"HEAD", "HEAD " + target(clip) + " HTTP/1.1\r\n\r\n", ok_answer("200 OK", mp4, 1000)},
      {"query ignored", "GET " + target(clip) + "?asset=7&modified=1 HTTP/1.1\r\n\r\n",
       ok_answer("200 OK", mp4, 1000) + bytes},
      {"plus is a space",
       "GET /" + token + "/" + encode_component(media) + "%2Fwith+space.mp4 HTTP/1.1\r\n\r\n",
       ok_answer("200 OK", mp4, 1000) + bytes},
      {"POST", "POST " + target(clip) + " HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
       error_answer("405 Method Not Allowed")},
      {"lower-case method", "get " + target(clip) + " HTTP/1.1\r\n\r\n",
       error_answer("405 Method Not Allowed")},
      {"wrong token",
       "GET /00000000-0000-4000-8000-000000000000/" + encode_component(clip) + " HTTP/1.1\r\n\r\n",
       error_answer("403 Forbidden")},
      {"no token", "GET /" + encode_component(clip) + " HTTP/1.1\r\n\r\n", error_answer("403 Forbidden")},
      {"NUL", "GET " + target(clip) + "%00.txt HTTP/1.1\r\n\r\n", error_answer("403 Forbidden")},
      {"dot-dot escape", "GET " + target(media + "/../outside/secret.mp4") + " HTTP/1.1\r\n\r\n",
       error_answer("403 Forbidden")},
      {"relative", "GET " + target("clip.mp4") + " HTTP/1.1\r\n\r\n", error_answer("403 Forbidden")},
      {"symlink out of scope", "GET " + target(media + "/link.mp4") + " HTTP/1.1\r\n\r\n",
       error_answer("403 Forbidden")},
      {"hidden folder", "GET " + target(media + "/.hidden/secret.mp4") + " HTTP/1.1\r\n\r\n",
       error_answer("403 Forbidden")},
      {"sibling with the folder's name as prefix",
       "GET " + target(media + "-x/clip.mp4") + " HTTP/1.1\r\n\r\n", error_answer("403 Forbidden")},
      {"folder", "GET " + target(media + "/sub") + " HTTP/1.1\r\n\r\n", error_answer("404 Not Found")},
      {"missing file", "GET " + target(media + "/missing.mp4") + " HTTP/1.1\r\n\r\n",
       error_answer("404 Not Found")},
      {"a-", with_range("bytes=100-"),
       ok_answer("206 Partial Content", mp4, 900, "100-999/1000") + body(100, 900)},
      {"a-b", with_range("bytes=100-199"),
       ok_answer("206 Partial Content", mp4, 100, "100-199/1000") + body(100, 100)},
      {"a-b past the end", with_range("bytes=0-5000"),
       ok_answer("206 Partial Content", mp4, 1000, "0-999/1000") + bytes},
      {"-n", with_range("bytes=-100"),
       ok_answer("206 Partial Content", mp4, 100, "900-999/1000") + body(900, 100)},
      {"-n over the size", with_range("bytes=-2000"),
       ok_answer("206 Partial Content", mp4, 1000, "0-999/1000") + bytes},
      {"+a-", with_range("bytes=+998-"),
       ok_answer("206 Partial Content", mp4, 2, "998-999/1000") + body(998, 2)},
      {"-0", with_range("bytes=-0"),
       "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */1000\r\n"
       "Content-Length: 0\r\nConnection: close\r\n\r\n"},
      {"start at the size", with_range("bytes=1000-"),
       "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: "
       "bytes */1000\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"end before start", with_range("bytes=500-100"),
       "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: "
       "bytes */1000\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"multiple ranges", with_range("bytes=0-1,5-9"),
       "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: "
       "bytes */1000\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      // Another unit is ignored: the whole file, as if there were no range.
      {"not bytes=", with_range("items=0-5"), ok_answer("200 OK", mp4, 1000) + bytes},
      {"lower-case header", get + "range: bytes=990-\r\n\r\n",
       ok_answer("206 Partial Content", mp4, 10, "990-999/1000") + body(990, 10)},
      {"space before the colon is no range header", get + "Range : bytes=990-\r\n\r\n",
       ok_answer("200 OK", mp4, 1000) + bytes},
      {"first range header wins", get + "Range: bytes=0-0\r\nRange: bytes=1-1\r\n\r\n",
       ok_answer("206 Partial Content", mp4, 1, "0-0/1000") + body(0, 1)},
      {"empty file", "GET " + target(media + "/empty.mp4") + " HTTP/1.1\r\n\r\n",
       ok_answer("200 OK", mp4, 0)},
      {"range on an empty file",
       "GET " + target(media + "/empty.mp4") + " HTTP/1.1\r\nRange: bytes=0-\r\n\r\n",
       "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */0\r\nContent-Length: 0\r\n"
       "Connection: close\r\n\r\n"},
      {"head over 16 KiB", get + "X-Pad: " + std::string(16400, 'p') + "\r\n\r\n", ""},
      {"endless line", get + std::string(40000, 'p'), ""},
      {"not UTF-8", get + "X-Bad: \xff\xfe\r\n\r\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ask(port, c.request), c.answer) << c.name;

  // A head of exactly 16,384 bytes before the empty line is still read.
  std::string line_start = get + "X-Pad: ";
  // The 2 taken off is the line end that closes the X-Pad line, so the head is 16,384 bytes up to
  // there. The last two bytes are the empty line and come on top.
  std::string padded = line_start + std::string(16384 - line_start.size() - 2, 'p') + "\r\n\r\n";
  EXPECT_EQ(ask(port, padded), ok_answer("200 OK", mp4, 1000) + bytes);

  // Closed before the empty line: no answer.
  int fd = connect_to(port);
  // The half-close after the send ends the client's side alone: the server sees the end of the
  // input, while this side can still read whatever it might answer.
  std::string partial = get;
  ::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(read_to_end(fd), "");
  ::close(fd);
}

TEST_F(MediaServerTest, TheThirtyThirdConnectionIsClosedAndSlotsComeBack) {
  MediaServerOptions options;
  // Longer than the 200 ms pause and the 3 s read below together, so the held connections keep
  // their slots. With a short grace the extra client could be given one of them, as the next test
  // shows.
  options.head_grace = 5000ms;
  start(options);
  std::vector<int> held;
  for (int i = 0; i < 32; ++i) {
    // An unfinished head keeps the connection waiting in its slot.
    held.push_back(connect_to(port));
    ::send(held.back(), "GET /", 5, MSG_NOSIGNAL);
  }
  std::this_thread::sleep_for(200ms);  // all 32 accepted and waiting for their heads
  int extra = connect_to(port);
  auto started = std::chrono::steady_clock::now();
  // An empty result well before the grace of 5 s shows that the connection was turned away and not
  // queued until a slot came free.
  EXPECT_EQ(read_to_end(extra, 3000ms), "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  ::close(extra);
  for (int fd : held) ::close(fd);

  // Once the held connections are gone their slots serve again.
  std::string answer;
  // The server notices the closed connections in its own time, and until then a new one may still
  // be turned away with an empty answer. Up to 50 tries, 50 ms apart, bridge that.
  for (int i = 0; i < 50 && answer.empty(); ++i) {
    answer = ask(port, "HEAD " + target(media + "/clip.mp4") + " HTTP/1.1\r\n\r\n");
    if (answer.empty()) std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(answer, ok_answer("200 OK", "video/mp4", 1000));
}

TEST_F(MediaServerTest, ClientsStalledInTheirHeadsCannotKeepRealRequestsOut) {
  start();  // a head deadline of 10 s, a grace of 1 s
  std::vector<int> stalled;
  for (int i = 0; i < 32; ++i) {
    stalled.push_back(connect_to(port));
    ::send(stalled.back(), "GET /", 5, MSG_NOSIGNAL);
  }
  // Past the grace of 1 s but far from the deadline of 10 s, so it is the grace that lets new
  // clients in.
  std::this_thread::sleep_for(1200ms);
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ask(port, "HEAD " + target(media + "/clip.mp4") + " HTTP/1.1\r\n\r\n"),
              ok_answer("200 OK", "video/mp4", 1000));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  // The oldest stalled connections gave up their slots, without an answer.
  EXPECT_EQ(read_to_end(stalled[0], 1000ms), "");
  for (int fd : stalled) ::close(fd);
}

TEST_F(MediaServerTest, AClientTricklingItsHeadIsDroppedAtTheDeadlineWhileOthersAreServed) {
  MediaServerOptions options;
  options.head_deadline = 1000ms;
  start(options);
  int slow = connect_to(port);
  auto started = std::chrono::steady_clock::now();
  // The text has more than 40 characters, so trickling it takes over 4 s and outlasts the deadline
  // of 1 s. Once the server has closed the connection a send fails and the thread ends early.
  std::thread trickle([&] {
    // One byte every 100 ms, each well within the read time-out, never a full head.
    for (char c : std::string("GET /" + token + "/xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx")) {
      if (::send(slow, &c, 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(100ms);
    }
  });
  // Still within the deadline, so the other request is answered while the slow client holds its
  // connection.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ask(port, "HEAD " + target(media + "/clip.mp4") + " HTTP/1.1\r\n\r\n"),
            ok_answer("200 OK", "video/mp4", 1000));
  EXPECT_EQ(read_to_end(slow, 4000ms), "");
  auto dropped_after = std::chrono::steady_clock::now() - started;
  // The lower bound leaves 100 ms of slack because the two sides start their clocks at different
  // moments. The upper bound fails if every byte received starts the deadline afresh.
  EXPECT_GE(dropped_after, 900ms);
  EXPECT_LT(dropped_after, 2500ms);
  // The thread has to be finished before the descriptor is closed, or it could send on a number
  // that has been given to another file.
  trickle.join();
  ::close(slow);
}

// The second argument is the file's size. No header means the whole file, and nullopt as the
// result means a refused range.
TEST(ByteRanges, SuffixAndOpenFormsAtTheEdges) {
  EXPECT_EQ(parse_byte_range(std::nullopt, 0), (ByteRange{0, 0}));
  EXPECT_EQ(parse_byte_range("bytes=0-", 1), (ByteRange{0, 1}));
  EXPECT_EQ(parse_byte_range("bytes=-1", 1), (ByteRange{0, 1}));
  // The largest 64-bit number is a valid end and is cut to the size; adding one to it before
  // cutting would wrap to 0. One more, as in the list below, no longer fits and is refused.
  EXPECT_EQ(parse_byte_range("bytes=0-18446744073709551615", 10), (ByteRange{0, 10}));
  for (const char* refused : {"bytes=", "bytes=-", "bytes=+-", "bytes=-+", "bytes= 1-2", "bytes=1 -2",
                              "Bytes=0-1", "bytes=18446744073709551616-", "bytes=1"}) {
    EXPECT_EQ(parse_byte_range(refused, 10), std::nullopt) << refused;
  }
}

// Clients on several threads, each request on a connection of its own: every one is answered in
// full, also while the server's threads come and go between them; a second request sent behind
// the first on the same connection gets no answer, the connection ends after the first.
TEST_F(MediaServerTest, ManyClientsAtOnceAreEachAnsweredOnceInFull) {
  start();
  const std::string clip = target(media + "/clip.mp4");
  const std::string expected =
      ok_answer("206 Partial Content", "video/mp4", 100, "100-199/1000") + bytes.substr(100, 100);
  std::vector<std::thread> clients;
  // One counter for each thread, so they need no lock; they are read after the joins. Eight
  // clients with one connection each stay well under the limit of 32.
  std::vector<int> wrong(8, 0);
  for (int c = 0; c < 8; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < 40; ++i) {
        if (ask(port, "GET " + clip + " HTTP/1.1\r\nRange: bytes=100-199\r\n\r\n") != expected) ++wrong[c];
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));

  // Both requests go out in one send. The expected answer holds the first range alone, so any byte
  // of the second would show.
  const std::string pair = "GET " + clip + " HTTP/1.1\r\nRange: bytes=100-199\r\n\r\nGET " + clip +
                           " HTTP/1.1\r\nRange: bytes=0-9\r\n\r\n";
  // Closing a socket with unread input can reset the connection and lose an answer still on its
  // way. The repeats check that the first answer arrives whole despite the second request behind
  // it.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(ask(port, pair), expected) << "pair " << i;
}

}  // namespace

}  // namespace lumora::editor
