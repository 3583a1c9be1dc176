// convert_asset_to_m4a on a temporary catalogue against the same raw steps run bare on the same file:
// the cover extraction, then the ffmpeg line of the conversion. Two sources, made on first use:
//
// 1. a 10-minute MP3 with a cover (the audio is encoded to AAC at 256 kbit/s);
// 2. a 10-minute AAC M4A with a cover (the audio is copied).
//
// Alternating, median of 5 each; prints the time ratios (ours / bare; goal at most 1.05). Ours also
// runs one probe of the source (the cover is read meanwhile), makes the thumbnail while the encode
// runs, and catalogues the file, whose own probe of the written M4A is the one tool run left beside
// the raw steps: on the copy path that fixed cost is a large share of the work.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_edit/m4a.h"
#include "catalog/database.h"
#include "catalog/schema.h"
#include "framework/headless_runtime.h"
#include "tool_timer.h"

namespace {

using namespace lumora;
using namespace lumora::bench;
namespace fs = std::filesystem;

constexpr int kRounds = 5;

std::vector<std::string> with_cover(const std::string& codec, const std::string& rate) {
  return {"-f",
          "lavfi",
          "-i",
          "anoisesrc=duration=600:amplitude=0.3",
          "-f",
          "lavfi",
          "-i",
          "testsrc2=size=600x600:rate=1:duration=1",
          "-map",
          "0:a",
          "-map",
          "1:v",
          "-ac",
          "2",
          "-c:a",
          codec,
          "-b:a",
          rate,
          "-c:v",
          "mjpeg",
          "-disposition:v",
          "attached_pic"};
}

struct Case {
  const char* name;
  fs::path source;
  bool copy;
};

}  // namespace

int main() {
  const fs::path cache = fs::temp_directory_path() / "lumora-bench-m4a";
  fs::create_directories(cache);
  const Case cases[] = {
      {"10-min MP3 with cover, encoded", cache / "lied.mp3", false},
      {"10-min AAC with cover, copied", cache / "stueck.m4a", true},
  };
  if (!make_media_once(cases[0].source, with_cover("libmp3lame", "192k")) ||
      !make_media_once(cases[1].source, with_cover("aac", "192k"))) {
    std::fprintf(stderr, "the sources could not be made\n");
    return 1;
  }

  char pattern[] = "/tmp/lumora-bench-m4a-work-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path work = pattern;
  const fs::path music = work / "Musik";
  fs::create_directories(music);
  auto state = CatalogState::for_app_data_dir((work / "data").string());
  fs::create_directories(state->catalog_caches_dir);
  auto db = open_database(state->db_path).value();
  ensure_catalog_schema(db);
  db::execute(db, "INSERT INTO roots(path, display_name) VALUES(?1, 'Musik')", music.string());
  framework::HeadlessRuntime app({(work / "data").string(), (work / "data").string(),
                                  (work / "data").string(), (work / "data").string()});

  for (const auto& c : cases) {
    const fs::path source = music / c.source.filename();
    fs::copy_file(c.source, source, fs::copy_options::overwrite_existing);
    db::execute(db,
                "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) "
                "VALUES(?1, ?2, ?3, 0, 0, 0)",
                source.string(), source.filename().string(), source.extension().string().substr(1));
    const std::int64_t id = db.last_insert_rowid();
    const fs::path cover = work / "cover.jpg";
    const fs::path bare_out = work / "bare.m4a";

    auto ours = [&] {
      auto converted = audio_edit::convert_asset_to_m4a(app, *state, id, std::nullopt);
      if (!converted) {
        std::fprintf(stderr, "%s\n", converted.error_message().c_str());
        std::exit(1);
      }
      db::execute(db, "DELETE FROM assets WHERE id=?1", converted->asset_id);
      fs::remove(converted->path);
    };
    auto bare = [&] {
      run_tool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-i", source.string(), "-map",
                "0:v:0", "-frames:v", "1", "-vf", "scale=1600:-2", "-q:v", "3", "-y", cover.string()});
      std::vector<std::string> line = {"ffmpeg"};
      auto args = audio_edit::m4a_encode_arguments(source.string(), c.copy ? "aac" : "mp3", cover.string(),
                                                   bare_out.string());
      line.insert(line.end(), args.begin(), args.end());
      run_tool(line);
    };
    ours();  // warms the page cache and the tools' libraries
    bare();
    auto [a, b] = alternate(kRounds, ours, bare);
    std::printf("%-34s convert_asset_to_m4a %.3f s  raw steps %.3f s  ratio %.3f (goal <= 1.05)\n", c.name, a,
                b, a / b);
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
