// One file's loudness: real ffmpeg runs on generated fixtures against a direct run of the same
// command line, the cache and its key, files that are gone, and what a scripted ffmpeg's standard
// error, failure, slowness or cancellation makes of the measurement.
#include "audio_analysis/loudness.h"

#include <fstream>
#include <future>
#include <thread>

#include "core/json.h"
#include "loudness_support.h"

namespace lumora::audio_analysis {
namespace {

using namespace testing_support;
using media::testing_support::TestCatalog;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Joins a temporary catalogue, the generated audio and scripted tools. The tests call the analysis
// with the path of the database and then look at the stored rows over a connection of their own.
class LoudnessTest : public ::testing::Test {
 protected:
  db::Connection connect() { return catalog.connect(); }
  std::int64_t add(const std::string& path) { return catalog.add_asset(path); }
  const std::string& db_path() const { return catalog.state().db_path; }

  // A tool folder whose ffmpeg runs `body` (it sees the arguments the analysis passes).
  std::string scripted_ffmpeg(const std::string& body) {
    // The counter gives each script a folder of its own, tools1, tools2 and so on, so a test that
    // loops over several bodies does not overwrite an earlier tool.
    std::string folder = (catalog.dir().path() / ("tools" + std::to_string(++tool_folders))).string();
    write_tool(folder, "ffmpeg", body);
    return folder;
  }
  // Any bytes under an audio name: the scripted tools never read them.
  std::string stand_in(const std::string& name) { return media.write(name, "not really audio"); }

  TestCatalog catalog;
  LazyMedia media{loudness_recipes()};
  int tool_folders = 0;
};

// What ffmpeg itself prints for the file when run with the analysis's arguments, read without the
// code under test: the two values of the JSON after the last "{".
std::pair<double, double> direct_run(const std::string& path) {
  // The absolute path names the installed ffmpeg directly, so no scripted tool takes its place
  // here.
  platform::Command c("/usr/bin/ffmpeg");
  c.add_args({"-hide_banner", "-nostdin", "-threads", "1", "-i"})
      .arg(path)
      .add_args(
          {"-vn", "-sn", "-dn", "-af", "loudnorm=I=-14:TP=-1:LRA=11:print_format=json", "-f", "null", "-"});
  // The loudnorm report is printed to standard error, so that is the stream to capture.
  c.stderr_mode = platform::Stdio::Pipe;
  auto run = platform::run_command(c);
  // A fatal assertion needs a function that returns void, so a failed run is only recorded here
  // and the parse below still goes ahead.
  EXPECT_TRUE(run.succeeded()) << run.err;
  Json report = Json::parse(run.err.substr(run.err.rfind('{')));
  // The report holds both numbers as strings, and std::stod also reads "-inf", which the silent
  // fixtures depend on.
  return {std::stod(report["input_i"].get<std::string>()), std::stod(report["input_tp"].get<std::string>())};
}

// Three sources have to agree for each file: the returned result, the stored row and a separate
// run of ffmpeg.
TEST_F(LoudnessTest, StoredValuesAreThoseOfADirectRunAndTheGainFollowsTheFormula) {
  struct Case {
    const char* file;
    bool measurable;  // above the gate: stored as measured
  };
  const Case cases[] = {{"pink-loud.wav", true},
                        {"pink-quiet.wav", true},
                        {"clicks.wav", true},
                        {"silence.wav", false},
                        {"sine-60.wav", false}};
  auto db = connect();
  std::map<std::string, LoudnessMeasurement> measured;
  for (const auto& c : cases) {
    std::string path = media.file(c.file);
    std::int64_t id = add(path);
    // The last argument is the cancel flag; null runs the measurement without one.
    auto result = loudness_for_asset(id, db_path(), nullptr);
    ASSERT_TRUE(result.ok()) << c.file << ": " << result.error_message();
    auto [integrated, peak] = direct_run(path);
    auto row = stored_row(db, id);
    ASSERT_TRUE(row) << c.file;
    EXPECT_EQ(row->analyzer_version, 1);
    EXPECT_EQ(LoudnessMeasurement({row->integrated_lufs, row->true_peak_db, row->gain_db}), *result)
        << c.file;
    if (c.measurable) {
      // Both sides read the same printed decimals, so the doubles must match exactly and need no
      // tolerance.
      EXPECT_DOUBLE_EQ(result->integrated_lufs, integrated) << c.file;
      EXPECT_DOUBLE_EQ(result->true_peak_db, peak) << c.file;
      EXPECT_DOUBLE_EQ(result->gain_db, std::min(-14 - integrated, -1 - peak)) << c.file;
    } else {
      // ffmpeg reports "-inf" below its gate; the file is stored as silent, with no gain.
      EXPECT_TRUE(std::isinf(integrated)) << c.file;
      EXPECT_EQ(result->integrated_lufs, -70.0) << c.file;
      // The two quiet fixtures differ here. Digital silence has no finite peak and gets -70, while
      // the sine's peak is finite and stays as printed.
      EXPECT_EQ(result->true_peak_db, std::isfinite(peak) ? peak : -70.0) << c.file;
      EXPECT_EQ(result->gain_db, 0.0) << c.file;
    }
    // Kept for the comparisons between files after the loop. The two noise amplitudes, 0.5 and
    // 0.02, are a factor of 25 apart, which is 20 * log10(25), or about 27.96 dB; that is where
    // the expected difference of 28 comes from.
    measured[c.file] = *result;
  }
  // The quiet noise is raised by about as much as it is quieter; the clicks' peak holds them down.
  EXPECT_NEAR(measured["pink-quiet.wav"].gain_db - measured["pink-loud.wav"].gain_db, 28, 1.5);
  // A peak above -1 makes the peak step negative, so this file is turned down even though most of
  // it is a quiet tone.
  EXPECT_GT(measured["clicks.wav"].true_peak_db, -1.0);
  EXPECT_DOUBLE_EQ(measured["clicks.wav"].gain_db, -1 - measured["clicks.wav"].true_peak_db);
  EXPECT_LT(measured["sine-60.wav"].true_peak_db, -70.0);  // finite, kept as measured
  EXPECT_EQ(measured["silence.wav"].true_peak_db, -70.0);
}

TEST_F(LoudnessTest, TheCacheAnswersWithoutFfmpegUntilTheCatalogueRecordsAChange) {
  // The scripted ffmpeg appends one line to this file and then becomes the real one, so the number
  // of lines is the number of runs while the measurements stay real.
  std::string count = (catalog.dir().path() / "runs").string();
  ScopedToolFolder tools(scripted_ffmpeg("echo run >> '" + count + "'\nexec /usr/bin/ffmpeg \"$@\""));
  // Until the first run the file does not exist; the stream then yields nothing and the count is
  // 0.
  auto runs = [&] {
    std::ifstream in(count);
    return std::count(std::istreambuf_iterator<char>(in), {}, '\n');
  };
  std::string song = media.file("song.mp3");
  std::int64_t id = add(song);
  auto db = connect();
  // Made-up values that do not come from the file on disk, so the stored row shows which of the
  // two the key was taken from.
  db::execute(db, "UPDATE assets SET file_size=111, modified_at=222 WHERE id=?1", id);

  auto first = loudness_for_asset(id, db_path(), nullptr);
  ASSERT_TRUE(first.ok()) << first.error_message();
  EXPECT_EQ(runs(), 1);
  auto row = stored_row(db, id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->file_size, 111);  // the catalogue's values, not the file system's
  EXPECT_EQ(row->modified_at, 222);
  auto again = loudness_for_asset(id, db_path(), nullptr);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(runs(), 1);
  // Looks up the stored gain without measuring. The total of four runs at the end of the test
  // leaves no room for one started by this call.
  auto gain = cached_loudness_gain(catalog.state(), id);
  ASSERT_TRUE(gain.ok());
  EXPECT_EQ(*gain, first->gain_db);

  // Each part of the key on its own makes the row absent; the next measurement replaces it.
  for (const char* change :
       {"UPDATE assets SET file_size=112 WHERE id=?1", "UPDATE assets SET modified_at=223 WHERE id=?1",
        "UPDATE audio_loudness SET analyzer_version=0 WHERE asset_id=?1"}) {
    // The changes add up over the loop: by its end the catalogue holds size 112 and time 223,
    // which the last row must carry.
    db::execute(db, change, id);
    // A row that no longer matches is an empty answer and not an error, so value() is valid here
    // and holds nullopt.
    EXPECT_EQ(cached_loudness_gain(catalog.state(), id).value(), std::nullopt) << change;
    auto before = runs();
    ASSERT_TRUE(loudness_for_asset(id, db_path(), nullptr).ok()) << change;
    EXPECT_EQ(runs(), before + 1) << change;
    EXPECT_TRUE(cached_loudness_gain(catalog.state(), id).value()) << change;
  }
  // One row after four measurements: a new measurement replaces the asset's row and adds none.
  EXPECT_EQ(db::query_int(db, "SELECT count(*) FROM audio_loudness"), 1);
  row = stored_row(db, id);
  EXPECT_EQ(row->file_size, 112);
  EXPECT_EQ(row->modified_at, 223);
  EXPECT_EQ(row->analyzer_version, 1);

  // Gone from the disk: the stored row does not answer for it, but the stored gain still does.
  fs::remove(song);
  auto gone = loudness_for_asset(id, db_path(), nullptr);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error_message(), "Die Audiodatei ist nicht erreichbar");
  EXPECT_TRUE(cached_loudness_gain(catalog.state(), id).value());
  // One first run and one for each of the three changes make 4; the removed file started none.
  EXPECT_EQ(runs(), 4);
}

TEST_F(LoudnessTest, AssetsThatAreNoReachableAudioFileFailBeforeAnyRun) {
  // If a case did reach ffmpeg, this text would end up in its error message and the exact
  // comparison below would fail. That is how the test shows that no run was started.
  ScopedToolFolder tools(scripted_ffmpeg("echo ffmpeg must not run >&2\nexit 1"));
  // A folder with an audio extension passes a check of the name alone, so this case needs the
  // check for a regular file.
  fs::create_directories(catalog.dir().path() / "Ordner.mp3");
  struct Case {
    const char* name;
    std::int64_t id;
    const char* error;
  };
  const Case cases[] = {
      {"not in the catalogue", 4711, "Die Audiodatei ist nicht mehr im Katalog"},
      {"no audio extension", add(media.write("notiz.txt", "x")), "Die Audiodatei ist nicht erreichbar"},
      {"no extension", add(media.write("song", "x")), "Die Audiodatei ist nicht erreichbar"},
      {"a folder", add((catalog.dir().path() / "Ordner.mp3").string()),
       "Die Audiodatei ist nicht erreichbar"},
      {"missing", add(media.path("fehlt.mp3")), "Die Audiodatei ist nicht erreichbar"},
  };
  for (const auto& c : cases) {
    auto result = loudness_for_asset(c.id, db_path(), nullptr);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error_message(), c.error) << c.name;
  }
  // For an id without a catalogue row the lookup of the gain answers with nothing, while the
  // measurement above reports an error.
  EXPECT_EQ(cached_loudness_gain(catalog.state(), 4711).value(), std::nullopt);
  // The extension counts in any case.
  auto upper = loudness_for_asset(add(stand_in("LAUT.MP3")), db_path(), nullptr);
  // The scripted tool's own text in the message proves that the upper-case extension was accepted
  // and ffmpeg was started.
  EXPECT_EQ(upper.error_message(), "Lautheitsanalyse fehlgeschlagen: ffmpeg must not run");
}

TEST_F(LoudnessTest, WhatAScriptedFfmpegPrintsBecomesTheResult) {
  // In the raw string the \n and \t stay as written; the shell's printf turns them into line
  // breaks and tabs when the script runs.
  const std::string example =
      R"(printf '[Parsed_loudnorm_0 @ 0x1] \n{\n\t"input_i" : "-23.54",\n\t"input_tp" : "-7.96",\n\t"input_lra" : "1.00"\n}\n' >&2)";
  struct Case {
    const char* name;
    std::string body;
    std::optional<double> gain;
    std::string error;
  };
  // The 3 MB case is far more than a pipe holds, so the script can finish only if its standard
  // error is read while it runs. Cases with a broken report still exit with 0, which is why the
  // parser's error appears there. With status 1 the printed text becomes the message, with blanks
  // and empty lines trimmed from its ends; the byte \377 is not valid UTF-8 and is replaced by
  // U+FFFD.
  const Case cases[] = {
      {"the example", example, 6.96, ""},
      {"a report after 3 MB of other output", "head -c 3000000 /dev/zero | tr '\\0' 'x' >&2\n" + example,
       6.96, ""},
      {"no report", "echo 'size=N/A time=00:00:10.00' >&2", std::nullopt,
       "FFmpeg lieferte keine Lautheitswerte"},
      {"a report cut off", R"(printf '{\n\t"input_i" : "-23.54",' >&2)", std::nullopt,
       "FFmpeg-Lautheitswerte sind unvollständig"},
      {"broken JSON", R"(printf '{\n\t"input_i" : ,\n}\n' >&2)", std::nullopt,
       "FFmpeg-Lautheitswerte sind ungültig"},
      {"the loudness as a number", R"(printf '{\n\t"input_i" : -23.54,\n\t"input_tp" : "-7.96"\n}\n' >&2)",
       std::nullopt, "Integrierte Lautheit fehlt"},
      {"no true peak", R"(printf '{\n\t"input_i" : "-23.54"\n}\n' >&2)", std::nullopt, "True Peak fehlt"},
      {"a failure status", "printf '\\n  Datei kaputt: Invalid data \\n\\n' >&2\nexit 1", std::nullopt,
       "Lautheitsanalyse fehlgeschlagen: Datei kaputt: Invalid data"},
      // A file name is bytes, not always UTF-8, and ffmpeg prints it in its header.
      {"a header with bytes that are no text",
       "printf \"Input #0, from '\\351t\\351.mp3':\\n\" >&2\n" + example, 6.96, ""},
      {"a failure in bytes that are no text", "printf 'kaputt \\377\\n' >&2\nexit 1", std::nullopt,
       "Lautheitsanalyse fehlgeschlagen: kaputt \uFFFD"},
  };
  int n = 0;
  for (const auto& c : cases) {
    ScopedToolFolder tools(scripted_ffmpeg(c.body));
    // A new asset for each case, so no row stored by an earlier case can answer in place of the
    // script.
    std::int64_t id = add(stand_in("titel" + std::to_string(++n) + ".mp3"));
    auto result = loudness_for_asset(id, db_path(), nullptr);
    auto db = connect();
    if (c.gain) {
      ASSERT_TRUE(result.ok()) << c.name << ": " << result.error_message();
      EXPECT_NEAR(result->gain_db, *c.gain, 1e-12) << c.name;
      EXPECT_TRUE(stored_row(db, id)) << c.name;
    } else {
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error_message(), c.error) << c.name;
      // With a row left behind by a failure, the next call could answer from the cache and hide
      // the error.
      EXPECT_FALSE(stored_row(db, id)) << c.name << ": a failure stores nothing";
    }
  }
}

TEST_F(LoudnessTest, ASlowRunIsKilledAtItsLimitWhichTheInputDurationExtends) {
  // The short base limit keeps the test quick. The destructor puts the earlier limit back, even
  // after the second change further down.
  ScopedLoudnessLimit limit(std::chrono::seconds(1));
  struct Case {
    const char* name;
    std::string body;
    std::int64_t seconds;
  };
  // The second script prints its header and then hangs, so the duration has to be picked up from
  // standard error while the run is still going. Ten seconds of input add 10 / 5 = 2 to the base
  // of 1, which makes 3.
  const Case cases[] = {
      {"no header", "sleep 30", 1},
      // 1 s plus a fifth of ten seconds
      {"ten seconds of input", "printf 'Input #0\\n  Duration: 00:00:10.00, start: 0.0\\n' >&2\nsleep 30", 3},
  };
  int n = 0;
  for (const auto& c : cases) {
    ScopedToolFolder tools(scripted_ffmpeg(c.body));
    std::int64_t id = add(stand_in("lang" + std::to_string(++n) + ".mp3"));
    auto started = Clock::now();
    auto result = loudness_for_asset(id, db_path(), nullptr);
    auto took = Clock::now() - started;
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error_message(),
              "Lautheitsanalyse nach " + std::to_string(c.seconds) + " Sekunden übersprungen")
        << c.name;
    EXPECT_GE(took, std::chrono::seconds(c.seconds)) << c.name;
    // The margin stays below a full second, so a run that got one second too many would fail here.
    EXPECT_LT(took, std::chrono::seconds(c.seconds) + std::chrono::milliseconds(900)) << c.name;
  }
  // A fifth of 600.03 is 120.006, which counts as 120 whole seconds on top of the base of 1.
  EXPECT_EQ(loudness_time_limit_seconds(600.03), 1 + 120);
  set_loudness_base_time_limit(std::chrono::seconds(30));
  EXPECT_EQ(loudness_time_limit_seconds(std::nullopt), 30);
  // The new base of 30 applies from the next call on, and 3600 / 5 = 720 is added to it.
  EXPECT_EQ(loudness_time_limit_seconds(3600), 30 + 720);
}

TEST_F(LoudnessTest, TheCancelFlagKillsTheRunWithinAPoll) {
  ScopedToolFolder tools(scripted_ffmpeg("sleep 30"));
  std::int64_t id = add(stand_in("abbruch.mp3"));
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // The measurement blocks its caller, so it needs a thread of its own while this one raises the
  // flag. The flag is shared and outlives both sides.
  auto run = std::async(std::launch::async, [&] { return loudness_for_asset(id, db_path(), flag); });
  // Gives the script time to start, so that the flag meets a running child and not one still to be
  // launched.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto raised = Clock::now();
  flag->store(true);
  auto result = run.get();
  // The script would sleep for 30 seconds, so an answer this early means that the child was ended
  // and not waited for.
  EXPECT_LT(Clock::now() - raised, std::chrono::milliseconds(250));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error_message(), "Lautheitsanalyse abgebrochen");
}

}  // namespace
}  // namespace lumora::audio_analysis
