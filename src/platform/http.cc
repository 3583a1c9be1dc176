/*
 * Runs HTTP through libcurl in two ways: a one-shot request that blocks until the answer is
 * complete, and a long-lived stream that is read in steps beside posts to the same peer. In both,
 * libcurl pushes data into static callbacks, which record it in a transfer struct reached through
 * the user pointer, and the calling code turns that record and the CURLcode into a result. The
 * one-shot path builds its state on the stack for a single perform call. The stream keeps its
 * transfers on the heap in HttpStream::State, and they advance only while open, read or post is
 * running, since no thread works in the background. Helpers for URLs, form encoding and status
 * texts need no libcurl.
 */
#include "platform/http.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/text.h"

namespace lumora::platform {
namespace {

// Global set-up must happen once, before any handle is made. call_once also holds back a second
// thread until the first has finished it.
void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// ASCII only and independent of the locale, which is what scheme and header names need; bytes
// above 127 pass unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because this form of std::equal takes no end for `b` and would
  // read past a shorter one.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Returns a view into the same bytes, so it lives no longer than they do. Text of blanks alone
// gives an empty view. CR and LF count as blanks because libcurl hands over header lines with
// their line end.
std::string_view trim_blanks(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// What the callbacks of one http_request call share with it. `over_cap` and `write_errno` hold the
// reason for a stop made by on_body, which libcurl itself would only report as a write error.
struct Transfer {
  HttpResponse* response;
  std::size_t cap;
  int body_fd = -1;
  // Counts body bytes for both destinations, so the cap holds for a descriptor as well as for
  // memory.
  std::size_t received = 0;
  bool over_cap = false;
  int write_errno = 0;
};

// Takes one chunk of the body. Any return value other than the chunk's size makes libcurl end the
// transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // Tested before anything is kept: with a cap of 1000 and 900 received, a chunk of 100 is taken
  // (exactly 1000), while one of 200 is refused whole.
  if (t->received + n > t->cap) {
    t->over_cap = true;
    return 0;  // aborts the transfer
  }
  t->received += n;
  if (t->body_fd < 0) {
    t->response->body.append(data, n);
    return n;
  }
  // write may take only part of the chunk, so the loop goes on from `done` until everything is
  // out.
  for (std::size_t done = 0; done < n;) {
    ssize_t written = ::write(t->body_fd, data + done, n - done);
    if (written < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno and could repeat forever, so it is treated as an I/O
    // error.
    if (written <= 0) {
      t->write_errno = written < 0 ? errno : EIO;
      return 0;
    }
    done += static_cast<std::size_t>(written);
  }
  return n;
}

// A file part read from its descriptor as libcurl asks for it.
struct FdSource {
  // Borrowed from the form part and not closed here; it must stay open until the transfer ends.
  int fd;
  std::uint64_t size;
  // The part's own read position. pread leaves the descriptor's offset alone, so only this field
  // says where to go on.
  std::uint64_t offset = 0;
};

std::size_t on_fd_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* source = static_cast<FdSource*>(user);
  // Cannot wrap: on_fd_read advances by at most what is left, and on_fd_seek refuses positions
  // beyond `size`.
  std::uint64_t left = source->size - source->offset;
  // Bytes beyond the announced size are not sent even if the file grew. With size 100000 and a
  // buffer of 65536, the calls ask for 65536, then 34464, then 0, which ends the part.
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, size * count));
  if (want == 0) return 0;
  ssize_t n;
  do {
    n = ::pread(source->fd, buffer, want, static_cast<off_t>(source->offset));
  } while (n < 0 && errno == EINTR);
  // A file that shrank would end the part short of its announced size: give up instead.
  if (n <= 0) return CURL_READFUNC_ABORT;
  source->offset += static_cast<std::uint64_t>(n);
  return static_cast<std::size_t>(n);
}

// libcurl calls this to rewind a part when it must send the body again. Only absolute positions
// from 0 to `size` are accepted; `size` itself means that nothing is left to read.
int on_fd_seek(void* user, curl_off_t offset, int origin) {
  auto* source = static_cast<FdSource*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > source->size)
    return CURL_SEEKFUNC_CANTSEEK;
  source->offset = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

struct StatusPhrase {
  long code;
  const char* phrase;
};

// Searched from the front by http_status_text, so the order does not matter to the lookup, but a
// code listed twice would show its first phrase only.
constexpr StatusPhrase kStatusPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// Brackets and colon are let in for IPv6 hosts and ports. Since "/", "?", "#" and "@" are not,
// this test is also what turns away paths, queries and credentials.
bool host_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '[' || c == ']' || c == ':';
}

// libcurl calls this once for each complete header line, the status line and the closing blank
// line included. Those two normally hold no colon and so add no entry.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // A new status line (after a 100 Continue, say) starts a new set of headers.
  if (line.starts_with("HTTP/")) t->response->headers.clear();
  if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->response->headers.emplace_back(std::string(line.substr(0, colon)),
                                      std::string(trim_blanks(line.substr(colon + 1))));
  }
  return size * count;
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;
using Mime = std::unique_ptr<curl_mime, decltype(&curl_mime_free)>;

}  // namespace

// Returns a copy of the value. A header that is present but empty gives an empty string, which
// differs from nullopt for a missing one.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equal_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

std::string form_url_encode(std::string_view value) {
  // Blanks are kept by the encoder and then written as "+": an encoded byte never holds one.
  std::string out = percent_encode(value, [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
           c == '-' || c == '.' || c == '_' || c == ' ';
  });
  // A plus sign in the value is not among the kept characters, so it cannot be mistaken for a
  // blank afterwards: "a b+c" becomes "a+b%2Bc".
  std::replace(out.begin(), out.end(), ' ', '+');
  return out;
}

namespace {
bool starts_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}
}  // namespace

bool is_http_url(std::string_view url) {
  return starts_ignoring_case(url, "http://") || starts_ignoring_case(url, "https://");
}

bool is_https_url(std::string_view url) { return starts_ignoring_case(url, "https://"); }

std::string http_status_text(long code) {
  for (const auto& entry : kStatusPhrases) {
    if (entry.code == code) return std::to_string(code) + " " + entry.phrase;
  }
  return std::to_string(code) + " <unknown status code>";
}

std::optional<std::string> normalized_https_origin(std::string_view origin) {
  constexpr std::string_view kScheme = "https://";
  if (origin.size() <= kScheme.size() || !starts_ignoring_case(origin, kScheme)) return std::nullopt;
  std::string_view authority = origin.substr(kScheme.size());
  if (authority.ends_with('/')) authority.remove_suffix(1);
  // No path, query or credentials: the endpoint's path is the caller's to add.
  if (authority.empty() || authority.front() == ':') return std::nullopt;
  for (char c : authority)
    if (!host_character(c)) return std::nullopt;
  // For a host without brackets the last colon starts the port, and it must also be the first, so
  // "a:1:2" is refused.
  if (auto colon = authority.rfind(':');
      colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5 || authority.find(':') != colon) return std::nullopt;
    for (char c : port)
      if (c < '0' || c > '9') return std::nullopt;
    // Five digits at most, checked above, keep std::stoi in range; 99999 is parsed and then
    // refused here.
    if (std::stoi(std::string(port)) == 0 || std::stoi(std::string(port)) > 65535) return std::nullopt;
  }
  return std::string(kScheme) + std::string(authority);
}

// Checks the URL, sets up one easy handle, runs it to the end and sorts the outcome into an
// HttpFailure. An answer of status 404 or 500 is no failure: it comes back with its status and
// body. The strings and descriptors of `request` are used in place, so they must stay valid during
// the call.
HttpResponse http_request(const HttpRequest& request) {
  HttpResponse response;
  if (!is_http_url(request.url) || (request.https_only && !is_https_url(request.url))) {
    response.failure = HttpFailure::InvalidUrl;
    response.error = "Ungültige Adresse: " + request.url;
    return response;
  }
  init_curl();
  CurlHandle curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    response.failure = HttpFailure::Unreachable;
    response.error = "HTTP-Client konnte nicht eingerichtet werden";
    return response;
  }
  HeaderList headers(nullptr, curl_slist_free_all);
  std::vector<std::string> lines = request.headers;
  // A large upload goes at once: waiting for "100 Continue" only adds a round trip or a second.
  if (!request.form.empty()) lines.emplace_back("Expect:");
  for (const auto& line : lines) {
    // Appending to a list returns the same head, so the old pointer is released before `grown` is
    // taken over; a plain reset would free the list just extended. On failure the old list is
    // untouched and still freed by `headers`.
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) {
      response.failure = HttpFailure::Unreachable;
      response.error = "HTTP-Client konnte nicht eingerichtet werden";
      return response;
    }
    (void)headers.release();
    headers.reset(grown);
  }
  // Holds a pointer to `response`; both must outlive curl_easy_perform, whose callbacks write
  // through it.
  Transfer transfer{&response, request.max_response_bytes, request.body_fd};
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // This replaces only the method word of the request line. Whether a body is sent, and which, is
  // decided by the form or post fields set below.
  if (request.method != "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  Mime mime(nullptr, curl_mime_free);
  // Each source has its own allocation because libcurl keeps its address, which must not move when
  // the vector grows.
  std::vector<std::unique_ptr<FdSource>> sources;
  if (!request.form.empty()) {
    mime.reset(curl_mime_init(h));
    for (const auto& field : request.form) {
      curl_mimepart* part = curl_mime_addpart(mime.get());
      curl_mime_name(part, field.name.c_str());
      if (field.fd >= 0) {
        sources.push_back(std::make_unique<FdSource>(FdSource{field.fd, field.size}));
        // Stores only the callbacks and the pointer; the file is read during perform. The size
        // given here lets libcurl announce the length of the part beforehand.
        curl_mime_data_cb(part, static_cast<curl_off_t>(field.size), on_fd_read, on_fd_seek, nullptr,
                          sources.back().get());
      } else {
        // Copies the bytes with their explicit length, so a field may contain zero bytes.
        curl_mime_data(part, field.bytes.data(), field.bytes.size());
      }
      if (!field.file_name.empty()) curl_mime_filename(part, field.file_name.c_str());
      if (!field.content_type.empty()) curl_mime_type(part, field.content_type.c_str());
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
  } else if (request.body) {
    // libcurl keeps this pointer without copying. The size set next to it replaces its strlen, so
    // a body with zero bytes is sent whole.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  if (!request.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
  if (!request.ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
    // Without this, a certificate directory built into libcurl as default could still be consulted
    // beside the given file.
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  // A 3xx answer goes back to the caller as it is, with its Location among the headers.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from using signals for its time-outs, which do not mix with several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Connecting never gets longer than the whole request: with 5000 ms to connect and 2000 ms in
  // total, it gets 2000.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::min(request.connect_timeout, request.total_timeout).count()));
  // libcurl reads 0 as no limit at all, so the total must be above zero to bound the request.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  // Stops a transfer early when the announced length is above the cap. A body without an announced
  // length is caught by the count in on_body.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_response_bytes));
  if (request.low_speed_bytes > 0 && request.low_speed_time.count() > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.low_speed_bytes));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_time.count()));
  }
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer.data());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  CURLcode code = curl_easy_perform(h);
  // Stays 0 when no status line arrived; the choice between BodyInterrupted and Unreachable below
  // rests on that.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  // The callback's own reasons are tested before `code`: a stop by on_body also yields an error
  // code, and the general branch would hide why.
  if (transfer.over_cap || code == CURLE_FILESIZE_EXCEEDED) {
    response.failure = HttpFailure::TooLarge;
    response.error = "Antwort ist größer als " + std::to_string(request.max_response_bytes) + " Bytes";
    // Clears the part collected in memory. Bytes already written to a descriptor stay there, so
    // the caller has to discard them on failure.
    response.body.clear();
  } else if (transfer.write_errno != 0) {
    response.failure = HttpFailure::BodyInterrupted;
    response.error = std::strerror(transfer.write_errno);
  } else if (code != CURLE_OK) {
    // With a status the head was read: what failed is the body.
    response.failure = response.status > 0 ? HttpFailure::BodyInterrupted : HttpFailure::Unreachable;
    response.error = error_buffer[0] ? error_buffer.data() : curl_easy_strerror(code);
    if (response.failure == HttpFailure::BodyInterrupted) response.body.clear();
  }
  return response;
}

}  // namespace lumora::platform

namespace lumora::platform {
namespace {

// One transfer of a stream: its handle, what it has told so far, and what it keeps alive.
struct StreamTransfer {
  // Owned by this struct but freed by State::drop, together with `headers`; destroying the struct
  // alone would leak both.
  CURL* easy = nullptr;
  bool keep_body = false;
  // Set when stream_body refused a chunk, cleared by HttpStream::read when it lets the transfer go
  // on.
  bool paused = false;
  bool head_done = false;
  // The transfer has ended, well or badly. Set by State::drive; `code` has a meaning only from
  // then on.
  bool done = false;
  long status = 0;
  CURLcode code = CURLE_OK;
  // libcurl writes into this buffer and calls back with this struct's address, so a transfer must
  // not move once it is set up.
  std::array<char, CURL_ERROR_SIZE> error{};
  std::string pending;  // body bytes not yet read
  // Kept here because libcurl reads the body from this memory while the post is running.
  std::string post_body;
  curl_slist* headers = nullptr;

  std::string error_text() const { return error[0] ? std::string(error.data()) : curl_easy_strerror(code); }
};

// Bytes a stream holds unread before it stops taking more from the peer until the next read.
constexpr std::size_t kMaxPendingStream = 16u << 20;

std::size_t stream_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<StreamTransfer*>(user);
  // The answer to a post is thrown away but reported as taken; returning less would fail the
  // transfer.
  if (!t->keep_body) return size * count;
  // The limit is tested before appending, so `pending` can end up to one chunk above it. The
  // refused chunk is not lost: libcurl holds it until the transfer is unpaused.
  if (t->pending.size() >= kMaxPendingStream) {
    t->paused = true;
    return CURL_WRITEFUNC_PAUSE;  // delivered again once unpaused
  }
  t->pending.append(data, size * count);
  return size * count;
}

std::size_t stream_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<StreamTransfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->head_done = false;
    // From "HTTP/1.1 200 OK" the blank at index 8 leads to the three characters "200". A line
    // without a blank gives status 0, which never completes a head.
    auto blank = line.find(' ');
    t->status =
        blank == std::string_view::npos ? 0 : std::atol(std::string(line.substr(blank + 1, 3)).c_str());
  } else if ((line == "\r\n" || line == "\n") && t->status >= 200) {
    // Reached at the blank line that closes a final head. The one after a 100 Continue does not
    // count, so the wait goes on to the real answer.
    t->head_done = true;
  }
  return size * count;
}

}  // namespace

// The multi handle with at most one GET and one post in it. Both are advanced together by drive,
// whichever of them is being waited for.
struct HttpStream::State {
  CURLM* multi = nullptr;
  std::unique_ptr<StreamTransfer> get;
  std::unique_ptr<StreamTransfer> post;

  // The transfers have to leave the multi handle before it is cleaned up.
  ~State() {
    drop(get);
    drop(post);
    if (multi) curl_multi_cleanup(multi);
  }

  // Removes the handle from the multi before destroying it, and frees the header list and the
  // struct last, since the handle points into both. A null transfer is left alone.
  void drop(std::unique_ptr<StreamTransfer>& t) {
    if (!t) return;
    curl_multi_remove_handle(multi, t->easy);
    curl_easy_cleanup(t->easy);
    curl_slist_free_all(t->headers);
    t.reset();
  }

  // Prepares a transfer without adding it to the multi handle; nothing is sent until the caller
  // does that. No time limit is set on the handle: the deadlines are kept by drive. Null when
  // libcurl gives no handle.
  std::unique_ptr<StreamTransfer> start(const std::string& url, bool keep_body) {
    auto t = std::make_unique<StreamTransfer>();
    t->easy = curl_easy_init();
    if (!t->easy) return nullptr;
    t->keep_body = keep_body;
    CURL* h = t->easy;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY, "");  // an empty proxy beats the environment's
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t->error.data());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, stream_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, stream_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, t.get());
    // Lets drive find the transfer again from the bare handle in a completion message.
    curl_easy_setopt(h, CURLOPT_PRIVATE, t.get());
    return t;
  }

  // Runs the transfers until `ready` holds or the deadline passes; true when it holds.
  template <class Ready>
  bool drive(Clock::time_point deadline, Ready ready) {
    // `ready` is tested after each round and before the clock, so even a deadline already passed
    // gets one round, and data that is there is still found.
    while (true) {
      int running = 0;
      // Advances both transfers without blocking, so stream bytes gather in `pending` while a post
      // waits for its head.
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        void* owner = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &owner);
        auto* t = static_cast<StreamTransfer*>(owner);
        t->done = true;
        t->code = msg->data.result;
      }
      if (ready()) return true;
      auto now = Clock::now();
      if (now >= deadline) return false;
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
      // Sleeps until there is socket activity, for 1 to 100 ms: 250 ms left waits at most 100, and
      // a remainder cut down to 0 waits 1 instead of spinning.
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::clamp<long long>(wait, 1, 100)), nullptr);
    }
  }

  // Three outcomes: the deadline passed, the transfer ended without a complete head, or the head
  // is there. On a time-out the transfer is not removed; it stays until the next open or post of
  // its kind, or the destructor, drops it.
  Head wait_head(StreamTransfer& t, const std::string& url, Clock::time_point deadline) {
    Head head;
    // `done` is waited for as well, since a refused connection ends without a head and would
    // otherwise use up the whole deadline.
    bool arrived = drive(deadline, [&] { return t.head_done || t.done; });
    if (!arrived) {
      head.timed_out = true;
      head.failure = HttpFailure::Unreachable;
      head.error = "Zeitlimit überschritten";
    } else if (!t.head_done) {
      head.failure = HttpFailure::Unreachable;
      head.error = t.code == CURLE_OK ? "Antwort ohne Kopf" : t.error_text();
    } else {
      head.status = t.status;
      // `failure` stays None for such a status, so a caller has to look at `status` or `error`
      // too.
      if (t.status >= 400) head.error = status_error(t.status, url);
    }
    return head;
  }
};

HttpStream::HttpStream() : state_(std::make_unique<State>()) {
  // Must come before curl_multi_init. If that returns null, the object still exists, and open and
  // post report that the client is not set up.
  init_curl();
  state_->multi = curl_multi_init();
}

// Defined here, where State is a complete type; in the header unique_ptr could not delete it.
HttpStream::~HttpStream() = default;

std::string HttpStream::status_error(long status, const std::string& url) {
  return "HTTP-Status " + std::to_string(status) + " von " + url;
}

namespace {

// The head of a step that could not start: the address is not plain http, or the client is not set up.
std::optional<HttpStream::Head> refused_url(const std::string& url) {
  // nullopt means the address may be used; https is refused as well, because the stream speaks
  // plain http only.
  if (is_http_url(url) && !is_https_url(url)) return std::nullopt;
  HttpStream::Head failed;
  failed.failure = HttpFailure::InvalidUrl;
  failed.error = "Ungültige Adresse: " + url;
  return failed;
}

HttpStream::Head not_set_up() {
  HttpStream::Head failed;
  failed.failure = HttpFailure::Unreachable;
  failed.error = "HTTP-Client konnte nicht eingerichtet werden";
  return failed;
}

}  // namespace

HttpStream::Head HttpStream::open(const std::string& url, Clock::time_point deadline) {
  if (auto refused = refused_url(url)) return *refused;
  // Ends an earlier stream and discards its unread bytes; a refused address above leaves that
  // stream as it was. The post is not touched.
  state_->drop(state_->get);
  state_->get = state_->multi ? state_->start(url, true) : nullptr;
  if (!state_->get || curl_multi_add_handle(state_->multi, state_->get->easy) != CURLM_OK)
    return not_set_up();
  return state_->wait_head(*state_->get, url, deadline);
}

// Hands over everything gathered so far as one chunk, so chunk borders say nothing about events in
// the stream.
HttpStream::Read HttpStream::read(Clock::time_point deadline) {
  Read out;
  auto& t = state_->get;
  if (!t) {
    out.end = ReadEnd::Failed;
    out.error = "Kein Datenstrom geöffnet";
    return out;
  }
  bool ready = state_->drive(deadline, [&] { return !t->pending.empty() || t->done; });
  // Bytes come before the end: if the peer sent data and closed, this call returns the data and
  // the next one reports End or Failed.
  if (!t->pending.empty()) {
    out.data.swap(t->pending);
    // `pending` is emptied and the flag cleared before unpausing, because libcurl may deliver the
    // held chunk inside that call, and stream_body then uses both.
    if (t->paused) {
      t->paused = false;
      curl_easy_pause(t->easy, CURLPAUSE_CONT);
    }
  } else if (!ready) {
    out.end = ReadEnd::TimedOut;
  } else if (t->code == CURLE_OK) {
    out.end = ReadEnd::End;
  } else {
    out.end = ReadEnd::Failed;
    out.error = t->error_text();
  }
  return out;
}

HttpStream::Head HttpStream::post(const std::string& url, std::string body, const std::string& content_type,
                                  Clock::time_point deadline) {
  if (auto refused = refused_url(url)) return *refused;
  // Only one post exists at a time: a new one cuts off the previous one, even if its answer was
  // still on the way.
  state_->drop(state_->post);
  state_->post = state_->multi ? state_->start(url, false) : nullptr;
  auto& t = state_->post;
  if (!t) return not_set_up();
  // Moved into the transfer before its address is handed to libcurl below; the parameter itself
  // would be gone while the post may still be running.
  t->post_body = std::move(body);
  t->headers = curl_slist_append(nullptr, ("Content-Type: " + content_type).c_str());
  // A header name with nothing after the colon tells libcurl to leave that header out, so it does
  // not wait for a 100 Continue.
  if (t->headers) t->headers = curl_slist_append(t->headers, "Expect:");
  curl_easy_setopt(t->easy, CURLOPT_POSTFIELDS, t->post_body.data());
  curl_easy_setopt(t->easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->post_body.size()));
  curl_easy_setopt(t->easy, CURLOPT_HTTPHEADER, t->headers);
  if (!t->headers || curl_multi_add_handle(state_->multi, t->easy) != CURLM_OK) return not_set_up();
  return state_->wait_head(*t, url, deadline);
}

}  // namespace lumora::platform
