/*
 * Talks JSON-RPC to the photo editor over the IPv6 loopback: requests go out as HTTP posts, and
 * replies come back as events on one stream that stays open. affinity_mcp_connect opens the
 * stream, learns from its first event where to post, and completes the handshake before it hands
 * out the connection. A tool call then passes through affinity_mcp_request, which numbers the
 * message, posts it and waits for the event with that id. Events that do not match are dropped
 * from the shared buffer, so one request must end before the next begins.
 */
#include "affinity/mcp_client.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "core/utf8.h"
#include "platform/files.h"

namespace lumora::affinity {
namespace {

using Clock = std::chrono::steady_clock;
// The peer's endpoint is appended to our own base address, so demanding this path at its start
// keeps the posts on the same host and port.
constexpr std::string_view kEndpointPrefix = "/message?session_id=";

std::string error_text(std::string_view text) { return std::string(text); }

// A number may be held as signed or unsigned. The sign is tested before the cast, as -1 would turn
// into 18446744073709551615. The string "7" and the float 7.0 do not match id 7.
bool is_id(const Json& value, std::uint64_t id) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() == id;
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    return v >= 0 && static_cast<std::uint64_t>(v) == id;
  }
  return false;
}

// Every user of the machine can listen on a loopback port: talk only to a service of our own user.
Status check_listener_owner(std::uint16_t port) {
  auto table = platform::read_file("/proc/net/tcp6");
  if (!table) return success();  // no IPv6: the connection itself fails and says so
  auto owner = listener_owner(*table, port);
  if (owner && *owner != ::geteuid()) return Error(error_text(kNotAffinity));
  return success();
}

}  // namespace

// The range is tested before each multiplication, so value never exceeds 655359 and a long run of
// digits cannot overflow it. "65536" gets through the loop and fails the final test; "00080" gives
// 80.
std::optional<std::uint16_t> parse_mcp_port(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || value > 65535) return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value < 1 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// The environment is read once, on the first call; later changes have no effect. An unset or
// unusable value gives 6767.
std::uint16_t mcp_port() {
  static const std::uint16_t port = [] {
    const char* text = std::getenv("LUMORA_AFFINITY_MCP_PORT");
    return (text ? parse_mcp_port(text) : std::nullopt).value_or(6767);
  }();
  return port;
}

std::string mcp_base(std::uint16_t port) { return "http://[::1]:" + std::to_string(port); }

// Counts code points while at counts bytes, so the cut never splits a character. A text of exactly
// kMaxPeerText characters comes back whole, without the ellipsis. The loop advances by the length
// decode_utf8 reports, which must therefore never be 0 here.
std::string cut_peer_text(std::string_view text) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size(); ++count) {
    if (count == kMaxPeerText) return to_utf8_lossy(text.substr(0, at)) + "…";
    at += decode_utf8(text.substr(at)).length;
  }
  return std::string(text);
}

// Admits visible ASCII only, which shuts out blanks, control characters and line breaks in the
// request address. A '#' would start a fragment, which HTTP does not send to the server.
bool is_endpoint_data(std::string_view data) {
  if (!data.starts_with(kEndpointPrefix)) return false;
  for (char c : data) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x21 || b > 0x7E || c == '#') return false;
  }
  return true;
}

// Has three outcomes: none means the message is not for this id and the caller waits on, an Error
// ends the request, and a Json is its result. Text that does not parse is an Error at once,
// because its id cannot be known.
std::optional<Result<Json>> match_reply(std::string_view data, std::uint64_t id) {
  auto value = parse_json_bounded(data, kMaxReplyDepth);
  if (!value) return Result<Json>(value.error());
  if (!value->is_object()) return std::nullopt;
  auto it = value->find("id");
  if (it == value->end() || !is_id(*it, id)) return std::nullopt;
  // A null "error" counts as no error. The replace handler keeps dump from throwing on bytes that
  // are not UTF-8.
  if (auto error = value->find("error"); error != value->end() && !error->is_null())
    return Result<Json>(Error(cut_peer_text(error->dump(-1, ' ', false, Json::error_handler_t::replace))));
  auto result = value->find("result");
  return Result<Json>(result == value->end() ? Json(nullptr) : std::move(*result));
}

// Joins the text parts with line feeds and skips elements without a text string. The first flag,
// not an empty text, decides on the separator, so the parts "" and "b" give "\nb". Only a boolean
// true in "isError" marks a failure.
std::pair<std::string, bool> fold_tool_result(const Json& result) {
  std::string text;
  bool first = true;
  if (result.is_object()) {
    if (auto content = result.find("content"); content != result.end() && content->is_array()) {
      for (const auto& element : *content) {
        if (!element.is_object()) continue;
        auto part = element.find("text");
        if (part == element.end() || !part->is_string()) continue;
        if (!first) text.push_back('\n');
        text += part->get_ref<const std::string&>();
        first = false;
      }
    }
  }
  bool is_error = false;
  if (result.is_object()) {
    auto flag = result.find("isError");
    is_error = flag != result.end() && flag->is_boolean() && flag->get<bool>();
  }
  return {std::move(text), is_error};
}

// Finds the user id of the process listening on the port in the kernel's table, where the state 0A
// means listening. The local column is 32 hex digits, a colon and 4 port digits, 37 in all; port
// 6767 appears as 1A6F. The loopback constant is ::1 as a little-endian machine prints it, in
// 32-bit words.
std::optional<uid_t> listener_owner(std::string_view tcp6_table, std::uint16_t port) {
  static const std::string loopback = "00000000000000000000000001000000";
  static const std::string any = "00000000000000000000000000000000";
  char port_hex[8];
  std::snprintf(port_hex, sizeof port_hex, "%04X", port);
  std::optional<uid_t> wildcard;
  std::istringstream lines{std::string(tcp6_table)};
  std::string line;
  std::getline(lines, line);  // the column names
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
    if (state != "0A" || local.size() != 37 || local[32] != ':' || local.substr(33) != port_hex) continue;
    char* end = nullptr;
    unsigned long owner = std::strtoul(uid.c_str(), &end, 10);
    if (end == uid.c_str() || *end) continue;
    std::string address = local.substr(0, 32);
    // A listener bound to ::1 itself receives loopback connections ahead of one bound to all
    // addresses, so it wins at once, while a wildcard owner is kept until every row has been seen.
    if (address == loopback) return static_cast<uid_t>(owner);
    if (address == any) wildcard = static_cast<uid_t>(owner);
  }
  return wildcard;
}

// Empties the buffer before reading, because one chunk may carry several events. An event already
// complete is returned even after the deadline; an empty optional means the time ran out, and an
// error that the stream is of no further use to this call.
Result<std::optional<Event>> affinity_mcp_read_event(AffinityMcpConnection& connection,
                                                     Clock::time_point deadline) {
  while (true) {
    auto event = connection.buffer.next();
    if (!event) return event.error();
    if (*event) return event;
    auto read = connection.stream->read(deadline);
    switch (read.end) {
      case platform::HttpStream::ReadEnd::End:
        return Error(error_text(kClosed));
      case platform::HttpStream::ReadEnd::Failed:
        return Error(read.error);
      case platform::HttpStream::ReadEnd::TimedOut:
        return std::optional<Event>();
      case platform::HttpStream::ReadEnd::Chunk:
        if (!connection.buffer.append(read.data)) return Error(error_text(kTooLarge));
        break;
    }
  }
}

// Success says only that the post was answered without an error; the reply itself arrives on the
// event stream.
Status affinity_mcp_post(AffinityMcpConnection& connection, const nlohmann::json& message) {
  auto body = catch_error([&] { return message.dump(); });
  if (!body) return body.error();
  auto head = connection.stream->post(connection.endpoint, std::move(*body), "application/json",
                                      Clock::now() + connection.timing.post_head);
  if (head.timed_out) return Error(error_text(kSlowPost));
  if (!head.error.empty()) return Error(head.error);
  return success();
}

// The deadline is a fixed point in time, so unrelated events do not extend the wait. A late reply
// to an earlier request that timed out carries an older id and is skipped.
Result<std::optional<Json>> affinity_mcp_match_response(AffinityMcpConnection& connection, std::uint64_t id,
                                                        Clock::time_point deadline) {
  while (true) {
    auto event = affinity_mcp_read_event(connection, deadline);
    if (!event) return event.error();
    if (!*event) return std::optional<Json>();
    auto reply = match_reply((*event)->data, id);
    if (!reply) continue;
    if (!*reply) return reply->error();
    return std::optional<Json>(std::move(**reply));
  }
}

Result<Json> affinity_mcp_request(AffinityMcpConnection& connection, std::string_view method,
                                  const nlohmann::json& params) {
  // Counted up before use, so even a request whose post fails never shares its id with the next
  // one.
  std::uint64_t id = ++connection.next_id;
  nlohmann::json request = {{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
  if (auto posted = affinity_mcp_post(connection, request); !posted) return posted.error();
  auto reply = affinity_mcp_match_response(connection, id, Clock::now() + connection.timing.reply);
  if (!reply) return reply.error();
  if (!*reply) return Error(error_text(kReplyTimeout));
  return std::move(**reply);
}

Result<std::string> affinity_mcp_call_tool(AffinityMcpConnection& connection, std::string_view tool,
                                           const nlohmann::json& arguments) {
  auto result = affinity_mcp_request(connection, "tools/call", {{"arguments", arguments}, {"name", tool}});
  if (!result) return result.error();
  auto [text, is_error] = fold_tool_result(*result);
  // Here the exchange worked but the tool reported a failure. Its text becomes the error message
  // and is shortened, whereas a successful text is returned in full.
  if (is_error) return Error(cut_peer_text(text));
  return text;
}

Result<std::unique_ptr<AffinityMcpConnection>> affinity_mcp_connect(const Timing& timing,
                                                                    std::uint16_t port) {
  // Done before anything is sent, so a listener of another user receives no request from us.
  if (auto owner = check_listener_owner(port); !owner) return owner.error();
  auto connection = std::make_unique<AffinityMcpConnection>();
  connection->timing = timing;
  connection->stream = std::make_unique<platform::HttpStream>();
  std::string base = mcp_base(port);
  auto head = connection->stream->open(base + "/sse", Clock::now() + timing.head);
  if (head.timed_out) return Error(error_text(kNoHead));
  if (head.failure != platform::HttpFailure::None) return Error(error_text(kNotReachable));
  if (head.status >= 400) return Error(head.error);

  // Until this event arrives there is no address to post to, so nothing else may come first on the
  // stream.
  auto first = affinity_mcp_read_event(*connection, Clock::now() + timing.first_event);
  if (!first) return first.error();
  if (!*first) return Error(error_text(kSlowSetup));
  if ((*first)->name != "endpoint" || !is_endpoint_data((*first)->data))
    return Error(error_text(kBadEndpoint));
  connection->endpoint = base + (*first)->data;

  nlohmann::json params = {{"capabilities", nlohmann::json::object()},
                           {"clientInfo", {{"name", "Lumora"}, {"version", "9.4.10"}}},
                           {"protocolVersion", "2025-11-25"}};
  auto init = affinity_mcp_request(*connection, "initialize", params);
  if (!init) return init.error();
  // Points into init, which has to stay alive and unchanged until the comparison below.
  const Json* name = nullptr;
  if (init->is_object()) {
    if (auto info = init->find("serverInfo"); info != init->end() && info->is_object()) {
      if (auto n = info->find("name"); n != info->end()) name = &*n;
    }
  }
  if (!name || !name->is_string() || name->get_ref<const std::string&>() != "Affinity")
    return Error(error_text(kNotAffinity));
  // A notification carries no id and gets no reply, so it is posted without waiting for an event.
  if (auto sent =
          affinity_mcp_post(*connection, {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
      !sent) {
    return sent.error();
  }
  // The text is not used, but a failure here still fails the connect, so a returned connection has
  // completed one tool call.
  auto warm = affinity_mcp_call_tool(*connection, "read_sdk_documentation_topic", {{"filename", "preamble"}});
  if (!warm) return warm.error();
  return connection;
}

}  // namespace lumora::affinity
