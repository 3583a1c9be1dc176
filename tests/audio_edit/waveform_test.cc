// Waveform extraction on sounds made with the real ffmpeg, the resumption from a package's partial
// state, the recent list, and the audio_waveform command through the dispatcher.
#include "audio_edit/waveform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "catalog/database.h"
#include "editor/waveform_files.h"
#include "media/media_analysis.h"
#include "media/media_test_support.h"
#include "shell/dispatch_support.h"

namespace lumora::audio_edit {
namespace {

namespace fs = std::filesystem;
using editor::editor_data::kWavePeaks;
using editor::editor_data::Store;
using lumora::testing::call;
using media::testing_support::LazyMedia;
using media::testing_support::ScopedToolFolder;
using media::testing_support::write_tool;

// Checks peak extraction on three levels: the numbers computed from real sounds, the command line
// handed to ffmpeg, and the answers of the whole command. The sounds come from one shared set,
// built on the first call and asked for by name. Where only the command line or the resume
// arithmetic matters, a script takes ffmpeg's place and prints zero bytes. The command tests keep
// the real tools but count their runs, so a count that stays put proves an answer came from the
// package or from memory. That memory is shared by the whole process, so its fixture empties it
// before and after each test.
LazyMedia& sounds() {
  auto lavfi = [](const std::string& source, const std::string& seconds) {
    return std::vector<std::string>{"-f", "lavfi", "-i", source, "-t", seconds};
  };
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  static LazyMedia media({
      {"silence.wav", with(lavfi("anullsrc=r=8000:cl=mono", "2"), {"-c:a", "pcm_s16le"})},
      {"full.wav", with(lavfi("aevalsrc=-1:s=8000", "2"), {"-c:a", "pcm_s16le"})},
      {"half.wav", with(lavfi("aevalsrc=0.5*sin(2*PI*440*t):s=8000", "2"), {"-c:a", "pcm_s16le"})},
      {"long.flac",
       with(lavfi("aevalsrc=0.9*sin(2*PI*(100+20*t)*t)*sin(2*PI*0.3*t):s=8000", "180"), {"-c:a", "flac"})},
      {"silent.mp4",
       {"-f", "lavfi", "-i", "testsrc2=size=64x36:rate=10:duration=1", "-c:v", "libx264", "-preset",
        "ultrafast"}},
  });
  return media;
}

// Peaks as the page reads them: each number the float it was written from.
std::vector<float> floats(const Json& peaks) {
  // JSON numbers are read back as float, so they can be compared exactly with peaks that were
  // never anything else.
  std::vector<float> out;
  for (const auto& p : peaks) out.push_back(p.get<float>());
  return out;
}

struct Reports {
  std::mutex mutex;
  std::vector<double> fractions;
  // The returned function keeps a pointer to this object, so the object must outlive the run it
  // observes. The lock covers calls from another thread; the tests read the fractions only after
  // the run has returned.
  WaveformObserver observer() {
    return [this](const std::vector<float>& peaks, double, double fraction) {
      EXPECT_EQ(peaks.size(), kWavePeaks);
      std::lock_guard lock(mutex);
      fractions.push_back(fraction);
    };
  }
};

TEST(WaveformSlice, PeaksAndProgressOfGeneratedSounds) {
  Reports reports;
  auto silence = waveform_slice(sounds().file("silence.wav"), std::nullopt, std::nullopt, reports.observer(),
                                nullptr, std::nullopt, std::nullopt, 100);
  ASSERT_TRUE(silence.ok()) << silence.error_message();
  EXPECT_EQ(silence->duration, 2.0);
  EXPECT_EQ(silence->peaks, std::vector<float>(kWavePeaks, 0.0f));
  // Two seconds at 8,000 samples per second are 16,000 samples, and a step of 0.256 is 4,096 of
  // them. Three full steps reach 12,288 samples, or 0.768, and the shorter rest ends at exactly
  // 1.0.
  EXPECT_EQ(reports.fractions, (std::vector<double>{0.0, 0.256, 0.512, 0.768, 1.0}));

  auto full = waveform_slice(sounds().file("full.wav"), std::nullopt, std::nullopt, {}, nullptr, std::nullopt,
                             std::nullopt, 100);
  ASSERT_TRUE(full.ok()) << full.error_message();
  auto touched = std::count_if(full->peaks.begin(), full->peaks.end(), [](float p) { return p != 0; });
  // There are more peak slots than samples here, so each of the 16,000 samples lands in a slot of
  // its own and the other slots stay 0.
  EXPECT_EQ(touched, 16'000);
  // The source is constantly -1, the lowest 16-bit sample, -32,768. Its magnitude does not fit in
  // 16 bits, so this also guards against an overflow when the sign is dropped: the peak must be
  // exactly 1.0.
  EXPECT_TRUE(
      std::all_of(full->peaks.begin(), full->peaks.end(), [](float p) { return p == 0 || p == 1.0f; }));

  auto half = waveform_slice(sounds().file("half.wav"), std::nullopt, std::nullopt, {}, nullptr, std::nullopt,
                             2.0, 100);
  ASSERT_TRUE(half.ok()) << half.error_message();
  // At 8,000 Hz the 440 Hz tone repeats every 200 samples and one of them falls right on a crest,
  // so the tolerance only has to cover rounding.
  EXPECT_NEAR(*std::max_element(half->peaks.begin(), half->peaks.end()), 0.5, 0.001);

  // The file has a video stream only, so ffmpeg itself fails on the audio mapping. The message
  // must carry the fixed prefix followed by some detail, whose wording is left open.
  auto no_sound = waveform_slice(sounds().file("silent.mp4"), std::nullopt, std::nullopt, {}, nullptr,
                                 std::nullopt, 1.0, 80);
  ASSERT_FALSE(no_sound.ok());
  EXPECT_EQ(no_sound.error_message().rfind("Audioverarbeitung fehlgeschlagen: ", 0), 0u)
      << no_sound.error_message();
  EXPECT_GT(no_sound.error_message().size(), std::string("Audioverarbeitung fehlgeschlagen: ").size());
}

// ffmpeg replaced by a script that records its arguments and prints `bytes` zero bytes.
class RecordingFfmpeg : public ::testing::Test {
 protected:
  // Can be called again within a test to change the amount of output. The script overwrites the
  // argument file on each run, so args() shows the latest run only.
  void print_bytes(int bytes) {
    write_tool(dir.path() / "bin", "ffmpeg",
               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + dir.file("args") + "'\nhead -c " +
                   std::to_string(bytes) + " /dev/zero");
  }
  // Gives an empty list when the file does not exist, which is how a test sees that ffmpeg was
  // never started.
  std::vector<std::string> args() const {
    std::ifstream in(dir.file("args"));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Empty both when the option is absent and when nothing follows it.
  std::optional<std::string> after(const std::string& option) const {
    auto a = args();
    auto it = std::find(a.begin(), a.end(), option);
    if (it == a.end() || it + 1 == a.end()) return std::nullopt;
    return *(it + 1);
  }

  // Must stay declared before the tool folder, whose initializer uses its path.
  lumora::testing::TempDir dir;
  ScopedToolFolder tools{(dir.path() / "bin").string()};
};

TEST_F(RecordingFfmpeg, SliceBoundsAndTheirCommandLine) {
  print_bytes(2000);
  // An end before the start, a negative start and an empty range; the call after the loop adds a
  // start past the 10 s duration.
  for (auto [start, end] : {std::pair{5.0, 3.0}, std::pair{-1.0, 2.0}, std::pair{3.0, 3.0}}) {
    auto refused = waveform_slice("/x.mp3", start, end, {}, nullptr, std::nullopt, 10.0, 100);
    EXPECT_EQ(refused.error_message(), "Ungültiger Wellenformausschnitt") << start << "–" << end;
  }
  EXPECT_EQ(
      waveform_slice("/x.mp3", 11.0, std::nullopt, {}, nullptr, std::nullopt, 10.0, 100).error_message(),
      "Ungültiger Wellenformausschnitt");
  // All four refusals came before ffmpeg was started.
  EXPECT_TRUE(args().empty());

  ASSERT_TRUE(waveform_slice("/x.mp3", 0.0, 99.0, {}, nullptr, std::nullopt, 10.0, 100).ok());
  EXPECT_EQ(after("-ss"), "0.000000000");
  EXPECT_EQ(after("-t"), "10.000000000") << "an end past the duration is cut";
  EXPECT_EQ(after("-i"), "/x.mp3");
  auto a = args();
  // The output side of the command fixes the format the peak code reads: first audio stream, mono,
  // 8,000 samples per second, two bytes each. The byte counts in these tests rest on it.
  EXPECT_EQ(
      std::vector<std::string>(a.end() - 10, a.end()),
      (std::vector<std::string>{"-map", "0:a:0", "-vn", "-ac", "1", "-ar", "8000", "-f", "s16le", "pipe:1"}));

  ASSERT_TRUE(
      waveform_slice("/x.mp3", std::nullopt, std::nullopt, {}, nullptr, std::nullopt, 10.0, 100).ok());
  // Without bounds neither option is passed, and with a start alone only the seek is.
  EXPECT_EQ(after("-ss"), std::nullopt);
  EXPECT_EQ(after("-t"), std::nullopt);
  ASSERT_TRUE(waveform_slice("/x.mp3", 1.5, std::nullopt, {}, nullptr, std::nullopt, 10.0, 100).ok());
  EXPECT_EQ(after("-ss"), "1.500000000");
  EXPECT_EQ(after("-t"), std::nullopt);
}

TEST_F(RecordingFfmpeg, OnThePreparationWorkerFfmpegRunsSingleThreaded) {
  print_bytes(2000);
  auto reset = [] {
    // The preparation state is shared by the process, so it is put back to its default before the
    // run and again before the checks, which may end the test early.
    media::with_preparation_state([](media::PreparationState& s) { s = media::PreparationState{}; });
  };
  reset();
  auto run = media::testing_support::make_current_run();
  auto on_worker = media::testing_support::on_worker_thread([] {
    return waveform_slice("/x.mp3", std::nullopt, std::nullopt, {}, nullptr, std::nullopt, 10.0, 80).ok();
  });
  reset();
  EXPECT_TRUE(on_worker);
  auto a = args();
  // Stops the test before the iterator arithmetic below could run past the end of a short list.
  ASSERT_GE(a.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(a.begin(), a.begin() + 7),
            (std::vector<std::string>{"-v", "error", "-nostdin", "-threads", "1", "-filter_threads", "1"}));

  ASSERT_TRUE(waveform_slice("/x.mp3", std::nullopt, std::nullopt, {}, nullptr, std::nullopt, 10.0, 80).ok());
  EXPECT_EQ(after("-threads"), std::nullopt) << "elsewhere ffmpeg picks its own threads";
}

TEST_F(RecordingFfmpeg, ResumesFromTheStoredStateOrStartsOver) {
  std::string song = dir.write("song.flac", "x");
  auto store = std::move(Store::make(dir.path() / "editor-data", song)).value();
  std::vector<float> stored(kWavePeaks, 0.0f);
  // The scripted ffmpeg prints only zeros, so this value can reach a result only from the stored
  // state.
  stored[100] = 0.75f;

  // Fewer than 4,000 samples done: from the start, without -ss; the stored peaks stay.
  ASSERT_TRUE(editor::editor_data::save_partial_wave(store, 3000, stored, 10.0).ok());
  // 80,000 samples of two bytes at 8,000 per second.
  print_bytes(160'000);  // the whole 10 s
  auto fresh = waveform_slice(song, std::nullopt, std::nullopt, {}, nullptr, store, 10.0, 100);
  ASSERT_TRUE(fresh.ok()) << fresh.error_message();
  EXPECT_EQ(after("-ss"), std::nullopt);
  // New samples can raise a stored peak but not lower it, so the zeros leave it alone.
  EXPECT_EQ(fresh->peaks[100], 0.75f);

  // Further along: half a second before the stored count (ffmpeg then prints the last 5.5 s). The run
  // above saved its own progress, which goes first.
  fs::remove(store.folder() / editor::editor_data::kPartialWaveFileName);
  // 40,000 samples are 5 s; stepping back 4,000 gives 36,000, or 4.5 s. The remaining 5.5 s are
  // 44,000 samples, hence 88,000 bytes.
  ASSERT_TRUE(editor::editor_data::save_partial_wave(store, 40'000, stored, 10.0).ok());
  print_bytes(88'000);
  auto resumed = waveform_slice(song, std::nullopt, std::nullopt, {}, nullptr, store, 10.0, 100);
  ASSERT_TRUE(resumed.ok()) << resumed.error_message();
  EXPECT_EQ(after("-ss"), "4.500000000");

  // Nothing more arrives: the stored peaks are no answer.
  print_bytes(0);
  EXPECT_EQ(waveform_slice(song, std::nullopt, std::nullopt, {}, nullptr, store, 10.0, 100).error_message(),
            "Keine lesbare Audiospur gefunden");
  EXPECT_EQ(
      waveform_slice(song, std::nullopt, std::nullopt, {}, nullptr, std::nullopt, 10.0, 100).error_message(),
      "Keine lesbare Audiospur gefunden");
}

TEST(WaveformResume, ACancelledRunGoesOnWhereItStoppedWithTheSamePeaks) {
  std::string song = sounds().file("long.flac");
  lumora::testing::TempDir dir;
  // The uninterrupted run supplies both the peaks to compare with and the duration under which the
  // partial state is saved and read.
  auto whole = waveform_slice(song, std::nullopt, std::nullopt, {}, nullptr, std::nullopt, std::nullopt, 100);
  ASSERT_TRUE(whole.ok()) << whole.error_message();

  auto store = std::move(Store::make(dir.path() / "editor-data", song)).value();
  auto analysis = media::begin_analysis("resume-test");
  bool cancelled = false;
  auto cancel_half_way = [&](const std::vector<float>&, double, double fraction) {
    // The flag makes sure the analysis is ended once, although later reports may also be past the
    // half.
    if (fraction >= 0.5 && !cancelled) {
      cancelled = true;
      media::end_analysis("resume-test");
      // ffmpeg, with more than the pipe holds still to write, is still running when the runner looks.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  };
  auto stopped = waveform_slice(song, std::nullopt, std::nullopt, cancel_half_way, analysis.cancel_flag(),
                                store, whole->duration, 100);
  EXPECT_EQ(stopped.error_message(), "Medienanalyse abgebrochen");
  auto partial = editor::editor_data::read_partial_wave(store, whole->duration);
  ASSERT_TRUE(partial);
  // 180 s are 1,440,000 samples. The cancel comes at half or later, so at least 720,000 must be
  // saved, yet not all of them.
  EXPECT_GE(partial->samples_done, 720'000u);
  EXPECT_LT(partial->samples_done, 1'440'000u);

  // The resumed run, its command line recorded by a wrapper around the real ffmpeg.
  write_tool(dir.path() / "bin", "ffmpeg",
             "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + dir.file("args") +
                 "'\nexec /usr/bin/ffmpeg \"$@\"");
  // Takes effect only now, so the two runs above used the real ffmpeg directly. The wrapper calls
  // it by its full path, or it would find itself again.
  ScopedToolFolder tools{(dir.path() / "bin").string()};
  auto resumed = waveform_slice(song, std::nullopt, std::nullopt, {}, nullptr, store, whole->duration, 100);
  ASSERT_TRUE(resumed.ok()) << resumed.error_message();
  std::ifstream in(dir.file("args"));
  std::vector<std::string> args;
  for (std::string line; std::getline(in, line);) args.push_back(line);
  auto ss = std::find(args.begin(), args.end(), "-ss");
  ASSERT_NE(ss, args.end());
  char expected[64];
  // The same half-second step back as above: a saved count of 720,000 would give 716,000 / 8,000,
  // printed as 89.500000000.
  std::snprintf(expected, sizeof expected, "%.9f", static_cast<double>(partial->samples_done - 4000) / 8000);
  EXPECT_EQ(*(ss + 1), expected);
  // The tone rises and swells over the file, so a resume at the wrong place would show in the
  // peaks. Samples read twice in the overlap do not change a maximum.
  EXPECT_EQ(resumed->peaks, whole->peaks) << "bit for bit the uninterrupted run's";
}

// Doubled slashes, a trailing slash and "." make no difference, while a leading slash, letter case
// and a backslash do.
TEST(RecentWaveforms, PathsCompareByComponents) {
  EXPECT_TRUE(recent_waveforms::same_path("/a//b/", "/a/b"));
  EXPECT_TRUE(recent_waveforms::same_path("/a/./b", "/a/b"));
  EXPECT_FALSE(recent_waveforms::same_path("/a/b", "a/b"));
  EXPECT_FALSE(recent_waveforms::same_path("/a/B", "/a/b"));
  EXPECT_FALSE(recent_waveforms::same_path("/a/b\\c", "/a/b/c"));
}

// The command through the dispatcher; ffmpeg and ffprobe wrapped by scripts that count their runs.
class AudioWaveformCommand : public ::testing::Test {
 protected:
  AudioWaveformCommand()
      : app(lumora::testing::paths_in((dir.path() / "data").string())),
        dispatcher(shell::build_command_table()) {
    for (const char* tool : {"ffmpeg", "ffprobe"}) {
      write_tool(
          dir.path() / "bin", tool,
          std::string("echo ") + tool + " >> '" + dir.file("runs") + "'\nexec /usr/bin/" + tool + " \"$@\"");
    }
    // The list outlives a fixture, so entries from an earlier test could otherwise answer in place
    // of ffmpeg.
    recent_waveforms::clear();
  }
  ~AudioWaveformCommand() override { recent_waveforms::clear(); }

  // The catalog state is fetched only after the initialize command has succeeded. This cannot move
  // to the constructor, where ASSERT macros do not compile.
  void SetUp() override {
    auto init = call(dispatcher, app, "initialize_app");
    ASSERT_TRUE(init.ok) << init.error();
    state = app.try_state<CatalogState>();
    ASSERT_TRUE(state);
  }

  // Counts ffmpeg lines only, as ffprobe writes to the same file. A file not yet written counts as
  // 0.
  int ffmpeg_runs() const {
    std::ifstream in(dir.file("runs"));
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line == "ffmpeg";
    return n;
  }

  // Writes the row directly, without an import. The extension column says "wav" for every asset,
  // whatever the path.
  std::int64_t add_asset(const std::string& path) {
    auto db = std::move(open_database(state->db_path)).value();
    db::execute(db,
                "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) "
                "VALUES(?1, 'x', 'wav', 0, 0, 0)",
                path);
    return db.last_insert_rowid();
  }
  // A copy of a generated sound under a name of its own.
  std::string copy_of(const std::string& name, const std::string& as) {
    std::string path = (dir.path() / as).string();
    fs::copy_file(sounds().file(name), path);
    return path;
  }
  Store store_for(const std::string& path) const {
    return std::move(Store::make(editor::editor_data::root(*state), path)).value();
  }

  // The order of these members matters: the tool folder and the application paths are both
  // initialized from the temporary folder.
  lumora::testing::TempDir dir;
  ScopedToolFolder tools{(dir.path() / "bin").string()};
  framework::HeadlessRuntime app;
  shell::Dispatcher dispatcher;
  std::shared_ptr<CatalogState> state;
};

TEST_F(AudioWaveformCommand, WholeFileFromFfmpegThenPackageThenMemory) {
  std::string song = copy_of("half.wav", "song.wav");
  auto id = add_asset(song);

  auto first = call(dispatcher, app, "audio_waveform", {{"assetId", id}, {"requestId", "w-1"}});
  ASSERT_TRUE(first.ok) << first.error();
  EXPECT_EQ(first.value["duration"], 2.0);
  ASSERT_EQ(first.value["peaks"].size(), kWavePeaks);
  EXPECT_EQ(ffmpeg_runs(), 1);
  auto events = app.events_named(kWaveformProgressEvent);
  ASSERT_GE(events.size(), 2u);
  double last = -1;
  for (std::size_t i = 0; i < events.size(); ++i) {
    Json payload = expand_prewritten(events[i].payload);
    EXPECT_EQ(payload["request_id"], "w-1");
    EXPECT_EQ(payload["asset_id"], id);
    double progress = payload["progress"].get<double>();
    EXPECT_GE(progress, last);
    if (i + 1 < events.size()) {
      // Progress stays below 1 until the final event, so 1.0 marks the finished waveform, whose
      // peaks must equal the command's answer.
      EXPECT_LE(progress, 0.999);
    }
    last = progress;
  }
  EXPECT_EQ(last, 1.0);
  EXPECT_EQ(expand_prewritten(events.back().payload)["peaks"], first.value["peaks"]);
  auto stored = store_for(song).wave();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->peaks, floats(first.value["peaks"]));
  // A finished run leaves no partial state behind in the package.
  EXPECT_FALSE(store_for(song).read(editor::editor_data::kPartialWaveFileName, 1 << 20));

  // From the package: no ffmpeg, no event.
  app.clear_events();
  auto second = call(dispatcher, app, "audio_waveform", {{"assetId", id}, {"requestId", "w-2"}});
  ASSERT_TRUE(second.ok) << second.error();
  EXPECT_EQ(second.value, first.value);
  EXPECT_EQ(ffmpeg_runs(), 1);
  EXPECT_TRUE(app.events_named(kWaveformProgressEvent).empty());

  // Without the package file: from memory.
  fs::remove(store_for(song).folder() / "waveform.bin");
  auto third = call(dispatcher, app, "audio_waveform", {{"assetId", id}});
  ASSERT_TRUE(third.ok) << third.error();
  EXPECT_EQ(third.value, first.value);
  EXPECT_EQ(ffmpeg_runs(), 1);

  // A touched file is another state: computed anew.
  timespec times[2] = {{1'600'000'000, 5}, {1'600'000'000, 5}};
  // Only the timestamps change, not the content or size, and that alone must rule out the copy in
  // memory.
  ASSERT_EQ(::utimensat(AT_FDCWD, song.c_str(), times, 0), 0);
  auto fourth = call(dispatcher, app, "audio_waveform", {{"assetId", id}});
  ASSERT_TRUE(fourth.ok) << fourth.error();
  EXPECT_EQ(ffmpeg_runs(), 2);

  // A slice is computed every time and kept nowhere.
  auto slice = call(dispatcher, app, "audio_waveform", {{"assetId", id}, {"start", 0.5}, {"end", 1.0}});
  ASSERT_TRUE(slice.ok) << slice.error();
  // The duration is that of the whole file, not the 0.5 s asked for.
  EXPECT_EQ(slice.value["duration"], 2.0);
  EXPECT_EQ(ffmpeg_runs(), 3);
  EXPECT_EQ(call(dispatcher, app, "audio_waveform", {{"assetId", id}, {"start", 1.5}, {"end", 1.0}}).error(),
            "Ungültiger Wellenformausschnitt");
}

TEST_F(AudioWaveformCommand, TheThirtyThirdFilePushesOutTheLeastRecentlyUsed) {
  std::vector<std::string> paths;
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 33; ++i) {
    paths.push_back(copy_of("silence.wav", "s" + std::to_string(i) + ".wav"));
    ids.push_back(add_asset(paths.back()));
    auto answer = call(dispatcher, app, "audio_waveform", {{"assetId", ids.back()}});
    ASSERT_TRUE(answer.ok) << answer.error();
    // With the package file gone, a later request can be answered only from memory or by a new
    // run.
    fs::remove(store_for(paths.back()).folder() / "waveform.bin");
    // File 0, used again after file 1, is no longer the least recent.
    if (i == 1) {
      ASSERT_TRUE(call(dispatcher, app, "audio_waveform", {{"assetId", ids[0]}}).ok);
    }
  }
  EXPECT_EQ(ffmpeg_runs(), 33);
  // File 0 has to be asked for first. It is now the oldest of the 32 entries kept, so recomputing
  // file 1 before it would push it out.
  ASSERT_TRUE(call(dispatcher, app, "audio_waveform", {{"assetId", ids[0]}}).ok);
  EXPECT_EQ(ffmpeg_runs(), 33) << "file 0 was used again and stayed";
  ASSERT_TRUE(call(dispatcher, app, "audio_waveform", {{"assetId", ids[1]}}).ok);
  EXPECT_EQ(ffmpeg_runs(), 34) << "file 1 was the least recent and was pushed out";
}

TEST_F(AudioWaveformCommand, RefusesWhatHasNoSound) {
  std::string photo = dir.write("photo.jpg", "x");
  // The row claims "wav" here too, so the refusal cannot come from the extension column.
  EXPECT_EQ(call(dispatcher, app, "audio_waveform", {{"assetId", add_asset(photo)}}).error(),
            "Bitte eine Ton- oder Videodatei wählen");
  EXPECT_EQ(call(dispatcher, app, "audio_waveform", {{"assetId", add_asset(dir.file("gone.wav"))}}).error(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(ffmpeg_runs(), 0);
}

}  // namespace
}  // namespace lumora::audio_edit
