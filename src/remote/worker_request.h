// The one way to ask the file-server worker anything: one SSH connection per request carrying a
// small shell program that finds python3, hands it a launcher with the whole worker script and the
// request, and reads one JSON reply. Nothing is installed on the server beforehand.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "remote/settings.h"
#include "remote/worker_reply.h"

namespace lumora::remote::remote_editor {

// The python launcher with the worker script embedded (base64), unquoted.
std::string launcher_text();
// The eight-line shell program around the quoted launcher and the base64 request.
std::string shell_program(std::string_view quoted_launcher, std::string_view request_base64);
// The worker script as the executable carries it.
std::string_view worker_script();

// Validates the server, sets "root" to its analysis folder and runs the request on the server.
Result<Json> request(const remote_video_export::Server& server, Json request);

// "Python {} · Analyseordner {}" from the worker's "check" reply.
Result<std::string> check_analysis_worker(const remote_video_export::Server& server);

// Tests answer requests without ssh: the hook gets the server and the request as it would be sent
// ("root" set) and gives the worker's standard output or the transport's message. An empty hook
// puts ssh back.
using RequestHook = std::function<Result<std::string>(const remote_video_export::Server&, const Json&)>;
void set_request_hook_for_testing(RequestHook hook);

}  // namespace lumora::remote::remote_editor
