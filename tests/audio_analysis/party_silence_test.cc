// One track's silent lead-in and tail: real ffmpeg on generated tracks (MP3 and AIFF copies), the
// cache and its key, tracks that are gone, and what scripted tools make of the analysis.
#include "audio_analysis/party_silence.h"

#include <fstream>
#include <future>
#include <thread>

#include "loudness_support.h"

namespace lumora::audio_analysis {
namespace {

using namespace testing_support;
using media::testing_support::TestCatalog;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// These are the options for one generated mono track. No codec or container is named here, so a
// recipe that needs one appends it after these, where ffmpeg reads it as an output option.
std::vector<std::string> tone(const std::string& source) { return {"-f", "lavfi", "-i", source, "-ac", "1"}; }
// A 440 Hz tone that is silent where `silent` (an expression of t) holds, `seconds` long.
std::vector<std::string> tone_silent_where(const std::string& silent, const std::string& seconds) {
  // The commas belong to the expression, so they are escaped to keep ffmpeg from reading them as
  // filter separators. Callers must escape the commas in `silent` the same way, as in
  // between(t\,190\,197).
  return tone("aevalsrc='if(" + silent + "\\,0\\,0.5*sin(2*PI*440*t))':s=44100:d=" + seconds);
}

std::map<std::string, std::vector<std::string>> silence_recipes() {
  // apad fills with silence up to the whole length. In lead-and-tail, a delay of 3200 ms plus
  // 190.3 s of tone ends at 193.5 s, which leaves 6.5 s of silence before 200.
  std::map<std::string, std::vector<std::string>> mp3 = {
      {"lead-and-tail", tone("sine=d=190.3:sample_rate=44100,adelay=3200|3200,apad=whole_dur=200")},
      {"long-tail", tone("sine=d=170:sample_rate=44100,apad=whole_dur=200")},
      {"short-tail", tone("sine=d=10:sample_rate=44100,apad=whole_dur=30")},
      {"eight", tone("sine=d=8:sample_rate=44100")},
      {"tiny", tone("sine=d=0.3:sample_rate=44100")},
      {"late-lead", tone_silent_where("between(t\\,0.15\\,2.15)", "20")},
      {"silent-head", tone_silent_where("lt(t\\,15)", "40")},
      {"ends-early", tone_silent_where("between(t\\,190\\,197)", "200")},
  };
  std::map<std::string, std::vector<std::string>> files;
  for (auto& [name, args] : mp3) {
    files[name + ".mp3"] = args;
    auto aiff = args;
    aiff.insert(aiff.end(), {"-c:a", "pcm_s16be"});
    files[name + ".aiff"] = aiff;
  }
  files["lead-and-tail.AIF"] = files["lead-and-tail.aiff"];
  // The container is named outright, so it does not have to be derived from the upper-case
  // extension.
  files["lead-and-tail.AIF"].insert(files["lead-and-tail.AIF"].end(), {"-f", "aiff"});
  return files;
}

class PartySilenceTest : public ::testing::Test {
 protected:
  std::int64_t add(const std::string& path) { return catalog.add_asset(path); }
  const std::string& db_path() const { return catalog.state().db_path; }
  std::string tools(const std::string& ffprobe, const std::string& ffmpeg) {
    // The counter gives each call its own folder, so scripts from an earlier case cannot answer a
    // later one. The scripts take effect once the caller hands the folder to a ScopedToolFolder.
    std::string folder = (catalog.dir().path() / ("tools" + std::to_string(++folders))).string();
    write_tool(folder, "ffprobe", ffprobe);
    write_tool(folder, "ffmpeg", ffmpeg);
    return folder;
  }
  // Reads the cache row over its own connection. An empty result means that the asset has no row,
  // which lets a test tell "nothing stored" from a stored 0.
  std::optional<std::pair<double, std::int64_t>> stored(std::int64_t id) {
    auto db = catalog.connect();
    db::Statement q(db, "SELECT leading_seconds, analyzer_version FROM party_silence WHERE asset_id=?1");
    q.bind_all(id);
    if (!q.step()) return std::nullopt;
    return std::make_pair(q.real(0), q.int64(1));
  }

  TestCatalog catalog;
  LazyMedia media{silence_recipes()};
  int folders = 0;
};

TEST_F(PartySilenceTest, LeadInAndTailOfGeneratedTracksInMp3AndAiff) {
  struct Case {
    const char* track;
    double leading, trailing;
  };
  // The tail is measured from the last silence's start to the window's end. For long-tail the
  // widened window starts at 155, so silence from 170 lies at 15 and 45 - 15 gives 30. silent-head
  // has 15 s of silence, but its lead-in stops at the window's 12 s.
  const Case cases[] = {
      {"lead-and-tail", 3.2, 6.5},  // the tail window 188–200 finds the silence from 193.5
      {"long-tail", 0, 30},         // silent throughout: widened to 45 s from 155
      {"short-tail", 0, 20},        // widened to the whole 30 s track
      {"eight", 0, 0},              // V = 8, both windows the whole track
      {"tiny", 0, 0},               // windows of 0.5 s, the tail from 0
      {"late-lead", 0, 0},          // the first silence starts at 0.15
      {"silent-head", 12, 0},       // the head window silent throughout
      {"ends-early", 0, 0},         // the tail's silence ends at 9.0 of 12
  };
  for (const auto& c : cases) {
    for (const char* kind : {".mp3", ".aiff"}) {
      std::string name = std::string(c.track) + kind;
      auto values = party_silence_for_asset(add(media.file(name)), db_path(), nullptr);
      // The assertion has to come first, because the lines below dereference the result.
      ASSERT_TRUE(values.ok()) << name << ": " << values.error_message();
      EXPECT_NEAR(values->leading_seconds, c.leading, 0.05) << name;
      EXPECT_NEAR(values->trailing_seconds, c.trailing, 0.05) << name;
    }
  }
  auto upper = party_silence_for_asset(add(media.file("lead-and-tail.AIF")), db_path(), nullptr);
  ASSERT_TRUE(upper.ok()) << upper.error_message();
  EXPECT_NEAR(upper->leading_seconds, 3.2, 0.05);
  EXPECT_NEAR(upper->trailing_seconds, 6.5, 0.05);
}

TEST_F(PartySilenceTest, TheCacheKeyAndTracksThatAreGone) {
  std::string count = (catalog.dir().path() / "runs").string();
  // The ffprobe script adds one line per run and then becomes the real tool, so arguments, output
  // and exit status pass through unchanged. The absolute path keeps the script from finding
  // itself.
  ScopedToolFolder folder(
      tools("echo probe >> '" + count + "'\nexec /usr/bin/ffprobe \"$@\"", "exec /usr/bin/ffmpeg \"$@\""));
  // Counts the line ends in the log. If the log does not exist yet, the stream yields nothing and
  // the count is 0.
  auto runs = [&] {
    std::ifstream in(count);
    return std::count(std::istreambuf_iterator<char>(in), {}, '\n');
  };
  std::string track = media.file("eight.mp3");
  std::int64_t id = add(track);
  ASSERT_TRUE(party_silence_for_asset(id, db_path(), nullptr).ok());
  ASSERT_TRUE(party_silence_for_asset(id, db_path(), nullptr).ok());
  // Two calls but one probe: the second answer came from the cache.
  EXPECT_EQ(runs(), 1);
  auto db = catalog.connect();
  // Each statement breaks one part of the key: analyzer version, file size or modification time.
  // Every round must analyse again and leave a matching row, or the next round would not start
  // from a valid entry.
  for (const char* stale :
       {"UPDATE party_silence SET analyzer_version=1, leading_seconds=99 WHERE asset_id=?1",
        "UPDATE assets SET file_size=file_size+1 WHERE id=?1",
        "UPDATE assets SET modified_at=modified_at+1 WHERE id=?1"}) {
    db::execute(db, stale, id);
    auto before = runs();
    auto again = party_silence_for_asset(id, db_path(), nullptr);
    ASSERT_TRUE(again.ok()) << stale;
    EXPECT_EQ(runs(), before + 1) << stale;
    // The first statement planted 99 and version 1, so 0.0 and 2 prove that the row was
    // overwritten. The other two leave those columns alone, and there the probe count is the
    // evidence.
    EXPECT_EQ(stored(id), std::make_pair(0.0, std::int64_t{2})) << stale;
  }
  // Only the file goes; the catalog entry and its cache row stay. A stored result must not hide
  // that the track is unreachable, and an unknown id gets a different message.
  fs::remove(track);
  EXPECT_EQ(party_silence_for_asset(id, db_path(), nullptr).error_message(),
            "Die Audiodatei ist nicht erreichbar");
  EXPECT_EQ(party_silence_for_asset(4711, db_path(), nullptr).error_message(),
            "Die Audiodatei ist nicht mehr im Katalog");
}

TEST_F(PartySilenceTest, ScriptedToolsFailTheAnalysisWithTheirMessage) {
  struct Case {
    const char* name;
    std::string ffprobe, ffmpeg, error;
  };
  const std::string fine_probe = "echo 20.5";
  const std::string fine_scan = "echo '[silencedetect @ 0x1] silence_start: 0' >&2";
  // The failing probes are paired with a working scan and the failing scans with a working probe,
  // so each message can have only one source. Tool output is trimmed before it is appended: '
  // keine Dauer ' arrives without its blanks.
  const Case cases[] = {
      {"ffprobe fails", "echo ' keine Dauer ' >&2\nexit 1", fine_scan,
       "Titeldauer konnte nicht gelesen werden: keine Dauer"},
      {"ffprobe prints no number", "echo N/A", fine_scan, "Titeldauer konnte nicht gelesen werden"},
      {"ffprobe hangs", "sleep 30", fine_scan, "Titeldauer nach 1 Sekunden übersprungen"},
      {"ffmpeg fails", fine_probe, "echo ' Invalid data ' >&2\nexit 1",
       "Stille-Erkennung fehlgeschlagen: Invalid data"},
      {"ffmpeg hangs", fine_probe, "sleep 30", "Stille-Erkennung nach 1 Sekunden übersprungen"},
  };
  // The limit is set through a free function and would outlast this test. Restoring it in the
  // destructor also covers a failed ASSERT, which returns early.
  struct LoweredLimit {
    LoweredLimit() { set_party_silence_time_limit(std::chrono::seconds(1)); }
    ~LoweredLimit() { set_party_silence_time_limit(std::chrono::seconds(30)); }
  };
  auto lowered = std::make_unique<LoweredLimit>();
  int n = 0;
  for (const auto& c : cases) {
    ScopedToolFolder folder(tools(c.ffprobe, c.ffmpeg));
    // A new file for every case means a new asset, so no case can see a row of another. The
    // content does not matter to the scripts.
    std::int64_t id = add(media.write("t" + std::to_string(++n) + ".mp3", "x"));
    auto result = party_silence_for_asset(id, db_path(), nullptr);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error_message(), c.error) << c.name;
    EXPECT_FALSE(stored(id)) << c.name << ": nothing is stored";
  }
  // Back to 30 s before the cancel check: with the limit still at 1 s, a timeout could come close
  // to the moment the flag is raised.
  lowered.reset();

  ScopedToolFolder folder(tools(fine_probe, "sleep 30"));
  std::int64_t id = add(media.write("abbruch.mp3", "x"));
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // std::launch::async forces a thread of its own; a deferred call would not start before get().
  // The lambda refers to locals, which stay alive because get() waits for it.
  auto run = std::async(std::launch::async, [&] { return party_silence_for_asset(id, db_path(), flag); });
  // Gives the worker time to get past the instant probe and into the sleeping ffmpeg, so that the
  // flag is raised during the scan.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto raised = Clock::now();
  flag->store(true);
  auto result = run.get();
  // The clock was read before the flag was set, so the whole reaction is measured. Returning
  // within 300 ms shows that the 30 s sleep was not waited out.
  EXPECT_LT(Clock::now() - raised, std::chrono::milliseconds(300));
  EXPECT_EQ(result.error_message(), "Audioblenden-Analyse abgebrochen");
}

}  // namespace
}  // namespace lumora::audio_analysis
