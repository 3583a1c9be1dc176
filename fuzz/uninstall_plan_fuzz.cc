// The plan the uninstall helper is handed: it names what the helper deletes, so a plan is read
// whole or refused with its reason; a plan that was read holds the file's values, and it writes back
// to a file that reads as the same plan.
#include "core/json.h"
#include "fuzz.h"
#include "shell/uninstall.h"

namespace lumora::fuzz {

std::vector<std::string> seeds() {
  return {
      R"({"token":"t","targets":["/home/u/.local/share/de.lumora.app"],"retained":[],"notes":["n"],)"
      R"("registry_keys":[],"empty_directories":["/home/u/.cache/de.lumora.app"],"executable":"/usr/bin/lumora"})",
      R"(["t",["/a","/b"],[],[],["k"],[],"/x"])",
      R"({"token":"t","targets":[],"retained":[],"notes":[],"registry_keys":[],"empty_directories":[],)"
      R"("executable":"","token":"u"})",
      R"({"token":1,"targets":"/a"})",
      R"(["t",[1],[],[],[],[],"x",8])",
      "[\"\\ud800\",[],[],[],[],[],\"\"]",
  };
}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  auto plan = uninstall::parse_plan_file(fuzz::text_of(data, size));
  if (!plan) {
    if (plan.error_message().empty()) fuzz::fail("a plan refused without a reason");
    return 0;
  }
  // The file's own values, by key or by position, are the plan's.
  auto json = parse_json(fuzz::text_of(data, size));
  if (!json) fuzz::fail("a plan read from a text that is no JSON");
  Json expected = Json::array({plan->token, plan->targets, plan->retained, plan->notes, plan->registry_keys,
                               plan->empty_directories, plan->executable});
  static const char* const kKeys[] = {"token",         "targets",           "retained",  "notes",
                                      "registry_keys", "empty_directories", "executable"};
  for (std::size_t i = 0; i < 7; ++i) {
    const Json& sent = json->is_array() ? (*json)[i] : (*json)[kKeys[i]];
    if (sent != expected[i]) fuzz::fail("a plan that holds other values than its file");
  }
  auto text = uninstall::plan_file_text(*plan);
  if (!text) return 0;  // a path that is not UTF-8 cannot be written, and says so
  auto again = uninstall::parse_plan_file(*text);
  if (!again || *again != *plan) fuzz::fail("a written plan that reads differently");
  return 0;
}
