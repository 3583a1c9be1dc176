// The file-server worker's reply as the requester reads it: the "ok" value, or one message that
// names the failure; an "error" member always wins over "ok".
#include "fuzz.h"
#include "remote/worker_reply.h"

namespace lumora::fuzz {

std::vector<std::string> seeds() {
  return {R"({"ok":null})",
          "{\"ok\": {\"python\": \"3.11.2\", \"root\": \"/srv/a\"}}\n",
          R"({"ok":1,"error":"x"})",
          R"({"error":"Quelle ist keine Datei"})",
          R"({"error":"Gr\u00f6\u00dfe \"x\"\n"})",
          "[1]",
          "hallo\n{\"ok\":1}",
          " \t\r\n{\"ok\":[]} \n",
          "{\"ok\":\"\xff\"}"};
}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  const std::string_view text = fuzz::text_of(data, size);
  auto reply = remote::remote_editor::read_reply(text);
  // The same text is parsed a second time on its own, so the checks compare read_reply with what
  // the JSON really holds. Both flags stay false when the text does not parse or is no object.
  auto parsed = parse_json(text);
  const bool has_error = parsed && parsed->is_object() && parsed->contains("error");
  const bool has_ok = parsed && parsed->is_object() && parsed->contains("ok");
  if (reply) {
    if (!has_ok || has_error) fuzz::fail("a success without \"ok\", or despite \"error\"");
    if (*reply != (*parsed)["ok"]) fuzz::fail("a value other than \"ok\"");
    return 0;
  }
  // Each refusal falls into one of three cases: an "error" member, text that is no JSON, or JSON
  // with neither member. The seed [1] belongs to the last, while {"ok":1,"error":"x"} belongs to
  // the first despite its "ok".
  const std::string message = reply.error_message();
  if (has_error && !message.starts_with("Dateiserver: ")) fuzz::fail("an error reply without its prefix");
  if (!parsed && !message.starts_with("Ungültige Analyseantwort: "))
    fuzz::fail("broken JSON not named as such");
  if (parsed && !has_error && message != "Leere Analyseantwort")
    fuzz::fail("an empty reply not named as such");
  return 0;
}
