// The client of the photo editor's local model-context service: JSON-RPC 2.0 posted over HTTP, with
// every reply arriving as an event on one long-lived event stream. All calls block the calling thread
// (a thread of the blocking pool) until their own deadline at most.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "affinity/event_stream.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/http.h"

namespace lumora::affinity {

// The waits of the round trip. Only tests shorten them.
struct Timing {
  std::chrono::milliseconds head{6000};          // the event stream's response head
  std::chrono::milliseconds first_event{6000};   // the endpoint event after it
  std::chrono::milliseconds post_head{15000};    // each post's response head
  std::chrono::milliseconds reply{120000};       // a reply after its post
  std::chrono::milliseconds ready_total{90000};  // waiting for the editor to come up
  std::chrono::milliseconds ready_connect{8000};
  std::chrono::milliseconds ready_pause{500};
  std::chrono::milliseconds ready_document{120000};
  std::chrono::milliseconds status{8000};  // the document status query
};

inline constexpr std::string_view kNotReachable =
    "Affinity nicht erreichbar. Bitte Affinity öffnen und in Einstellungen → Protokoll für Modellkontext "
    "(MCP) ‚Affinity-MCP aktivieren‘ sowie den Desktop-Dateizugriff einschalten.";
inline constexpr std::string_view kNoHead = "Affinity antwortet nicht";
inline constexpr std::string_view kSlowSetup = "Affinity-Verbindungsaufbau hat zu lange gedauert";
inline constexpr std::string_view kBadEndpoint = "Unerwarteter Affinity-Endpunkt";
inline constexpr std::string_view kNotAffinity = "Der lokale Dienst ist nicht Affinity";
inline constexpr std::string_view kClosed = "Affinity hat die Verbindung geschlossen";
inline constexpr std::string_view kTooLarge = "Affinity-Antwort ist zu groß";
inline constexpr std::string_view kSlowPost = "Affinity-Anfrage hat zu lange gedauert";
inline constexpr std::string_view kReplyTimeout =
    "Affinity-Zeitlimit. Der Auftrag bleibt erhalten. Bitte Affinity prüfen und danach erneut übernehmen; "
    "die Bearbeitung kann bereits gespeichert sein.";

// Replies are nested no deeper than this; peer texts shown to the user are cut to this many
// characters plus "…".
inline constexpr int kMaxReplyDepth = 64;
inline constexpr std::size_t kMaxPeerText = 2000;

struct AffinityMcpConnection {
  std::unique_ptr<platform::HttpStream> stream;
  std::string endpoint;
  EventFramer buffer;
  std::uint64_t next_id = 0;
  Timing timing;
};

// The service's port: 6767, or LUMORA_AFFINITY_MCP_PORT (decimal 1–65535) as read at the first call.
std::uint16_t mcp_port();
// A port as the variable gives it: decimal digits only, 1 to 65535.
std::optional<std::uint16_t> parse_mcp_port(std::string_view text);
// "http://[::1]:<port>": the host is fixed.
std::string mcp_base(std::uint16_t port);

Result<std::unique_ptr<AffinityMcpConnection>> affinity_mcp_connect(const Timing& timing = Timing{},
                                                                    std::uint16_t port = mcp_port());
// The next event; none when the deadline passed first.
Result<std::optional<Event>> affinity_mcp_read_event(AffinityMcpConnection& connection,
                                                     std::chrono::steady_clock::time_point deadline);
Status affinity_mcp_post(AffinityMcpConnection& connection, const nlohmann::json& message);
Result<Json> affinity_mcp_request(AffinityMcpConnection& connection, std::string_view method,
                                  const nlohmann::json& params);
// The reply to `id` (its `result`, null when absent); none when the deadline passed first.
Result<std::optional<Json>> affinity_mcp_match_response(AffinityMcpConnection& connection, std::uint64_t id,
                                                        std::chrono::steady_clock::time_point deadline);
Result<std::string> affinity_mcp_call_tool(AffinityMcpConnection& connection, std::string_view tool,
                                           const nlohmann::json& arguments);

// ---- the pure readers behind them ------------------------------------------------------------------

// True for endpoint data of the accepted form: the prefix, then visible ASCII only, no "#".
bool is_endpoint_data(std::string_view data);
// The outcome of one reply event for the awaited id: none when it is no reply to it.
std::optional<Result<Json>> match_reply(std::string_view data, std::uint64_t id);
// The text of a tool result: the `text` strings of its `content`, joined by line feeds; and whether
// `isError` is the boolean true.
std::pair<std::string, bool> fold_tool_result(const Json& result);
// The text cut to kMaxPeerText characters, "…" appended when something was cut.
std::string cut_peer_text(std::string_view text);
// The owner of the socket listening on [::1]:port (or on [::]:port when none is bound to ::1), read
// from the kernel's tcp6 table text.
std::optional<uid_t> listener_owner(std::string_view tcp6_table, std::uint16_t port);

}  // namespace lumora::affinity
