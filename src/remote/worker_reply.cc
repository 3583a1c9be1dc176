#include "remote/worker_reply.h"

namespace lumora::remote::remote_editor {

Result<Json> read_reply(std::string_view stdout_bytes) {
  // JSON's own white space (blank, tab, carriage return, line feed) may stand around the value.
  auto value = parse_json(stdout_bytes);
  if (!value) return Error("Ungültige Analyseantwort: " + std::string(value.error().message()));
  if (value->is_object()) {
    if (auto error = value->find("error"); error != value->end())
      return Error("Dateiserver: " + error->dump(-1, ' ', false, Json::error_handler_t::replace));
    if (auto ok = value->find("ok"); ok != value->end()) return Json(*ok);
  }
  return Error("Leere Analyseantwort");
}

}  // namespace lumora::remote::remote_editor
