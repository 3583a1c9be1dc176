// The files of an editor package as they are read back (from disk, from another package or a file
// server): the two waveform files, "video-info.json", "source.json", and ffprobe's JSON answer to
// the video probe.
//
// The waveform files have a fixed size the fuzzer would seldom hit, so an input that starts with
// "W" or "P" is spread over a whole file of that kind (its bytes repeated) before it is read.
#include <cmath>
#include <cstring>

#include "editor/package_store.h"
#include "editor/video_info.h"
#include "editor/waveform_files.h"
#include "fuzz.h"

namespace lumora::fuzz {

namespace {

// Repeats `head` until the result holds exactly `size` bytes, cutting the last copy to fit: "abc"
// with size 8 gives "abcabcab". A head longer than `size` is cut to its first `size` bytes.
std::string filled(std::string_view head, std::size_t size) {
  std::string out;
  out.reserve(size);
  // An empty head would append nothing and the loop below would never end, so a single zero byte
  // takes its place. The length is given because a plain "\0" literal would convert to an empty
  // view.
  if (head.empty()) head = std::string_view("\0", 1);
  while (out.size() < size) out.append(head.substr(0, size - out.size()));
  return out;
}

}  // namespace

std::vector<std::string> seeds() {
  // The first letter is only the selector that the harness strips, so eight characters remain and
  // the duration after them lands at offset 8. The lengths passed below keep the zero bytes, at
  // which a plain literal would end.
  std::string wave = "WLMWAVE01";
  wave += std::string("\0\0\0\0\0\0\x24\x40", 8);  // 10.0
  wave += std::string("\0\0\0\x3f", 4);            // peaks of 0.5
  std::string partial = "PLMWIP001";
  partial += std::string("\0\0\0\0\0\0\x24\x40", 8);
  partial += std::string("\x10\0\0\0\0\0\0\0", 8);
  partial += std::string("\0\0\x80\x3f", 4);
  return {
      wave,
      partial,
      R"({"duration":30.0,"fps":25.0,"width":320,"height":180,"has_audio":true,"hdr":false,"start_time":0.0,"timecode":null,"last_frame_time":null})",
      R"({"duration":1e308,"fps":-0.0,"width":4294967295,"height":0,"has_audio":false,"hdr":true,"start_time":-1,"timecode":"01:00:00:00","x":[1,{"a":null}]})",
      R"({"duration":1,"duration":2})",
      R"({"fingerprint":"editor-v1\n/a.mp4\n1\n2","format":1,"source":"/a.mp4"})",
      R"({"streams":[{"codec_type":"video","width":1920,"height":1080,"avg_frame_rate":"30000/1001","start_time":"-0.5","duration":"N/A","color_transfer":"smpte2084","disposition":{"attached_pic":0},"tags":{"TIMECODE":" 01:00:00:00 "}},{"codec_type":"data","codec_tag_string":"tmcd","tags":{"timecode":"02:00:00:00"}},{"codec_type":"audio"}],"format":{"duration":"12.5","tags":{"timecode":""}}})",
      R"({"streams":[{"codec_type":"video","disposition":{"attached_pic":1}},{"codec_type":"video","avg_frame_rate":"0/0","duration":"0.000000"}]})",
  };
}

}  // namespace lumora::fuzz

// Offers one input to every reader in turn. The waveform decoders get `whole`, which may be spread
// to full size, while the JSON readers get the input as it came. A refusal is a normal outcome;
// only what a reader accepts is checked.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  using namespace lumora::editor;
  using namespace lumora::editor::editor_data;
  std::string_view bytes = fuzz::text_of(data, size);

  std::string whole(bytes);
  // The selector itself is dropped, so "W" alone becomes a file of zero bytes. Both tests look at
  // `bytes`, not at `whole`, so at most one of them applies.
  if (!bytes.empty() && bytes[0] == 'W') whole = fuzz::filled(bytes.substr(1), kWaveFileSize);
  if (!bytes.empty() && bytes[0] == 'P') whole = fuzz::filled(bytes.substr(1), kPartialWaveFileSize);

  if (auto wave = decode_wave(whole)) {
    if (!valid_wave_duration(wave->duration) || wave->peaks.size() != kWavePeaks)
      fuzz::fail("an invalid waveform");
    for (float p : wave->peaks) {
      if (!valid_peak(p)) fuzz::fail("a peak outside 0 to 1");
    }
    // Compares bytes, not values: the decoder may not accept a file that the encoder would write
    // differently.
    if (encode_wave(*wave) != whole) fuzz::fail("a waveform that does not write back to its bytes");
  }
  // This size check comes before the copy from offset 8, which would otherwise read past the end
  // of a short input.
  if (whole.size() == kPartialWaveFileSize) {
    double stored;
    std::memcpy(&stored, whole.data() + 8, sizeof stored);
    // The caller supplies the duration, so the file's own value is tried to give a match a chance
    // with mutated input, then a fixed one, then NaN, which compares unequal even to itself.
    for (double duration : {stored, 10.0, std::nan("")}) {
      if (auto partial = decode_partial_wave(whole, duration)) {
        if (!valid_samples_done(partial->samples_done, duration)) fuzz::fail("an unreachable sample count");
        if (partial->peaks.size() != kWavePeaks) fuzz::fail("a partial state of the wrong size");
      }
    }
  }

  if (auto info = read_video_info(bytes)) {
    // The records are compared, not their JSON, so spacing and key order in the input do not
    // matter.
    auto again = read_video_info(video_info_json(*info));
    if (!again || !(*again == *info)) fuzz::fail("a record that does not read back as written");
  }
  if (auto probed = video_edit::info_from_probe_output(bytes)) {
    // Both halves are needed: NaN <= 0 is false, so the sign test alone would let NaN through, and
    // infinity too.
    if (!std::isfinite(probed->duration) || probed->duration <= 0) fuzz::fail("a duration that is no length");
    if (!std::isfinite(probed->fps) || probed->fps <= 0) fuzz::fail("a frame rate that is no rate");
    // Only finiteness is required, since a stream may start before zero, as "-0.5" does in a seed.
    if (!std::isfinite(probed->start_time)) fuzz::fail("an infinite start");
    if (probed->timecode && probed->timecode->empty()) fuzz::fail("an empty timecode");
    if (!read_video_info(video_info_json(*probed))) fuzz::fail("a probed record that does not read back");
  }
  (void)read_source_record("/package", bytes);
  return 0;
}
