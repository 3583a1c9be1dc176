// What ffprobe and ffmpeg print, as each reader of it takes it: the tag and stream lines of
// `-of default`, the `-of csv` dimensions, the JSON answers (format, streams, side data), the
// diagnostics trimmed into messages, the tool folder's settings file, and the loudnorm report with
// the input header's duration before it, and the silencedetect lines.
#include <cmath>

#include "audio_analysis/loudness_report.h"
#include "audio_analysis/silence_report.h"

#include "core/text.h"
#include "fuzz.h"
#include "media/media_tools.h"
#include "media/playback.h"
#include "media/preview_render.h"
#include "media/probes.h"
#include "media/technical_metadata.h"
#include "media/tool_output.h"
#include "media/video_frames.h"

namespace lumora::fuzz {

// Several numbers lie just past a limit: 4294967296 is one more than 32 bits hold and would become
// 0 if cut to them, and 1e400 is too large for a double.
std::vector<std::string> seeds() {
  return {
      "[FORMAT]\nduration=125.300000\nTAG:artist=Die Band\nTAG:ALBUM= Live "
      "\nTAG:album_artist=\nTAG:albumartist=X\n"
      "TAG:track=3/12\nTAG:disc=1\nTAG:year=1999\nTAG:genre=Rock\nTAG:composer=K\nTAG:comment=c=d\n[/"
      "FORMAT]\n",
      "duration=N/A\nduration=1e308\nduration=-3\nduration=nan\nTAG:=x\nTAG:title\r\n",
      "1920,1080\n",
      "1920,1080,extra\n",
      " 0 , 7 \n",
      "4294967296,1\n",
      "format_name=mov,mp4,m4a,3gp\ncodec_name=aac\nsample_rate=44100\nbit_rate=128000\nbit_rate=-1\n",
      R"({"streams":[{"codec_name":"h264","codec_type":"video","width":1920,"height":1080,"side_data_list":[{"rotation":-90}]},{"codec_type":"audio"}],"format":{"format_name":"mpegts","duration":"12.500000","tags":{"major_brand":"isom"}}})",
      R"({"streams":[{"width":0,"height":4294967296,"side_data_list":[{"rotation":1e300},{}]}],"format":{"duration":"-1","format_name":" mpegts ,mp4"}})",
      R"({"streams":{},"format":[]})",
      R"({"streams":[{"codec_name":"hevc","width":3840,"height":2160}],"format":{"format_name":"mov,mp4","duration":"6.000000","tags":{"title":"Zwei\nZeilen","artist":7,"=":"x"}}})",
      R"({"directory":"/opt/ffmpeg/bin"})",
      R"({"directory":null,"directory":"x"})",
      "\xff\xfe  Fehler: \xc3\x28 Datei nicht lesbar \n\t ",
      "1:02:03.5",
      "90",
      "-0:01",
      "99999999999999999999:00",
      "Input #0, mp3, from 'a.mp3':\n  Duration: 00:10:00.03, start: 0.025057, bitrate: 128 kb/s\n"
      "[Parsed_loudnorm_0 @ 0x1] \n{\n\t\"input_i\" : \"-23.54\",\n\t\"input_tp\" : \"-7.96\",\n"
      "\t\"input_lra\" : \"4.20\"\n}\n",
      "{\n\t\"input_i\" : \"-inf\",\n\t\"input_tp\" : \"nan\"\n}\n",
      "{\n\t\"input_i\" : -1e400,\n\t\"input_tp\" : \"1e400\"\n}",
      "  Duration: 99999999:59:59.99,\n{\n}\n",
      "[silencedetect @ 0x1] silence_start: 0\r\n[silencedetect @ 0x1] silence_end: 3.2 | silence_duration: "
      "3.2\nsilence_start: 5.5 silence_start: 9\nsilence_end: nan|\n",
  };
}

}  // namespace lumora::fuzz

// Each input goes to the readers unchanged, whichever tool's output it resembles, so they also
// meet text meant for another. A reader that gives nothing does not end the run. Results cast to
// void have no rule checked here; those calls are made to see that the reader copes with the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  using namespace lumora::media;
  std::string_view text = fuzz::text_of(data, size);

  AudioTags tags = parse_media_metadata(text);
  // A missing duration is fine, but one that is present must hold text.
  if (tags.duration && tags.duration->empty()) fuzz::fail("an empty duration text");
  (void)parse_video_dimensions(text);
  AudioTechnicalMetadata audio = parse_audio_technical_metadata(text);
  (void)audio;
  (void)media_tools::parse_configuration(text);
  std::string message = trimmed_output_text(text);
  // Trimming once more must change nothing; equal sizes are enough to show it if trimming just
  // removes characters.
  if (!message.empty() && (trim_blanks(message).size() != message.size()))
    fuzz::fail("a message with blanks at its ends");
  // No value means the text was refused, which is allowed; a value must be finite, however many
  // digits the input had.
  if (auto seconds = parse_duration_text(text); seconds && !std::isfinite(*seconds))
    fuzz::fail("an infinite duration");

  if (auto size_shown = displayed_video_dimensions_from_probe(text); size_shown) {
    if (size_shown->width == 0 || size_shown->height == 0) fuzz::fail("a zero side");
  }
  (void)audio_cover_from_probe(text);
  // A summary may come without a duration. If it has one, zero is refused here, unlike in the
  // technical metadata below, where zero passes.
  if (auto summary = stream_summary_from_probe(text); summary && summary->duration) {
    if (!(std::isfinite(*summary->duration) && *summary->duration > 0))
      fuzz::fail("a duration that is no length");
  }
  // All three values must be finite, so a report with "-inf" or "nan" has to be refused or brought
  // to a finite number by the reader.
  if (auto loudness = audio_analysis::parse_loudness_report(text)) {
    if (!std::isfinite(loudness->integrated_lufs) || !std::isfinite(loudness->true_peak_db) ||
        !std::isfinite(loudness->gain_db))
      fuzz::fail("a loudness value that cannot be stored");
  }
  {
    audio_analysis::SilenceLists silences = audio_analysis::parse_silence_lines(text);
    // The window is derived from the last silence start, or from 0 when there is none; the test
    // also keeps `back()` from being called on an empty list.
    double window =
        audio_analysis::silence_window_seconds(silences.starts.empty() ? 0 : silences.starts.back());
    double lead = audio_analysis::leading_silence_seconds(silences, window);
    double tail = audio_analysis::trailing_silence_seconds(silences, window);
    // The negated comparisons make NaN fail too. The leading silence is checked against the upper
    // bound alone, the trailing one against both.
    if (!(lead <= window) || !(tail >= 0 && tail <= window)) fuzz::fail("a silence longer than its window");
  }
  // Zero is accepted, while a negative number or NaN fails.
  if (auto seconds = audio_analysis::input_duration_seconds(text); seconds && !(*seconds >= 0))
    fuzz::fail("a negative input duration");
  // These readers take parsed JSON, so text that does not parse skips them.
  if (auto answer = parse_json(text)) {
    // Valid JSON can still have the wrong shape, such as an object where `streams` should be a
    // list. The readers must cope with that without throwing, and the catch turns an exception
    // into a failure with its own message.
    try {
      VideoTechnicalMetadata video = video_technical_metadata_from_probe(*answer, "mp4");
      if (video.duration_seconds && (!std::isfinite(*video.duration_seconds) || *video.duration_seconds < 0))
        fuzz::fail("a duration that is no length of time");
      (void)is_mpeg_transport_stream(probe_format_name(*answer));
    } catch (const std::exception&) {
      fuzz::fail("a probe answer reader threw");
    }
  }
  // The one run that records a new video: whatever it answers, a size has two sides and the tags
  // keep the tag reader's own rule.
  try {
    // This reader takes the raw text and does its own parsing, so it stands outside the JSON
    // branch and also sees input that is not JSON.
    if (auto facts = video_catalog_facts_from_probe(text)) {
      if (facts->dimensions && (facts->dimensions->first == 0 || facts->dimensions->second == 0))
        fuzz::fail("a recorded video size with a zero side");
      // The same rule as for `parse_media_metadata` above, checked again on the tags that arrive
      // by this path.
      if (facts->tags.duration && facts->tags.duration->empty()) fuzz::fail("an empty recorded duration");
      // Checked whenever facts are returned, even if they carry neither dimensions nor a duration.
      if (!facts->search.is_object()) fuzz::fail("a search answer that is no object");
    }
  } catch (const std::exception&) {
    fuzz::fail("the recording probe's reader threw");
  }
  return 0;
}
