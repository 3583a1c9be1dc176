// The HEIC child as the parent sees it: the real executable started with the child flag, its exit
// status, its one line on standard error and the PNG it writes.
#include "bridge/heic_sdr.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
Outcome run_lumora(const std::vector<std::string>& args) {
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
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
    out.err.append(buffer, static_cast<std::size_t>(n));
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
