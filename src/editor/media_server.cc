#include "editor/media_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#include "catalog/catalog_meta.h"
#include "catalog/database.h"
#include "catalog/sqlite.h"
#include "core/file_types.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "platform/files.h"
#include "platform/process.h"
#include "runtime/runtime.h"

namespace lumora::editor {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxHeadBytes = 16384;
constexpr std::size_t kReadChunk = 8192;
// Threads kept waiting in accept between requests; more end after their connection.
constexpr int kSpareAcceptors = 4;

std::string error_response(std::string_view status) {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

std::string range_error_response(std::uint64_t size) {
  return "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(size) +
         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// Writes everything or fails (the client went away or stalled past the write time-out). With
// `more`, the bytes wait for what follows so a head and its body leave in the same segments.
bool write_all(int fd, std::string_view bytes, bool more = false) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// An unsigned 64-bit decimal with an optional leading "+", nothing else.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Reads the request head line by line, within the limit of 16 KiB and the head deadline. The
// lines with their endings, or nothing when the client must be dropped without an answer.
std::optional<std::vector<std::string>> read_head(int fd, const MediaServerOptions& options) {
  const auto deadline = Clock::now() + options.head_deadline;
  std::vector<std::string> lines;
  std::string pending;
  std::size_t total = 0;
  char buffer[kReadChunk];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    left = std::min(left, options.io_timeout);
    if (left.count() <= 0) return std::nullopt;
    pollfd entry{fd, POLLIN, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;  // time-out or error
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, newline + 1);
      pending.erase(0, newline + 1);
      if (!is_valid_utf8(line)) return std::nullopt;
      if (line == "\r\n") return lines;
      total += line.size();
      if (total > kMaxHeadBytes) return std::nullopt;
      lines.push_back(std::move(line));
    }
    // A line still open that can no longer be the closing "\r\n" counts against the limit as it
    // grows: an endless line without a newline cannot hold memory.
    if (total + pending.size() > kMaxHeadBytes + 2) return std::nullopt;
  }
}

// The value of the first "range" header line (the request line included), trimmed.
std::optional<std::string_view> range_header(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    auto colon = line.find(':');
    if (colon != 5) continue;
    bool match = true;
    for (std::size_t i = 0; i < 5; ++i) {
      char c = line[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != "range"[i]) match = false;
    }
    if (match) return trim(std::string_view(line).substr(colon + 1));
  }
  return std::nullopt;
}

// True when a component is "." or ".." (the missing-file test looks at the parent as written).
bool path_leaves_folder(std::string_view path) {
  for (std::size_t at = 0; at <= path.size();) {
    auto next = path.find('/', at);
    if (next == std::string_view::npos) next = path.size();
    auto part = path.substr(at, next - at);
    if (part == "." || part == "..") return true;
    at = next + 1;
  }
  return false;
}

struct Listener {
  platform::Fd socket;
  std::string token;
  std::shared_ptr<platform::MediaScope> scope;
  MediaServerOptions options;
  std::atomic<int> active{0};
  // The connections still waiting for their request head, oldest first: when every slot is taken, a
  // new connection takes the slot of one that has stalled there, so clients that never finish a head
  // cannot keep the page's own requests out.
  std::mutex heads_mutex;
  std::list<std::pair<int, Clock::time_point>> heads;
  std::atomic<int> waiting{0};  // threads waiting in accept
};

// Shuts the oldest connection down that has waited for its head longer than the grace time; true
// when there was one. Its own thread sees the end, closes it and gives its slot back.
bool drop_stalled_head(Listener& listener) {
  std::lock_guard lock(listener.heads_mutex);
  if (listener.heads.empty()) return false;
  auto& [fd, since] = listener.heads.front();
  if (Clock::now() - since < listener.options.head_grace) return false;
  ::shutdown(fd, SHUT_RDWR);
  listener.heads.pop_front();
  return true;
}

void serve_connections(std::shared_ptr<Listener> listener);

// Starts one more thread waiting in accept; false when the system refuses a thread.
bool add_acceptor(const std::shared_ptr<Listener>& listener) {
  try {
    std::thread(serve_connections, listener).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// The server's threads: each waits in accept and answers the connection it took itself, so a
// request meets no hand-over between threads on its way. Before it answers, it makes sure another
// thread waits in accept; afterwards it waits there again while few others do, and ends otherwise.
void serve_connections(std::shared_ptr<Listener> listener) {
  for (;;) {
    listener->waiting.fetch_add(1);
    int client = ::accept4(listener->socket.get(), nullptr, nullptr, SOCK_CLOEXEC);
    const int others_waiting = listener->waiting.fetch_sub(1) - 1;
    if (client < 0) {
      if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    platform::Fd connection(client);
    if (listener->active.fetch_add(1) >= listener->options.max_connections) {
      // The stalled connection's slot passes to this one while its thread winds down.
      if (!drop_stalled_head(*listener)) {
        listener->active.fetch_sub(1);
        continue;  // closed without an answer
      }
    }
    const int fd = connection.get();
    {
      std::lock_guard lock(listener->heads_mutex);
      listener->heads.emplace_back(fd, Clock::now());
    }
    // Without a spare thread the next connections wait in the listen queue until this one is done.
    const bool spare = others_waiting > 0 || add_acceptor(listener);
    handle_media_request(fd, listener->token, *listener->scope, listener->options, [&] {
      std::lock_guard lock(listener->heads_mutex);
      listener->heads.remove_if([&](const auto& h) { return h.first == fd; });
    });
    connection.reset();
    listener->active.fetch_sub(1);
    if (spare && listener->waiting.load() >= kSpareAcceptors) return;
  }
}

}  // namespace

void handle_media_request(int fd, const std::string& token, platform::MediaScope& scope,
                          const MediaServerOptions& options, const std::function<void()>& head_done) {
  timeval timeout{static_cast<time_t>(options.io_timeout.count() / 1000),
                  static_cast<suseconds_t>((options.io_timeout.count() % 1000) * 1000)};
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) {
    return;
  }
  auto lines = read_head(fd, options);
  if (head_done) head_done();
  if (!lines || lines->empty()) return;

  std::string_view request_line = (*lines)[0];
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at < request_line.size() && words.size() < 2;) {
    while (at < request_line.size() && is_space(request_line[at])) ++at;
    std::size_t end = at;
    while (end < request_line.size() && !is_space(request_line[end])) ++end;
    if (end > at) words.push_back(request_line.substr(at, end - at));
    at = end;
  }
  std::string_view method = words.size() > 0 ? words[0] : std::string_view();
  std::string_view target = words.size() > 1 ? words[1] : std::string_view();
  if (method != "GET" && method != "HEAD") {
    write_all(fd, error_response("405 Method Not Allowed"));
    return;
  }
  const std::string prefix = "/" + token + "/";
  if (!target.starts_with(prefix)) {
    write_all(fd, error_response("403 Forbidden"));
    return;
  }
  std::string_view encoded = target.substr(prefix.size());
  encoded = encoded.substr(0, encoded.find('?'));
  const std::string path = decode_media_path(encoded);

  // Resolved by the system and checked by whole components; opened on the resolved path without
  // following a link that might have been put there since.
  auto resolved = scope.check(path);
  if (!resolved) {
    // A file that does not exist in a folder of the scope is "not found", not "forbidden".
    auto slash = path.rfind('/');
    bool missing_in_scope = slash != std::string::npos && slash > 0 && !path_leaves_folder(path) &&
                            ::access(path.c_str(), F_OK) != 0 && errno == ENOENT &&
                            scope.check(path.substr(0, slash));
    write_all(fd, error_response(missing_in_scope ? "404 Not Found" : "403 Forbidden"));
    return;
  }
  platform::Fd file(::open(resolved->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  auto st = file ? platform::file_status_of(file.get()) : std::nullopt;
  if (!st || !st->is_regular_file()) {
    write_all(fd, error_response("404 Not Found"));
    return;
  }
  const auto size = static_cast<std::uint64_t>(st->size);

  auto range_value = range_header(*lines);
  // A range in a unit other than bytes is ignored, as HTTP says: the whole file is the answer.
  if (range_value && !range_value->starts_with("bytes=")) range_value.reset();
  auto range = parse_byte_range(range_value, size);
  if (!range) {
    write_all(fd, range_error_response(size));
    return;
  }

  std::string head = "HTTP/1.1 " + std::string(range_value ? "206 Partial Content" : "200 OK") +
                     "\r\nContent-Type: " + std::string(mime_type_for(to_utf8_lossy(*resolved))) +
                     "\r\nContent-Length: " + std::to_string(range->length) +
                     "\r\nAccept-Ranges: bytes\r\nConnection: close\r\n";
  // The page's own origin may read the pixels (video snapshots draw frames into a canvas); no other.
  head += "Access-Control-Allow-Origin: lumora://localhost\r\nVary: Origin\r\n";
  if (range_value) {
    head += "Content-Range: bytes " + std::to_string(range->start) + "-" +
            std::to_string(range->start + range->length - 1) + "/" + std::to_string(size) + "\r\n";
  }
  head += "\r\n";
  const bool body_follows = method != "HEAD" && range->length > 0;
  if (!write_all(fd, head, body_follows) || !body_follows) return;

  // Straight from the page cache to the socket; a file that shrank meanwhile ends the body early.
  off_t offset = static_cast<off_t>(range->start);
  std::uint64_t remaining = range->length;
  while (remaining > 0) {
    // As much as one call takes (the system caps it a little under 2 GiB): fewer calls per range.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, 0x7ffff000));
    ssize_t n = ::sendfile(fd, file.get(), &offset, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    remaining -= static_cast<std::uint64_t>(n);
  }
}

std::optional<ByteRange> parse_byte_range(std::optional<std::string_view> value, std::uint64_t size) {
  if (!value) return ByteRange{0, size};
  if (size == 0) return std::nullopt;
  std::string_view text = *value;
  if (!text.starts_with("bytes=")) return std::nullopt;
  text.remove_prefix(6);
  auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view first = text.substr(0, dash), second = text.substr(dash + 1);
  if (!first.empty()) {
    auto a = parse_number(first);
    if (!a || *a >= size) return std::nullopt;
    std::uint64_t end = size - 1;
    if (!second.empty()) {
      auto b = parse_number(second);
      if (!b) return std::nullopt;
      end = std::min(*b, size - 1);
    }
    if (end < *a) return std::nullopt;
    return ByteRange{*a, end - *a + 1};
  }
  auto n = parse_number(second);
  if (!n) return std::nullopt;
  std::uint64_t start = *n >= size ? 0 : size - *n;
  if (*n == 0) return std::nullopt;
  return ByteRange{start, size - start};
}

std::string decode_media_path(std::string_view encoded) {
  encoded = encoded.substr(0, encoded.find('&'));
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < encoded.size() && hex(encoded[i + 1]) >= 0 && hex(encoded[i + 2]) >= 0) {
      bytes += static_cast<char>(hex(encoded[i + 1]) * 16 + hex(encoded[i + 2]));
      i += 2;
    } else {
      bytes += c;  // a "%" without two hex digits stays as it is
    }
  }
  return to_utf8_lossy(bytes);
}

Result<std::string> media_server_start(std::shared_ptr<platform::MediaScope> scope,
                                       const MediaServerOptions& options) {
  auto listener = std::make_shared<Listener>();
  listener->socket = platform::Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener->socket) return Error(platform::system_error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listener->socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener->socket.get(), 128) != 0) {
    return Error(platform::system_error_text(errno));
  }
  socklen_t length = sizeof address;
  if (::getsockname(listener->socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return Error(platform::system_error_text(errno));
  }
  const std::string base =
      "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/" + new_uuid_string() + "/";
  // The token as the request checks see it: the fourth piece of the base split at each "/".
  std::size_t third = base.find('/', base.find("//") + 2);
  listener->token = base.substr(third + 1, base.size() - third - 2);
  listener->scope = std::move(scope);
  listener->options = options;
  try {
    std::thread(serve_connections, listener).detach();
  } catch (const std::system_error& e) {
    return Error(e.what());
  }
  return base;
}

namespace {

// An output folder outside every source root may be any folder of the user's: its own files and the
// folders of the outputs recorded under it, never what else lies below it. Found through the path
// index, as an output root holds few items.
void own_output_folders(db::Connection& db, const std::string& root, std::vector<std::string>& folders) {
  std::set<std::string> found = {root};
  db::Statement s(db,
                  "SELECT a.path FROM assets a JOIN roots r ON r.id=a.root_id WHERE r.path=?1 AND "
                  "a.path>?1 || '/' AND a.path<?1 || '0'");
  s.bind(1, root);
  while (s.step()) {
    std::string path = s.text(0);
    found.insert(path.substr(0, path.rfind('/')));
  }
  folders.insert(folders.end(), found.begin(), found.end());
}

}  // namespace

void follow_catalog_in_media_scope(runtime::Runtime& runtime, std::string db_path,
                                   std::string catalog_caches_dir) {
  platform::app_media_scope(runtime)->set_folder_source(
      [db_path = std::move(db_path), caches = std::move(catalog_caches_dir)] {
        platform::MediaScope::Folders folders;
        try {
          auto db = open_database(db_path);
          if (!db) return folders;
          db::Statement roots(*db, "SELECT path, output_folder FROM roots");
          while (roots.step()) {
            if (roots.int64(1) == 0) {
              folders.trees.push_back(roots.text(0));
            } else {
              own_output_folders(*db, roots.text(0), folders.own_files);
            }
          }
          folders.trees.push_back(caches + "/" + catalog_cache_id(*db));
        } catch (...) {
          // An unreadable catalogue allows nothing of it; the next check asks again.
          folders = {};
        }
        return folders;
      });
}

Result<Json> media_server_base(runtime::Runtime& runtime) {
  static std::once_flag once;
  static Result<std::string> outcome = Error("");
  std::call_once(once, [&] { outcome = media_server_start(platform::app_media_scope(runtime)); });
  if (!outcome) return outcome.error();
  return Json(*outcome);
}

}  // namespace lumora::editor
