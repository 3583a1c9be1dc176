// The photo-editor round trip's client against plain code doing the same work, medians of 7 rounds
// taken in turn, printed as ratios (lower is better for us):
//  1. framing 8,000,000 bytes of 4-KiB events fed in 1-byte and in 64-KiB chunks, against a loop that
//     drops CR, searches "\n\n" from where it stopped, splits the lines and checks UTF-8;
//  2. connecting plus one status script against the fake service, against a raw-socket client doing
//     the same five exchanges on the same fake;
//  3. copy_snapshot of a 300 MB work file and a 20 MB JPEG, against copy_file_range and fsync of the
//     same two files into the same folder;
//  4. file_hash of 1 GiB against sha256sum.
// Usage: bench_affinity_client [part…]  (frame, connect, snapshot, hash; default all)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "affinity/event_stream.h"
#include "affinity/job.h"
#include "affinity/mcp_client.h"
#include "affinity/scripts.h"
#include "affinity/workspace.h"
#include "core/utf8.h"
#include "testing/fake_affinity.h"
#include "tool_timer.h"

namespace {

namespace fs = std::filesystem;
using lumora::bench::Clock;
using lumora::bench::median_of;
using lumora::bench::seconds_since;

// Runs both sides in turn seven times; the ratio of the medians.
double compare(const char* what, const std::function<void()>& ours, const std::function<void()>& plain) {
  std::vector<double> a, b;
  // Both sides run within the same round rather than in two separate blocks, so a slow change in
  // the machine's load tends to fall on both medians.
  for (int round = 0; round < 7; ++round) {
    auto start = Clock::now();
    ours();
    a.push_back(seconds_since(start));
    start = Clock::now();
    plain();
    b.push_back(seconds_since(start));
  }
  double ratio = median_of(a) / median_of(b);
  std::printf("%-44s ours %8.4f s  plain %8.4f s  ratio %.2f\n", what, median_of(a), median_of(b), ratio);
  return ratio;
}

// Repeats one event as often as it fits. 21 bytes of field names and line break, 4,073 of x and
// the 2 closing line breaks make 4,096, so 1,953 whole events give 7,999,488 bytes and the stream
// does not end inside an event.
std::string stream_bytes() {
  std::string event = "event: message\ndata: " + std::string(4096 - 23, 'x') + "\n\n";
  std::string out;
  while (out.size() + event.size() <= 8'000'000) out += event;
  return out;
}

std::size_t frame_ours(const std::string& bytes, std::size_t chunk) {
  lumora::affinity::EventFramer framer;
  std::size_t events = 0;
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    // substr shortens the count at the end of the text, so the last chunk may be smaller. Finished
    // events are taken out before more bytes go in.
    framer.append(std::string_view(bytes).substr(at, chunk));
    while (auto next = framer.next().value()) events += next->data.size() > 0;
  }
  return events;
}

// Keeps two offsets into one buffer: start is where the current block begins, from is where the
// search for its end resumes. Fed one byte at a time, a 4-KiB event would otherwise be searched
// from its beginning thousands of times.
std::size_t frame_plain(const std::string& bytes, std::size_t chunk) {
  std::string buffer;
  std::size_t from = 0, start = 0, events = 0;
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    std::string_view piece = std::string_view(bytes).substr(at, chunk);
    for (char c : piece)
      if (c != '\r') buffer.push_back(c);
    while (true) {
      const void* hit = memmem(buffer.data() + from, buffer.size() - from, "\n\n", 2);
      if (!hit) {
        // The last byte may be the first half of a "\n\n" whose second half comes with the next
        // chunk, so the search resumes on it, though not before start. An empty buffer is handled
        // apart because size() - 1 would wrap round.
        from = buffer.empty() ? 0 : std::max(start, buffer.size() - 1);
        break;
      }
      std::size_t end = static_cast<const char*>(hit) - buffer.data();
      std::string_view block(buffer.data() + start, end - start);
      if (lumora::is_valid_utf8(block)) {
        std::size_t lines = 0;
        // Counts the first line and then one more per line break: the bench's event has a single
        // break, at offset 14, and gives 2.
        for (std::size_t p = 0; p != std::string_view::npos; p = block.find('\n', p + 1)) ++lines;
        events += lines > 0;
      }
      start = from = end + 2;
      // Once all bytes are used up the buffer is emptied and both offsets return to 0, which keeps
      // it from growing. A 64-KiB chunk holds exactly 16 events, so this happens after every such
      // chunk. block points into the buffer and must not be used past this step.
      if (start == buffer.size()) buffer.clear(), start = from = 0;
    }
  }
  return events;
}

// One exchange of the raw client: a POST of `body`, then the stream read until a reply event.
struct RawClient {
  // The GET connection that stays open for the whole run and brings the replies; each POST uses a
  // socket of its own.
  int stream = -1;
  std::uint16_t port;
  std::string endpoint, pending;

  static int connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    addr.sin6_port = htons(port);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    return fd;
  }
  // Returns the data of the next event that has a data line, passing over events without one, and
  // blocks in recv until one is complete. An empty string means the stream ended or failed.
  std::string next_event() {
    char buffer[65536];
    while (true) {
      auto end = pending.find("\n\n");
      if (end != std::string::npos) {
        std::string event = pending.substr(0, end);
        pending.erase(0, end + 2);
        // The 6 skips "data:" and the space after it, so "data: /path" gives "/path".
        if (event.find("data:") != std::string::npos) return event.substr(event.find("data:") + 6);
        continue;
      }
      ssize_t n = ::recv(stream, buffer, sizeof buffer, 0);
      if (n <= 0) return {};
      pending.append(buffer, static_cast<std::size_t>(n));
      // Cuts off the response head once its blank line has arrived. "\r\n\r\n" holds no two
      // adjacent "\n", so the search above cannot take the head for an event.
      auto body = pending.find("\r\n\r\n");
      if (body != std::string::npos && pending.starts_with("HTTP/")) pending.erase(0, body + 4);
    }
  }
  // Waits for the first bytes of the HTTP answer, then closes. The JSON-RPC reply arrives on the
  // stream instead, where it is read and dropped if `reply` is set.
  void post(const std::string& body, bool reply) {
    int fd = connect_to(port);
    std::string request = "POST " + endpoint +
                          " HTTP/1.1\r\nHost: [::1]\r\nContent-Type: application/json\r\n"
                          "Content-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char head[512];
    ::recv(fd, head, sizeof head, 0);
    ::close(fd);
    if (reply) next_event();
  }
  void run(const std::string& status_script) {
    stream = connect_to(port);
    std::string get = "GET /sse HTTP/1.1\r\nHost: [::1]\r\n\r\n";
    ::send(stream, get.data(), get.size(), MSG_NOSIGNAL);
    // The first event names the path for the POSTs, so it has to be read before any of them is
    // sent.
    endpoint = next_event();
    post(R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},)"
         R"("clientInfo":{"name":"Lumora","version":"9.4.10"},"protocolVersion":"2025-11-25"}})",
         true);
    // A JSON-RPC notification has no id and gets no reply; waiting for one here would block.
    post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", false);
    post(R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"filename":"preamble"},)"
         R"("name":"read_sdk_documentation_topic"}})",
         true);
    // Built as JSON because dump() escapes the quotes and line breaks of the script.
    nlohmann::json call = {
        {"id", 3},
        {"jsonrpc", "2.0"},
        {"method", "tools/call"},
        {"params", {{"arguments", {{"script", status_script}}}, {"name", "execute_script"}}}};
    post(call.dump(), true);
    ::close(stream);
    // The next run opens a new stream, whose head is recognised only when pending begins with
    // "HTTP/"; leftover bytes would hide it.
    pending.clear();
  }
};

void write_random(const std::string& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  // The bytes are the same in every run, and this one block of 1 MiB is repeated through the file.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (std::size_t done = 0; done < bytes; done += block.size())
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - done)));
}

void plain_copy(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY), out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // With null offsets the kernel advances both file positions itself, so the loop repeats until it
  // gets 0 at the end of the file or -1 on an error.
  while (::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0) > 0) {
  }
  ::fsync(out);
  ::close(in), ::close(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::set<std::string> parts(argv + 1, argv + argc);
  auto wanted = [&](const char* p) { return parts.empty() || parts.count(p); };
  if (std::FILE* load = std::fopen("/proc/loadavg", "r")) {
    char text[64] = {};
    if (std::fgets(text, sizeof text, load)) std::printf("load average: %s", text);
    std::fclose(load);
  }
  if (wanted("frame")) {
    std::string bytes = stream_bytes();
    for (std::size_t chunk : {std::size_t(1), std::size_t(65536)}) {
      std::string what = "framing 8 MB in " + std::to_string(chunk) + "-byte chunks";
      compare(
          what.c_str(), [&] { frame_ours(bytes, chunk); }, [&] { frame_plain(bytes, chunk); });
    }
  }
  if (wanted("connect")) {
    lumora::testing::FakeAffinity fake;
    if (!fake.available()) {
      std::printf("connect: skipped, no IPv6 loopback\n");
    } else {
      RawClient raw{-1, fake.port(), "", ""};
      std::string script = lumora::affinity::status_script();
      compare(
          "connect + status script",
          [&] {
            // c is released inside the lambda, so its teardown is timed, as is the closing of the
            // raw client's stream.
            auto c = lumora::affinity::affinity_mcp_connect({}, fake.port());
            (void)lumora::affinity::affinity_mcp_call_tool(**c, "execute_script", {{"script", script}});
          },
          [&] { raw.run(script); });
    }
  }
  std::string dir = (fs::temp_directory_path() / "lumora-bench-affinity").string();
  fs::create_directories(dir + "/Fotos");
  if (wanted("snapshot")) {
    write_random(dir + "/work.af", 300u << 20);
    write_random(dir + "/export.jpg", 20u << 20);
    std::string source = dir + "/Fotos/abc.jpg";
    std::ofstream(source) << "x";
    std::optional<std::string> document;
    // document and next carry the result of one call into the following one, so later rounds
    // continue from the earlier snapshots.
    std::uint32_t next = 1;
    compare(
        "copy_snapshot 300 MB + 20 MB",
        [&] {
          auto s =
              lumora::affinity::copy_snapshot(source, dir + "/work.af", dir + "/export.jpg", document, next)
                  .value();
          document = s.document;
          next = s.next_snapshot;
        },
        [&] {
          plain_copy(dir + "/export.jpg", dir + "/Fotos/plain.jpg");
          plain_copy(dir + "/work.af", dir + "/Fotos/plain.af");
        });
  }
  if (wanted("hash")) {
    write_random(dir + "/gib", 1u << 30);
    compare(
        "file_hash 1 GiB", [&] { (void)lumora::affinity::file_hash(dir + "/gib"); },
        [&] {
          // Starting the process is part of the plain side's time.
          lumora::bench::run_tool({"sha256sum", dir + "/gib"});
        });
  }
  fs::remove_all(dir);
  return 0;
}
