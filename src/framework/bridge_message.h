// The page's messages to the native side, as plain data: decoding the JSON text the page script posts,
// and the window geometry the page may ask for. No GTK here, so all of it is tested without a display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "framework/app.h"
#include "runtime/runtime.h"

namespace lumora::framework {

// Every message that is not a JSON object with a string `kind`, or that has more than
// kMaxBridgeDepth arrays and objects inside each other (the message object counts), is refused with
// this text.
inline constexpr std::string_view kMalformedBridgeMessage = "malformed bridge message";
inline constexpr int kMaxBridgeDepth = 128;

struct BridgeMessage {
  std::string kind;
  Json body;  // the whole message object, `kind` included
};

// Parses one message. Nesting is counted while parsing, so a hostile depth is refused before any
// recursive copy or serialisation could run out of stack.
Result<BridgeMessage> parse_bridge_message(std::string_view text);

// The invocation an "invoke" message carries; its arguments are moved out of the message.
runtime::Invocation take_invocation(BridgeMessage& message, std::string window_label);

// The page numbers its messages in `reply` (a non-negative integer) when it takes their answers as
// script calls instead of as the message's reply value; anything else means the reply value only.
std::optional<std::uint64_t> script_reply_id(const Json& body);

// The script that hands a page its answer: a call of a plain property path with one JSON literal,
// the form the engine reads with its JSON parser instead of compiling it (a guard in front of the
// call loses that and costs several times as much).
std::string script_answer(std::uint64_t id, const std::string& answer_text);

// A number argument of a window call: missing or null gives `fallback`, a non-number fails with the
// JSON reader's text (as an exception, like every malformed framework call).
double number_field(const Json& object, const char* key, double fallback);

// Window sizes and positions keep within the monitor's work area: a size between 1 and the work
// area's, a position that leaves as much of the window inside it as its size allows.
struct Size {
  int width = 0;
  int height = 0;
};
struct Point {
  int x = 0;
  int y = 0;
};
Size clamp_window_size(double width, double height, const runtime::Rect& work_area);
Point clamp_window_position(double x, double y, Size size, const runtime::Rect& work_area);

// The window a "createWindow" message asks for (label, then its options), sizes and position kept
// within the work area.
WindowConfig window_config_from(const Json& message, const std::string& product_name,
                                const runtime::Rect& work_area);

}  // namespace lumora::framework
