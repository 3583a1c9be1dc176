// A stand-in HTTPS peer: TLS in front of a FakeHttpServer, with a certificate for 127.0.0.1 made for
// this run (openssl), so a client trusts it only through the certificate file it is handed.
#pragma once

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>

#include "testing/fake_http_server.h"

namespace lumora::testing {

// A self-signed certificate for IP 127.0.0.1 and its key, written into `folder`.
struct TestCertificate {
  std::string cert_file;
  std::string key_file;

  // Runs the openssl command line tool in a child process and blocks until it exits, so both files
  // are complete when this returns. The tool has to be on PATH; a non-zero exit becomes an
  // exception.
  static TestCertificate make(const std::filesystem::path& folder, const std::string& name) {
    TestCertificate c{(folder / (name + ".crt")).string(), (folder / (name + ".key")).string()};
    // -nodes leaves the key unencrypted, so loading it later needs no passphrase. The
    // subjectAltName entry matters because clients match an IP address against it.
    std::vector<std::string> args = {"openssl",
                                     "req",
                                     "-x509",
                                     "-newkey",
                                     "ec",
                                     "-pkeyopt",
                                     "ec_paramgen_curve:prime256v1",
                                     "-nodes",
                                     "-days",
                                     "1",
                                     "-subj",
                                     "/CN=127.0.0.1",
                                     "-addext",
                                     "subjectAltName=IP:127.0.0.1",
                                     "-keyout",
                                     c.key_file,
                                     "-out",
                                     c.cert_file};
    pid_t pid = fork();
    if (pid == 0) {
      // execvp wants a null-terminated array of mutable char pointers; these point into `args`,
      // which stays alive until the exec replaces the process.
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execvp("openssl", argv.data());
      // Reached only when execvp fails. _exit skips the exit handlers and stdio flushing inherited
      // from the parent, which sees 127 and throws.
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("openssl req failed");
    return c;
  }
};

class FakeHttpsServer {
 public:
  // The thread starts last, once the context and the listener it uses are ready; an exception
  // before that leaves no thread to join.
  FakeHttpsServer(const TestCertificate& certificate, FakeHttpServer::Handler handler)
      : backend_(std::move(handler)), ctx_(SSL_CTX_new(TLS_server_method()), SSL_CTX_free) {
    if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_.get(), certificate.cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_.get(), certificate.key_file.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("fake https server: bad certificate");
    listener_ = FakeHttpServer::loopback_listener(port_);
    thread_ = std::thread(
        [this] { FakeHttpServer::accept_each(listener_, stop_, [this](int client) { relay(client); }); });
  }
  ~FakeHttpsServer() { stop(); }
  FakeHttpsServer(const FakeHttpsServer&) = delete;
  FakeHttpsServer& operator=(const FakeHttpsServer&) = delete;

  // Stops listening: later connections are refused.
  void stop() {
    // The exchange lets the destructor follow an explicit stop() without joining twice. Joining
    // before closing keeps the accept loop off a closed descriptor, but also means waiting for a
    // relay in progress.
    if (stop_.exchange(true)) return;
    thread_.join();
    close(listener_);
  }

  int port() const { return port_; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // Still readable after stop(), since the backend lives as long as this object. A connection that
  // fails the TLS handshake never reaches the backend and leaves no entry.
  std::vector<FakeHttpServer::Request> requests() const { return backend_.requests(); }

 private:
  // Decrypts one connection into the plain server and encrypts its answer back.
  void relay(int client) {
    // Connections are served one at a time, so a silent client must not block SSL_accept or
    // SSL_read forever; each receive gives up after 5 seconds.
    timeval limit{5, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx_.get()), SSL_free);
    SSL_set_fd(ssl.get(), client);
    if (SSL_accept(ssl.get()) != 1) {
      // OpenSSL keeps its error queue per thread, and this thread goes on to serve later
      // connections.
      ERR_clear_error();
      return;  // the client refused our certificate
    }
    int backend = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(backend_.port()));
    if (connect(backend, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(backend);
      return;
    }
    char buffer[16384];
    auto deadline = FakeHttpServer::Clock::now() + std::chrono::seconds(10);
    while (FakeHttpServer::Clock::now() < deadline) {
      pollfd fds[2] = {{client, POLLIN, 0}, {backend, POLLIN, 0}};
      // Bytes already decrypted inside the SSL object don't make the socket readable, so poll is
      // skipped while some are pending; revents then stay 0 and only the client side is read in
      // that pass.
      if (SSL_pending(ssl.get()) == 0 && poll(fds, 2, 20) <= 0) continue;
      if (SSL_pending(ssl.get()) > 0 || (fds[0].revents & POLLIN)) {
        int n = SSL_read(ssl.get(), buffer, sizeof buffer);
        if (n <= 0) break;
        send(backend, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
      }
      // The backend closes after its answer, so recv eventually returns 0, which is the normal end
      // of the relay.
      if (fds[1].revents & (POLLIN | POLLHUP)) {
        ssize_t n = recv(backend, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        if (SSL_write(ssl.get(), buffer, static_cast<int>(n)) <= 0) break;
      }
    }
    // Tells the client that the stream ended on purpose. The client socket itself is closed by
    // accept_each after this returns.
    SSL_shutdown(ssl.get());
    close(backend);
  }

  FakeHttpServer backend_;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace lumora::testing
