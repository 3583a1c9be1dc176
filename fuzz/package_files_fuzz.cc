// The check of a whole set of editor package files, as a local package or a file server's package
// is checked before an editor trusts it, and the numbers read back from a package's fingerprint.
//
// The first byte picks what the rest of the input stands for; every other file is that of a valid
// package of a 30 s video with sound (checked in setup()), so each file's check is reached with
// the ones before it passing:
//   0  a fingerprint text
//   1  the "waveform.bin" of a sound file     2  the "waveform.bin" of the video
//   3  the video's "video-info.json"          4  its "cutpoints.bin"
//   5  one of its filmstrip frames
// A waveform input of two bytes or more is laid over the valid file at the offset its first
// two bytes give (times 4), so the fixed-size file is hit at all; input "=" followed by bytes is the
// whole file instead.
#include <turbojpeg.h>

#include <cstring>
#include <limits>

#include "editor/package_check.h"
#include "editor/package_store.h"
#include "editor/video_info.h"
#include "editor/waveform_files.h"
#include "fuzz.h"
#include "jpeg_bytes.h"

namespace lumora::fuzz {

namespace {

using editor::PackageFiles;

constexpr double kDuration = 30.0;

std::string valid_wave() {
  return editor::editor_data::encode_wave(
      {std::vector<float>(editor::editor_data::kWavePeaks, 0.5f), kDuration});
}

std::string cutpoints(std::initializer_list<double> values) {
  std::string out = "LMCUTS01";
  for (double v : values) out.append(reinterpret_cast<const char*>(&v), sizeof v);
  return out;
}

std::string frame_name(std::size_t i) {
  return editor::editor_data::Store::frame_name(editor::filmstrip_frame_time(kDuration, i));
}

const PackageFiles& valid_package() {
  static const PackageFiles files = [] {
    PackageFiles out;
    out["video-info.json"] =
        editor::video_info_json({kDuration, 25.0, 320, 180, true, false, 0.0, std::nullopt, std::nullopt});
    out["waveform.bin"] = valid_wave();
    out["cutpoints.bin"] = cutpoints({0.0, 12.0, kDuration});
    const std::string frame = encoded_jpeg(32, 18, TJPF_RGB, TJSAMP_420);
    for (std::size_t i = 0; i < editor::kFilmstripFrames; ++i) out[frame_name(i)] = frame;
    return out;
  }();
  return files;
}

std::string wave_from(std::string_view input) {
  if (!input.empty() && input.front() == '=') return std::string(input.substr(1));
  std::string wave = valid_wave();
  if (input.size() < 2) return wave;
  std::size_t offset =
      (static_cast<unsigned char>(input[0]) | static_cast<unsigned char>(input[1]) << 8) * 4u;
  input.remove_prefix(2);
  if (offset >= wave.size()) offset %= wave.size();
  std::memcpy(wave.data() + offset, input.data(), std::min(input.size(), wave.size() - offset));
  return wave;
}

void check_fingerprint(std::string_view text) {
  auto numbers = editor::editor_data::fingerprint_numbers(text);
  if (!numbers) return;
  // What the store writes for these numbers reads back as the same numbers.
  constexpr unsigned __int128 billion = 1'000'000'000;
  if (numbers->nanoseconds / billion > std::numeric_limits<std::int64_t>::max()) return;
  auto again = editor::editor_data::fingerprint_numbers(editor::editor_data::fingerprint_text(
      "/a\nb", numbers->size, static_cast<std::int64_t>(numbers->nanoseconds / billion),
      static_cast<std::int64_t>(numbers->nanoseconds % billion)));
  if (!again || again->size != numbers->size || again->nanoseconds != numbers->nanoseconds)
    fail("a fingerprint that does not read back its own numbers");
}

}  // namespace

void setup() {
  if (!editor::validate_editor_package(valid_package(), true)) fail("the base package does not pass");
}

std::vector<std::string> seeds() {
  auto as = [](char what, std::string_view rest) { return std::string(1, what) + std::string(rest); };
  auto double_bytes = [](double v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); };
  auto float_bytes = [](float v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); };
  const std::string info = valid_package().at("video-info.json");
  const std::string frame = valid_package().at(frame_name(0));
  return {
      as(0, "editor-v1\n/v.mp4\n1048576\n1700000000500000000"),
      as(0, "\n+7\n340282366920938463463374607431768211455"),
      as(1, "=" + valid_wave()),
      // A NaN peak, and a video's waveform 62.5 ms longer than the video.
      as(1, std::string("\x10\0", 2) + float_bytes(std::numeric_limits<float>::quiet_NaN())),
      as(2, std::string("\x02\0", 2) + double_bytes(kDuration + 0.0625)),
      as(3, info),
      as(3, R"({"duration":30.0,"fps":25.0,"width":1,"height":1,"has_audio":false,"hdr":false,)"
            R"("start_time":-1e300,"last_frame_time":-0.0})"),
      as(4, cutpoints({0.0, kDuration})),
      as(4, cutpoints({-0.0, 30.0, kDuration})),
      as(5, frame),
      as(5, frame.substr(0, frame.size() - 1)),
  };
}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  if (size == 0) return 0;
  const std::string_view input = fuzz::text_of(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      fuzz::check_fingerprint(input);
      return 0;
    case 1: {
      std::string wave = fuzz::wave_from(input);
      const bool valid = editor::validate_editor_package({{"waveform.bin", wave}}, false).ok();
      // The check of a set of files and the reader of one waveform file agree.
      if (valid != editor::editor_data::decode_wave(wave).has_value())
        fuzz::fail("the package check and the waveform reader disagree");
      return 0;
    }
    default:
      break;
  }
  // One file of the valid package replaced for this input, and put back after it.
  static editor::PackageFiles files = fuzz::valid_package();
  std::string name;
  std::string replaced;
  switch (data[0] % 6) {
    case 2:
      name = "waveform.bin";
      replaced = fuzz::wave_from(input);
      break;
    case 3:
      name = "video-info.json";
      replaced = input;
      break;
    case 4:
      name = "cutpoints.bin";
      replaced = input;
      break;
    default:
      name = fuzz::frame_name(data[0] / 6 % editor::kFilmstripFrames);
      replaced = input;
      break;
  }
  std::swap(files[name], replaced);
  auto checked = editor::validate_editor_package(files, true);
  if (!checked && checked.error_message().empty()) fuzz::fail("a fault without a text");
  std::swap(files[name], replaced);
  return 0;
}
