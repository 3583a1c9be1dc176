/*
 * Turns a tool name into a startable command and checks that the program answers. A ToolSearch is
 * a snapshot of the folders: candidates() orders them, media_tool_command picks the first regular
 * file, and the checks run that file with "-version". The overloads without a search take a new
 * snapshot per call, so a newly chosen folder counts from the next call on. The configured folder
 * is shared mutable state, filled from the settings file at loading and replaced by
 * select_ffmpeg_folder only after both tools have passed and the file is written.
 */
#include "media/media_tools.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "core/json.h"
#include "core/utf8.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/opener.h"
#include "platform/regular_file.h"
#include "runtime/runtime.h"

namespace lumora::media {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Applies to each run of a tool, not to a whole check: two silent tools can hold
// missing_media_components for about 16 s.
constexpr auto kValidationLimit = 8s;

// A function-local static is built on first use, so the mutex exists even for a call made during
// static initialisation.
std::mutex& configured_mutex() {
  static std::mutex m;
  return m;
}
// Hands out a bare reference, so callers must hold configured_mutex() for as long as they use it.
std::optional<std::string>& configured_value() {
  static std::optional<std::string> value;
  return value;
}

// Every name other than "ffprobe" gets the ffmpeg text, so a third tool would need its own branch
// here.
std::string purpose_text(std::string_view tool) {
  if (tool == "ffprobe") return "Medieninformationen und Videocontainer-Prüfung";
  return "Video-Vorschaubilder, AIF-Wiedergabe und Medienkonvertierung";
}

constexpr std::string_view kInstallationHint =
    "Bitte FFmpeg einschließlich FFprobe selbst installieren. Unter Linux werden der gewählte "
    "FFmpeg-Ordner, PATH, /usr/local/bin, /usr/bin, /snap/bin und Homebrew durchsucht. Danach "
    "Lumora vollständig beenden und neu starten.";

}  // namespace

// ---------------------------------------------------------------------------------------------
// Configuration

Result<media_tools::Configuration> media_tools::parse_configuration(std::string_view text) {
  auto parsed = parse_json_unique_keys(text);
  if (!parsed) return Error("media-tools.json: " + parsed.error_message());
  if (!parsed->is_object()) return Error("media-tools.json: expected an object");
  auto it = parsed->find("directory");
  if (it == parsed->end()) return Error("media-tools.json: missing field `directory`");
  if (!it->is_string()) return Error("media-tools.json: `directory` must be a string");
  return Configuration{it->get<std::string>()};
}

void load_media_tools_configuration(const std::string& file_path) {
  // Stays empty when the file cannot be read, does not parse or names a relative folder. The
  // setter below then clears an earlier choice instead of keeping it.
  std::optional<std::string> folder;
  if (auto text = platform::read_regular_file(file_path, platform::kSettingsFileLimit)) {
    auto config = media_tools::parse_configuration(*text);
    // A relative folder would be resolved against the current working directory and so mean
    // different places from one start to the next.
    if (config && fs::path(config->directory).is_absolute()) folder = config->directory;
  }
  set_configured_media_tool_folder(std::move(folder));
}

std::optional<std::string> configured_media_tool_folder() {
  std::lock_guard lock(configured_mutex());
  // The copy for the caller is made while the lock is still held; a returned reference would be
  // read outside it.
  return configured_value();
}

void set_configured_media_tool_folder(std::optional<std::string> folder) {
  std::lock_guard lock(configured_mutex());
  configured_value() = std::move(folder);
}

// ---------------------------------------------------------------------------------------------
// Search

namespace {

// The absolute entries of a ":"-separated folder list. Empty and relative entries would name
// whatever folder we happen to run in: a program planted there must not be started as ffmpeg.
std::vector<std::string> absolute_entries(std::string_view list) {
  std::vector<std::string> out;
  // The entry is handled before the test for the last colon, so the final entry counts too. For
  // "/usr/bin::bin:/opt/x" the parts are "/usr/bin", an empty one, "bin" and "/opt/x", and the
  // result holds the first and the last.
  for (;;) {
    auto colon = list.find(':');
    std::string_view entry = list.substr(0, colon);
    if (entry.starts_with('/')) out.emplace_back(entry);
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return out;
}

}  // namespace

const std::vector<std::string>& default_tool_folders() {
  static const std::vector<std::string> folders = {"/usr/local/bin", "/usr/bin", "/snap/bin",
                                                   "/home/linuxbrew/.linuxbrew/bin"};
  return folders;
}

ToolSearch ToolSearch::from_process() {
  ToolSearch search;
  search.configured_folder = configured_media_tool_folder();
  // An unset PATH leaves the optional empty. Otherwise the text is copied, because a later change
  // of the environment may invalidate the pointer from getenv.
  if (const char* path = std::getenv("PATH")) search.path_variable = path;
  // LUMORA_TOOL_FOLDERS (folders separated by ":") replaces the fixed folders, so that a test can
  // start the app on a machine that has the tools and still see it without them.
  if (const char* fixed = std::getenv("LUMORA_TOOL_FOLDERS")) {
    // A variable that is set but holds no absolute entry gives an empty list; the default folders
    // are not added back.
    search.fixed_folders = absolute_entries(fixed);
  } else {
    search.fixed_folders = default_tool_folders();
  }
  return search;
}

std::vector<std::string> ToolSearch::candidates(std::string_view tool) const {
  std::vector<std::string> out;
  // The tool must be a bare name: with an absolute right-hand side, the path operator drops the
  // folder and keeps only that side.
  auto add = [&](std::string_view folder) { out.push_back((fs::path(folder) / fs::path(tool)).string()); };
  // The order of these three steps is the search priority. With the configured folder "/opt/ff",
  // PATH "/usr/bin:bin" and the fixed folder "/snap/bin", ffmpeg gives /opt/ff/ffmpeg,
  // /usr/bin/ffmpeg and /snap/bin/ffmpeg. A folder listed twice stays twice, since the first hit
  // decides.
  if (configured_folder) add(*configured_folder);
  if (path_variable) {
    for (const auto& folder : absolute_entries(*path_variable)) add(folder);
  }
  for (const auto& folder : fixed_folders) add(folder);
  return out;
}

std::string tool_not_found_message(std::string_view tool) {
  std::string t(tool);
  return "Funktion nicht verfügbar: " + t + "\n" + t +
         " ist nicht installiert oder für Lumora nicht erreichbar und wird benötigt für " +
         purpose_text(tool) + ".\n" + std::string(kInstallationHint) +
         "\nExterne Software wird nicht mitgeliefert oder installiert.\nAnleitung: Hilfe → FFmpeg "
         "und FFprobe installieren …";
}

Result<platform::Command> media_tool_command(std::string_view tool, const ToolSearch& search) {
  for (const auto& candidate : search.candidates(tool)) {
    // The search ends at the first regular file, whether or not it can run; finding that out is
    // left to validate_executable.
    if (platform::is_regular_file(candidate)) return platform::Command(candidate);
  }
  return Error(tool_not_found_message(tool));
}

Result<platform::Command> media_tool_command(std::string_view tool) {
  return media_tool_command(tool, ToolSearch::from_process());
}

// ---------------------------------------------------------------------------------------------
// Checks

Status media_tools::validate_executable(const std::string& program, std::chrono::nanoseconds limit) {
  // A file name may hold any bytes, while the messages built from it are text for the page, so
  // invalid sequences are replaced.
  std::string name = to_utf8_lossy(fs::path(program).filename().string());
  platform::Command command(program);
  command.arg("-version");
  platform::RunOptions options;
  options.time_limit = limit;
  auto run = platform::run_command(command, options);
  // How the run ended is sorted out first, because the exit status below says something only about
  // a program that ran to its own end.
  switch (run.end) {
    case platform::RunEnd::StartFailed:
      return Error(name + " konnte nicht gestartet werden: " + run.error);
    case platform::RunEnd::WaitFailed:
      return Error(name + " konnte nicht geprüft werden: " + run.error);
    case platform::RunEnd::TimedOut:
    case platform::RunEnd::Cancelled:
      return Error(name + " antwortet nicht. Die Prüfung wurde abgebrochen.");
    case platform::RunEnd::Exited:
      break;
  }
  if (run.status.success()) return success();
  return Error(name + " meldet einen Fehler. Bitte prüfen Sie die heruntergeladene Ausgabe.");
}

std::optional<std::string> media_tool_problem(std::string_view tool, const ToolSearch& search) {
  auto command = media_tool_command(tool, search);
  if (!command) return command.error_message();
  auto valid = media_tools::validate_executable(command->program, kValidationLimit);
  if (valid) return std::nullopt;
  // The general text comes first for its installation hint, followed by the particular cause from
  // the check.
  return tool_not_found_message(tool) +
         "\nDas gefundene Programm lässt sich nicht ausführen; bitte die Installation prüfen.\n" +
         valid.error_message();
}

Json missing_media_components(const ToolSearch& search) {
  Json messages = Json::array();
  for (std::string_view tool : {"ffmpeg", "ffprobe"}) {
    if (auto problem = media_tool_problem(tool, search)) messages.push_back(*problem);
  }
  return messages;
}

Json missing_media_components() { return missing_media_components(ToolSearch::from_process()); }

Result<Json> require_ffmpeg(const ToolSearch& search) { return require_ffmpeg(search, kValidationLimit); }

Result<Json> require_ffmpeg(const ToolSearch& search, std::chrono::nanoseconds limit) {
  auto ffmpeg = media_tool_command("ffmpeg", search);
  if (!ffmpeg) return ffmpeg.error();
  platform::Command command = *ffmpeg;
  command.add_args({"-nostdin", "-version"});
  command.stdout_mode = platform::Stdio::Pipe;
  command.stderr_mode = platform::Stdio::Pipe;
  // The same limit as the other checks: a tool that hangs must not leave the page waiting.
  platform::RunOptions options;
  options.time_limit = limit;
  auto run = platform::run_command(command, options);
  if (run.end == platform::RunEnd::StartFailed) {
    return Error("FFmpeg konnte nicht gestartet werden: " + run.error);
  }
  if (run.end == platform::RunEnd::TimedOut) {
    return Error("FFmpeg antwortet nicht. Die Prüfung wurde abgebrochen.");
  }
  // What is left here, such as a failed wait or a non-zero exit code, shares this one message.
  if (!run.succeeded()) return Error("FFmpeg ist installiert, kann aber nicht ausgeführt werden.");
  return Json(nullptr);
}

Result<Json> require_ffmpeg() { return require_ffmpeg(ToolSearch::from_process()); }

// ---------------------------------------------------------------------------------------------
// Folder choice and the installation guide

Result<Json> select_ffmpeg_folder(runtime::Runtime& runtime) {
  auto dialogs = runtime.try_state<platform::DialogProvider>();
  if (!dialogs) return Error("Die Ordnerauswahl ist nicht verfügbar.");
  auto chosen = dialogs->choose_folder(
      platform::FolderDialog{"Ordner mit ffmpeg und ffprobe auswählen", configured_media_tool_folder()});
  // A cancelled dialog is no error, and the stored and the active folder both stay as they were.
  if (!chosen) return Json(nullptr);

  const std::string folder = *chosen;
  if (!fs::path(folder).is_absolute()) {
    return Error("Bitte einen vollständigen Ordnerpfad wählen: " + to_utf8_lossy(folder));
  }
  std::error_code ec;
  // The overload with an error code returns false instead of throwing when the folder cannot be
  // examined, so both cases end in the message below.
  if (!fs::is_directory(folder, ec)) {
    return Error("Der gewählte Ordner ist nicht erreichbar: " + to_utf8_lossy(folder));
  }
  // Only this folder counts here: the check must not be satisfied by a tool found elsewhere.
  ToolSearch only_folder;
  // PATH and the fixed folders stay empty in this search, so candidates() gives exactly one path
  // per tool, for example /opt/ff/ffmpeg for the folder /opt/ff.
  only_folder.configured_folder = folder;
  for (std::string_view tool : {"ffmpeg", "ffprobe"}) {
    auto command = media_tool_command(tool, only_folder);
    if (!command) {
      // Replaces the general not-found text, which speaks of PATH and the usual folders that were
      // left out of this search.
      return Error("Im gewählten Ordner fehlt " + std::string(tool) + ": " + to_utf8_lossy(folder));
    }
    auto valid = media_tools::validate_executable(command->program, kValidationLimit);
    if (!valid) return valid.error();
  }

  fs::path config_dir = runtime.paths().app_config_dir;
  // A folder that already exists is not reported as an error.
  fs::create_directories(config_dir, ec);
  if (ec) return Error("FFmpeg-Ordner konnte nicht gespeichert werden: " + ec.message());
  Json file = Json::object();
  file["directory"] = folder;
  auto written = platform::write_file_atomically(config_dir / kMediaToolsFileName, file.dump(2) + "\n");
  if (!written) {
    return Error("FFmpeg-Ordner konnte nicht gespeichert werden: " + written.error_message());
  }
  // Set only after the file is written, so a failed save leaves the running program with its
  // former folder.
  set_configured_media_tool_folder(folder);
  // The page gets a readable copy with invalid bytes replaced; the search keeps using the folder's
  // original bytes.
  return Json(to_utf8_lossy(folder));
}

Result<Json> open_ffmpeg_download(runtime::Runtime& runtime) {
  auto opened = platform::open_help_html(runtime, "FFmpeg-Installation.html");
  if (!opened) return opened.error();
  return Json(nullptr);
}

}  // namespace lumora::media
