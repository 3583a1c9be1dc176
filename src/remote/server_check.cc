/*
 * Tries out one server record by running a single shell script over SSH. check_server validates
 * the record, writes a nonce file into the local folder of each mapping, and sends a script that
 * looks for the same nonces under the translated server paths. read_check_reply then takes the
 * script's output apart, and the analysis worker is asked only once that has succeeded. The Probes
 * object has to outlive the SSH call: its destructor deletes the files the script is looking for.
 */
#include "remote/server_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "core/uuid.h"
#include "editor/package_store.h"
#include "platform/files.h"
#include "platform/process.h"
#include "remote/shell_quote.h"
#include "remote/ssh_transport.h"
#include "remote/worker_request.h"

namespace lumora::remote::remote_video_export {
namespace {

using editor::editor_data::error_text;

constexpr std::string_view kProbePrefix = ".lumora-pruefung-";

// Zero means that no test limit is set. It is atomic so that one thread may set it while another
// runs a check.
std::atomic<std::int64_t>& time_limit_for_testing() {
  static std::atomic<std::int64_t> nanoseconds{0};
  return nanoseconds;
}

// Every expansion stands in double quotes, so a server path with a blank or a "*" stays one word.
constexpr std::string_view kResolver =
    "resolve_tool() {\n"
    "  tool=\"$1\"\n"
    "  resolved=\"$2\"\n"
    "  if [ -n \"$resolved\" ]; then\n"
    "    if [ ! -x \"$resolved\" ]; then\n"
    "      printf '%s\\n' \"$tool ist unter dem angegebenen Pfad nicht ausführbar\" >&2\n"
    "      return 1\n"
    "    fi\n"
    "  else\n"
    "    for folder in /opt/local/bin /opt/homebrew/bin /usr/local/bin /usr/bin; do\n"
    "      if [ -x \"$folder/$tool\" ]; then resolved=\"$folder/$tool\"; break; fi\n"
    "    done\n"
    "    if [ -z \"$resolved\" ]; then resolved=\"$(command -v \"$tool\" || true)\"; fi\n"
    "    if [ -z \"$resolved\" ]; then\n"
    "      printf '%s\\n' \"$tool wurde auf dem Dateiserver nicht gefunden\" >&2\n"
    "      return 1\n"
    "    fi\n"
    "  fi\n"
    "  if ! \"$resolved\" -version >/dev/null 2>&1; then\n"
    "    printf '%s\\n' \"$tool kann auf dem Dateiserver nicht gestartet werden\" >&2\n"
    "    return 1\n"
    "  fi\n"
    "  printf '%s' \"$resolved\"\n"
    "}\n"
    "ffmpeg=\"$(resolve_tool ffmpeg \"$ffmpeg\")\"\n"
    "ffprobe=\"$(resolve_tool ffprobe \"$ffprobe\")\"\n"
    "printf '%s\\n' LMSERVERCHECK1\n"
    "hostname | base64 | tr -d '\\n'\n"
    "printf '\\n'\n"
    "printf '%s' \"$ffmpeg\" | base64 | tr -d '\\n'\n"
    "printf '\\n'\n"
    "printf '%s' \"$ffprobe\" | base64 | tr -d '\\n'\n"
    "printf '\\n'\n";

// Matching content proves that both sides see the same folder, and the rename proves that the
// server may write there. Whichever branch runs, one line is printed, and the "|| true" parts keep
// "set -e" from ending the script early; read_check_reply relies on one line per mapping.
constexpr std::string_view kMappingTest =
    "if [ -f \"$probe\" ] && [ \"$(cat \"$probe\" 2>/dev/null || true)\" = \"$nonce\" ]; then\n"
    "  if mv \"$probe\" \"$probe.checked\" 2>/dev/null; then\n"
    "    rm -f \"$probe.checked\" || true\n"
    "    printf '%s\\n' OK\n"
    "  else\n"
    "    printf '%s\\n' 'Schreibprüfung auf dem Server fehlgeschlagen'\n"
    "  fi\n"
    "else\n"
    "  printf '%s\\n' 'Ordnerzuordnung stimmt nicht überein oder ist nicht lesbar'\n"
    "fi\n";

}  // namespace

Probes::~Probes() {
  // The result is ignored because a name is often gone already: on success the server has renamed
  // the probe and removed the renamed file.
  for (const auto& path : paths_) ::unlink(path.c_str());
}

void set_check_time_limit_for_testing(std::chrono::nanoseconds limit) {
  time_limit_for_testing() = limit.count();
}

std::string check_script(const std::string& ffmpeg, const std::string& ffprobe,
                         const std::vector<ProbeBlock>& blocks) {
  // With "-e", a tool that cannot be resolved ends the script at its assignment, before the marker
  // is printed. The two variables come before the resolver because it reads them, and "-u" makes
  // an unset one an error.
  std::string out = "set -eu\n";
  out += "ffmpeg=" + shell_quote(ffmpeg) + "\n";
  out += "ffprobe=" + shell_quote(ffprobe) + "\n";
  out += kResolver;
  for (const auto& block : blocks) {
    out += "probe=" + shell_quote(block.server_path) + "\n";
    out += "nonce=" + shell_quote(block.nonce) + "\n";
    out += kMappingTest;
  }
  return out;
}

Result<ServerCheck> check_server(const Server& server) {
  // Comes first so that host and user have passed their character test before they reach the ssh
  // command.
  if (auto valid = server.validate(); !valid) return valid.error();
  Probes probes;
  std::vector<ProbeBlock> blocks;
  for (const auto& mapping : server.mappings) {
    if (!platform::is_directory(mapping.local_root))
      return Error("Eingebundener Ordner nicht erreichbar: " + mapping.local_root);
    const std::string nonce = new_uuid_string();
    const std::filesystem::path probe =
        std::filesystem::path(mapping.local_root) / (std::string(kProbePrefix) + nonce);
    // Worked out before the file is created, so a path that cannot be translated leaves nothing
    // behind. With /mnt/a mapped to /srv/a, a probe in /mnt/a is looked for directly in /srv/a.
    auto server_path = server.config(mapping).server_path(probe.native());
    if (!server_path) return server_path.error();
    // Exclusive: a name already there is never opened or replaced.
    platform::Fd file(::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file) return Error("Eingebundener Ordner nicht beschreibbar: " + error_text(errno));
    // Registered only after the exclusive open has succeeded, so a file that was already there is
    // not deleted, and before the write, so a failed write is cleaned up too.
    probes.add(probe);
    probes.add(probe.native() + ".checked");
    if (auto written = platform::write_all(file.get(), nonce); !written) return written.error();
    // Closed by hand because a network file system may report a failed write only now; release()
    // keeps the Fd from closing the descriptor a second time.
    if (::close(file.release()) != 0) return Error(error_text(errno));
    auto text = server_path_text(*server_path);
    if (!text) return text.error();
    blocks.push_back(ProbeBlock{std::move(*text), nonce});
  }
  auto ffmpeg = server_path_text(server.ffmpeg);
  if (!ffmpeg) return ffmpeg.error();
  auto ffprobe = server_path_text(server.ffprobe);
  if (!ffprobe) return ffprobe.error();

  const std::int64_t lowered = time_limit_for_testing();
  const std::chrono::nanoseconds limit = lowered > 0 ? std::chrono::nanoseconds(lowered) : kCheckTimeLimit;
  auto reply = run_ssh_script(ssh_command(server.host, server.user, server.port),
                              check_script(*ffmpeg, *ffprobe, blocks), limit, kCheckReplyCap);
  if (!reply) return reply.error();
  // A mapping that failed on the server is not an error here: its sentence stands in
  // check->mappings in place of "OK".
  auto check = read_check_reply(*reply, server.mappings.size());
  if (!check) return check;
  if (server.analysis_enabled || server.catalogue_enabled) {
    auto analysis = remote_editor::check_analysis_worker(server);
    if (!analysis) return analysis.error();
    check->analysis = std::move(*analysis);
  }
  return check;
}

Result<Json> check_remote_video_server(const Json& value) {
  auto server = server_from_json(value);
  if (!server) return server.error();
  auto check = check_server(*server);
  if (!check) return check.error();
  return Json(*check);
}

}  // namespace lumora::remote::remote_video_export
