/*
 * Turns a JSON request into one shell program, has it run on the server and reads the JSON answer.
 * The worker script travels as Base64 inside a Python launcher, which is quoted for the shell as
 * one argument; the request travels separately as Base64 on Python's standard input. A test hook
 * can take the place of the transport, but validation, setting the root and reading the reply are
 * the same on both ways.
 */
#include "remote/worker_request.h"

#include <mutex>

#include "core/base64.h"
#include "remote/embedded_worker.h"
#include "remote/shell_quote.h"
#include "remote/ssh_transport.h"

namespace lumora::remote::remote_editor {
namespace {

// The launcher writes the script to a temporary .py file (the interpreter's own folder and naming),
// runs the same interpreter on it with the decoded request as its standard input, removes the file
// whatever happened and ends with the script's status. Python 3.8 syntax.
constexpr std::string_view kLauncherHead =
    "import base64,os,subprocess,sys,tempfile\n"
    "s=base64.b64decode('";
// A child ended by a signal has a negative return code: -9 becomes 128+9 = 137, the number a shell
// would report.
constexpr std::string_view kLauncherTail =
    "')\n"
    "f=tempfile.NamedTemporaryFile(suffix='.py',delete=False)\n"
    "try:\n"
    " f.write(s)\n"
    " f.close()\n"
    " r=subprocess.run([sys.executable,f.name],input=base64.b64decode(sys.stdin.buffer.read())).returncode\n"
    "finally:\n"
    " os.unlink(f.name)\n"
    "sys.exit(r if r>=0 else 128-r)\n";

// shell_quote turns one quote into four characters, so the assertion below adds three for each,
// plus two for the outer pair. Base64 holds no quotes and needs no such allowance.
constexpr std::size_t quote_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += c == '\'';
  return n;
}
// The build refuses a script whose quoted launcher would pass the server's limit of one argument;
// it counts the launcher's own text as at most this much.
static_assert(kLauncherHead.size() + kLauncherTail.size() +
                      3 * (quote_count(kLauncherHead) + quote_count(kLauncherTail)) + 2 <=
                  kLauncherOverheadBytes,
              "the launcher outgrew the room the build reserves for it");

std::mutex& hook_mutex() {
  static std::mutex mutex;
  return mutex;
}
RequestHook& hook_slot() {
  static RequestHook hook;
  return hook;
}

}  // namespace

std::string_view worker_script() { return {reinterpret_cast<const char*>(kWorkerScript), kWorkerScriptSize}; }

std::string launcher_text() {
  std::string out(kLauncherHead);
  base64_append(out, worker_script());
  out += kLauncherTail;
  return out;
}

std::string shell_program(std::string_view quoted_launcher, std::string_view request_base64) {
  std::string out;
  out.reserve(quoted_launcher.size() + request_base64.size() + 600);
  out += "set -eu\n";
  // Set beforehand because of -u: without a value, the test after the loop would end the script
  // when no candidate exists.
  out += "python=''\n";
  out +=
      "for candidate in /opt/local/bin/python3 /opt/homebrew/bin/python3 /usr/local/bin/python3 "
      "/usr/bin/python3; "
      "do if [ -x \"$candidate\" ]; then python=\"$candidate\"; break; fi; done\n";
  // "|| true" keeps -e from ending the script here, so the next line can still say that Python is
  // missing.
  out += "if [ -z \"$python\" ]; then python=\"$(command -v python3 || true)\"; fi\n";
  out += "if [ -z \"$python\" ]; then echo 'Python 3 wird für Serveranalysen benötigt' >&2; exit 1; fi\n";
  out += "\"$python\" -c ";
  out += quoted_launcher;
  // The here-document replaces the standard input from which sh is reading this very script. The
  // quoted delimiter stops the shell from expanding the body, and b64decode skips the line break
  // at its end.
  out += " <<'LM_ANALYSIS_REQUEST'\n";
  out += request_base64;
  out += "\nLM_ANALYSIS_REQUEST\n";
  return out;
}

void set_request_hook_for_testing(RequestHook hook) {
  std::lock_guard lock(hook_mutex());
  hook_slot() = std::move(hook);
}

Result<Json> request(const remote_video_export::Server& server, Json request) {
  if (auto valid = server.validate(); !valid) return valid.error();
  request["root"] = server.analysis_root;
  // Strict, so text that is not valid UTF-8 becomes an error before the hook or a connection is
  // used.
  auto text = catch_error([&] { return request.dump(-1, ' ', false, Json::error_handler_t::strict); });
  if (!text) return text.error();

  RequestHook hook;
  {
    std::lock_guard lock(hook_mutex());
    // Copied and then called without the lock, so a slow hook holds up no other request and may
    // itself replace the hook.
    hook = hook_slot();
  }
  Result<std::string> reply = std::string();
  if (hook) {
    reply = hook(server, request);
  } else {
    const std::string program = shell_program(shell_quote(launcher_text()), base64_encode(*text));
    reply = run_ssh_script(ssh_command(server.host, server.user, server.port), program, kRequestTimeLimit,
                           kRequestReplyCap);
  }
  if (!reply) return reply.error();
  return read_reply(*reply);
}

Result<std::string> check_analysis_worker(const remote_video_export::Server& server) {
  auto reply = request(server, Json{{"action", "check"}});
  if (!reply) return reply.error();
  // A missing or non-string member reads as empty text, so the check still succeeds with a gap in
  // the sentence.
  const auto member = [&](const char* key) {
    if (reply->is_object()) {
      auto it = reply->find(key);
      if (it != reply->end() && it->is_string()) return it->get<std::string>();
    }
    return std::string();
  };
  return "Python " + member("python") + " · Analyseordner " + member("root");
}

}  // namespace lumora::remote::remote_editor
