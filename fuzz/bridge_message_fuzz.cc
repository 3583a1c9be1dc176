// The page's messages as the window's message handler reads them: the decoder, then what the
// handler takes from the message of each kind. A malformed field may throw (the handler answers the
// page with the exception's text); anything else must come back as an error.
#include "framework/bridge_message.h"
#include "fuzz.h"

namespace lumora::fuzz {

std::vector<std::string> seeds() {
  // The createWindow seed asks for a width of 1e308 and a height of -5, both outside the 1920 ×
  // 1080 work area handed over below, so the bounds check is reached from the start. The invoke
  // seeds include a reply id of 18446744073709551615, the largest unsigned 64-bit value, and one
  // message repeats the "kind" key.
  return {
      R"({"kind":"invoke","cmd":"list_assets","args":{"offset":0,"limit":200,"sortOrder":"name"},"reply":7})",
      R"({"kind":"invoke","cmd":"import_files","args":{"paths":["/a/b.jpg","/c/\u00e4.png"]},"bytes":false})",
      R"({"kind":"invoke","cmd":"x","args":{"a":{"b":[1,2,{"c":null}]}},"reply":18446744073709551615})",
      R"({"kind":"createWindow","label":"viewer","options":{"url":"viewer.html","width":1e308,"height":-5,"x":12.5,"y":-1e9,"title":"Ansicht","alwaysOnTop":true}})",
      R"({"kind":"emit","event":"focus","payload":{"id":1}})",
      R"({"kind":"emitTo","target":"main","event":"e","payload":[true,false,null]})",
      R"({"kind":"closeRequested","active":true})",
      R"({"kind":"window","op":"setSize","width":100,"height":100})",
      R"({"kind":"invoke","cmd":"a","args":{"s":"\ud83d\ude00 \u0000 \\ \" \/"}})",
      R"({"kind":"invoke","kind":"twice"})",
      R"([[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]])",
  };
}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora::framework;
  // Decoding stays outside the try block: an exception thrown here is not swallowed and ends the
  // run, because the decoder has to report bad input as an error value.
  auto parsed = parse_bridge_message(lumora::fuzz::text_of(data, size));
  if (!parsed) {
    if (parsed.error_message().empty()) lumora::fuzz::fail("a refused message without a reason");
    return 0;
  }
  try {
    BridgeMessage& message = *parsed;
    (void)script_reply_id(message.body);
    // Kinds without a branch of their own, such as "emit", "closeRequested" or an unknown one,
    // share the last branch, where an absent key yields the default passed with it.
    if (message.kind == "invoke") {
      lumora::runtime::Invocation invocation = take_invocation(message, "main");
      (void)invocation.args.dump();
    } else if (message.kind == "createWindow") {
      WindowConfig config =
          window_config_from(message.body, "Lumora", lumora::runtime::Rect{0, 0, 1920, 1080});
      // Both sides must end up within 1 to 1920 and 1 to 1080 whatever the page asked for. A
      // request that throws instead never gets here.
      if (config.width < 1 || config.width > 1920 || config.height < 1 || config.height > 1080)
        lumora::fuzz::fail("a window outside the work area");
    } else {
      (void)message.body.value("event", std::string());
      (void)message.body.value("target", std::string());
      (void)message.body.value("active", false);
      (void)number_field(message.body, "width", 800);
    }
  } catch (const std::exception&) {
  }
  return 0;
}
