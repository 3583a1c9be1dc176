// Reading a 1 GiB file through the loopback media server with a range client (curl, "-r 0-"),
// against reading it straight from disk (cat to /dev/null), in one run with a warm page cache.
// Rounds alternate between the two; the medians give the ratio (ours / raw throughput; the goal is
// at least 0.9). The same client reading the file itself (curl file://) is printed beside them: it
// is the ceiling any server reached through curl can have.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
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

// The least a range client can do: one GET with "Range: bytes=0-", the answer read into a 1 MiB
// buffer and dropped, as cat drops what it reads. Answers the seconds taken.
double bare_range_client(const std::string& base, const std::string& encoded_file) {
  // base is "http://127.0.0.1:{port}/{token}/".
  std::string rest = base.substr(std::string("http://127.0.0.1:").size());
  int port = std::stoi(rest);
  std::string target = rest.substr(rest.find('/')) + encoded_file;
  auto start = Clock::now();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    std::abort();
  std::vector<char> buffer(1 << 20);
  std::uint64_t received = 0;
  for (;;) {
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  if (received < kSize) {
    std::fprintf(stderr, "bare client: %llu bytes\n", static_cast<unsigned long long>(received));
    std::exit(1);
  }
  return took;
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

  seconds_of(cat);  // warm the page cache
  std::vector<double> raw, ours, client, bare;
  for (int round = 0; round < 5; ++round) {
    raw.push_back(seconds_of(cat));
    ours.push_back(seconds_of(curl));
    client.push_back(seconds_of(curl_file));
    bare.push_back(bare_range_client(*base, encode_component(file)));
  }
  double raw_s = median(raw), ours_s = median(ours), client_s = median(client), bare_s = median(bare);
  const double gib = static_cast<double>(kSize) / (1 << 30);
  std::printf("cat to /dev/null: %.0f MiB/s (median of 5, %.3f s)\n", 1024 * gib / raw_s, raw_s);
  std::printf("media server + curl -r 0-: %.0f MiB/s (median of 5, %.3f s)\n", 1024 * gib / ours_s, ours_s);
  std::printf("curl file:// (the client alone): %.0f MiB/s (median of 5, %.3f s)\n", 1024 * gib / client_s,
              client_s);
  std::printf("media server + bare range client: %.0f MiB/s (median of 5, %.3f s)\n", 1024 * gib / bare_s,
              bare_s);
  std::printf("media server / cat throughput = %.2f (curl), %.2f (bare range client)\n", raw_s / ours_s,
              raw_s / bare_s);
  std::printf("media server / curl file:// throughput = %.2f\n", client_s / ours_s);
  return 0;
}
