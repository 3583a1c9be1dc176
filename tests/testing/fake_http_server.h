// A stand-in web service (geocoder, image services, sync peers): a small HTTP/1.1 server on
// 127.0.0.1 with an ephemeral port that records every request and answers through a handler the
// test supplies.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lumora::testing {

class FakeHttpServer {
 public:
  using Clock = std::chrono::steady_clock;

  struct Request {
    std::string target;  // path and query, as sent
    std::string user_agent;
    std::string head;  // request line and headers
    std::string body;  // as long as its Content-Length says
    Clock::time_point arrived;
  };
  struct Response {
    Response(int status_code = 200, std::string json = "{}", std::vector<std::string> extra_headers = {},
             std::chrono::milliseconds wait = std::chrono::milliseconds(0))
        : status(status_code), body(std::move(json)), headers(std::move(extra_headers)), delay(wait) {}
    int status;
    std::string body;
    std::vector<std::string> headers;  // extra "Name: value" lines
    std::chrono::milliseconds delay;   // before the answer is sent
    // Sends the head (announcing the whole body) and closes the connection: a body that never came.
    bool cut_after_head = false;
  };
  using Handler = std::function<Response(const Request&)>;

  explicit FakeHttpServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = loopback_listener(port_);
    thread_ = std::thread([this] { accept_each(listener_, stop_, [this](int client) { handle(client); }); });
  }
  ~FakeHttpServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // A socket listening on 127.0.0.1 at a port of the system's choice, which `port` receives.
  static int loopback_listener(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0)
      throw std::runtime_error("fake http server: cannot listen");
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
  }

  // Hands every accepted connection to `each`, one after another, and closes it; until `stop`.
  template <class Each>
  static void accept_each(int listener, const std::atomic<bool>& stop, Each each) {
    while (!stop) {
      pollfd p{listener, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      each(client);
      close(client);
    }
  }

  // A port on which nothing listens (bound once, then released).
  static int closed_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
  }

 private:
  void handle(int client) {
    std::string head;
    char buffer[4096];
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (head.find("\r\n\r\n") == std::string::npos && Clock::now() < deadline && !stop_) {
      pollfd p{client, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    Request request;
    request.arrived = Clock::now();
    request.head = head.substr(0, head.find("\r\n\r\n"));
    auto first_space = head.find(' ');
    auto second_space = head.find(' ', first_space + 1);
    request.target = head.substr(first_space + 1, second_space - first_space - 1);
    for (std::size_t at = head.find("\r\n"); at != std::string::npos && at < request.head.size();) {
      std::size_t end = head.find("\r\n", at + 2);
      std::string line = head.substr(at + 2, end - at - 2);
      if (line.rfind("User-Agent: ", 0) == 0) request.user_agent = line.substr(12);
      at = end;
    }
    std::size_t length = 0;
    for (std::size_t at = 0; (at = request.head.find("\r\n", at)) != std::string::npos; at += 2) {
      static constexpr std::string_view kName = "\r\nContent-Length: ";
      if (request.head.compare(at, kName.size(), kName) == 0)
        length = std::stoul(request.head.substr(at + kName.size()));
    }
    request.body = head.substr(request.head.size() + 4);
    while (request.body.size() < length && Clock::now() < deadline && !stop_) {
      pollfd p{client, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.body.append(buffer, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    Response response = handler_(request);
    // Waits in small steps so that the server can still be stopped while "slow".
    for (auto until = Clock::now() + response.delay; Clock::now() < until && !stop_;)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::string out = "HTTP/1.1 " + std::to_string(response.status) +
                      " Status\r\nContent-Type: application/json\r\n" +
                      "Content-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n";
    for (const auto& h : response.headers) out += h + "\r\n";
    out += "\r\n";
    if (!response.cut_after_head) out += response.body;
    for (std::size_t sent = 0; sent < out.size();) {
      ssize_t n = send(client, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  }

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace lumora::testing
