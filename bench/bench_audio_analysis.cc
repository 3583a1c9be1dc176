// The audio data commands against the plain way of doing their work.
//
// Import: an analysis file of 10,000 entries (every field given) into a catalogue of 50,000 items, by
// import_external_audio_analysis with its dialog answered at once, against the sqlite3 shell running
// the same 10,000 merge statements in one transaction. Both start from a fresh copy of the catalogue.
// Text track: audio_text_track on a ten-minute m4a with 300 lyric cues, against the same ffmpeg line
// run bare. Each pair runs alternately; printed are the medians of 5 and their ratios.
// `--assets N` and `--entries N` change the sizes.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "audio_analysis/external_analysis.h"
#include "audio_analysis/text_track.h"
#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "catalog_generator.h"
#include "core/file_types.h"
#include "framework/headless_runtime.h"
#include "platform/dialogs.h"
#include "tool_timer.h"

namespace {

using namespace lumora;
namespace fs = std::filesystem;

// Answers the import's file dialog with one fixed path and no window, so the timed run holds no
// waiting for a user. The folder and save dialogs report a cancelled choice through an empty
// optional.
class FileAnswer final : public platform::DialogProvider {
 public:
  explicit FileAnswer(std::string file) : file_(std::move(file)) {}
  std::optional<std::string> choose_folder(const platform::FolderDialog&) override { return std::nullopt; }
  std::vector<std::string> open_files(const platform::OpenFilesDialog&) override { return {file_}; }
  std::optional<std::string> save_file(const platform::SaveFileDialog&) override { return std::nullopt; }

 private:
  std::string file_;
};

// Prints the reason and ends the process with status 1, so a run that did not do its work never
// reaches the printed ratios.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// Makes an SQL string literal by wrapping the text in single quotes and doubling each quote inside
// it: L'amour becomes 'L''amour'. The script needs this because it carries its values inline
// instead of binding them.
std::string sql_text(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// Takes its own copy to sort, leaving the caller's order alone. With 5 values it returns index 2,
// the true middle; with an even count it returns the upper of the two middle values. The vector
// must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs `a` and `b` alternately, `rounds` times each, `prepare` before every run; their medians in ms.
std::pair<double, double> alternate(int rounds, const std::function<void()>& prepare,
                                    const std::function<void()>& a, const std::function<void()>& b) {
  std::vector<double> ta, tb;
  for (int r = 0; r < rounds; ++r) {
    // Preparation runs before the clock is read, so its cost is in neither result. It is repeated
    // before `b`, which therefore does not start from what `a` left behind.
    prepare();
    auto start = bench::Clock::now();
    a();
    ta.push_back(bench::seconds_since(start) * 1000);
    prepare();
    start = bench::Clock::now();
    b();
    tb.push_back(bench::seconds_since(start) * 1000);
  }
  return {median(ta), median(tb)};
}

// Builds SubRip text in which cue i starts at i * 2 seconds and lasts 1.5 seconds, so cues never
// overlap. With 300 cues the last starts at 598000 ms, stamped 00:09:58,000, and ends at 599.5 s,
// just inside the ten-minute track. The blank line after the text closes each cue.
std::string srt_of(int cues) {
  std::string srt;
  for (int i = 0; i < cues; ++i) {
    auto stamp = [](int ms) {
      char b[32];
      std::snprintf(b, sizeof b, "%02d:%02d:%02d,%03d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                    ms % 1000);
      return std::string(b);
    };
    srt += std::to_string(i + 1) + "\n" + stamp(i * 2000) + " --> " + stamp(i * 2000 + 1500) + "\nZeile " +
           std::to_string(i) + " des Liedes\nund ihre zweite Hälfte\n\n";
  }
  return srt;
}

}  // namespace

int main(int argc, char** argv) {
  int assets = 50000, entries = 10000;
  const int rounds = 5;
  // Stopping one short of the end guarantees that a value follows each option; an option given
  // last without one is ignored.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--assets") assets = std::stoi(argv[++i]);
    if (std::string(argv[i]) == "--entries") entries = std::stoi(argv[++i]);
  }
  std::string base = bench::generated_catalog_path(assets);
  bench::ensure_generated_catalog(base, assets);
  // The process id keeps the working folders of simultaneous runs apart.
  fs::path work = fs::temp_directory_path() / ("lumora-bench-audio-" + std::to_string(::getpid()));
  fs::create_directories(work / "app");
  auto state = CatalogState::for_app_data_dir((work / "app").string());

  // The analysis file and the same work as SQL statements.
  std::vector<std::string> paths;
  {
    auto db = open_database(base).value();
    // Only audio items are taken, since the script's own lookup filters by the same extension
    // list. The order by id makes the choice of entries repeatable.
    db::Statement s(db, "SELECT path FROM assets WHERE lower(extension) IN " +
                            extension_sql_list(MediaKind::Audio) + " ORDER BY id LIMIT ?1");
    s.bind(1, entries);
    while (s.step()) paths.push_back(s.text(0));
  }
  if (paths.size() < std::size_t(entries)) fail("the catalogue holds too few audio items");
  Json document = Json::array();
  std::string script = "BEGIN;\n";
  const std::string audio = extension_sql_list(MediaKind::Audio);
  const std::string now = std::to_string(std::time(nullptr));
  // The app's own merge statement, its values written out and the asset looked up in place.
  const std::string_view merge = audio_analysis::kAudioAnalysisMergeSql;
  // Both markers must occur literally in the merge statement. The head stops just before VALUES(
  // so that a SELECT can take its place; the tail skips the closing bracket and begins at the
  // space before ON CONFLICT.
  const std::string merge_head(merge.substr(0, merge.find("VALUES(")));
  const std::string merge_tail(merge.substr(merge.find(") ON CONFLICT") + 1));
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // The remainders give varied but repeatable values. Entry 100 gets bpm 90, confidence 0.5, key
    // C, scale major, strength 0 and danceability 23/77.
    double bpm = 80 + double(i % 90), confidence = 0.5 + double(i % 50) / 100.0;
    std::string key = std::string(1, char('A' + i % 7)), scale = i % 2 ? "minor" : "major";
    double strength = double(i % 100) / 100.0, dance = double(i % 77) / 77.0;
    std::string genre = "Pop, Rock " + std::to_string(i % 30), mood = "froh " + std::to_string(i % 11);
    document.push_back({{"path", paths[i]},
                        {"bpm", bpm},
                        {"tempo_confidence", confidence},
                        {"musical_key", key},
                        {"musical_scale", scale},
                        {"key_strength", strength},
                        {"danceability", dance},
                        {"genre_labels", genre},
                        {"mood_labels", mood},
                        {"engine_version", "werkzeug 2.1"}});
    // Numbers go through the same JSON writer as the analysis file, so both sides read identical
    // digits.
    auto num = [](double d) { return Json(d).dump(); };
    // The SELECT finds the asset's id by path and yields no row if nothing matches. Its WHERE
    // clause also matters to the parser: without one, SQLite could take the ON of the upsert for a
    // join condition.
    script += merge_head + "SELECT id," + num(bpm) + "," + num(confidence) + "," + sql_text(key) + "," +
              sql_text(scale) + "," + num(strength) + "," + num(dance) + "," + sql_text(genre) + "," +
              sql_text(mood) + "," + now + "," + now + "," + now +
              ",'werkzeug 2.1',NULL FROM assets WHERE path=" + sql_text(paths[i]) +
              " AND lower(extension) IN " + audio + merge_tail + ";\n";
  }
  script += "COMMIT;\n";
  const std::string analysis_file = (work / "analyse.json").string();
  const std::string script_file = (work / "merge.sql").string();
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before anything reads it.
  std::ofstream(analysis_file, std::ios::binary) << document.dump();
  std::ofstream(script_file, std::ios::binary) << script;

  framework::HeadlessRuntime app(
      {(work / "app").string(), (work / "app").string(), (work / "app").string(), (work / "app").string()});
  app.manage<platform::DialogProvider>(std::make_shared<FileAnswer>(analysis_file));
  const std::string copy = (work / "copy.sqlite3").string();
  // The old files must go first, because copy_file without an overwrite option fails on an
  // existing target. Both databases are renewed before every run of either side.
  auto fresh = [&] {
    bench::remove_catalog_files(state->db_path);
    bench::remove_catalog_files(copy);
    fs::copy_file(base, state->db_path);
    fs::copy_file(base, copy);
  };
  std::size_t written = 0;
  auto [command_ms, shell_ms] = alternate(
      rounds, fresh,
      [&] {
        auto r = audio_analysis::import_external_audio_analysis(app, *state);
        // An error and an empty result both end the benchmark, as neither would have measured an
        // import.
        if (!r || !*r) fail("import: " + r.error_message());
        written = (*r)->imported;
      },
      [&] {
        // `.bail on` stops the shell at the first failing statement instead of letting it carry on
        // through the script.
        if (!bench::run_tool({"sqlite3", copy, ".bail on", ".read " + script_file})) fail("sqlite3 failed");
      });
  if (written != paths.size()) fail("import: not every entry was written");
  {
    // The shell's run comes last in each round, so `copy` still holds its result here. The table
    // must have exactly one row per entry.
    auto check = open_database(copy).value();
    if (db::query_int(check, "SELECT count(*) FROM audio_analysis").value_or(0) != std::int64_t(paths.size()))
      fail("sqlite3: not every statement wrote its row");
  }

  // The text track: a long m4a with many cues.
  const std::string srt = (work / "lyrics.srt").string(), song = (work / "lied.m4a").string();
  std::ofstream(srt, std::ios::binary) << srt_of(300);
  // A generated 600-second tone is joined with the cues, which are converted to mov_text, the
  // subtitle form that MP4-family files carry.
  if (!bench::run_tool({"ffmpeg",
                        "-nostdin",
                        "-v",
                        "error",
                        "-y",
                        "-f",
                        "lavfi",
                        "-t",
                        "600",
                        "-i",
                        "sine=frequency=440:sample_rate=44100",
                        "-i",
                        srt,
                        "-map",
                        "0:a",
                        "-map",
                        "1",
                        "-c:a",
                        "aac",
                        "-b:a",
                        "64k",
                        "-c:s",
                        "mov_text",
                        song}))
    fail("ffmpeg could not make the test file");
  std::int64_t song_id = 0;
  {
    // The last preparation replaced this database after the final import, so it is a fresh copy of
    // the catalogue to which only the song is added.
    auto db = open_database(state->db_path).value();
    db::execute(db,
                "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) "
                "VALUES(?1, 'lied.m4a', 'm4a', 1, 1, 1)",
                song);
    // The row id belongs to the connection that did the insert, so it is read before `db` closes.
    song_id = db.last_insert_rowid();
  }
  auto [track_ms, ffmpeg_ms] = alternate(
      rounds, [] {},
      [&] {
        auto text = audio_analysis::audio_text_track(*state, song_id);
        if (!text || !*text) fail("audio_text_track: " + text.error_message());
      },
      [&] {
        // Extracts the first subtitle stream as SubRip text to standard output, so no output file
        // is written.
        if (!bench::run_tool(
                {"ffmpeg", "-v", "error", "-i", song, "-map", "0:s:0", "-c:s", "srt", "-f", "srt", "-"}))
          fail("ffmpeg failed");
      });

  std::printf("%d items, %d entries, medians of %d alternating runs\n", assets, entries, rounds);
  std::printf("import      command %8.1f ms  sqlite3 shell %8.1f ms  ratio %5.2f  (goal: at most 1.50)\n",
              command_ms, shell_ms, command_ms / shell_ms);
  std::printf("text track  command %8.1f ms  ffmpeg        %8.1f ms  ratio %5.2f  (goal: at most 1.05)\n",
              track_ms, ffmpeg_ms, track_ms / ffmpeg_ms);
  bench::remove_catalog_files(state->db_path);
  fs::remove_all(work);
  return 0;
}
