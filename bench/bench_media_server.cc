// Reading a 1 GiB file through the loopback media server with a range client (curl, "-r 0-"),
// against reading it straight from disk (cat to /dev/null), in one run with a warm page cache.
// Rounds alternate between the ways; the medians give the ratios (ours / raw throughput; the goal
// is at least 0.9). Two more raw sides tell the server's cost from what it cannot avoid: the same
// file sent over a bare loopback connection by sendfile, without HTTP or checks (the transport's
// ceiling, read by the same bare client), and the same client reading the file itself (curl
// file://, the ceiling any server reached through curl can have).
//
// Then the many-request case, against nginx (sendfile on) serving the same folder to the same bare
// client: 64 ranges of 16 MiB and 500 random ranges of 64 KiB, each request on a connection of its
// own (the one-request-per-connection rule of this server), and nginx once more with every request
// on one kept-alive connection, to show what the connection rule costs. Without nginx installed
// (scripts/install-deps installs it), that part is skipped.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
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

// A connection to the loopback port, or -1.
int try_connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

int connect_loopback(int port) {
  int fd = try_connect_loopback(port);
  if (fd < 0) std::abort();
  return fd;
}

// A socket bound to 127.0.0.1 and a port the system picks; its port.
std::pair<int, int> bound_loopback_socket() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::abort();
  }
  return {fd, ntohs(address.sin_port)};
}

// Reads a connection to its end into a 1 MiB buffer and drops the bytes, as cat drops what it
// reads; answers the bytes received.
std::uint64_t drain(int fd) {
  static std::vector<char> buffer(1 << 20);  // one for all calls: the client's cost stays out of it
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
  auto [listener, port] = bound_loopback_socket();
  if (::listen(listener, 8) != 0) std::abort();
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
  return port;
}

double plain_transfer(int port) {
  auto start = Clock::now();
  return checked_seconds(start, drain(connect_loopback(port)), "plain transfer");
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Span {
  std::uint64_t start;
  std::uint64_t length;
};

void send_request(int fd, const std::string& target, const Span& span, bool close) {
  std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=" + std::to_string(span.start) + "-" +
      std::to_string(span.start + span.length - 1) + (close ? "\r\nConnection: close" : "") + "\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    std::abort();
}

// Reads one 206 answer with its body of `length` bytes from a kept-alive connection.
void read_answer(int fd, std::vector<char>& buffer, std::uint64_t length) {
  std::string head;
  std::uint64_t body = 0;
  for (;;) {
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::abort();
    head.append(buffer.data(), static_cast<std::size_t>(n));
    auto end = head.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    if (head.compare(0, 12, "HTTP/1.1 206") != 0) std::abort();
    body = head.size() - (end + 4);
    break;
  }
  while (body < length) {
    ssize_t n = ::recv(fd, buffer.data(), std::min<std::uint64_t>(buffer.size(), length - body), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::abort();
    body += static_cast<std::uint64_t>(n);
  }
}

// All spans, each on a new connection read to its end. Answers the seconds taken.
double spans_one_per_connection(int port, const std::string& target, const std::vector<Span>& spans,
                                bool ask_close) {
  auto start = Clock::now();
  for (const auto& span : spans) {
    int fd = connect_loopback(port);
    send_request(fd, target, span, ask_close);
    if (drain(fd) < span.length) std::abort();
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double spans_kept_alive(int port, const std::string& target, const std::vector<Span>& spans) {
  std::vector<char> buffer(1 << 20);
  auto start = Clock::now();
  int fd = connect_loopback(port);
  for (const auto& span : spans) {
    send_request(fd, target, span, false);
    read_answer(fd, buffer, span.length);
  }
  ::close(fd);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int free_port() {
  auto [fd, port] = bound_loopback_socket();
  ::close(fd);
  return port;
}

// nginx in the foreground, one process, serving `root` on a loopback port. Its pid and port, or a
// pid of -1 when nginx is not installed or does not come up.
std::pair<pid_t, int> start_nginx(const fs::path& root, const fs::path& dir) {
  const char* program = "/usr/sbin/nginx";
  if (::access(program, X_OK) != 0) return {-1, 0};
  fs::create_directories(dir / "tmp");
  const int port = free_port();
  const std::string d = dir.string();
  std::ofstream(dir / "nginx.conf")
      << "daemon off; master_process off; worker_processes 1; pid " << d << "/nginx.pid;\n"
      << "error_log " << d << "/error.log;\nevents { worker_connections 64; }\n"
      << "http { access_log off; sendfile on; tcp_nopush off; tcp_nodelay on; keepalive_requests 100000;\n"
      << " client_body_temp_path " << d << "/tmp; proxy_temp_path " << d << "/tmp;\n"
      << " fastcgi_temp_path " << d << "/tmp; default_type application/octet-stream;\n"
      << " server { listen 127.0.0.1:" << port << "; root " << root.string() << "; } }\n";
  const std::string conf = (dir / "nginx.conf").string(), error_log = d + "/error.log";
  std::vector<std::string> args = {program, "-q", "-p", d, "-e", error_log, "-c", conf};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, program, nullptr, nullptr, argv.data(), environ) != 0) return {-1, 0};
  // Up when it accepts a connection; a child that ended did not come up.
  for (auto until = Clock::now() + std::chrono::seconds(20); Clock::now() < until;) {
    if (int fd = try_connect_loopback(port); fd >= 0) {
      ::close(fd);
      return {pid, port};
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return {-1, 0};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return {-1, 0};
}

void many_ranges(const std::string& base, const fs::path& folder, const std::string& file) {
  auto [nginx, nginx_port] = start_nginx(folder, folder / "nginx");
  if (nginx < 0) {
    std::printf("many ranges: skipped, nginx is not installed or did not start\n");
    return;
  }
  std::string rest = base.substr(std::string("http://127.0.0.1:").size());
  const int port = std::stoi(rest);
  const std::string ours_target = rest.substr(rest.find('/')) + encode_component(file);
  const std::string nginx_target = "/" + fs::path(file).filename().string();

  if (std::FILE* load = std::fopen("/proc/loadavg", "r")) {
    char text[128] = {};
    if (std::fgets(text, sizeof text, load)) std::printf("many ranges, load average: %s", text);
    std::fclose(load);
  }
  std::vector<Span> large, small;
  for (std::uint64_t i = 0; i < 64; ++i) large.push_back({i << 24, 1ull << 24});
  std::mt19937_64 random(48);
  std::uniform_int_distribution<std::uint64_t> pick(0, kSize - 65536);
  for (int i = 0; i < 500; ++i) small.push_back({pick(random), 65536});

  for (auto [name, spans] :
       {std::pair{"64 x 16 MiB ranges", &large}, std::pair{"500 random 64 KiB ranges", &small}}) {
    std::vector<double> ours, theirs, theirs_alive;
    for (int round = 0; round < 7; ++round) {
      ours.push_back(spans_one_per_connection(port, ours_target, *spans, false));
      theirs.push_back(spans_one_per_connection(nginx_port, nginx_target, *spans, true));
      theirs_alive.push_back(spans_kept_alive(nginx_port, nginx_target, *spans));
    }
    double o = median(ours), t = median(theirs), a = median(theirs_alive);
    std::printf(
        "%s: media server %.1f ms, nginx %.1f ms (a connection each), nginx %.1f ms (one "
        "kept-alive connection); media server / nginx throughput = %.2f (a connection each), "
        "%.2f (against kept-alive)\n",
        name, o * 1e3, t * 1e3, a * 1e3, t / o, a / o);
  }
  ::kill(nginx, SIGTERM);
  ::waitpid(nginx, nullptr, 0);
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
  many_ranges(*base, folder, file);
  return 0;
}
