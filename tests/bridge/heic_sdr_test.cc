// The HEIC child as the parent sees it: the real executable started with the child flag, its exit
// status, its one line on standard error and the PNG it writes.
#include "bridge/heic_sdr.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

extern char** environ;

namespace lumora::bridge {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string err;
};

fs::path lumora_executable() {
  // tests/test_bridge sits one folder below the build root, where the executable is.
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "lumora";
}

// Runs the executable with `args` (argument 0 is added), no display, and collects standard error.
// A child still running after `deadline` is killed (status 128 + 9), so a hang fails the test.
Outcome run_lumora(const std::vector<std::string>& args, const std::string& cwd = {},
                   std::chrono::seconds deadline = std::chrono::seconds(30)) {
  std::string exe = lumora_executable().string();
  std::vector<std::string> all{exe};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=")) continue;
    env_store.emplace_back(v);
  }
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipe_fds[2];
  EXPECT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  Outcome out;
  if (rc != 0) {
    close(pipe_fds[0]);
    ADD_FAILURE() << "cannot start " << exe;
    return out;
  }
  char buffer[4096];
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd entry{pipe_fds[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) == 0) {
      kill(pid, SIGKILL);
      break;
    }
    ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    out.err.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return out;
}

// Width and height from a PNG's header, or {0, 0}.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char h[24] = {};
  in.read(reinterpret_cast<char*>(h), sizeof h);
  if (!in || h[1] != 'P' || h[12] != 'I' || h[15] != 'R') return {0, 0};
  auto be = [&](int o) {
    return (std::uint32_t(h[o]) << 24) | (h[o + 1] << 16) | (h[o + 2] << 8) | h[o + 3];
  };
  return {be(16), be(20)};
}

// A w × h HEIC made by heif-enc from a generated Y4M frame (a gradient, so the encoder has content).
std::string make_heic(const testing::TempDir& dir, int w, int h) {
  std::string y4m = dir.file("source.y4m");
  {
    std::ofstream out(y4m, std::ios::binary);
    out << "YUV4MPEG2 W" << w << " H" << h << " F25:1 Ip A1:1 C420jpeg\nFRAME\n";
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) out.put(static_cast<char>((x * 255 / w + y * 255 / h) / 2));
    std::string chroma(static_cast<std::size_t>(((w + 1) / 2) * ((h + 1) / 2)), static_cast<char>(128));
    out << chroma << chroma;
  }
  std::string heic = dir.file("photo.heic");
  std::string command = "heif-enc -q 60 -o '" + heic + "' '" + y4m + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  return heic;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Big-endian box writing for the grid fixture below.
void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xFFFF);
}
std::string box(const std::string& type, const std::string& payload) {
  std::string out;
  put32(out, static_cast<std::uint32_t>(payload.size() + 8));
  return out + type + payload;
}
std::string full_box(const std::string& type, std::uint8_t version, const std::string& payload) {
  return box(type, std::string(1, static_cast<char>(version)) + std::string(3, '\0') + payload);
}
std::uint32_t get32(const std::string& data, std::size_t at) {
  auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + i]));
  };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

// A HEIF whose primary image is a rows × columns grid in which every cell is the one tile of `tile`
// (a heif-enc file): a few bytes of references that declare a huge image.
std::string make_grid_heic(const testing::TempDir& dir, const std::string& tile, std::uint32_t tile_side,
                           std::uint32_t rows, std::uint32_t columns, const std::string& name) {
  const std::string source = read_file(tile);
  // The tile's coded stream is the whole media data of heif-enc's single image; its decoder
  // configuration is the hvcC property.
  std::string mdat_payload, hvcc;
  for (std::size_t at = 0; at + 8 <= source.size();) {
    std::uint32_t size = get32(source, at);
    if (size < 8 || at + size > source.size()) break;
    if (source.compare(at + 4, 4, "mdat") == 0) mdat_payload = source.substr(at + 8, size - 8);
    at += size;
  }
  auto hvcc_at = source.find("hvcC");
  if (mdat_payload.empty() || hvcc_at == std::string::npos || hvcc_at < 4) return {};
  hvcc = source.substr(hvcc_at - 4, get32(source, hvcc_at - 4));

  const std::uint32_t width = tile_side * columns, height = tile_side * rows;
  auto ispe = [](std::uint32_t w, std::uint32_t h) {
    std::string p;
    put32(p, w);
    put32(p, h);
    return full_box("ispe", 0, p);
  };
  std::string grid;
  grid += '\0';  // version
  grid += '\0';  // flags: 16-bit output size
  grid += static_cast<char>(rows - 1);
  grid += static_cast<char>(columns - 1);
  put16(grid, width);
  put16(grid, height);

  auto meta_with = [&](std::uint32_t media_offset) {
    std::string hdlr(4, '\0');
    hdlr += "pict" + std::string(12, '\0') + std::string(1, '\0');
    std::string pitm;
    put16(pitm, 2);
    std::string infe_tile, infe_grid;
    put16(infe_tile, 1);
    put16(infe_tile, 0);
    infe_tile += "hvc1" + std::string(1, '\0');
    put16(infe_grid, 2);
    put16(infe_grid, 0);
    infe_grid += "grid" + std::string(1, '\0');
    std::string iinf;
    put16(iinf, 2);
    iinf += full_box("infe", 2, infe_tile) + full_box("infe", 2, infe_grid);
    std::string dimg;
    put16(dimg, 2);
    put16(dimg, rows * columns);
    for (std::uint32_t i = 0; i < rows * columns; ++i) put16(dimg, 1);
    std::string iloc;
    iloc += static_cast<char>(0x44);  // 4-byte offsets and lengths
    iloc += '\0';                     // no base offset, no index
    put16(iloc, 2);
    put16(iloc, 1);  // the tile, in the media data
    put16(iloc, 0);
    put16(iloc, 0);
    put16(iloc, 1);
    put32(iloc, media_offset);
    put32(iloc, static_cast<std::uint32_t>(mdat_payload.size()));
    put16(iloc, 2);  // the grid description, in idat
    put16(iloc, 1);
    put16(iloc, 0);
    put16(iloc, 1);
    put32(iloc, 0);
    put32(iloc, static_cast<std::uint32_t>(grid.size()));
    std::string ipma;
    put32(ipma, 2);
    put16(ipma, 1);
    ipma += static_cast<char>(2);
    ipma += static_cast<char>(0x81);  // hvcC, essential
    ipma += static_cast<char>(0x02);  // the tile's ispe
    put16(ipma, 2);
    ipma += static_cast<char>(1);
    ipma += static_cast<char>(0x03);  // the grid's ispe
    std::string iprp = box("iprp", box("ipco", hvcc + ispe(tile_side, tile_side) + ispe(width, height)) +
                                       full_box("ipma", 0, ipma));
    return full_box("meta", 0,
                    full_box("hdlr", 0, hdlr) + full_box("pitm", 0, pitm) + full_box("iinf", 0, iinf) +
                        full_box("iref", 0, box("dimg", dimg)) + full_box("iloc", 1, iloc) + iprp +
                        box("idat", grid));
  };
  std::string ftyp = box("ftyp", std::string("heic") + std::string(4, '\0') + "mif1heic");
  std::string meta = meta_with(0);
  std::string file =
      ftyp + meta_with(static_cast<std::uint32_t>(ftyp.size() + meta.size() + 8)) + box("mdat", mdat_payload);
  return dir.write(name, file);
}

TEST(HeicSdrChild, ArgumentCountAndSizeAreCheckedBeforeAnyDecoding) {
  const std::string bad_args = "Ungültige HEIC-Decoderargumente\n";
  const std::string bad_size = "Ungültige Vorschaugröße\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--internal-heic-sdr", "/in.heic", "/out.png"}, bad_args},
      {{"--internal-heic-sdr", "/in.heic", "/out.png", "5", "extra"}, bad_args},
      {{"--internal-heic-sdr"}, bad_args},
      {{"--internal-heic-sdr", "/in.heic", "/out.png", "-1"}, bad_size},
      {{"--internal-heic-sdr", "/in.heic", "/out.png", ""}, bad_size},
      {{"--internal-heic-sdr", "/in.heic", "/out.png", "12a"}, bad_size},
      {{"--internal-heic-sdr", "/in.heic", "/out.png", "640px"}, bad_size},
      {{"--internal-heic-sdr", "/in.heic", "/out.png", "+"}, bad_size},
      {{"--internal-heic-sdr", "/in.heic", "/out.png", "4294967296"}, bad_size},
      // A valid size reaches the decoder, which cannot open a missing file.
      {{"--internal-heic-sdr", "/nonexistent/in.heic", "/tmp/out.png", "+5"},
       "HEIC-SDR-Decodierung fehlgeschlagen (Schritt 2)\n"},
      {{"--internal-heic-sdr", "/nonexistent/in.heic", "/tmp/out.png", "4294967295"},
       "HEIC-SDR-Decodierung fehlgeschlagen (Schritt 2)\n"},
  };
  for (const auto& c : cases) {
    Outcome out = run_lumora(c.args);
    EXPECT_EQ(out.status, 1) << c.args.size() << " args, last " << c.args.back();
    EXPECT_EQ(out.err, c.err) << c.args.back();
  }
}

TEST(HeicSdrChild, TheFlagOnlyCountsExactlyAsArgumentOne) {
  // Anything else starts the application, which here has no display to open.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"--INTERNAL-HEIC-SDR", "/in.heic", "/out.png", "5"},
                                             {"--other", "--internal-heic-sdr", "/in.heic", "/out.png"},
                                             {"ignored", "extra", "arguments"}}) {
    Outcome out = run_lumora(args);
    EXPECT_EQ(out.status, 101) << args[0];
    EXPECT_EQ(out.err, "Fehler beim Starten der Lumora: cannot open display\n") << args[0];
  }
}

TEST(HeicSdrChild, DecodesAGeneratedHeicToAPngOfTheRequestedSize) {
  testing::TempDir dir;
  std::string heic = make_heic(dir, 400, 300);
  ASSERT_FALSE(heic.empty()) << "heif-enc could not make the fixture";
  struct Case {
    std::string size;
    std::pair<std::uint32_t, std::uint32_t> expected;
  };
  for (const Case& c : {Case{"100", {100, 75}}, Case{"0", {400, 300}}, Case{"400", {400, 300}},
                        Case{"+5000", {400, 300}}, Case{"3", {3, 2}}}) {
    std::string png = dir.file("out-" + c.size + ".png");
    Outcome out = run_lumora({"--internal-heic-sdr", heic, png, c.size});
    EXPECT_EQ(out.status, 0) << c.size << ": " << out.err;
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(png_size(png), c.expected) << c.size;
  }
  // No half-written temporary files stay behind.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().string().find(".partial-"), std::string::npos) << entry.path();
  }
}

TEST(HeicSdrChild, FilesItCannotDecodeOrWriteEndWithTheStep) {
  testing::TempDir dir;
  std::string text = dir.write("notes.heic", "not an image at all");
  Outcome out = run_lumora({"--internal-heic-sdr", text, dir.file("out.png"), "64"});
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.err, "HEIC-SDR-Decodierung fehlgeschlagen (Schritt 2)\n");
  EXPECT_FALSE(fs::exists(dir.file("out.png")));

  std::string heic = make_heic(dir, 64, 48);
  ASSERT_FALSE(heic.empty());
  out = run_lumora({"--internal-heic-sdr", heic, dir.file("missing-folder/out.png"), "0"});
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.err, "HEIC-SDR-Decodierung fehlgeschlagen (Schritt 6)\n");
}

TEST(HeicSdrChild, AGridDeclaringMoreThanThePixelBudgetFailsBeforeDecoding) {
  testing::TempDir dir;
  std::string tile = make_heic(dir, 512, 512);
  ASSERT_FALSE(tile.empty());
  // The same fixture at a harmless size decodes: the grid itself is well-formed.
  std::string small = make_grid_heic(dir, tile, 512, 2, 2, "small-grid.heic");
  ASSERT_FALSE(small.empty());
  Outcome out = run_lumora({"--internal-heic-sdr", small, dir.file("small.png"), "0"});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(png_size(dir.file("small.png")), (std::pair<std::uint32_t, std::uint32_t>{1024, 1024}));

  // 32 × 32 references to one tile: 16384 × 16384 pixels from a file of a few kilobytes.
  std::string bomb = make_grid_heic(dir, tile, 512, 32, 32, "bomb.heic");
  EXPECT_LT(fs::file_size(bomb), fs::file_size(tile) + 4096);
  auto started = std::chrono::steady_clock::now();
  out = run_lumora({"--internal-heic-sdr", bomb, dir.file("bomb.png"), "640"});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.err, "HEIC-SDR-Decodierung fehlgeschlagen (Schritt 3)\n");
  EXPECT_FALSE(fs::exists(dir.file("bomb.png")));
}

TEST(HeicSdrChild, OnlyARegularFileIsReadAndOnlyAnAbsoluteFileNameWritten) {
  testing::TempDir dir;
  std::string heic = make_heic(dir, 64, 48);
  ASSERT_FALSE(heic.empty());
  // A FIFO with no writer used to block the child for ever; a folder and a device are no input
  // either.
  std::string fifo = dir.file("pipe.heic");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& input : {fifo, dir.path().string(), std::string("/dev/zero")}) {
    Outcome out =
        run_lumora({"--internal-heic-sdr", input, dir.file("out.png"), "0"}, {}, std::chrono::seconds(10));
    EXPECT_EQ(out.status, 1) << input;
    EXPECT_EQ(out.err, "HEIC-SDR-Decodierung fehlgeschlagen (Schritt 2)\n") << input;
  }
  // An output that is not an absolute path ending in a file name is refused before anything is
  // written: not into the working folder, not into "/".
  fs::create_directories(dir.path() / "work");
  const std::string work = (dir.path() / "work").string();
  for (const std::string& output : {std::string(), std::string("out.png"), std::string("./out.png"),
                                    std::string("/"), work + "/", work + "/.", work + "/.."}) {
    Outcome out = run_lumora({"--internal-heic-sdr", heic, output, "0"}, work);
    EXPECT_EQ(out.status, 1) << "'" << output << "'";
    EXPECT_EQ(out.err, "HEIC-SDR-Decodierung fehlgeschlagen (Schritt 1)\n") << "'" << output << "'";
  }
  EXPECT_TRUE(fs::is_empty(work));
  for (const auto& entry : fs::directory_iterator("/")) {
    EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos) << entry.path();
  }
}

TEST(HeicSdr, SizeParsingAndScaledSizes) {
  EXPECT_EQ(check_heic_sdr_arguments("+640"), 640u);
  EXPECT_EQ(check_heic_sdr_arguments("0"), 0u);
  EXPECT_EQ(check_heic_sdr_arguments("4294967295"), 4294967295u);
  for (const char* bad : {"", "+", "-1", "++1", " 1", "1 ", "0x10", "99999999999999999999"}) {
    EXPECT_FALSE(check_heic_sdr_arguments(bad)) << bad;
  }
  EXPECT_EQ(heic_target_size(4032, 3024, 640), (Size{640, 480}));
  EXPECT_EQ(heic_target_size(10000, 1, 640), (Size{640, 1}));
  EXPECT_EQ(heic_target_size(3024, 4032, 640), (Size{480, 640}));
  EXPECT_EQ(heic_target_size(400, 300, 0), (Size{400, 300}));
  EXPECT_EQ(heic_target_size(400, 300, 400), (Size{400, 300}));
  EXPECT_EQ(heic_target_size(3, 1, 2), (Size{2, 1}));  // 0.67 rounds up; 1.33 rounds down
  EXPECT_EQ(heic_target_size(5, 3, 2), (Size{2, 1}));  // 1.2 → 1
  EXPECT_EQ(heic_target_size(4, 1, 2), (Size{2, 1}));  // 0.5 rounds away from zero
}

}  // namespace
}  // namespace lumora::bridge
