// A 60 s 1080p clip converted with the "standard" preset through the conversion (command check,
// runner with its cancel polling, temporary file, rename) against the same ffmpeg command line run
// bare on the same file. Printed as a time ratio (ours / bare; goal at most 1.03), best of two rounds.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "media/media_tools.h"
#include "media/video_conversion.h"
#include "tool_timer.h"

namespace {

using namespace lumora;
using namespace lumora::bench;
namespace fs = std::filesystem;

}  // namespace

int main() {
  fs::path clip = fs::temp_directory_path() / "lumora-bench-clip-1080p-60s.mov";
  // The clip is kept between runs. It is written under a partial name and renamed only once ffmpeg
  // succeeds, so an interrupted run leaves nothing this check would accept. The partial name still
  // ends in .mov because ffmpeg picks the container from the extension.
  if (!fs::exists(clip)) {
    fs::path partial = clip.string() + ".part.mov";
    if (!run_tool({"ffmpeg",
                   "-nostdin",
                   "-v",
                   "error",
                   "-y",
                   "-f",
                   "lavfi",
                   "-i",
                   "testsrc2=size=1920x1080:rate=25:duration=60",
                   "-f",
                   "lavfi",
                   "-i",
                   "sine=duration=60",
                   "-c:v",
                   "mpeg4",
                   "-q:v",
                   "4",
                   "-c:a",
                   "pcm_s16le",
                   partial.string()})) {
      std::fprintf(stderr, "the clip could not be made\n");
      return 1;
    }
    fs::rename(partial, clip);
  }
  char pattern[] = "/tmp/lumora-bench-mp4-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  fs::path work = pattern;
  fs::path source = work / "clip.mov";
  // The final remove_all deletes this link but not its target, so the clip survives the cleanup.
  fs::create_symlink(clip, source);
  auto args = media::video_quality_presets("standard", std::nullopt).value();
  auto ffmpeg = media::media_tool_command("ffmpeg").value();

  // Larger than any real round, so the first std::min takes the measured time.
  double ours = 1e9, bare = 1e9;
  for (int round = 0; round < 2; ++round) {
    // With -n ffmpeg refuses to overwrite, hence one output name per round: bare0.mp4, then
    // bare1.mp4.
    std::vector<std::string> plain = {ffmpeg.program, "-nostdin", "-n", "-v", "error", "-i", source.string()};
    // The preset arguments must stand between the input and the output, since ffmpeg applies
    // options to the next file named.
    plain.insert(plain.end(), args.begin(), args.end());
    plain.push_back((work / ("bare" + std::to_string(round) + ".mp4")).string());
    auto start = Clock::now();
    if (!run_tool(plain)) return 1;
    bare = std::min(bare, seconds_since(start));

    start = Clock::now();
    auto converted =
        media::convert_video_file_to_mp4_with_command(source.string(), "standard", std::nullopt, nullptr);
    // Read before the result is checked, so error output and the removal below stay out of the
    // time.
    double took = seconds_since(start);
    if (!converted) {
      std::fprintf(stderr, "%s\n", converted.error_message().c_str());
      return 1;
    }
    ours = std::min(ours, took);
    fs::remove(*converted);
  }
  // For example, 10.3 s against 10.0 s bare prints 1.030.
  std::printf(
      "60 s 1080p clip, standard preset: conversion %.2f s, bare ffmpeg %.2f s, ratio ours/bare %.3f "
      "(goal: at most 1.03)\n",
      ours, bare, ours / bare);
  std::error_code ec;
  // With an error code passed, a failed cleanup doesn't throw and the run still returns 0.
  fs::remove_all(work, ec);
  return 0;
}
