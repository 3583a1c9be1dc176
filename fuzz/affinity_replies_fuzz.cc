// What the photo editor's service sends back, as the round trip reads it: the event stream framed
// whole and a byte at a time (the same events either way), each event as a reply to an id, a tool
// result folded to text, a script's output checked against a marker, the status line, the job-file
// reader and the kernel's table of listeners. Peer texts shown to the user stay within their cap.
#include "affinity/event_stream.h"
#include "affinity/job.h"
#include "affinity/mcp_client.h"
#include "affinity/scripts.h"
#include "core/utf8.h"
#include "fuzz.h"

namespace lumora::fuzz {

std::vector<std::string> seeds() {
  return {
      "event: endpoint\r\ndata: /message?session_id=0123456789abcdef0123456789abcdef\r\n\r\n",
      ": ping\n\nevent: message\ndata: "
      "{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":{\"content\":[{\"type\":\"text\","
      "\"text\":\"LM_OPEN:x\"},{\"type\":\"image\"},{\"text\":\"b\"}],\"isError\":false}}\n\n",
      "data: {\"id\":3,\"error\":{\"code\":1}}\n\ndata: {\"id\":\"3\"}\n\ndata:   v  \ndata: w\n\n",
      "data: LM_DOCUMENT_STATUS:{\"paths\":[\"/a\"],\"current\":null}\n\n",
      "data: [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1\n\n",
      R"({"id":"11111111-2222-4333-8444-555555555555","catalog":"main","asset_id":5,"source":"/a.jpg",)"
      R"("directory":"/D","input":"/D/a.jpg","work":"/D/A.af","output":["/a.af","/a_1.af.jpg"]})",
      "  sl  local_address rem st\n   0: 00000000000000000000000001000000:1A6F 0000:0000 0A 0:0 0:0 0 1000 0 "
      "1\n",
  };
}

}  // namespace lumora::fuzz

namespace {

void check_cut(const std::string& text) {
  // A cut text is at most the cap's characters, the ellipsis and the "Affinity: " prefix.
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size(); ++characters)
    at += lumora::decode_utf8(std::string_view(text).substr(at)).length;
  if (characters > lumora::affinity::kMaxPeerText + 12) lumora::fuzz::fail("a peer text longer than its cap");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  using namespace lumora::affinity;
  std::string_view text = fuzz::text_of(data, size);

  EventFramer whole, bytes;
  std::vector<Event> a, b;
  auto drain = [](EventFramer& framer, std::vector<Event>& events) {
    while (true) {
      auto next = framer.next();
      if (!next) {
        events.push_back({"\x01invalid", ""});
        continue;
      }
      if (!*next) break;
      events.push_back(**next);
    }
  };
  whole.append(text);
  drain(whole, a);
  for (std::size_t i = 0; i < text.size(); ++i) {
    bytes.append(text.substr(i, 1));
    drain(bytes, b);
  }
  if (a != b) fuzz::fail("framing depends on the chunk size");

  for (const auto& event : a) {
    if (auto reply = match_reply(event.data, 3)) {
      if (*reply) {
        auto [folded, is_error] = fold_tool_result(**reply);
        auto checked = check_script_output(folded, "LM_OPEN:x");
        if (!checked) check_cut(checked.error_message());
        (void)is_error;
      } else {
        check_cut(reply->error().what());
      }
    }
    (void)is_endpoint_data(event.data);
    (void)parse_document_status(event.data);
  }
  (void)check_script_output(text, "LM_END_CLOSED");
  (void)parse_document_status(text);
  if (auto job = parse_job(text); job.ok()) (void)job_file_text(*job);
  (void)listener_owner(text, 6767);
  return 0;
}
