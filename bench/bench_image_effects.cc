// Scaling, sharpening and discarding intermediates through the command table, against the plain tools
// doing the same work, printed as ratios (lower is better for us; medians of alternating rounds):
//  1. scale_image_asset of a 50 MP JPEG with a colour profile to 4000 × 3125 and to 12000 × 9375,
//     against `vips resize` (Lanczos-3, Q 92), `sync` of its output and `vipsthumbnail` of it (the
//     catalogue thumbnail the command makes too); the process's peak resident size after each;
//  2. sharpen_image_asset "strong" of a 24 MP JPEG and of a 4000 × 3000 16-bit PNG, against the same
//     blur, threshold, cast and save as a bare libvips pipeline, with the same `sync` and
//     `vipsthumbnail` (ImageMagick's unsharp where it is installed, for orientation only);
//  3. discard_effect_intermediates of 200 catalogued files, against `gio trash` of 200 such files,
//     `rm` of their thumbnails and the plain SQLite work (the paths in one IN query, the Trash mark
//     per id, one DELETE).
// Usage: bench_image_effects [rounds]
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <vips/vips8>

#include "bench_commands.h"
#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "core/json.h"
#include "editing/generated_outputs.h"
#include "framework/headless_runtime.h"
#include "imaging/resample.h"
#include "media/image_input.h"
#include "tool_timer.h"

namespace {

namespace fs = std::filesystem;
namespace db = lumora::db;
using lumora::Json;
using lumora::bench::Clock;
using lumora::bench::median_of;
using lumora::bench::run_tool;
using lumora::bench::seconds_since;
using vips::VImage;

// The first three fields of /proc/loadavg, averages over 1, 5 and 15 minutes. They are printed
// before and after the rounds, because other work on the machine shifts the timings. If the file
// can't be read, the strings stay empty.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Linux gives ru_maxrss in KiB, so dividing by 1024 yields MiB. The value is a high-water mark
// that never falls, and RUSAGE_SELF leaves child processes out.
double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A smooth picture with detail at several scales, carrying the library's sRGB profile.
VImage photo(int w, int h) {
  // Each pixel of this image holds its own coordinates: band 0 is x, band 1 is y.
  VImage xyz = VImage::xyz(w, h);
  VImage x = xyz.extract_band(0), y = xyz.extract_band(1);
  // libvips takes angles in degrees, so 360 * 37 / w gives 37 full waves across the picture at any
  // width. The wave spans 0 to 200 and the gradient adds up to 51, which keeps red within 8 bits;
  // the cast below clips whatever passes 255.
  VImage r = ((x * (360.0 * 37 / w)).sin() + 1) * 100 + (y * (255.0 / h)) * 0.2;
  VImage g = ((y * (360.0 * 23 / h)).cos() + 1) * 90 + (x * (255.0 / w)) * 0.3;
  VImage b = (((x + y) * (360.0 * 51 / (w + h))).sin() + 1) * 110;
  VImage rgb = r.bandjoin(g)
                   .bandjoin(b)
                   .cast(VIPS_FORMAT_UCHAR)
                   .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  // Going from sRGB to sRGB leaves the colours practically unchanged. The step is here because it
  // attaches the profile, which the JPEG saver then embeds.
  return rgb.icc_transform("srgb", VImage::option()->set("input_profile", "srgb"));
}

// Runs commands through the same table the application builds, on a runtime without a window, and
// keeps the catalogue state so that the benchmark can reach the same database.
class App {
 public:
  explicit App(const std::string& data)
      : app_({data, data, data, ""}), dispatcher_(lumora::shell::build_command_table()) {
    // This has to come before the state is fetched; open() and state() both dereference state_.
    call("initialize_app");
    state_ = app_.try_state<lumora::CatalogState>();
  }
  // A command that throws ends the whole run with its message and exit code 1, so no failed call
  // enters the medians.
  Json call(const std::string& command, Json args = Json::object()) {
    try {
      return lumora::bench::call_command(dispatcher_, app_, command, std::move(args));
    } catch (const std::exception& e) {
      std::printf("%s\n", e.what());
      std::exit(1);
    }
  }
  // A separate connection to the database the commands use, for setting up rows, cleaning up
  // between rounds and the plain SQLite work.
  db::Connection open() { return std::move(lumora::open_database(state_->db_path)).value(); }
  lumora::framework::HeadlessRuntime& runtime() { return app_; }
  const lumora::CatalogState& state() const { return *state_; }

 private:
  lumora::framework::HeadlessRuntime app_;
  lumora::shell::Dispatcher dispatcher_;
  std::shared_ptr<lumora::CatalogState> state_;
};

// Inserts a row directly, without an import, and returns the id that commands take as assetId.
// Size and times are fixed numbers, not the file's own. The extension is stored without its dot
// (".jpg" becomes "jpg"), so the path must have one: substr(1) throws on an empty string.
std::int64_t catalogue(db::Connection& c, const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  db::execute(c,
              "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) "
              "VALUES(?1, ?2, ?3, 1000, 1700000000, 1700000000)",
              path, name, fs::path(path).extension().string().substr(1));
  return c.last_insert_rowid();
}

// Takes away the file and the row a command made, so each round starts from the same catalogue.
// Call it only after the clock has been read.
void remove_output(db::Connection& c, const Json& answer) {
  fs::remove(answer["path"].get<std::string>());
  db::execute(c, "DELETE FROM assets WHERE id=?1", answer["asset_id"].get<std::int64_t>());
}

// The ratio is our median over the plain one: 2.4 s against 2.0 s gives 1.20, which prints OVER at
// a limit of 1.15. The mark is only text; the exit code does not change.
void report(const char* what, const std::vector<double>& ours, const std::vector<double>& plain,
            double limit) {
  const double a = median_of(ours), b = median_of(plain);
  std::printf("%-44s ours %8.3f s  plain %8.3f s  ratio %.2f (limit %.2f)%s\n", what, a, b, a / b, limit,
              a / b > limit ? "  OVER" : "");
}

// The bare pipeline the sharpen command is measured against: decode, blur, threshold, cast, save.
void bare_sharpen(const std::string& in, const std::string& out, bool jpeg) {
  VImage image = VImage::new_from_file(in.c_str(), VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
  // d is signed: how far a value lies above or below its blurred surroundings. Adding it to c
  // widens the contrast, so 120 over a blur of 100 becomes 140, and 80 becomes 60.
  VImage c = image.cast(VIPS_FORMAT_INT), d = c - image.gaussblur(5.0).cast(VIPS_FORMAT_INT);
  // At a threshold of 0 both branches agree wherever d is 0, so the test costs time without
  // changing a pixel. The cast returns to the source's own format and clips: in 8 bits, 280
  // becomes 255.
  VImage sharpened = (d.abs() > 0).ifthenelse(c + d, c).cast(image.format());
  // libvips evaluates lazily, so most of the decoding, blurring and encoding happens during this
  // write.
  if (jpeg)
    sharpened.write_to_file((out + "[Q=75,strip]").c_str());
  else
    sharpened.write_to_file((out + "[strip]").c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  char pattern[] = "/tmp/lumora-bench-effects-XXXXXX";
  // mkdtemp fills in the X's in place, so pattern holds the real folder name afterwards.
  if (!mkdtemp(pattern)) return 1;
  const fs::path work = pattern;
  const fs::path folder = work / "Bilder";
  fs::create_directories(folder);
  // Set before any tool starts, since children inherit the environment. With XDG_DATA_HOME inside
  // the work folder, `gio trash` has its home trash there and not in the user's own.
  setenv("HOME", work.c_str(), 1);
  setenv("XDG_DATA_HOME", (work / "share").c_str(), 1);
  std::printf("load average at start: %s\n", load_average().c_str());

  const std::string big = (folder / "Gross.jpg").string(), mid = (folder / "Mittel.jpg").string(),
                    deep = (folder / "Tief.png").string();
  // Kept outside the folder of catalogued pictures: it is only the template the 200 intermediates
  // are copied from.
  const fs::path small = work / "klein.jpg";
  // Made in a child, before this process starts the image library: its peak resident size is then the
  // commands' own.
  std::fflush(stdout);
  const pid_t maker = fork();
  if (maker == 0) {
    lumora::media::ensure_image_library();
    // 8000 × 6250 is 50 MP; the scale factors further down divide by these same two numbers. For
    // the 16-bit PNG, multiplying by 257 stretches 8 bits over the full range: 255 * 257 = 65535.
    photo(8000, 6250).write_to_file((big + "[Q=92]").c_str());
    photo(6000, 4000).write_to_file((mid + "[Q=92]").c_str());
    (photo(4000, 3000).cast(VIPS_FORMAT_USHORT) * 257)
        .cast(VIPS_FORMAT_USHORT)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16))
        .write_to_file((deep + "[strip]").c_str());
    photo(640, 480).write_to_file((small.string() + "[Q=85]").c_str());
    // _exit skips the exit handlers and stdio buffers inherited from the parent.
    _exit(0);
  }
  // Nothing below works without the four pictures. The sync after it writes them out now, so that
  // their writeback doesn't fall into the first timings.
  if (!lumora::bench::wait_tool(maker)) return 1;
  ::sync();

  App app((work / "data").string());
  auto c = app.open();
  db::execute(c, "INSERT INTO roots(path, display_name) VALUES(?1, 'Bilder')", folder.string());
  // Catalogued once and used by every round; the discard test reuses the first two as the ends of
  // its chain.
  const auto big_id = catalogue(c, big), mid_id = catalogue(c, mid), deep_id = catalogue(c, deep);
  const std::string out = (work / "plain-out").string(), thumb = (work / "t.jpg").string();

  // The smaller size goes first because the peak resident size can't fall: in the other order, its
  // figure would only repeat the larger one's.
  for (auto [w, h] : {std::pair{4000, 3125}, std::pair{12000, 9375}}) {
    std::vector<double> ours, plain;
    for (int r = 0; r < rounds; ++r) {
      auto start = Clock::now();
      Json answer = app.call("scale_image_asset", {{"assetId", big_id}, {"width", w}, {"height", h}});
      ours.push_back(seconds_since(start));
      // Outside both timed spans, like every clean-up here.
      remove_output(c, answer);
      start = Clock::now();
      // `vips resize` takes factors, not pixel sizes: 4000 / 8000 is 0.5 and 12000 / 8000 is 1.5,
      // and likewise for the height.
      run_tool({"vips", "resize", big, out + ".jpg[Q=92]", std::to_string(w / 8000.0), "--vscale",
                std::to_string(h / 6250.0), "--kernel", "lanczos3"});
      run_tool({"sync", out + ".jpg"});
      run_tool({"vipsthumbnail", out + ".jpg", "-s", "640", "-o", thumb + "[Q=82]"});
      plain.push_back(seconds_since(start));
    }
    const std::string what = "scale 8000x6250 -> " + std::to_string(w) + "x" + std::to_string(h);
    report(what.c_str(), ours, plain, 1.15);
    // For orientation: the command's pixel work alone, in this process (decode, resize, encode).
    std::vector<double> pixels;
    for (int r = 0; r < rounds; ++r) {
      auto start = Clock::now();
      const auto control = lumora::media::whole_picture_control();
      auto decoded = lumora::media::decode_image_file(big, 0, control).value();
      auto jpeg = lumora::media::encode_jpeg_with_profile(
          lumora::imaging::resize_exact(decoded.image, w, h), 92,
          lumora::media::icc_profile_of(decoded.image).value_or(""), control);
      pixels.push_back(seconds_since(start));
    }
    std::printf("  of which the pixel work (decode, resize, encode in memory): %.3f s\n", median_of(pixels));
    // This peak also covers the in-process pixel rounds just above, not the commands alone.
    std::printf("  peak resident size so far: %.0f MiB\n", peak_rss_mib());
  }

  for (auto [id, source, jpeg] : {std::tuple{mid_id, mid, true}, std::tuple{deep_id, deep, false}}) {
    std::vector<double> ours, plain;
    // libvips and ImageMagick choose the output format by the suffix, so the 16-bit source is
    // saved as PNG again.
    const std::string plain_out = out + (jpeg ? ".jpg" : ".png");
    for (int r = 0; r < rounds; ++r) {
      auto start = Clock::now();
      Json answer = app.call("sharpen_image_asset", {{"assetId", id}, {"strength", "strong"}});
      ours.push_back(seconds_since(start));
      remove_output(c, answer);
      start = Clock::now();
      // Runs in this process, so the plain side pays no program start for its pixel work, only for
      // the two tools after it.
      bare_sharpen(source, plain_out, jpeg);
      run_tool({"sync", plain_out});
      run_tool({"vipsthumbnail", plain_out, "-s", "640", "-o", thumb + "[Q=82]"});
      plain.push_back(seconds_since(start));
    }
    report(jpeg ? "sharpen strong, 6000x4000 JPEG" : "sharpen strong, 4000x3000 16-bit PNG", ours, plain,
           1.15);
    // A single run outside the ratio. In 0x5+1+0 the sigma is 5, the gain 1 and the threshold 0,
    // matching bare_sharpen's numbers. It overwrites plain_out, which is no longer needed.
    if (fs::exists("/usr/bin/convert")) {
      const double t =
          lumora::bench::time_tool({"/usr/bin/convert", source, "-unsharp", "0x5+1+0", plain_out});
      std::printf("  for orientation: convert -unsharp 0x5+1+0 %.3f s\n", t);
    }
  }

  {
    const auto chain_source = big_id, chain_final = mid_id;
    // Makes 200 catalogued copies and appends to three parallel lists: entry i of each belongs to
    // the same file. The lists must come in empty. The closing sync keeps the writeback of the
    // copies out of the timing that follows.
    auto prepare = [&](const std::string& tag, std::vector<std::int64_t>& ids,
                       std::vector<std::string>& paths, std::vector<std::string>& thumbs) {
      for (int i = 0; i < 200; ++i) {
        // The tag names side and round ("ours0-17.jpg"), so no name repeats; copy_file throws if
        // its target exists.
        const std::string path = (folder / (tag + "-" + std::to_string(i) + ".jpg")).string();
        fs::copy_file(small, path);
        auto id = lumora::editing::import_generated_image(app.runtime(), c, app.state(), path).value();
        ids.push_back(id);
        paths.push_back(path);
        thumbs.push_back(db::query_text(c, "SELECT thumb_path FROM assets WHERE id=?1", id).value_or(""));
      }
      ::sync();
    };
    std::vector<double> ours, plain;
    for (int r = 0; r < rounds; ++r) {
      std::vector<std::int64_t> ids;
      std::vector<std::string> paths, thumbs;
      prepare("ours" + std::to_string(r), ids, paths, thumbs);
      auto start = Clock::now();
      app.call("discard_effect_intermediates",
               {{"assetIds", ids}, {"sourceAssetId", chain_source}, {"finalAssetId", chain_final}});
      ours.push_back(seconds_since(start));

      // prepare() appends, so without this the plain side would also be handed the files discarded
      // a moment ago.
      ids.clear(), paths.clear(), thumbs.clear();
      prepare("plain" + std::to_string(r), ids, paths, thumbs);
      start = Clock::now();
      {
        std::string list;
        // Ids 7, 8 and 9 become "7,8,9", used by both the SELECT and the DELETE.
        for (auto id : ids) list += (list.empty() ? "" : ",") + std::to_string(id);
        db::Statement s(c, "SELECT id, path FROM assets WHERE id IN (" + list + ")");
        while (s.step()) (void)s.text(1);
        for (auto id : ids)
          (void)db::query_int(c, "SELECT trash_original_path IS NOT NULL FROM assets WHERE id=?1", id);
        // All 200 paths go into one call, so the plain side pays for one program start, not 200.
        std::vector<std::string> gio = {"gio", "trash"};
        gio.insert(gio.end(), paths.begin(), paths.end());
        run_tool(gio);
        std::vector<std::string> rm = {"rm", "-f"};
        rm.insert(rm.end(), thumbs.begin(), thumbs.end());
        run_tool(rm);
        db::execute(c, "DELETE FROM assets WHERE id IN (" + list + ")");
      }
      plain.push_back(seconds_since(start));
    }
    report("discard 200 intermediates", ours, plain, 2.0);
  }
  std::printf("load average at end: %s\n", load_average().c_str());
  // Takes the pictures, the database and the trash under XDG_DATA_HOME with it. The database is
  // still open here, which Linux allows for a deleted file.
  fs::remove_all(work);
  return 0;
}
