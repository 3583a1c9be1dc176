// Reading a 1 GiB file through the loopback media server with a range client (curl, "-r 0-"),
// against reading it straight from disk (cat to /dev/null), in one run with a warm page cache.
// Rounds alternate between the ways; the medians give the ratios (ours / raw throughput; the goal
// is at least 0.9). Two more raw sides tell the server's cost from what it cannot avoid: the same
// file sent over a bare loopback connection by sendfile, without HTTP or checks (the transport's
// ceiling, read by the same bare client), and the same client reading the file itself (curl
// file://, the ceiling any server reached through curl can have).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "editor/media_server.h"
#include "platform/media_scope.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kSize = 1ull << 30;

// The fixture: 1 GiB of non-zero bytes, written once and kept for later runs.
std::string big_file(const fs::path& folder) {
  fs::create_directories(folder);
  fs::path file = folder / "big.bin";
  std::error_code ec;
  if (fs::exists(file, ec) && fs::file_size(file, ec) == kSize) return file.string();
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  std::vector<char> chunk(1 << 20);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 31 + 7);
  for (std::uint64_t done = 0; done < kSize; done += chunk.size()) {
    if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) std::abort();
  }
  ::close(fd);
  return file.string();
}

double seconds_of(const lumora::platform::Command& command) {
  auto start = Clock::now();
  auto run = lumora::platform::run_command(command);
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  if (!run.succeeded()) {
    std::fprintf(stderr, "%s failed: %s\n", command.program.c_str(), run.err.c_str());
    std::exit(1);
  }
  return took;
}

std::string encode_component(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
  return fd;
}

// Reads a connection to its end into a 1 MiB buffer and drops the bytes, as cat drops what it
// reads; answers the bytes received.
std::uint64_t drain(int fd) {
  std::vector<char> buffer(1 << 20);
  std::uint64_t received = 0;
  for (;;) {
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  return received;
}

double checked_seconds(Clock::time_point start, std::uint64_t received, const char* who) {
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  if (received < kSize) {
    std::fprintf(stderr, "%s: %llu bytes\n", who, static_cast<unsigned long long>(received));
    std::exit(1);
  }
  return took;
}

// The least a range client can do: one GET with "Range: bytes=0-", the answer drained. Answers
// the seconds taken.
double bare_range_client(const std::string& base, const std::string& encoded_file) {
  // base is "http://127.0.0.1:{port}/{token}/".
  std::string rest = base.substr(std::string("http://127.0.0.1:").size());
  int port = std::stoi(rest);
  std::string target = rest.substr(rest.find('/')) + encoded_file;
  auto start = Clock::now();
  int fd = connect_loopback(port);
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    std::abort();
  return checked_seconds(start, drain(fd), "bare client");
}

// The transport's ceiling: a listener that sends the whole file by sendfile to each connection at
// once, no request read, no HTTP. Answers its port; it lives until the process ends.
int start_plain_sender(const std::string& file) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 8) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::abort();
  }
  std::thread([listener, file] {
    for (;;) {
      int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      int source = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st;
      if (source >= 0 && ::fstat(source, &st) == 0) {
        off_t offset = 0;
        while (offset < st.st_size) {
          ssize_t n = ::sendfile(client, source, &offset, 1 << 20);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
        }
      }
      if (source >= 0) ::close(source);
      ::close(client);
    }
  }).detach();
  return ntohs(address.sin_port);
}

double plain_transfer(int port) {
  auto start = Clock::now();
  return checked_seconds(start, drain(connect_loopback(port)), "plain transfer");
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  fs::path folder = fs::temp_directory_path() / "lumora-bench-media-server";
  std::string file = big_file(folder);
  auto scope = std::make_shared<lumora::platform::MediaScope>();
  scope->add_folder(folder.string());
  auto base = lumora::editor::media_server_start(scope);
  if (!base) {
    std::fprintf(stderr, "server: %s\n", base.error_message().c_str());
    return 1;
  }

  lumora::platform::Command cat("/bin/cat");
  cat.arg(file);
  lumora::platform::Command curl("curl");
  curl.add_args({"-s", "-f", "-o", "/dev/null", "-r", "0-"});
  curl.arg(*base + encode_component(file));
  curl.stderr_mode = lumora::platform::Stdio::Pipe;

  lumora::platform::Command curl_file("curl");
  curl_file.add_args({"-s", "-f", "-o", "/dev/null"});
  curl_file.arg("file://" + file);

  const int plain_port = start_plain_sender(file);

  seconds_of(cat);  // warm the page cache
  std::vector<double> raw, ours, client, bare, plain;
  for (int round = 0; round < 5; ++round) {
    raw.push_back(seconds_of(cat));
    ours.push_back(seconds_of(curl));
    client.push_back(seconds_of(curl_file));
    bare.push_back(bare_range_client(*base, encode_component(file)));
    plain.push_back(plain_transfer(plain_port));
  }
  double raw_s = median(raw), ours_s = median(ours), client_s = median(client), bare_s = median(bare),
         plain_s = median(plain);
  const double gib = static_cast<double>(kSize) / (1 << 30);
  auto line = [&](const char* what, double s) {
    std::printf("%s: %.0f MiB/s (median of 5, %.3f s)\n", what, 1024 * gib / s, s);
  };
  line("cat to /dev/null", raw_s);
  line("media server + curl -r 0-", ours_s);
  line("curl file:// (the client alone)", client_s);
  line("media server + bare range client", bare_s);
  line("bare loopback sendfile + bare client (no HTTP)", plain_s);
  std::printf("media server / cat throughput = %.2f (curl), %.2f (bare range client)\n", raw_s / ours_s,
              raw_s / bare_s);
  std::printf("media server / bare loopback sendfile throughput = %.2f (same bare client)\n",
              plain_s / bare_s);
  std::printf("media server / curl file:// throughput = %.2f (curl)\n", client_s / ours_s);
  return 0;
}
