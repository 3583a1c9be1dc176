// The loopback media server: the page's audio and video elements read catalogue files from it with
// byte ranges, which the webview's own file protocol does not give them.
//
// HTTP/1.1 on 127.0.0.1 and a port the system picks, one request per connection, GET and HEAD,
// single byte ranges, at most 32 connections at a time (a new one takes the slot of one that has
// stalled before finishing its request head). Every URL carries a random token; a path is
// served only when the media scope allows it. The token is never logged or put on a command line.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "platform/media_scope.h"

namespace lumora::runtime {
class Runtime;
}

namespace lumora::editor {

// Points the application's media scope at the catalogue: its source folders and its cache folder,
// read again as the scope needs (see MediaScope).
void follow_catalog_in_media_scope(runtime::Runtime& runtime, std::string db_path,
                                   std::string catalog_caches_dir);

struct MediaServerOptions {
  std::chrono::milliseconds io_timeout{5000};  // each read and write of a connection
  // The whole request head must have arrived within this, however slowly it trickles in.
  std::chrono::milliseconds head_deadline{10000};
  // With every slot taken, a connection that has waited this long for its head gives its slot to a
  // new one.
  std::chrono::milliseconds head_grace{1000};
  int max_connections = 32;
};

// Starts a server with its own listener and threads, which live until the process ends. The base
// URL "http://127.0.0.1:{port}/{token}/" or the system's error text.
Result<std::string> media_server_start(std::shared_ptr<platform::MediaScope> scope,
                                       const MediaServerOptions& options = {});

// Command: the base URL of the application's server, started on first use; a failed start is
// stored and reported on every call.
Result<Json> media_server_base(runtime::Runtime& runtime);

// Answers the one request of a connection on `fd` (the head is read from it, the answer written to
// it); the caller closes `fd`. Every URL must begin with "/{token}/". `head_done`, when given, is
// called once the request head has been read.
void handle_media_request(int fd, const std::string& token, platform::MediaScope& scope,
                          const MediaServerOptions& options, const std::function<void()>& head_done = {});

// The byte range of a request for a file of `size` bytes: (start, length), or nothing for a
// refusal (416). `value` is the Range header's value, absent without one.
struct ByteRange {
  std::uint64_t start;
  std::uint64_t length;
  bool operator==(const ByteRange&) const = default;
};
std::optional<ByteRange> parse_byte_range(std::optional<std::string_view> value, std::uint64_t size);

// The path of a request target after the token prefix, read as a form-encoded value: "+" is a
// space, %XX a byte, an unencoded "&" ends it; invalid UTF-8 becomes U+FFFD.
std::string decode_media_path(std::string_view encoded);

}  // namespace lumora::editor
