// The loopback media server's request handling, on one end of a socket pair: the request head and
// its range as a client sends them, and the answer read back from the other end. An answer is an
// HTTP/1.1 status line or nothing (a dropped client), and a body is as long as its Content-Length.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "editor/media_server.h"
#include "fuzz.h"
#include "platform/media_scope.h"

namespace lumora::fuzz {
namespace {

constexpr const char* kToken = "d41d8cd98f00b204e9800998ecf8427e";

// A fixed place, so that the seeds made by one process name the file that another serves.
std::string served_folder() {
  std::error_code error;
  std::string base = std::filesystem::is_directory("/dev/shm", error) ? "/dev/shm" : "/tmp";
  return base + "/lumora-fuzz-media-" + std::to_string(::getuid());
}

struct Served {
  std::string folder = served_folder();
  std::string file = folder + "/Clip 1.mp4";
  platform::MediaScope scope;
  editor::MediaServerOptions options;
  Served() {
    std::filesystem::create_directories(folder);
    std::string body(1000, 'x');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    std::string temp = write_scratch_file("clip", body);
    std::filesystem::copy_file(temp, file, std::filesystem::copy_options::overwrite_existing);
    scope.add_folder(folder);
    options.io_timeout = std::chrono::milliseconds(200);
    options.head_deadline = std::chrono::milliseconds(500);
  }
};

Served& served() {
  static Served s;
  return s;
}

std::string request(std::string_view method, std::string_view path, std::string_view headers) {
  return std::string(method) + " /" + kToken + "/" + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
         std::string(headers) + "\r\n";
}

}  // namespace

void setup() { (void)served(); }

std::vector<std::string> seeds() {
  const std::string file = served_folder() + "/Clip+1.mp4";
  // The page encodes the whole path as one component.
  std::string encoded;
  for (char c : served_folder() + "/Clip 1.mp4")
    encoded += c == '/' ? std::string("%2F") : c == ' ' ? std::string("%20") : std::string(1, c);
  return {
      request("GET", file, ""),
      request("HEAD", encoded, ""),
      request("GET", file, "Range: bytes=0-99\r\n"),
      request("GET", file, "range: bytes=-500\r\n"),
      request("GET", file, "RANGE:   bytes=990-\r\n"),
      request("GET", file, "Range: bytes=999-2000\r\n"),
      request("GET", file, "Range: bytes=5-1,7-9\r\n"),
      request("GET", file + "?t=1", "Range: bytes=1000-\r\n"),
      request("GET", served_folder() + "/../etc/passwd", ""),
      request("GET", served_folder() + "/missing.mp4", ""),
      request("POST", file, ""),
      std::string("GET /wrongtoken/x HTTP/1.1\r\n\r\n"),
      std::string("GET\r\n\r\n"),
  };
}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  auto& s = fuzz::served();
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
  // The whole head fits the socket's buffer, so it is there before the server reads.
  for (std::size_t at = 0; at < size;) {
    ssize_t n = ::write(pair[0], data + at, size - at);
    if (n <= 0) std::abort();
    at += static_cast<std::size_t>(n);
  }
  ::shutdown(pair[0], SHUT_WR);
  editor::handle_media_request(pair[1], fuzz::kToken, s.scope, s.options);
  ::close(pair[1]);
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pair[0], buffer, sizeof buffer)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(n));
  ::close(pair[0]);

  if (answer.empty()) return 0;
  if (!answer.starts_with("HTTP/1.1 ")) fuzz::fail("an answer without a status line");
  auto end = answer.find("\r\n\r\n");
  if (end == std::string::npos) fuzz::fail("an answer head without its end");
  std::string_view head(answer.data(), end);
  auto length_at = head.find("\r\nContent-Length: ");
  if (length_at == std::string_view::npos) fuzz::fail("an answer without Content-Length");
  std::uint64_t length = std::strtoull(answer.c_str() + length_at + 18, nullptr, 10);
  std::uint64_t body = answer.size() - end - 4;
  // A HEAD request gets the head alone.
  if (body != length && body != 0) fuzz::fail("a body whose length is not its Content-Length");
  if (length > 1000) fuzz::fail("a body longer than the file");
  return 0;
}
