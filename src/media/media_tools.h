// Finding the user's ffmpeg and ffprobe and checking that they run.
//
// Lumora ships neither tool. Every feature that runs one asks media_tool_command for it and gets
// a command to start, or a German explanation naming the tool, what needs it and how to install
// it. The search, in order: the folder the user chose (media-tools.json), the entries of PATH,
// then the usual Linux folders, for a desktop session whose PATH is short.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/process.h"

namespace lumora::runtime {
class Runtime;
}

namespace lumora::media {

namespace media_tools {

// The contents of media-tools.json: the folder holding ffmpeg and ffprobe.
struct Configuration {
  std::string directory;
};

// A JSON object with a string `directory`; a missing or repeated key makes it invalid, other keys
// are ignored. The error is the reader's text.
Result<Configuration> parse_configuration(std::string_view text);

// Starts the program once with "-version", everything connected to nothing, and waits up to
// `limit`. Nothing, or a German message naming the program by its file name.
Status validate_executable(const std::string& program, std::chrono::nanoseconds limit);

}  // namespace media_tools

inline constexpr std::string_view kMediaToolsFileName = "media-tools.json";

// Where the tools are looked for. from_process() reads the configured folder and PATH now.
struct ToolSearch {
  std::optional<std::string> configured_folder;
  std::optional<std::string> path_variable;  // absent: PATH unset
  std::vector<std::string> fixed_folders;

  static ToolSearch from_process();
  // The candidate paths in search order.
  std::vector<std::string> candidates(std::string_view tool) const;
};

// The Linux folders searched after PATH.
const std::vector<std::string>& default_tool_folders();

// The not-found message of a tool (five lines; the first ends with ": " and the tool name).
std::string tool_not_found_message(std::string_view tool);

// The first candidate that is a regular file (symbolic links followed; the execute permission is
// not checked) as a command without arguments, or the not-found message. Starts nothing.
Result<platform::Command> media_tool_command(std::string_view tool, const ToolSearch& search);
Result<platform::Command> media_tool_command(std::string_view tool);

// Nothing when the tool is found and answers "-version" within 8 s, else the message.
std::optional<std::string> media_tool_problem(std::string_view tool, const ToolSearch& search);

// The configured folder (process-wide, behind its own mutex).
void load_media_tools_configuration(const std::string& file_path);
std::optional<std::string> configured_media_tool_folder();
void set_configured_media_tool_folder(std::optional<std::string> folder);

// Commands.

// The problems of ffmpeg, then of ffprobe, each only when there is one.
Json missing_media_components(const ToolSearch& search);
Json missing_media_components();

// Null, or the message why ffmpeg cannot be used. An ffmpeg that does not answer within `limit`
// (8 s for the command) is killed and reported.
Result<Json> require_ffmpeg(const ToolSearch& search);
Result<Json> require_ffmpeg(const ToolSearch& search, std::chrono::nanoseconds limit);
Result<Json> require_ffmpeg();

// Lets the user choose the folder that holds ffmpeg and ffprobe (through the runtime's dialog
// provider), checks both tools there, stores the folder in media-tools.json in the config folder
// and uses it from now on. The folder as text, or null when the user cancelled.
Result<Json> select_ffmpeg_folder(runtime::Runtime& runtime);

// Opens the installation guide "FFmpeg-Installation.html" in the user's browser.
Result<Json> open_ffmpeg_download(runtime::Runtime& runtime);

}  // namespace lumora::media
