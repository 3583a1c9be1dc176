// The image services' HTTP traffic against a TLS sink of this bench on 127.0.0.1, alternating with
// the plain tool each time, medians of 5:
//   1. a five-part upload form (the upscaler's) whose image part is a large file streamed from its
//      descriptor, against `curl --cacert … -F image=@FILE;type=image/tiff -F …` to the same sink:
//      wall time ratio (goal ≤ 1.1) and our peak RSS growth (goal ≤ 64 MiB);
//   2. `list_openai_image_models` through the dispatcher, a 300-entry reply, the key cached, against
//      a plain in-process libcurl GET of the same URL with the same TLS settings on a fresh
//      connection plus an nlohmann parse of the body (goal ≤ 1.15).
// `--mib N` sets the upload's size (default 500), `--rounds N` the runs of each (default 5).
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_commands.h"
#include "platform/http.h"
#include "testing/fake_http_server.h"
#include "testing/fake_https_server.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace {

using namespace lumora;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's list keeps its order. With an even count it takes the upper
// of the two middle values, for 4 runs the third smallest. The list must not be empty, which main
// ensures by running at least one round.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  // The first three fields are the averages over 1, 5 and 15 minutes; the rest of the line stays
  // unread.
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// A value of /proc/self/status in KiB ("VmHWM", "VmRSS").
long status_kib(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // For a line such as "VmRSS:   1234 kB" the length plus 1 skips the name and its colon, then
    // atol passes over the blanks and stops before the unit. A field that is not found ends in -1.
    if (line.rfind(name, 0) == 0) return std::atol(line.c_str() + std::strlen(name) + 1);
  }
  return -1;
}

// Accepts one TLS connection after another; reads a request head and its body (which it drops) and
// answers with `reply`, saying "100 Continue" first to a client that waits for it.
class TlsSink {
 public:
  TlsSink(const lumora::testing::TestCertificate& certificate, std::string reply)
      : reply_(std::move(reply)), ctx_(SSL_CTX_new(TLS_server_method()), SSL_CTX_free) {
    if (SSL_CTX_use_certificate_chain_file(ctx_.get(), certificate.cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_.get(), certificate.key_file.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("sink: bad certificate");
    listener_ = lumora::testing::FakeHttpServer::loopback_listener(port_);
    // Started last, because the thread uses the listener and the TLS context, which must be ready
    // by then.
    thread_ = std::thread([this] {
      lumora::testing::FakeHttpServer::accept_each(listener_, stop_, [this](int client) { serve(client); });
    });
  }
  // The flag ends the accept loop and the join waits for the thread; only then is the listener
  // closed and, with the members, the TLS context freed. Another order could take them away from a
  // connection still being served.
  ~TlsSink() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // Main reads this while the sink's thread may write it, hence the atomic. It is stored before
  // the reply goes out, so a client that has its reply finds the count of its own upload.
  std::uint64_t last_body_bytes() const { return last_body_; }

 private:
  void serve(int client) {
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx_.get()), SSL_free);
    SSL_set_fd(ssl.get(), client);
    if (SSL_accept(ssl.get()) != 1) {
      // OpenSSL keeps a queue of errors per thread, and an entry left by a failed handshake could
      // be taken for an error of the next connection.
      ERR_clear_error();
      return;
    }
    std::vector<char> buffer(1 << 18);
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      int n = SSL_read(ssl.get(), buffer.data(), static_cast<int>(buffer.size()));
      if (n <= 0) return;
      head.append(buffer.data(), static_cast<std::size_t>(n));
    }
    std::size_t end = head.find("\r\n\r\n") + 4;
    // Header names are case-insensitive, so the search runs on a lower-case copy, which ends with
    // the head so that body bytes cannot match.
    std::string lower = head.substr(0, end);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    std::uint64_t length = 0;
    // The 17 passes over the line break and "content-length:"; stoull skips the space and stops at
    // the end of the line. Without the header the body counts as empty.
    if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos)
      length = std::stoull(lower.substr(at + 17));
    // curl holds back a large body until this interim answer comes or about a second has passed,
    // and that wait would show in the times. 25 is the length of the text.
    if (lower.find("\r\nexpect: 100-continue") != std::string::npos)
      SSL_write(ssl.get(), "HTTP/1.1 100 Continue\r\n\r\n", 25);
    // Reading the head may already have brought in part of the body: with 1,000 bytes read and a
    // head of 300, 700 count here and only the remainder is awaited.
    std::uint64_t got = head.size() - end;
    while (got < length) {
      int n = SSL_read(ssl.get(), buffer.data(),
                       static_cast<int>(std::min<std::uint64_t>(buffer.size(), length - got)));
      // A client that breaks off leaves a short count, which main notices by comparing it with the
      // image's size.
      if (n <= 0) break;
      got += static_cast<std::uint64_t>(n);
    }
    last_body_ = got;
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(reply_.size()) + "\r\nConnection: close\r\n\r\n" + reply_;
    SSL_write(ssl.get(), out.data(), static_cast<int>(out.size()));
    // Sends the TLS close_notify, by which the client can tell a finished answer from a cut
    // connection.
    SSL_shutdown(ssl.get());
  }

  std::string reply_;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> last_body_{0};
  std::thread thread_;
};

// Runs curl with `args` and waits for it; its exit status.
int run_curl(const std::vector<std::string>& args) {
  // The pointers lead into `args`, which outlives the call. posix_spawnp wants them non-const and
  // ended by a null pointer, with the program's name as the first entry.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A curl ended by a signal gives -1, the same as one that could not be started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// libcurl takes a return value smaller than the bytes handed over as a failure and aborts the
// transfer.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The plain way to ask for the model list: one libcurl GET on a fresh handle, then a parse.
std::size_t plain_model_list(const std::string& url, const std::string& ca_file, const std::string& key) {
  // A new handle has no open connection to reuse, so each call pays for its own TCP and TLS
  // handshakes.
  CURL* h = curl_easy_init();
  std::string body;
  std::string auth = "Authorization: Bearer " + key;
  curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
  // Switches off the default certificate folder, so the given CA file decides.
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  CURLcode code = curl_easy_perform(h);
  // libcurl does not copy the header list, so it may be freed only after the transfer. Both
  // releases come before the throw, so a failed transfer leaks neither.
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  if (code != CURLE_OK) throw std::runtime_error(curl_easy_strerror(code));
  return nlohmann::json::parse(body).at("data").size();
}

}  // namespace

int main(int argc, char** argv) {
  int mib = 500, rounds = 5;
  // Options come as pairs of name and value; a last name without a value is ignored. The lower
  // bound of 1 also catches text that atoi reads as 0, and keeps the medians from getting an empty
  // list.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--mib")) mib = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  // The socket does not exist, so code in this process that looks for the session bus by this
  // variable finds none. It is set before the commands are created.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
  // Done before the sinks start their threads, since libcurl's global set-up is not thread-safe on
  // every build.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  lumora::testing::TempDir dir;
  auto certificate = lumora::testing::TestCertificate::make(dir.path(), "sink");
  std::printf("load average before: %s\n", load_average().c_str());

  // ---- 1. the upload --------------------------------------------------------------------------
  std::string image = (dir.path() / "scan.tif").string();
  {
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    std::ofstream out(image, std::ios::binary);
    for (int i = 0; i < mib; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  // The cast comes before the shift, because 2,048 MiB would already overflow an int. The default
  // of 500 gives 524,288,000 bytes, as many as the loop above writes.
  const std::uint64_t image_bytes = static_cast<std::uint64_t>(mib) << 20;
  TlsSink upload_sink(certificate, R"({"process_id":"bench"})");
  std::string upload_url = upload_sink.origin() + "/image/v1/enhance/async";
  std::vector<double> ours, theirs;
  long peak_growth_kib = 0;
  for (int round = 0; round < rounds; ++round) {
    // Opened anew in each round, so the read position starts at 0.
    int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    platform::HttpRequest request;
    request.method = "POST";
    request.url = upload_url;
    request.headers = {"X-API-Key: bench-key"};
    request.https_only = true;
    request.ca_file = certificate.cert_file;
    request.total_timeout = std::chrono::minutes(10);
    // The image part names a descriptor and its size; the text parts carry their value directly
    // and have -1 in the descriptor's place.
    request.form = {{"image", "", fd, image_bytes, "scan.tif", "image/tiff"},
                    {"model", "Wonder 3.5", -1, 0, "", ""},
                    {"output_width", "8000", -1, 0, "", ""},
                    {"output_height", "6000", -1, 0, "", ""},
                    {"output_format", "tiff", -1, 0, "", ""}};
    // The temporary stream is flushed and closed at the end of this statement, so the reset is
    // done before the resident size is read.
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from what is resident now
    long rss_before = status_kib("VmRSS");
    auto start = Clock::now();
    auto response = platform::http_request(request);
    ours.push_back(ms_since(start));
    // The largest growth of all rounds counts, not the median. The sink runs in this same process,
    // so its buffer and TLS state are part of the figure.
    peak_growth_kib = std::max(peak_growth_kib, status_kib("VmHWM") - rss_before);
    ::close(fd);
    // Boundaries and text parts come on top of the image, so a complete body is larger than
    // image_bytes; a smaller count means the upload was cut short.
    if (!response.answered() || response.status != 200 || upload_sink.last_body_bytes() < image_bytes) {
      std::fprintf(stderr, "upload failed: %s\n", response.error.c_str());
      return 1;
    }
    start = Clock::now();
    // Sends the same five fields and header to the same sink; starting the process is part of the
    // time.
    int exit = run_curl({"curl", "-sS", "-o", "/dev/null", "--cacert", certificate.cert_file, "-H",
                         "X-API-Key: bench-key", "-F", "image=@" + image + ";type=image/tiff", "-F",
                         "model=Wonder 3.5", "-F", "output_width=8000", "-F", "output_height=6000", "-F",
                         "output_format=tiff", upload_url});
    theirs.push_back(ms_since(start));
    if (exit != 0) {
      std::fprintf(stderr, "curl failed: %d\n", exit);
      return 1;
    }
  }
  std::printf("upload of %d MiB in a five-part form, medians of %d, alternating\n", mib, rounds);
  std::printf("  ours (descriptor streamed)        %9.1f ms\n", median(ours));
  std::printf("  curl -F                           %9.1f ms\n", median(theirs));
  std::printf("  ratio ours/curl                   %9.2f  (goal ≤ 1.1)\n", median(ours) / median(theirs));
  std::printf("  our peak RSS growth               %9.1f MiB  (goal ≤ 64)\n", peak_growth_kib / 1024.0);

  // ---- 2. the model list ---------------------------------------------------------------------
  nlohmann::json data = nlohmann::json::array();
  // Every third entry, from 0 to 297, gets an image id, which makes 100 of the 300.
  for (int i = 0; i < 300; ++i) {
    std::string id = i % 3 == 0 ? "gpt-image-" + std::to_string(i) : "text-model-" + std::to_string(i);
    data.push_back({{"id", id}, {"object", "model"}, {"created", 1700000000 + i}, {"owned_by", "system"}});
  }
  // This is entry 301, the number the plain side is checked against below.
  data.push_back({{"id", "gpt-image-2.5-sunburst"}, {"object", "model"}});
  TlsSink list_sink(certificate, nlohmann::json{{"object", "list"}, {"data", data}}.dump());
  // Written before the commands are set up, into the folder that also holds their catalogue. It
  // names the sink as the origin and the certificate to check it by.
  std::ofstream(dir.path() / "ai-services.json")
      << nlohmann::json{{"openai_api_origin", list_sink.origin()}, {"ca_file", certificate.cert_file}}.dump();
  lumora::bench::Commands commands(dir.file("catalog.sqlite3"));
  const std::string key = "sk-bench-0123456789abcdef";
  commands.state().openai_api_key.set(key);  // as after a save
  std::vector<double> command_ms, plain_ms;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    Json listed;
    try {
      listed = commands.call("list_openai_image_models");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
    command_ms.push_back(ms_since(start));
    start = Clock::now();
    std::size_t count = plain_model_list(list_sink.origin() + "/v1/models", certificate.cert_file, key);
    plain_ms.push_back(ms_since(start));
    // Checked after both timings have stopped: the plain side must have counted all 301 entries,
    // while the command's answer only has to be non-empty.
    if (listed.empty() || count != 301) return 1;
  }
  std::printf("model list of 301 entries, medians of %d, alternating\n", rounds);
  std::printf("  list_openai_image_models          %9.2f ms\n", median(command_ms));
  std::printf("  plain libcurl GET + parse         %9.2f ms\n", median(plain_ms));
  std::printf("  ratio command/plain               %9.2f  (goal ≤ 1.15)\n",
              median(command_ms) / median(plain_ms));
  std::printf("load average after: %s\n", load_average().c_str());
  return 0;
}
