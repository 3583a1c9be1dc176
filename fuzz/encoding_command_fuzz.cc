// The ffmpeg command a user may put in place of a video quality's preset: refused with a German
// reason, or taken apart into the option words between input and output. No accepted word names the
// input, the output, a second input or another forbidden option, no accepted filter graph names a
// file, -f names only the output's muxer, and the words quoted again as a shell would read them give
// the same words.
#include "fuzz.h"
#include "media/video_conversion.h"

namespace lumora::fuzz {

std::vector<std::string> seeds() {
  std::vector<std::string> out;
  for (const auto& [quality, command] : media::video_quality_preset_templates().items())
    out.push_back(command.get<std::string>());
  out.insert(out.end(),
             {"ffmpeg -i {input} -an -c:v libx264 {output}",
              "ffmpeg -i {input} -vf 'scale=1280:-2' -c:a \"aac\" {output}",
              "ffmpeg -i {input} -c:v copy -i:0 x {output}",
              "ffmpeg -i {input} -metadata title=\"a \\\"b\\\" \\$c\" -crf \\\n 20 {output}",
              "ffmpeg -i {input} -f mp4 ; rm -rf / {output}",
              "ffmpeg -i {input} -map 0 -an {output} {output}", "ffmpeg -i {input} -c:v {output}",
              "ffmpeg -i {input} -ss:0 5 {output}", "ffmpeg -i {input} -c:v libx264 'offen {output}",
              "ffmpeg -i {input} -x \\", "ffmpeg -i {input} -vf metadata=mode=print:file=x {output}",
              "ffmpeg -i {input} -af 'ametadata=print:k:v:same_str:e:x' {output}",
              "ffmpeg -i {input} -filter_complex '[0]movie=x[m]' {output}",
              "ffmpeg -i {input} -f segment -segment_list x {output}"});
  return out;
}

namespace {

constexpr std::string_view kNeverAccepted[] = {"-i",
                                               "-ss",
                                               "-t",
                                               "-to",
                                               "-y",
                                               "-filter_script",
                                               "-attach",
                                               "-dump_attachment",
                                               "-progress",
                                               "-report",
                                               "-vstats",
                                               "-fpre",
                                               "-sdp_file",
                                               "-segment_list",
                                               "-hls_segment_filename",
                                               "-pass"};

// Whether a filter graph, with ffmpeg's escapes dropped, holds `key` where an option name starts.
bool names_key(const std::string& graph, std::string_view key) {
  std::string plain;
  for (char c : graph)
    if (c != '\\' && c != '\'') plain += c;
  for (std::size_t at = plain.find(key); at != std::string::npos; at = plain.find(key, at + 1)) {
    bool starts = at == 0 || std::string_view(":,;]").find(plain[at - 1]) != std::string_view::npos;
    if (starts) return true;
  }
  return false;
}

constexpr std::string_view kReasons[] = {"FFmpeg-Befehl ist zu lang",
                                         "Anführungszeichen im FFmpeg-Befehl",
                                         "Befehl muss mit ffmpeg",
                                         "Option oder zusätzliche Ausgabe",
                                         "Wert für ",
                                         "Ungültiger Wert für "};

// The word in single quotes, each of its own single quotes closed, escaped and opened again.
std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace
}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  auto command = fuzz::text_of(data, size);
  auto words = media::validate_encoding_command(command);
  if (!words) {
    const std::string why = words.error_message();
    bool known = false;
    for (auto start : fuzz::kReasons) known = known || why.starts_with(start);
    if (!known) fuzz::fail("a refusal without its German reason");
    return 0;
  }
  std::string again = "ffmpeg -i {input}";
  for (std::size_t i = 0; i + 1 < words->size(); ++i) {
    std::string_view name = std::string_view((*words)[i]).substr(0, (*words)[i].find(':'));
    const std::string& value = (*words)[i + 1];
    if (name == "-vf" || name == "-af" || name == "-filter" || name == "-filter_complex" ||
        name == "-lavfi") {
      for (std::string_view key : {"file=", "textfile=", "filename=", "movie=", "amovie="})
        if (fuzz::names_key(value, key)) fuzz::fail("an accepted filter graph that names a file");
    }
    if (name == "-f" && value != "mp4") fuzz::fail("an accepted muxer other than the output's");
  }
  for (const auto& word : *words) {
    if (word == "{input}" || word == "{output}")
      fuzz::fail("an accepted word that names the input or output");
    std::string_view name = std::string_view(word).substr(0, word.find(':'));
    for (auto forbidden : fuzz::kNeverAccepted)
      if (name == forbidden) fuzz::fail("a forbidden option accepted");
    again += " " + fuzz::quoted(word);
  }
  again += " {output}";
  auto reread = media::validate_encoding_command(again);
  if (again.size() <= media::kMaxEncodingCommandBytes && (!reread || *reread != *words))
    fuzz::fail("accepted words that read differently when quoted again");
  return 0;
}
