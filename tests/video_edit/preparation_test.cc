// The preparation worker through the dispatcher on generated media: the packages it leaves, the
// status record and percent course it reports, pause, cancel and resume, a source changed on the
// way, and the hand-over to a file server (a fake one).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "editor/fake_file_server.h"
#include "editor/package_check.h"
#include "editor/package_store.h"
#include "media/child_processes.h"
#include "media/media_test_support.h"
#include "video_edit/filmstrip.h"
#include "video_edit/preparation.h"
#include "video_edit/video_edit_fixture.h"

namespace lumora::video_edit {
namespace {

namespace fs = std::filesystem;
using media::testing_support::LazyMedia;
using std::chrono::steady_clock;

// One set of clips serves all tests in this program, so tests work on copies made by `place`. The
// recipes with `true` have sound; silent.mp4 does without, which the tests use to skip the
// waveform.
LazyMedia& media_files() {
  static LazyMedia media({
      {"gop.mp4", testing_support::clip_recipe("30", 50, true)},
      {"long.mp4", testing_support::clip_recipe("240", 50, true)},
      {"silent.mp4", testing_support::clip_recipe("6", 25)},
      {"song.mp3", {"-f", "lavfi", "-i", "sine=duration=20"}},
      {"photo.png", {"-f", "lavfi", "-i", "testsrc2=size=64x48", "-frames:v", "1"}},
  });
  return media;
}

TEST(MapServerPath, DeepestMappingLaterOnATie) {
  using editor::DriveMapping;
  // The second and third entries name the same folder, since the slash at the end adds no depth.
  // The entry with an empty server side leaves only the rest of the path, without a leading slash.
  const std::vector<DriveMapping> mappings = {
      {"/media", "/srv/all"}, {"/media/videos", "/srv/videos/"}, {"/media/videos/", "D:\\Clips"},
      {"/media/music", ""},   {"/other", "/srv/other"},
  };
  struct Case {
    std::string local;
    std::optional<std::string> server;
  };
  // Paths are compared by component, so doubled slashes and "." drop out before matching. For
  // "/media/videos/a/b.mp4" both "/media" and the two "/media/videos" entries fit; the deeper ones
  // win, and of those the later one. A byte that is not valid UTF-8 turns into the replacement
  // character.
  for (const Case& c : std::vector<Case>{
           {"/media/photo.jpg", "/srv/all/photo.jpg"},
           // Two mappings of the same depth: the later wins, its backslashes become slashes.
           {"/media/videos/a/b.mp4", "D:/Clips/a/b.mp4"},
           {"/media//videos/./c.mp4", "D:/Clips/c.mp4"},
           {"/media/music/x.mp3", "x.mp3"},
           {"/mediathek/x.mp4", std::nullopt},  // whole components only
           {"/elsewhere/x.mp4", std::nullopt},
           {"/media/\xff.mp4", "/srv/all/\xEF\xBF\xBD.mp4"},
       })
    EXPECT_EQ(map_server_path(mappings, c.local), c.server) << c.local;
  // The slash at the end of the server side must not be doubled when the rest is joined on.
  EXPECT_EQ(map_server_path({{"/media", "/srv/"}}, "/media/a"), "/srv/a");
}

class Preparation : public testing_support::VideoEditCommand {
 protected:
  // The preparation state, the filmstrip cache and the memory of complete packages belong to the
  // process and not to the fixture, so they are emptied before each test.
  void SetUp() override {
    VideoEditCommand::SetUp();
    reset_state();
    filmstrip_cache().clear();
    editor::editor_data::clear_completeness_memory();
  }
  void TearDown() override {
    // The observer goes first because it may refer to locals of the test body. Resume follows
    // cancel so that a paused worker can move again and find the cancel, and the state is reset
    // only after the run has ended.
    set_preparation_percent_observer(nullptr);
    (void)media::control_preparation("cancel");
    (void)media::control_preparation("resume");
    wait_until_finished();
    reset_state();
  }
  static void reset_state() {
    media::with_preparation_state([](media::PreparationState& s) { s = media::PreparationState{}; });
  }

  // Copies the shared clip into the test's own folder, so a test may change its time or leave a
  // package for it without touching the others. Without `as` the copy keeps its name.
  std::string place(const std::string& name, const std::string& as = "") {
    std::string path = (dir.path() / (as.empty() ? name : as)).string();
    fs::copy_file(media_files().file(name), path, fs::copy_options::overwrite_existing);
    return path;
  }
  lumora::testing::Answer prepare(const Json& ids) {
    return call("prepare_editor_data", {{"assetIds", ids}});
  }
  Json status() { return call("editor_preparation_status", Json::object()).value; }

  // On a timeout the `ASSERT` leaves only this helper, not the test that called it, so the caller
  // goes on with whatever it has by then. It also forces the return type to be void.
  template <class Pred>
  void wait_for(Pred pred, const char* what) {
    auto limit = steady_clock::now() + std::chrono::minutes(3);
    while (!pred()) {
      ASSERT_LT(steady_clock::now(), limit) << "waited too long for " << what;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // `last` is filled inside the predicate, so the record returned is the very one that reported
  // the end, not a later query.
  Json wait_until_finished() {
    Json last;
    wait_for(
        [&] {
          last = status();
          return last["running"] == false;
        },
        "the end of the run");
    return last;
  }
  bool complete(const std::string& path) { return editor::package_ready(store_for(path)); }
  // A missing file reads as empty text and gives a null Json. The raw text is kept because the
  // test also checks the form in which the file was written, which parsing would hide.
  Json current_run() {
    std::ifstream in(editor::editor_data::root(*state) / "current-run.json");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    last_current_run_text = text;
    return text.empty() ? Json() : Json::parse(text);
  }
  std::string last_current_run_text;

  // The stored percents the worker reports from now on.
  class Course {
   public:
    // The worker's side adds while the test reads, hence the lock, and `values` hands out a copy
    // instead of a reference into the guarded vector.
    void add(int percent) {
      std::lock_guard lock(mutex_);
      values_.push_back(percent);
    }
    std::vector<int> values() {
      std::lock_guard lock(mutex_);
      return values_;
    }

   private:
    std::mutex mutex_;
    std::vector<int> values_;
  };
  std::shared_ptr<Course> record_course() {
    auto course = std::make_shared<Course>();
    // The observer holds its own share of the course, so late reports still have a place to go
    // after the test has dropped its pointer.
    set_preparation_percent_observer([course](std::uint8_t percent) { course->add(percent); });
    return course;
  }
};

// Blocks the worker inside the percent observer the first time `when` holds, until released.
class WorkerGate {
 public:
  explicit WorkerGate(std::function<bool(std::uint8_t)> when) : when_(std::move(when)) {
    // A gate takes the observer's place, so it cannot be used together with `record_course` at the
    // same time; whichever is set last receives the percents.
    set_preparation_percent_observer([this](std::uint8_t percent) {
      std::unique_lock lock(mutex_);
      // After the first hit `used_` lets later percents through at once, so the worker is held a
      // single time even if `when` keeps being true.
      if (used_ || !when_(percent)) return;
      used_ = reached_ = true;
      changed_.notify_all();
      // Waiting gives up the mutex, so `wait_reached` and `release` can take it while the worker
      // stands here. If `release` came earlier, the condition already holds and the worker is not
      // stopped.
      changed_.wait(lock, [&] { return released_; });
    });
  }
  // Frees the worker even when a failed `ASSERT` leaves the test early; otherwise the wait in
  // `TearDown` would run into its time limit.
  ~WorkerGate() { release(); }
  bool wait_reached() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(3), [&] { return reached_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::function<bool(std::uint8_t)> when_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool used_ = false, reached_ = false, released_ = false;
};

TEST_F(Preparation, PreparesVideoAndSongWithTheirPercentCourse) {
  auto video = place("gop.mp4", "clip.mp4");
  auto song = place("song.mp3");
  auto photo = place("photo.png");
  std::mutex mutex;
  std::map<std::string, std::vector<int>> course;
  // A percent comes without its file, so the name is looked up in the status at that moment and
  // the values are sorted by file.
  set_preparation_percent_observer([&](std::uint8_t percent) {
    auto name = media::preparation_status_snapshot().filename;
    std::lock_guard lock(mutex);
    course[name].push_back(percent);
  });
  auto first = prepare({add_asset(video), add_asset(photo), add_asset(song)});
  ASSERT_TRUE(first.ok) << first.error();
  EXPECT_EQ(first.value["running"], true);
  // Three assets were passed, but the photo is neither counted nor listed among the sources.
  EXPECT_EQ(first.value["total"], 2);
  EXPECT_EQ(first.value["sources"], Json({video, song}));
  const std::string run_id = first.value["run_id"];
  EXPECT_EQ(run_id.size(), 19u);

  Json end = wait_until_finished();
  EXPECT_EQ(end["stage"], "Fertig");
  EXPECT_EQ(end["completed"], 2);
  EXPECT_EQ(end["failed"], 0);
  EXPECT_EQ(end["total"], 2);
  EXPECT_EQ(end["error"], nullptr);
  EXPECT_EQ(end["sources"], Json({video, song}));
  EXPECT_EQ(current_run(), Json({{"id", run_id}, {"sources", {video, song}}}));
  // The file is written as compact JSON without blanks.
  EXPECT_EQ(last_current_run_text.find(' '), std::string::npos) << last_current_run_text;
  EXPECT_TRUE(complete(video));
  EXPECT_TRUE(complete(song));
  auto files = editor::package_is_complete(store_for(video).folder(), true);
  ASSERT_TRUE(files);
  EXPECT_TRUE(editor::validate_editor_package(*files, true));

  // Later runs still report into `course` through the observer, so it is read and cleared under
  // the same lock the observer takes.
  std::lock_guard lock(mutex);
  // The video: below 80 while the waveform runs, then the frames and the cut points.
  const auto& v = course["clip.mp4"];
  auto eighty = std::find(v.begin(), v.end(), 80);
  ASSERT_NE(eighty, v.end());
  for (auto it = v.begin(); it != eighty; ++it) EXPECT_LE(*it, 79);
  // The course is compared as a whole from the first 80 on, so one report more or less fails the
  // test even if it repeats the same percent.
  EXPECT_EQ(std::vector<int>(eighty, v.end()),
            (std::vector<int>{80, 80, 80, 81, 82, 82, 83, 84, 84, 85, 86, 86, 87, 88, 88, 89, 90, 100}));
  // The song: at most 99 until its waveform is stored.
  const auto& s = course["song.mp3"];
  ASSERT_GE(s.size(), 2u);
  EXPECT_EQ(s.back(), 100);
  auto hundred = std::find(s.begin(), s.end(), 100);
  for (auto it = s.begin(); it != hundred; ++it) EXPECT_LE(*it, 99);
  course.clear();

  // Again: both are there already; no tool runs, nothing climbs.
  auto before = runs();
  // The ids 1 and 3 are the video and the song, added first and third; 2 was the photo. Complete
  // packages count as completed, yet `file_percent` stays 0 and the number of tool runs does not
  // move.
  auto again = prepare({1, 3});
  ASSERT_TRUE(again.ok) << again.error();
  EXPECT_NE(again.value["run_id"], run_id);
  Json rerun = wait_until_finished();
  EXPECT_EQ(rerun["completed"], 2);
  EXPECT_EQ(rerun["failed"], 0);
  EXPECT_EQ(rerun["file_percent"], 0);
  EXPECT_EQ(runs(), before);
}

TEST_F(Preparation, ASilentVideoJumpsToEightyAndPhotosAloneAreRefused) {
  auto photo = place("photo.png");
  auto refused = prepare({add_asset(photo)});
  EXPECT_EQ(refused.error(), "Bitte Ton- oder Videodateien auswählen");
  // The refusal comes before the run is written down, so a call with nothing to prepare leaves no
  // trace of a run.
  EXPECT_FALSE(fs::exists(editor::editor_data::root(*state) / "current-run.json"));
  EXPECT_EQ(prepare({987654}).error(), "Query returned no rows");

  auto video = place("silent.mp4");
  auto course = record_course();
  auto id = add_asset(video);
  // Twice in one call: listed twice, queued once.
  auto answer = prepare({id, id});
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value["sources"], Json({video, video}));
  EXPECT_EQ(answer.value["total"], 1);
  Json end = wait_until_finished();
  EXPECT_EQ(end["completed"], 1);
  EXPECT_EQ(end["failed"], 0);
  EXPECT_TRUE(complete(video));
  // A video without sound is complete although it has no waveform file. With no waveform to climb
  // through, its first report is 80, where a video with sound only arrives once the waveform is
  // done.
  EXPECT_FALSE(store_for(video).read("waveform.bin", 300'000));
  ASSERT_FALSE(course->values().empty());
  EXPECT_EQ(course->values().front(), 80);
}

TEST_F(Preparation, CallsDuringARunJoinItAndACancelMustBeAwaited) {
  // Without sound the first percent is reported by the worker thread itself (a waveform reports
  // from its reader), so the gate holds the worker and the run cannot wind down before the calls.
  auto video = place("silent.mp4");
  auto song = place("song.mp3");
  // Holds at the very first percent, so the run is certainly still going while the calls below are
  // made.
  WorkerGate gate([](std::uint8_t) { return true; });
  auto first = prepare({add_asset(video)});
  ASSERT_TRUE(first.ok) << first.error();
  ASSERT_TRUE(gate.wait_reached());
  auto joined = prepare({add_asset(song)});
  ASSERT_TRUE(joined.ok) << joined.error();
  EXPECT_EQ(joined.value["running"], true);
  // The joined call adds to the running total, 1 + 1 = 2, but gets a run id of its own and lists
  // only its own sources.
  EXPECT_EQ(joined.value["total"], 2);
  EXPECT_NE(joined.value["run_id"], first.value["run_id"]);
  EXPECT_EQ(joined.value["sources"], Json({song}));

  ASSERT_TRUE(call("editor_preparation_control", {{"action", "cancel"}}).ok);
  // The worker still stands in the gate, so the cancelled run has not ended yet. In this state a
  // new call is refused rather than added to a run that is about to stop.
  EXPECT_EQ(prepare({2}).error(), "Bitte den Abbruch der Vorbereitung abwarten");
  gate.release();
  Json end = wait_until_finished();
  EXPECT_EQ(end["stage"], "Abgebrochen");
  EXPECT_EQ(end["completed"], 0);
  // The next call starts a new run.
  auto next = prepare({2});
  ASSERT_TRUE(next.ok) << next.error();
  // The total is 1 and not 3, so the counters of the cancelled run do not carry over.
  EXPECT_EQ(next.value["total"], 1);
  EXPECT_EQ(wait_until_finished()["completed"], 1);
}

TEST_F(Preparation, PauseHoldsTheToolAndACancelledWaveformResumesLater) {
  auto video = place("long.mp4");
  // Waiting for 5 percent makes sure that ffmpeg is running and that part of the waveform exists,
  // which the resume further down relies on.
  WorkerGate gate([](std::uint8_t percent) { return percent >= 5; });
  ASSERT_TRUE(prepare({add_asset(video)}).ok);
  ASSERT_TRUE(gate.wait_reached());
  ASSERT_TRUE(call("editor_preparation_control", {{"action", "pause"}}).ok);
  auto pid = media::testing_support::current_child_pid();
  ASSERT_TRUE(pid);
  gate.release();
  // 'T' is the state Linux gives a stopped process. It is looked for only after the gate has
  // opened, since a worker held in the observer could not be expected to act on the pause.
  wait_for([&] { return media::testing_support::process_state(*pid) == 'T'; }, "ffmpeg held");
  EXPECT_EQ(status()["paused"], true);
  ASSERT_TRUE(call("editor_preparation_control", {{"action", "resume"}}).ok);
  wait_for([&] { return media::testing_support::process_state(*pid) != 'T'; }, "ffmpeg going on");

  ASSERT_TRUE(call("editor_preparation_control", {{"action", "pause"}}).ok);
  wait_for(
      [&] {
        // The process id is asked for anew each time, because the child running now need not be
        // the one from the first pause.
        auto now = media::testing_support::current_child_pid();
        return now && media::testing_support::process_state(*now) == 'T';
      },
      "ffmpeg held again");
  // The cancel arrives while ffmpeg is held, so the run has to end without a resume. What the
  // waveform had reached by then stays in the package as a partial file.
  ASSERT_TRUE(call("editor_preparation_control", {{"action", "cancel"}}).ok);
  Json end = wait_until_finished();
  EXPECT_EQ(end["stage"], "Abgebrochen");
  EXPECT_TRUE(store_for(video).read("waveform-partial.bin", 300'000));
  // Lifts the pause given before the cancel, so that it does not hold the next run.
  ASSERT_TRUE(call("editor_preparation_control", {{"action", "resume"}}).ok);

  // The next run starts its waveform where the last one stopped.
  auto course = record_course();
  ASSERT_TRUE(prepare({1}).ok);
  Json resumed = wait_until_finished();
  EXPECT_EQ(resumed["failed"], 0) << resumed.dump();
  EXPECT_TRUE(complete(video));
  ASSERT_FALSE(course->values().empty());
  // The first run was held at 5 percent or more, so a continued waveform must not report less at
  // its start; one begun from nothing could.
  EXPECT_GE(course->values().front(), 5);
}

TEST_F(Preparation, ASourceChangedOnTheWayFailsAndTheRunGoesOn) {
  auto video = place("gop.mp4", "clip.mp4");
  auto song = place("song.mp3");
  WorkerGate gate([](std::uint8_t) { return true; });
  ASSERT_TRUE(prepare({add_asset(video), add_asset(song)}).ok);
  ASSERT_TRUE(gate.wait_reached());
  // The worker is held in the middle of the video, so its time changes between the start of the
  // work and the end, which is what the error reports.
  fs::last_write_time(video, fs::last_write_time(video) - std::chrono::hours(1));
  gate.release();
  Json end = wait_until_finished();
  EXPECT_EQ(end["stage"], "Fertig");
  // `completed` counts the files dealt with, including failed ones: 2 completed with 1 failed
  // means one success. The error of the video stays in the record although the song after it went
  // well.
  EXPECT_EQ(end["completed"], 2);
  EXPECT_EQ(end["failed"], 1);
  EXPECT_EQ(end["error"], "Quelldatei wurde während der Vorbereitung geändert");
  EXPECT_TRUE(complete(song));
}

TEST_F(Preparation, FileServersTakeOverMappedSources) {
  editor::testing_support::ScopedFileServer server;
  auto video = place("silent.mp4");
  auto song = place("song.mp3");
  auto v = add_asset(video);
  auto s = add_asset(song);

  // When the mapping itself cannot be read, both sources fail and nothing is prepared locally
  // instead, as the absent info file shows.
  server.server->mapping = Error("Dateiserver-Einstellungen sind zu groß");
  ASSERT_TRUE(prepare({v, s}).ok);
  Json failed = wait_until_finished();
  EXPECT_EQ(failed["failed"], 2);
  EXPECT_EQ(failed["error"], "Dateiserver-Einstellungen sind zu groß");
  EXPECT_FALSE(store_for(video).read("video-info.json", 65'536));

  server.server->mapping =
      std::optional(editor::ServerMapping{"srv", "/local", "/remote", "/remote/x.mp4", "ff", "fp"});
  // An already published package needs no job and no local work: the source counts as submitted
  // and its percent stays at 0.
  server.server->published = true;
  ASSERT_TRUE(prepare({v}).ok);
  Json published = wait_until_finished();
  EXPECT_EQ(published["stage"], "An Dateiserver übergeben");
  EXPECT_EQ(published["submitted"], 1);
  EXPECT_EQ(published["file_percent"], 0);

  server.server->published = false;
  // The fake server reports the job as ready straight from the submit, so the worker can go on to
  // fetch without waiting in between.
  server.server->on_request = [](const Json& request) -> Result<Json> {
    if (request["action"] == "submit") return Json{{"key", "k1"}, {"state", "ready"}};
    return Json{{"job", Json::object()}, {"files", Json::object()}};
  };
  ASSERT_TRUE(prepare({s}).ok);
  Json fetched = wait_until_finished();
  EXPECT_EQ(fetched["failed"], 0) << fetched.dump();
  EXPECT_EQ(fetched["submitted"], 1);
  std::vector<std::string> requests;
  // Other calls to the server are left out, so the count of three covers just submit, fetch and
  // import, in that order.
  for (const auto& c : server.server->calls())
    if (c.rfind("request ", 0) == 0 || c.rfind("import_package ", 0) == 0) requests.push_back(c);
  ASSERT_EQ(requests.size(), 3u);
  auto sample = editor::source_content_sample(song);
  ASSERT_TRUE(sample);
  struct stat st {};
  ::stat(song.c_str(), &st);
  // The submit carries size, time in whole seconds and content sample, taken here from the real
  // song. The path is the one from the mapping, not the local one, and the keys stand in
  // alphabetical order, as the JSON library sorts them.
  EXPECT_EQ(requests[0], "request srv {\"action\":\"submit\",\"expected\":{\"mtimeSec\":" +
                             std::to_string(st.st_mtim.tv_sec) + ",\"sample\":\"" + *sample +
                             "\",\"size\":" + std::to_string(st.st_size) +
                             "},\"ffmpeg\":\"ff\",\"ffprobe\":\"fp\",\"source\":\"/remote/x.mp4\"}");
  EXPECT_EQ(requests[1], "request srv {\"action\":\"fetch\",\"key\":\"k1\"}");
  EXPECT_EQ(requests[2], "import_package " + song + " {\"job\":{},\"files\":{}}");

  // A reply that is no job record fails with the JSON library's text.
  server.server->on_request = [](const Json&) -> Result<Json> { return Json::array(); };
  ASSERT_TRUE(prepare({s}).ok);
  Json broken = wait_until_finished();
  EXPECT_EQ(broken["failed"], 1);
  EXPECT_NE(broken["error"].get<std::string>().find("json.exception"), std::string::npos) << broken.dump();
}

TEST(SourceContentSample, HeadAndTailOfLongFiles) {
  lumora::testing::TempDir dir;
  std::string small = dir.write("small", "abc");
  EXPECT_EQ(editor::source_content_sample(small).value(), editor::editor_data::sha256_hex("abc"));
  // The big file has 65,536 + 10 + 65,536 bytes, and the ten in the middle do not enter the hash.
  // So a change there alone would leave the sample as it is.
  std::string head(65'536, 'h'), middle(10, 'm'), tail(65'536, 't');
  std::string big = dir.write("big", head + middle + tail);
  EXPECT_EQ(editor::source_content_sample(big).value(), editor::editor_data::sha256_hex(head + tail));
  // At 65,538 bytes head and tail would overlap. The expected hash covers each byte once, so the
  // part after the head is just "xy" and not another full block.
  std::string just = dir.write("just", head + "xy");
  EXPECT_EQ(editor::source_content_sample(just).value(), editor::editor_data::sha256_hex(head + "xy"));
  EXPECT_FALSE(editor::source_content_sample(dir.file("missing")));
}

}  // namespace
}  // namespace lumora::video_edit
