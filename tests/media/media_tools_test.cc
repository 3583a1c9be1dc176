/*
 * Checks how ffmpeg and ffprobe are found, tried out and configured, with small shell scripts in
 * temporary folders standing in for the tools. Most tests build a ToolSearch by hand, so their
 * results do not depend on the PATH or the programs of the machine. A search gives a program path;
 * the checks then start it and turn a bad exit code, a timeout or a failed start into German
 * messages, which are compared word for word. The configured folder is shared by the whole
 * process, so tests that change it hold a ScopedToolFolder that puts the old value back. The last
 * two tests go through a HeadlessRuntime with a scripted dialog and a recording opener.
 */
#include "media/media_tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "framework/headless_runtime.h"
#include "media_test_support.h"
#include "platform/dialogs.h"
#include "platform/opener.h"

namespace lumora::media {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::write_tool;

// Builds a search from exactly the given places. A `path` of nullopt means PATH is unset, and
// `fixed` is empty unless given, so search_in(std::nullopt, std::nullopt) can find nothing on any
// machine.
ToolSearch search_in(std::optional<std::string> configured, std::optional<std::string> path,
                     std::vector<std::string> fixed = {}) {
  return ToolSearch{std::move(configured), std::move(path), std::move(fixed)};
}

// Without a newline find gives npos, and substr then returns the whole text.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }
// Needs at least one newline to give a second line: without one, npos + 1 wraps to 0 and the whole
// text comes back.
std::string second_line(const std::string& text) {
  auto start = text.find('\n') + 1;
  return text.substr(start, text.find('\n', start) - start);
}

// candidates only puts paths together, so none of these folders has to exist.
TEST(MediaToolSearch, CandidatesFollowConfiguredFolderThenPathThenFixedFolders) {
  auto search = search_in("/chosen", "/a:/b", {"/usr/local/bin", "/usr/bin"});
  EXPECT_EQ(search.candidates("ffmpeg"),
            (std::vector<std::string>{"/chosen/ffmpeg", "/a/ffmpeg", "/b/ffmpeg", "/usr/local/bin/ffmpeg",
                                      "/usr/bin/ffmpeg"}));
  // Empty and relative PATH entries (the current folder) are never searched.
  EXPECT_EQ(search_in(std::nullopt, ":bin:/x:.:", {}).candidates("ffmpeg"),
            (std::vector<std::string>{"/x/ffmpeg"}));
  // PATH unset: only the fixed folders (and a chosen one) are searched.
  EXPECT_EQ(search_in(std::nullopt, std::nullopt, {"/usr/bin"}).candidates("ffprobe"),
            (std::vector<std::string>{"/usr/bin/ffprobe"}));
  EXPECT_EQ(default_tool_folders().front(), "/usr/local/bin");
}

TEST(MediaToolSearch, FirstRegularFileWinsAndDirectoriesAreSkipped) {
  lumora::testing::TempDir dir;
  fs::path first = dir.path() / "first", second = dir.path() / "second", third = dir.path() / "third";
  // The configured folder comes first in the search, so this directory is the first candidate for
  // ffmpeg and must be passed over for the script in `second`.
  fs::create_directories(first / "ffmpeg");  // a folder named like the tool
  std::string in_second = write_tool(second, "ffmpeg", "exit 0");
  write_tool(third, "ffmpeg", "exit 0");
  // Not executable still counts as found: the start reports it.
  std::string plain = (third / "ffprobe").string();
  std::ofstream(plain) << "data";

  // `first` is the configured folder, the other two form the PATH. ffmpeg is therefore taken from
  // `second` although `third` has one too, and ffprobe is found only in `third`.
  auto search = search_in(first.string(), second.string() + ":" + third.string());
  auto ffmpeg = media_tool_command("ffmpeg", search);
  ASSERT_TRUE(ffmpeg) << ffmpeg.error_message();
  EXPECT_EQ(ffmpeg->program, in_second);
  EXPECT_TRUE(ffmpeg->args.empty());
  auto ffprobe = media_tool_command("ffprobe", search);
  ASSERT_TRUE(ffprobe);
  EXPECT_EQ(ffprobe->program, plain);

  // A symbolic link to the tool is followed.
  fs::path linked = dir.path() / "linked";
  fs::create_directories(linked);
  fs::create_symlink(in_second, linked / "ffmpeg");
  // The program stays the path of the link; it is not replaced by the path of its target.
  EXPECT_EQ(media_tool_command("ffmpeg", search_in(linked.string(), std::nullopt))->program,
            (linked / "ffmpeg").string());
}

TEST(MediaToolSearch, NotFoundMessageNamesToolPurposeAndGuide) {
  auto missing = media_tool_command("ffmpeg", search_in(std::nullopt, std::nullopt));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error_message(),
            "Funktion nicht verfügbar: ffmpeg\n"
            "ffmpeg ist nicht installiert oder für Lumora nicht erreichbar und wird benötigt für "
            "Video-Vorschaubilder, AIF-Wiedergabe und Medienkonvertierung.\n"
            "Bitte FFmpeg einschließlich FFprobe selbst installieren. Unter Linux werden der "
            "gewählte FFmpeg-Ordner, PATH, /usr/local/bin, /usr/bin, /snap/bin und Homebrew "
            "durchsucht. Danach Lumora vollständig beenden und neu starten.\n"
            "Externe Software wird nicht mitgeliefert oder installiert.\n"
            "Anleitung: Hilfe → FFmpeg und FFprobe installieren …");
  // The purpose in the message depends on the tool: ffprobe is needed for other things than
  // ffmpeg.
  EXPECT_NE(tool_not_found_message("ffprobe").find(
                "wird benötigt für Medieninformationen und Videocontainer-Prüfung."),
            std::string::npos);
}

TEST(MissingMediaComponents, ReportsEachProblemToolInOrder) {
  lumora::testing::TempDir dir;
  fs::path good = dir.path() / "good", broken = dir.path() / "broken";
  write_tool(good, "ffmpeg", "echo ffmpeg version 5");
  write_tool(good, "ffprobe", "echo ffprobe version 5");
  write_tool(broken, "ffmpeg", "echo ffmpeg version 5");
  // In this folder ffmpeg works and only ffprobe fails, so exactly one entry is expected below.
  write_tool(broken, "ffprobe", "echo kaputt >&2; exit 1");

  // An empty array means that both tools were found and ran.
  EXPECT_EQ(missing_media_components(search_in(good.string(), std::nullopt)), Json::array());

  // With nothing to find, both tools are reported, ffmpeg before ffprobe, each with its own
  // complete message.
  Json none = missing_media_components(search_in(std::nullopt, std::nullopt));
  ASSERT_EQ(none.size(), 2u);
  EXPECT_EQ(first_line(none[0].get<std::string>()), "Funktion nicht verfügbar: ffmpeg");
  EXPECT_TRUE(second_line(none[0].get<std::string>()).starts_with("ffmpeg ist"));
  EXPECT_EQ(first_line(none[1].get<std::string>()), "Funktion nicht verfügbar: ffprobe");
  EXPECT_TRUE(second_line(none[1].get<std::string>()).starts_with("ffprobe ist"));

  Json failing = missing_media_components(search_in(broken.string(), std::nullopt));
  ASSERT_EQ(failing.size(), 1u);
  std::string text = failing[0];
  // A tool that is found but fails gets three parts: the not-found text, a line saying that the
  // program does not run, and the message of the check itself.
  EXPECT_EQ(text, tool_not_found_message("ffprobe") +
                      "\nDas gefundene Programm lässt sich nicht ausführen; bitte die "
                      "Installation prüfen.\nffprobe meldet einen Fehler. Bitte prüfen Sie die "
                      "heruntergeladene Ausgabe.");
}

TEST(ValidateExecutable, StartFailureHangAndFlood) {
  lumora::testing::TempDir dir;
  std::string pid_file = dir.file("pid");
  // exec turns the shell into sleep under the same pid, so the number in the file is that of the
  // process that hangs. Without it, sleep would be a child with another pid and could outlive the
  // killed shell.
  std::string hanging = write_tool(dir.path(), "ffprobe", "echo $$ > " + pid_file + "; exec sleep 30");
  auto started = std::chrono::steady_clock::now();
  auto hung = media_tools::validate_executable(hanging, 300ms);
  // The limit is 300 ms and the script sleeps for 30 s. Staying under 3 s proves that the limit
  // ended the wait, with room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error_message(), "ffprobe antwortet nicht. Die Prüfung wurde abgebrochen.");
  pid_t pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);
  // A killed child keeps its /proc entry as a zombie until its parent has waited for it, so a
  // missing entry proves both steps.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));  // killed and reaped

  // This file is not executable, so the start itself fails and the system's error text ends up in
  // the message.
  std::string plain = dir.write("bin/ffmpeg", "not a program");
  auto refused = media_tools::validate_executable(plain, 1s);
  EXPECT_EQ(refused.error_message(), "ffmpeg konnte nicht gestartet werden: Permission denied");

  // Output goes to nothing, so a tool that prints a lot cannot block on a full pipe.
  std::string chatty = write_tool(dir.path() / "chatty", "ffmpeg", "head -c 2000000 /dev/zero; exit 0");
  EXPECT_TRUE(media_tools::validate_executable(chatty, 5s));
}

TEST(RequireFfmpeg, MessagesForEachOutcome) {
  lumora::testing::TempDir dir;
  fs::path ok = dir.path() / "ok", failing = dir.path() / "failing", flood = dir.path() / "flood",
           plain = dir.path() / "plain";
  // Exits with 2 unless the first two arguments are -nostdin and -version, so the success below
  // also checks the command line.
  write_tool(ok, "ffmpeg", "test \"$1 $2\" = \"-nostdin -version\" || exit 2; echo version");
  write_tool(failing, "ffmpeg", "exit 1");
  // Prints far more than a pipe holds, on both streams: it must still be read to its end.
  write_tool(flood, "ffmpeg", "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2");
  fs::create_directories(plain);
  std::ofstream((plain / "ffmpeg").string()) << "data";

  EXPECT_TRUE(require_ffmpeg(search_in(ok.string(), std::nullopt)));
  // The script fills stdout first and stderr second. Reading either stream to its end before
  // touching the other would leave both sides waiting, so this passes only if neither stream can
  // block the tool.
  EXPECT_TRUE(require_ffmpeg(search_in(flood.string(), std::nullopt)));
  EXPECT_EQ(require_ffmpeg(search_in(failing.string(), std::nullopt)).error_message(),
            "FFmpeg ist installiert, kann aber nicht ausgeführt werden.");
  // The file exists and is therefore found; the failure comes from starting it and reads
  // differently from the not-found message below.
  EXPECT_EQ(require_ffmpeg(search_in(plain.string(), std::nullopt)).error_message(),
            "FFmpeg konnte nicht gestartet werden: Permission denied");
  EXPECT_EQ(require_ffmpeg(search_in(std::nullopt, std::nullopt)).error_message(),
            tool_not_found_message("ffmpeg"));

  // An ffmpeg that never answers is killed at the limit (8 s for the command) and reported.
  fs::path hanging = dir.path() / "hanging";
  std::string pid_file = dir.file("pid");
  write_tool(hanging, "ffmpeg", "echo $$ > " + pid_file + "; exec sleep 30");
  auto started = std::chrono::steady_clock::now();
  // 300 ms replaces the default limit to keep the test short.
  EXPECT_EQ(require_ffmpeg(search_in(hanging.string(), std::nullopt), 300ms).error_message(),
            "FFmpeg antwortet nicht. Die Prüfung wurde abgebrochen.");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  pid_t pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

TEST(MediaToolsConfiguration, KeepsOnlyAValidAbsoluteFolder) {
  lumora::testing::TempDir dir;
  // Starts without a configured folder and restores the earlier one when the test ends, even after
  // a failed assertion.
  testing_support::ScopedToolFolder restore(std::nullopt);
  // `expected` is the setting after loading. Extra keys are accepted, whereas a relative path, a
  // missing, repeated or non-string directory, a root that is not an object and cut-off JSON all
  // leave no folder.
  struct Case {
    const char* content;
    std::optional<std::string> expected;
  } cases[] = {
      {R"({"directory": "/opt/ffmpeg/bin"})", "/opt/ffmpeg/bin"},
      {R"({"directory": "/opt/ffmpeg/bin", "note": 1})", "/opt/ffmpeg/bin"},
      {R"({"directory": "ffmpeg/bin"})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"directory": "/a", "directory": "/b"})", std::nullopt},
      {R"({"directory": 5})", std::nullopt},
      {R"(["/opt"])", std::nullopt},
      {R"({"directory": "/a")", std::nullopt},
  };
  for (const auto& c : cases) {
    // Set anew for each case: a rejected file must clear the setting, and with an old value in
    // place it shows if loading merely left it alone.
    set_configured_media_tool_folder("/previous");
    load_media_tools_configuration(dir.write("media-tools.json", c.content));
    EXPECT_EQ(configured_media_tool_folder(), c.expected) << c.content;
  }
  set_configured_media_tool_folder("/previous");
  // A file that does not exist clears the setting as well.
  load_media_tools_configuration(dir.file("absent.json"));
  EXPECT_EQ(configured_media_tool_folder(), std::nullopt);
  // A nested object may repeat keys of the outer one.
  EXPECT_TRUE(media_tools::parse_configuration(R"({"x": {"directory": 1}, "directory": "/d"})"));
}

// Answers folder dialogs from a script.
class ScriptedDialogs : public platform::DialogProvider {
 public:
  // What the next choose_folder returns; nullopt stands for a cancelled dialog.
  std::optional<std::string> answer;
  int asked = 0;
  std::optional<std::string> choose_folder(const platform::FolderDialog&) override {
    ++asked;
    return answer;
  }
  std::vector<std::string> open_files(const platform::OpenFilesDialog&) override { return {}; }
  std::optional<std::string> save_file(const platform::SaveFileDialog&) override { return std::nullopt; }
};

// Notes each URI and reports success without opening anything, so the test can check what would
// have been shown.
class RecordingOpener : public platform::UriOpener {
 public:
  std::vector<std::string> uris;
  Status open_uri(const std::string& uri) override {
    uris.push_back(uri);
    return success();
  }
};

// Three of the four paths share the folder `data`, the last is `app`. Neither is created here, so
// tests can see whether a file was written or is absent.
runtime::AppPaths paths_in(const lumora::testing::TempDir& dir) {
  std::string data = (dir.path() / "data").string();
  return runtime::AppPaths{data, data, data, (dir.path() / "app").string()};
}

TEST(SelectFfmpegFolder, ChecksTheChosenFolderBeforeStoringIt) {
  lumora::testing::TempDir dir;
  testing_support::ScopedToolFolder restore(std::nullopt);
  framework::HeadlessRuntime app(paths_in(dir), framework::HeadlessRuntime::MainThread::Inline);
  // Has to come before the provider is registered: without one, the command fails with a message
  // of its own.
  EXPECT_EQ(select_ffmpeg_folder(app).error_message(), "Die Ordnerauswahl ist nicht verfügbar.");

  // The test keeps its own pointer to the dialogs so that it can change the answer between calls.
  auto dialogs = std::make_shared<ScriptedDialogs>();
  app.manage<platform::DialogProvider>(dialogs);
  fs::path config = fs::path(app.paths().app_config_dir) / "media-tools.json";

  fs::path only_ffmpeg = dir.path() / "only-ffmpeg", good = dir.path() / "good dir";
  write_tool(only_ffmpeg, "ffmpeg", "exit 0");
  write_tool(good, "ffmpeg", "exit 0");
  write_tool(good, "ffprobe", "exit 0");
  fs::path broken = dir.path() / "broken";
  write_tool(broken, "ffmpeg", "exit 0");
  write_tool(broken, "ffprobe", "exit 1");

  // Each case gets one check further than the one before: absolute path, existing folder, both
  // tools present, both tools running. `broken` holds both scripts, so its error can only come
  // from the exit code 1 of ffprobe.
  struct Case {
    std::optional<std::string> chosen;
    std::string error;
  } refused[] = {
      {"relative/bin", "Bitte einen vollständigen Ordnerpfad wählen: relative/bin"},
      {(dir.path() / "nowhere").string(),
       "Der gewählte Ordner ist nicht erreichbar: " + (dir.path() / "nowhere").string()},
      {only_ffmpeg.string(), "Im gewählten Ordner fehlt ffprobe: " + only_ffmpeg.string()},
      {broken.string(), "ffprobe meldet einen Fehler. Bitte prüfen Sie die heruntergeladene Ausgabe."},
  };
  for (const auto& c : refused) {
    dialogs->answer = c.chosen;
    auto result = select_ffmpeg_folder(app);
    ASSERT_FALSE(result) << *c.chosen;
    EXPECT_EQ(result.error_message(), c.error);
    // A refused folder must leave no trace, neither in the file nor in the setting of the running
    // process.
    EXPECT_FALSE(fs::exists(config));
    EXPECT_EQ(configured_media_tool_folder(), std::nullopt);
  }

  dialogs->answer = std::nullopt;  // cancelled
  // Cancelling is not an error: the result is a success holding null, and nothing is stored.
  auto cancelled = select_ffmpeg_folder(app);
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->is_null());
  EXPECT_FALSE(fs::exists(config));

  // The folder name contains a space, which has to survive the checks, the JSON file and the
  // reading back.
  dialogs->answer = good.string();
  auto chosen = select_ffmpeg_folder(app);
  ASSERT_TRUE(chosen) << chosen.error_message();
  EXPECT_EQ(*chosen, Json(good.string()));
  EXPECT_EQ(configured_media_tool_folder(), good.string());
  // No search is passed here, so the default one is used; the chosen folder comes before PATH, and
  // the script wins over an installed ffmpeg.
  EXPECT_EQ(media_tool_command("ffmpeg")->program, (good / "ffmpeg").string());
  // The stored file reads back as the same setting, and no temporary file is left beside it.
  set_configured_media_tool_folder(std::nullopt);
  // The setting was cleared just above, so the value checked next can only come from the file.
  load_media_tools_configuration(config.string());
  EXPECT_EQ(configured_media_tool_folder(), good.string());
  // Counts the entries of the folder: 1 means media-tools.json alone.
  EXPECT_EQ(std::distance(fs::directory_iterator(config.parent_path()), {}), 1);
}

TEST(OpenFfmpegDownload, OpensTheShippedGuideThroughTheOpener) {
  lumora::testing::TempDir dir;
  framework::HeadlessRuntime app(paths_in(dir), framework::HeadlessRuntime::MainThread::Inline);
  auto opener = std::make_shared<RecordingOpener>();
  app.manage<platform::UriOpener>(opener);
  std::string page = app.paths().resource_dir + "/resources/FFmpeg-Installation.html";

  // The page is not there yet. The command must notice this before it calls the opener, so no URI
  // may be recorded.
  EXPECT_EQ(open_ffmpeg_download(app).error_message(), "HTML-Datei fehlt: " + page);
  EXPECT_TRUE(opener->uris.empty());

  fs::create_directories(fs::path(page).parent_path());
  std::ofstream(page) << "<html></html>";
  auto opened = open_ffmpeg_download(app);
  ASSERT_TRUE(opened) << opened.error_message();
  EXPECT_TRUE(opened->is_null());
  ASSERT_EQ(opener->uris.size(), 1u);
  // `page` is absolute and starts with a slash, so the URI has three slashes after "file:".
  EXPECT_EQ(opener->uris[0], "file://" + page);
}

}  // namespace
}  // namespace lumora::media
