// The ffmpeg command check, the presets, the output names, the cancel registry, the conversion
// runner and the conversion's file handling with a fake ffmpeg.
#include "media/video_conversion.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "media_test_support.h"

namespace lumora::media {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::process_state;
using testing_support::ScopedToolFolder;
using testing_support::write_script;
using testing_support::write_tool;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits up to `limit` for `path` to hold a pid and returns it (0 when none came).
pid_t wait_for_pid(const fs::path& path, std::chrono::milliseconds limit = 5000ms) {
  auto until = Clock::now() + limit;
  pid_t pid = 0;
  while (Clock::now() < until) {
    // The file is opened afresh in each round, because the script may not have created it yet or
    // may have left it empty so far. In both cases the extraction fails and pid stays 0.
    std::ifstream(path) >> pid;
    if (pid > 0) return pid;
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

// Waits up to `limit` for the process to be gone (a zombie counts when it is not ours to reap).
bool gone_within(pid_t pid, std::chrono::milliseconds limit, bool zombie_counts = false) {
  auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    char state = process_state(pid);
    // process_state gives '?' once the process has no entry left. A killed child stays as 'Z'
    // until its parent waits for it, so without zombie_counts a true result also proves the reap.
    if (state == '?' || (zombie_counts && state == 'Z')) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Each command goes through both entry points, and the error of the one must equal the JSON answer
// of the other. Whole messages are compared, so a refusal for the wrong reason fails too.
TEST(VideoConversionCommand, TheCheckRefusesEachUnsafeShapeWithItsText) {
  const std::string refused_option = ". Eingabe, Schnittzeiten und Ausgabedatei setzt die App.";
  struct Case {
    std::string command;
    std::string refusal;  // empty: accepted
  };
  // Some rows turn on small differences. "-crf -1" passes because a negative number is a value,
  // while "-map -i:0" is refused. "-crf {output}" reports a missing value, since the closing
  // {output} belongs to the frame of the command. A backslash at the very end counts as an open
  // quote. The NUL is added as its own std::string, because a string built from a literal would
  // end there.
  std::vector<Case> cases = {
      {"ffmpeg -i {input} -c:v libx264 {output}", ""},
      {"ffmpeg -i {input} -an {output}", ""},
      {"ffmpeg -i {input} -crf -1 {output}", ""},
      {"ffmpeg -i {input} -vf 'scale=2*trunc(iw/2):-2' -metadata \"title=a \\\"b\\\"\" {output}", ""},
      {"ffmpeg -i {input} -c:v libx264 -crf {output}", "Wert für -crf fehlt"},
      {"ffmpeg -i {input} -vf {input} {output}", "Ungültiger Wert für -vf"},
      {"ffmpeg -i {input} -metadata > {output}", "Ungültiger Wert für -metadata"},
      {"ffmpeg -i {input} -metadata && {output}", "Ungültiger Wert für -metadata"},
      {"ffmpeg -i {input} -f ; {output}", "Ungültiger Wert für -f"},
      {"ffmpeg -i {input} -vn -y {output}", "Ungültiger Wert für -vn"},
      {"ffmpeg -i {input} -map -i:0 {output}", "Ungültiger Wert für -map"},
      {"ffmpeg -i {input} -mcrF\xb1 \\\n-ss {output}", "Ungültiger Wert für -mcrF\xb1"},
      {"ffmpeg -i {input} libx264 {output}",
       "Option oder zusätzliche Ausgabe nicht erlaubt: libx264" + refused_option},
      {"ffmpeg -i {input} - {output}", "Option oder zusätzliche Ausgabe nicht erlaubt: -" + refused_option},
      {"ffmpeg -i {input} -vf \"unclosed {output}",
       "Anführungszeichen im FFmpeg-Befehl sind nicht geschlossen"},
      {"ffmpeg -i {input} -c:v libx264 {output}\\",
       "Anführungszeichen im FFmpeg-Befehl sind nicht geschlossen"},
      {"ffmpeg -i {input} {output}", "Befehl muss mit ffmpeg -i {input} beginnen und mit {output} enden"},
      {"avconv -i {input} -an {output}", "Befehl muss mit ffmpeg -i {input} beginnen und mit {output} enden"},
      {"ffmpeg -i {input} -an {output} extra",
       "Befehl muss mit ffmpeg -i {input} beginnen und mit {output} enden"},
      {"ffmpeg -i {input} -an" + std::string(1, '\0') + " {output}",
       "FFmpeg-Befehl ist zu lang oder enthält ungültige Zeichen"},
  };
  // Every option is tried bare and with a stream specifier: "-ss" and "-ss:v" are both refused,
  // and the message repeats the option as typed.
  for (const char* option : {"-i", "-ss", "-sseof", "-t", "-to", "-y", "-n", "-nostdin", "-stdin",
                             "-progress", "-report", "-passlogfile", "-vstats_file", "-attach",
                             "-filter_script", "-filter_complex_script", "-dump_attachment"}) {
    cases.push_back(
        {std::string("ffmpeg -i {input} ") + option + " 1 {output}",
         "Option oder zusätzliche Ausgabe nicht erlaubt: " + std::string(option) + refused_option});
    cases.push_back(
        {std::string("ffmpeg -i {input} ") + option + ":v 1 {output}",
         "Option oder zusätzliche Ausgabe nicht erlaubt: " + std::string(option) + ":v" + refused_option});
  }
  // The values stand in single quotes, so quoting such a word does not get it accepted: it is
  // judged after the quotes are taken off.
  for (const char* value : {";", ">", "|", "||", "&&", ">>", "{input}", "{output}"}) {
    cases.push_back({std::string("ffmpeg -i {input} -metadata '") + value + "' {output}",
                     "Ungültiger Wert für -metadata"});
  }
  // The length limit counts bytes: a padded value fills the command to the limit exactly.
  const std::string frame = "ffmpeg -i {input} -metadata x {output}";
  // The frame is 38 bytes long and " {output}" starts at index 29, right behind the value x.
  // Padding at that place lengthens the value by the limit minus 38 and keeps the command's shape
  // valid.
  std::string at_limit = frame;
  at_limit.insert(frame.find(" {output}"), std::string(kMaxEncodingCommandBytes - frame.size(), 'x'));
  ASSERT_EQ(at_limit.size(), kMaxEncodingCommandBytes);
  cases.push_back({at_limit, ""});
  // One trailing blank takes the command a byte over. It adds no word, so this row shows that the
  // length is measured on the raw text.
  cases.push_back({at_limit + " ", "FFmpeg-Befehl ist zu lang oder enthält ungültige Zeichen"});

  for (const auto& c : cases) {
    auto checked = validate_encoding_command(c.command);
    EXPECT_EQ(checked.ok() ? "" : checked.error_message(), c.refusal) << c.command.substr(0, 80);
    EXPECT_EQ(validate_video_encoding_command(c.command),
              c.refusal.empty() ? Json(nullptr) : Json(c.refusal));
  }
  // An accepted command gives back just the words between {input} and {output}; the conversion
  // puts its own input and output around them.
  EXPECT_EQ(validate_encoding_command("ffmpeg -i {input} -c:v libx264 {output}").value(),
            (std::vector<std::string>{"-c:v", "libx264"}));
  EXPECT_EQ(
      validate_encoding_command("ffmpeg -i {input} -metadata \"title=a \\\"b\\\"\" {output}").value()[1],
      "title=a \"b\"");
}

// Options and filter arguments that would make ffmpeg write (or read) a file beside the output:
// converting with any of them emptied a file in no source folder.
TEST(VideoConversionCommand, ValuesThatNameAFileAreRefused) {
  const std::string refused_option = ". Eingabe, Schnittzeiten und Ausgabedatei setzt die App.";
  // A file can be named by key or by position. In print:k:v:same_str:expr:x the words fill mode,
  // key, value, function and expr in turn, so the sixth, x, is the file; psnr=stats.log does the
  // same with the filter's first option. The backslash in fi\le disappears when ffmpeg reads the
  // key. The valid rows guard the other side: profile=x merely ends in file=x, and a -metadata
  // title is no filter argument.
  struct Case {
    std::string middle;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {"-vf metadata=mode=print:file=/home/u/x", "Ungültiger Wert für -vf"},
      {"-vf 'scale=1:2,metadata=print:file=x'", "Ungültiger Wert für -vf"},
      {"-vf metadata=print:k:v:same_str:expr:x", "Ungültiger Wert für -vf"},       // the file by position
      {"-vf 'metadata=print:k:v:same_str:expr: e=x'", "Ungültiger Wert für -vf"},  // no key: a position
      {"-af ametadata=mode=print:file=x", "Ungültiger Wert für -af"},
      {"-filter:v 'drawtext=textfile=/etc/passwd'", "Ungültiger Wert für -filter:v"},
      {"-filter_complex 'movie=/x[m];[0][m]overlay'", "Ungültiger Wert für -filter_complex"},
      {"-lavfi '[in]amovie=x'", "Ungültiger Wert für -lavfi"},
      {"-filter_complex \xCA'[0]movie=x[m]'", "Ungültiger Wert für -filter_complex"},  // text before a label
      {"-filter_complex '[0] movie=x'", "Ungültiger Wert für -filter_complex"},
      {"-vf meataintr:file=x",
       "Ungültiger Wert für -vf"},  // a name ffmpeg would not know, refused all the same
      {"-vf :file=x", "Ungültiger Wert für -vf"},
      {"-vf 'metadata=print:fi\\le=x'", "Ungültiger Wert für -vf"},
      {"-vf psnr=stats.log", "Ungültiger Wert für -vf"},
      {"-vf ssim=f=stats.log", "Ungültiger Wert für -vf"},
      {"-vf signature=filename=x", "Ungültiger Wert für -vf"},
      {"-f segment -segment_list x", "Ungültiger Wert für -f"},
      {"-f hls", "Ungültiger Wert für -f"},
      {"-x264-params stats=x:pass=1", "Ungültiger Wert für -x264-params"},
      {"-segment_list x", "Option oder zusätzliche Ausgabe nicht erlaubt: -segment_list" + refused_option},
      {"-hls_segment_filename x",
       "Option oder zusätzliche Ausgabe nicht erlaubt: -hls_segment_filename" + refused_option},
      {"-sdp_file x", "Option oder zusätzliche Ausgabe nicht erlaubt: -sdp_file" + refused_option},
      {"-fpre x", "Option oder zusätzliche Ausgabe nicht erlaubt: -fpre" + refused_option},
      {"-vstats", "Option oder zusätzliche Ausgabe nicht erlaubt: -vstats" + refused_option},
      {"-pass 1", "Option oder zusätzliche Ausgabe nicht erlaubt: -pass" + refused_option},
      // What stays valid: the output's own muxer, ordinary filters, and words that only look alike.
      {"-f mp4", ""},
      {"-vf 'scale=1280:-2,metadata=mode=print'", ""},
      {"-vf \"drawtext=text='profile=x':fontsize=20\"", ""},
      {"-vf '[in]scale=iw/2:-2[out]'", ""},
      {"-metadata title=file=x", ""},
      {"-x264-params keyint=60:min-keyint=30", ""},
      {"-movflags +faststart", ""},
  };
  for (const auto& c : cases) {
    const std::string command = "ffmpeg -i {input} " + c.middle + " {output}";
    auto checked = validate_encoding_command(command);
    EXPECT_EQ(checked.ok() ? "" : checked.error_message(), c.refusal) << command;
  }
}

TEST(VideoConversionCommand, ThePresetsPassAndGiveTheirArguments) {
  for (const auto& [quality, crf] : std::vector<std::pair<std::string, std::string>>{
           {"high", "18"}, {"standard", "23"}, {"small", "28"}}) {
    auto args = video_quality_presets(quality, std::nullopt);
    ASSERT_TRUE(args.ok()) << quality << ": " << args.error_message();
    // The qualities differ in the -crf value alone. 0:V:0 skips attached pictures, and the ? in
    // 0:a:0? lets a clip without sound through. With yuv420p libx264 needs even sides, so pad
    // turns a width of 853 into ceil(853/2)*2 = 854 and leaves 854 alone.
    EXPECT_EQ(*args, (std::vector<std::string>{"-map",          "0:V:0",
                                               "-map",          "0:a:0?",
                                               "-map_metadata", "0",
                                               "-c:v",          "libx264",
                                               "-crf",          crf,
                                               "-preset",       "medium",
                                               "-vf",           "pad=ceil(iw/2)*2:ceil(ih/2)*2",
                                               "-pix_fmt",      "yuv420p",
                                               "-c:a",          "aac",
                                               "-b:a",          "192k",
                                               "-movflags",     "+faststart"}));
  }
  // An unknown quality is refused even beside a valid custom command. With a known quality, the
  // custom command replaces the preset completely.
  EXPECT_EQ(video_quality_presets("ultra", std::string("ffmpeg -i {input} -an {output}")).error_message(),
            "Unbekannte Videoqualität");
  EXPECT_EQ(video_quality_presets("small", std::string("ffmpeg -i {input} -an {output}")).value(),
            (std::vector<std::string>{"-an"}));
}

// Number 0 appends .mp4 to the whole name, so clip.mov and clip.mp4 get different outputs. From 1
// on, the number goes between the stem and the old extension. A leading dot starts no extension:
// .hidden counts as the stem.
TEST(VideoConversionNames, TheWholeNameFirstThenNumberedStems) {
  EXPECT_EQ(mp4_output_name("clip.mov", 0), "clip.mov.mp4");
  EXPECT_EQ(mp4_output_name("clip.mov", 1), "clip-1.mov.mp4");
  EXPECT_EQ(mp4_output_name("clip.mp4", 9999), "clip-9999.mp4.mp4");
  EXPECT_EQ(mp4_output_name("clip", 2), "clip-2.mp4");
  EXPECT_EQ(mp4_output_name(".hidden", 1), ".hidden-1.mp4");
}

TEST(VideoConversionRegistry, ACancelBeforeTheJobMakesItStartCancelledAndTheEntryGoesWithTheJob) {
  // No job has this id yet. The registry has to remember the cancel, because it can arrive before
  // the conversion has registered itself.
  conversion::cancel("früh");
  {
    // Leaving the block ends the job and drops its entry. Otherwise the next job under the same id
    // would start out cancelled.
    auto job = conversion::Job::begin(std::string("früh"));
    EXPECT_EQ(conversion::check(job.flag()).error_message(), "Konvertierung abgebrochen");
  }
  auto fresh = conversion::Job::begin(std::string("früh"));
  EXPECT_TRUE(conversion::check(fresh.flag()).ok()) << "the ended job took its entry along";
  EXPECT_EQ(cancel_media_conversion("früh"), nullptr);
  EXPECT_FALSE(conversion::check(fresh.flag()).ok());

  auto unnamed = conversion::Job::begin(std::nullopt);
  EXPECT_EQ(unnamed.request_id().size(), 36u);
  // A null flag means the caller offers no way to cancel, and counts as not cancelled.
  EXPECT_TRUE(conversion::check(nullptr).ok());
}

// Small shell scripts stand in for ffmpeg. A non-zero exit is not an error to the runner: the
// second case succeeds with status.code 5, and judging it is left to the caller. A failed start, a
// time limit and a cancel are errors.
TEST(ConversionRunner, NothingOnStdinBothOutputsDrainedAndCappedAndTheExitStatusKept) {
  lumora::testing::TempDir dir;
  const std::string marker = dir.file("started");
  const struct {
    const char* name;
    std::string body;
    std::size_t out_size;
    std::size_t err_size;
    int code;
  } cases[] = {
      // A tool that reads standard input gets its end at once instead of waiting for a terminal.
      {"reads stdin", "cat; printf fertig", 6, 0, 0},
      // Far more than a pipe holds on both streams: neither may block the other.
      {"floods both pipes", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2; exit 5", 65536, 65536,
       5},
  };
  // The first script prints just the six letters of "fertig", since cat finds its input at the
  // end. The second writes 300000 bytes to each stream, of which 65536 are kept.
  for (const auto& c : cases) {
    auto run = conversion_job_thread(platform::Command(write_script(dir, "tool", c.body)), nullptr);
    ASSERT_TRUE(run) << c.name << ": " << run.error_message();
    EXPECT_EQ(run->out.size(), c.out_size) << c.name;
    EXPECT_EQ(run->err.size(), c.err_size) << c.name;
    EXPECT_EQ(run->status.code, c.code) << c.name;
  }

  bool start_failed = false;
  ConversionRunOptions noted;
  // Tells a program that could not be started from one that ran and failed. The pointer leads to a
  // local, which has to outlive the runs that use these options.
  noted.start_failed = &start_failed;
  auto missing = conversion_job_thread(platform::Command(dir.file("no-such-tool")), nullptr, noted);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(start_failed);
  EXPECT_EQ(missing.error_message(), "No such file or directory");

  ConversionRunOptions limited;
  // The script would sleep for 30 s, so the early end comes from the limit. With exec, sleep takes
  // the shell's place and is itself the process to kill.
  limited.time_limit = std::chrono::milliseconds(200);
  limited.timeout_message = "zu langsam";
  auto slow = conversion_job_thread(platform::Command(write_script(dir, "slow", "exec sleep 30")), nullptr,
                                    std::move(limited));
  EXPECT_EQ(slow.error_message(), "zu langsam");

  // The flag is set before the run. start_failed is reset because noted still points to it, and it
  // must stay false: a cancel is not a failed start.
  auto set = std::make_shared<std::atomic<bool>>(true);
  start_failed = false;
  auto early =
      conversion_job_thread(platform::Command(write_script(dir, "touch", "touch " + marker)), set, noted);
  EXPECT_EQ(early.error_message(), "Konvertierung abgebrochen");
  EXPECT_FALSE(start_failed);
  // Gives a tool started by mistake time to create the marker; without the pause the check could
  // pass too early.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(marker)) << "a conversion cancelled before its start starts nothing";
}

TEST(ConversionRunner, ACancelEndsTheToolAndItsGrandchildAtOnceAndTheCleanUpFollowsTheReap) {
  lumora::testing::TempDir dir;
  // The script writes the pid of its background sleep ($!), then its own ($$), and waits. Killing
  // the script alone would leave the sleep running, so both are checked.
  const std::string tool = write_script(
      dir, "tool",
      "sleep 30 & echo $! > " + dir.file("grandchild") + "; echo $$ > " + dir.file("child") + "; wait");
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // Shared with the clean-up, which runs on the reaper's thread.
  struct Seen {
    std::atomic<pid_t> child{0};
    std::atomic<char> state{'-'};
  };
  // Captured by value through a shared_ptr, because the clean-up can run after
  // conversion_job_thread has returned, when references to locals of an ended test would dangle.
  auto seen = std::make_shared<Seen>();
  Clock::time_point cancelled_at;
  std::thread canceller([&] {
    // The script writes the grandchild file first and the child file right after it. The pause
    // lets the second one arrive, since the clean-up reads its pid from there.
    wait_for_pid(dir.file("grandchild"));
    std::this_thread::sleep_for(100ms);
    cancelled_at = Clock::now();
    flag->store(true);
  });
  ConversionRunOptions extra;
  extra.after_kill = [seen, file = dir.file("child")] {
    pid_t child = 0;
    std::ifstream(file) >> child;
    // Stored before the pid: the test waits for a non-zero child and then reads the state, which
    // must be in place by then.
    seen->state = process_state(child);
    seen->child = child;
  };
  auto run = conversion_job_thread(platform::Command(tool), flag, std::move(extra));
  auto returned = Clock::now();
  canceller.join();
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error_message(), "Konvertierung abgebrochen");
  EXPECT_LT(returned - cancelled_at, 150ms);  // a 20 ms poll, with room for a busy machine

  const pid_t child = wait_for_pid(dir.file("child"));
  EXPECT_TRUE(gone_within(child, 1000ms)) << "reaped in the background, no zombie left";
  // The grandchild was started by the script and not by this test, so after the kill another
  // parent has to reap it. A zombie therefore counts as ended.
  EXPECT_TRUE(gone_within(wait_for_pid(dir.file("grandchild")), 1000ms, true));
  for (int i = 0; i < 100 && seen->child == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(seen->child.load(), child);
  EXPECT_EQ(seen->state.load(), '?') << "the clean-up ran only after the child was reaped";
}

// convert_video_file_to_mp4_with_command with a fake ffmpeg that records its arguments and does what
// each case needs with its last argument, the temporary output.
class Mp4FileHandling : public ::testing::Test {
 protected:
  Mp4FileHandling() : folder(dir.path() / "Videos"), tools(dir.file("bin")) {
    fs::create_directories(folder);
    source = dir.write("Videos/clip.mov", "source bytes");
    // The source's time is far in the past, so that a copied time is told from a fresh one.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1'500'000'000, 0}};
    ::utimensat(AT_FDCWD, source.c_str(), times, 0);
  }
  void fake_ffmpeg(const std::string& body) {
    // The empty loop runs over the arguments and leaves the last one, the temporary output, in
    // $out for body. The arguments are then written one per line, and each run overwrites those of
    // the run before.
    write_tool(dir.file("bin"), "ffmpeg",
               "for out; do :; done\nprintf '%s\\n' \"$@\" > " + dir.file("args") + "\n" + body);
  }
  Result<std::string> convert(std::shared_ptr<std::atomic<bool>> flag = nullptr) {
    return convert_video_file_to_mp4_with_command(source, "standard", std::nullopt, flag);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    // The iterator lists hidden files too, so a temporary output left behind shows up in the
    // comparisons. Its order is unspecified, hence the sort.
    for (const auto& entry : fs::directory_iterator(folder))
      found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }
  std::vector<std::string> recorded_args() const {
    std::vector<std::string> args;
    std::ifstream in(dir.file("args"));
    for (std::string line; std::getline(in, line);) args.push_back(line);
    return args;
  }

  // Has to stay the first member: folder and tools are initialised from it, and as members are
  // destroyed in reverse order, it outlives them.
  lumora::testing::TempDir dir;
  fs::path folder;
  std::string source;
  ScopedToolFolder tools;
};

TEST_F(Mp4FileHandling, TheEncodeWritesAHiddenTemporaryThatIsRenamedWithTheSourcesTime) {
  fake_ffmpeg("printf neu > \"$out\"");
  auto converted = convert();
  ASSERT_TRUE(converted) << converted.error_message();
  EXPECT_EQ(*converted, (folder / "clip.mov.mp4").string());
  EXPECT_EQ(read_file(*converted), "neu");
  EXPECT_EQ(fs::last_write_time(*converted), fs::last_write_time(source));
  EXPECT_EQ(names(), (std::vector<std::string>{"clip.mov", "clip.mov.mp4"}));

  auto args = recorded_args();
  ASSERT_GT(args.size(), 7u);
  std::vector<std::string> expected = {"-nostdin", "-n", "-v", "error", "-i", source};
  auto preset = video_quality_presets("standard", std::nullopt).value();
  expected.insert(expected.end(), preset.begin(), preset.end());
  // The temporary name is random, so it is taken from the recorded list itself and then checked on
  // its own below.
  expected.push_back(args.back());
  EXPECT_EQ(args, expected);
  const fs::path temp = args.back();
  // The temporary file lies beside its target, because a rename cannot cross file systems.
  EXPECT_EQ(temp.parent_path(), folder);
  EXPECT_TRUE(std::regex_match(
      temp.filename().string(),
      std::regex(R"(\.mp4-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.mp4)")))
      << temp;
}

TEST_F(Mp4FileHandling, FailuresLeaveNoFileAndAFileThatAppearedMeanwhileIsNeverReplaced) {
  // In the first case the half-written output has to go, and ffmpeg's error text reaches the
  // message without its outer blanks. In the second the script itself creates clip.mov.mp4 during
  // the encode, so the result moves on to the next number, clip-1.mov.mp4.
  const struct {
    const char* name;
    std::string ffmpeg;  // empty: no ffmpeg in the tool folder is made executable
    std::string error;   // empty: success
    std::vector<std::string> files;
  } cases[] = {
      {"ffmpeg fails",
       "printf halb > \"$out\"; printf '  Fehler im Strom \\n' >&2; exit 1",
       "MP4-Konvertierung fehlgeschlagen: Fehler im Strom",
       {"clip.mov"}},
      {"the name is taken during the encode",
       "printf fremd > " + (dir.path() / "Videos" / "clip.mov.mp4").string() + "; printf neu > \"$out\"",
       "",
       {"clip-1.mov.mp4", "clip.mov", "clip.mov.mp4"}},
  };
  for (const auto& c : cases) {
    for (const auto& name : names())
      if (name != "clip.mov") fs::remove(folder / name);
    fake_ffmpeg(c.ffmpeg);
    auto converted = convert();
    EXPECT_EQ(converted.ok() ? "" : converted.error_message(), c.error) << c.name;
    EXPECT_EQ(names(), c.files) << c.name;
  }
  EXPECT_EQ(read_file(folder / "clip.mov.mp4"), "fremd") << "the file that appeared is untouched";
  EXPECT_EQ(read_file(folder / "clip-1.mov.mp4"), "neu");

  // An ffmpeg that cannot be started: its interpreter is missing.
  write_tool(dir.file("bin"), "ffmpeg", "");
  // Writing into the existing file keeps its mode. Starting a script whose interpreter is missing
  // fails with ENOENT, the same text as for a missing program.
  std::ofstream(dir.file("bin/ffmpeg")) << "#!/nonexistent/sh\n";
  for (const auto& name : names())
    if (name != "clip.mov") fs::remove(folder / name);
  EXPECT_EQ(convert().error_message(), "FFmpeg konnte nicht gestartet werden: No such file or directory");
  EXPECT_EQ(names(), (std::vector<std::string>{"clip.mov"}));
}

TEST_F(Mp4FileHandling, NoFreeNameAmongTenThousand) {
  fake_ffmpeg("printf neu > \"$out\"");
  for (int n = 0; n <= 9999; ++n) std::ofstream(folder / mp4_output_name("clip.mov", n));
  EXPECT_EQ(convert().error_message(), "Kein freier MP4-Dateiname gefunden");
  // A free name is looked for before the encode. This has to be checked before the second
  // convert(), which does run ffmpeg and writes the file.
  EXPECT_FALSE(fs::exists(dir.file("args"))) << "ffmpeg never ran";
  fs::remove(folder / "clip-5000.mov.mp4");
  auto converted = convert();
  ASSERT_TRUE(converted) << converted.error_message();
  EXPECT_EQ(*converted, (folder / "clip-5000.mov.mp4").string());
}

TEST_F(Mp4FileHandling, ACancelledEncodeEndsAtOnceAndLeavesNoTemporaryFile) {
  // The half-written output comes before the pid, so a temporary file exists once the pid can be
  // read. exec keeps the shell's pid, so $$ names the sleeping process.
  fake_ffmpeg("printf halb > \"$out\"; echo $$ > " + dir.file("pid") + "; exec sleep 30");
  auto flag = std::make_shared<std::atomic<bool>>(false);
  Clock::time_point cancelled_at;
  std::thread canceller([&] {
    wait_for_pid(dir.file("pid"));
    cancelled_at = Clock::now();
    conversion::cancel("unused");  // another id changes nothing
    flag->store(true);
  });
  auto converted = convert(flag);
  auto returned = Clock::now();
  canceller.join();
  EXPECT_EQ(converted.error_message(), "Konvertierung abgebrochen");
  EXPECT_LT(returned - cancelled_at, 150ms);
  EXPECT_TRUE(gone_within(wait_for_pid(dir.file("pid")), 1000ms));
  // The removal may finish shortly after convert() returns, so the folder is polled for up to 1 s.
  for (int i = 0; i < 100 && names().size() > 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(names(), (std::vector<std::string>{"clip.mov"}));
}

}  // namespace
}  // namespace lumora::media
