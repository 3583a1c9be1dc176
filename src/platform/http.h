// The one HTTP client of the back-end (libcurl): every request names its time limits and a size cap
// for the answer, speaks http and https only, verifies TLS and follows no redirect, so an answer
// never comes from another host or scheme than the one asked.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::platform {

// One part of a multipart/form-data body: a field of `bytes`, or a file streamed from the open
// descriptor `fd` (read from offset 0 with pread, `size` bytes, never held whole in memory).
struct HttpFormPart {
  std::string name;
  std::string bytes;
  int fd = -1;
  std::uint64_t size = 0;
  std::string file_name;     // empty: no file name in the part's head
  std::string content_type;  // empty: none
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::string user_agent;
  std::vector<std::string> headers;  // "Name: value"; secrets go here, never into the URL
  std::optional<std::string> body;   // sent as it stands (set a Content-Type header with it)
  std::vector<HttpFormPart> form;    // when not empty, a multipart/form-data body in place of `body`
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds total_timeout{30000};  // bounds the whole request, connection included
  std::size_t max_response_bytes = 1u << 20;
  // A transfer slower than `low_speed_bytes` a second for `low_speed_time` is given up; 0: no limit.
  std::size_t low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  // When set, the body goes to this descriptor (at its current offset) instead of `body`, still
  // under the cap: a download is never held in memory.
  int body_fd = -1;
  bool https_only = false;  // refuse plain http, for peers that receive secrets
  std::string ca_file;      // a PEM file of trusted certificates in place of the system store
};

enum class HttpFailure {
  None,             // an answer arrived (any status)
  InvalidUrl,       // not an http or https URL: nothing was sent
  Unreachable,      // connection, TLS or time-out failure, or the client could not be set up
  TooLarge,         // the answer's body is larger than the cap; the transfer was stopped
  BodyInterrupted,  // the answer's head arrived (status and headers are set), its body did not
};

struct HttpResponse {
  HttpFailure failure = HttpFailure::None;
  std::string error;  // the client's text, for every failure
  long status = 0;    // the HTTP status of an answer
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // as received, names as sent

  bool answered() const { return failure == HttpFailure::None; }
  // The first header of that name (ASCII case ignored), its value without surrounding blanks.
  std::optional<std::string> header(std::string_view name) const;
};

HttpResponse http_request(const HttpRequest& request);

// The status code and its standard reason phrase ("401 Unauthorized"); a code without one reads
// "599 <unknown status code>". The phrase is ours: a peer's own reason phrase is never shown.
std::string http_status_text(long code);

// The origin "https://host" or "https://host:port" (scheme in lower case, no trailing "/"), or nothing
// when `origin` has a path, a query, credentials, another scheme or a bad port. For peers that
// receive secrets, which must never travel in the clear.
std::optional<std::string> normalized_https_origin(std::string_view origin);
// One long-lived GET whose body is read chunk by chunk (a server-sent event stream), and posts to the
// same peer beside it, all driven by one libcurl multi handle so the stream keeps filling while a post
// waits. Every step waits until its own deadline. Plain http only, no redirects, and proxies are off
// whatever the environment says: the peer is a local service.
class HttpStream {
 public:
  using Clock = std::chrono::steady_clock;

  struct Head {
    HttpFailure failure = HttpFailure::None;  // Unreachable: not connected, or no head before the end
    bool timed_out = false;                   // the deadline passed before the head arrived
    long status = 0;
    std::string error;  // the client's text for a failure
  };
  enum class ReadEnd { Chunk, End, TimedOut, Failed };
  struct Read {
    ReadEnd end = ReadEnd::Chunk;
    std::string data;   // the bytes that arrived, for a chunk
    std::string error;  // the client's text, for a failure
  };

  HttpStream();
  ~HttpStream();
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;

  // Sends the GET and waits for its response head.
  Head open(const std::string& url, Clock::time_point deadline);
  // Waits for the next bytes of the body.
  Read read(Clock::time_point deadline);
  // POSTs the body and waits for the response head; the response body is not read.
  Head post(const std::string& url, std::string body, const std::string& content_type,
            Clock::time_point deadline);

  // The text for an answer of status 400 or more.
  static std::string status_error(long status, const std::string& url);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A query parameter value in the usual form encoding: ASCII letters, digits and "*-._" stay, a space
// becomes "+", every other byte "%XX".
std::string form_url_encode(std::string_view value);

// True for URLs that begin with http:// or https:// (scheme in any case).
bool is_http_url(std::string_view url);
// True for URLs that begin with https:// (scheme in any case).
bool is_https_url(std::string_view url);

}  // namespace lumora::platform
