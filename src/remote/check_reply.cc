/*
 * Turns the raw output of the server check script into a ServerCheck or an error text.
 * read_check_reply tests the whole reply for UTF-8, cuts it into lines, wants the marker in the
 * first, decodes the next three from base64 and takes the rest as mapping results. UTF-8 is tested
 * again after decoding, because base64 can carry bytes the first test cannot see. The analysis
 * field is left unset here; check_server fills it afterwards.
 */
#include "remote/check_reply.h"

#include "core/base64.h"
#include "core/utf8.h"

namespace lumora::remote::remote_video_export {
namespace {

// Where the bytes stop being UTF-8, in the words of the usual decoders.
std::optional<std::string> utf8_fault(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const Utf8Step step = decode_utf8(bytes.substr(at));
    if (!step.valid)
      return "invalid utf-8 sequence of " + std::to_string(step.length) + " bytes from index " +
             std::to_string(at);
    at += step.length;
  }
  return std::nullopt;
}

bool base64_symbol(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// One line of standard base64 (padded) as UTF-8 text.
Result<std::string> decode_line(std::string_view line) {
  // Counts the characters before the trailing "=" signs: "TGk=" gives 3. An "=" further in is thus
  // reported as a foreign symbol, so "ab=c" fails with symbol 61 at offset 2.
  std::size_t data = line.size();
  while (data > 0 && line[data - 1] == '=') --data;
  for (std::size_t i = 0; i < data; ++i) {
    if (!base64_symbol(line[i]))
      return Error("Invalid symbol " + std::to_string(static_cast<unsigned char>(line[i])) + ", offset " +
                   std::to_string(i) + ".");
  }
  if (line.size() % 4 != 0 || line.size() - data > 2) return Error("Invalid padding");
  auto bytes = base64_decode(line);
  if (!bytes) return Error("Invalid padding");
  if (auto fault = utf8_fault(*bytes)) return Error(*fault);
  return std::move(*bytes);
}

}  // namespace

void to_json(Json& out, const ServerCheck& check) {
  out = Json::object();
  out["hostname"] = check.hostname;
  out["ffmpeg"] = check.ffmpeg;
  out["ffprobe"] = check.ffprobe;
  out["mappings"] = check.mappings;
  out["analysis"] = optional_json(check.analysis);
}

Result<ServerCheck> read_check_reply(std::string_view reply, std::size_t mapping_count) {
  if (auto fault = utf8_fault(reply)) return Error(*fault);
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < reply.size()) {
    std::size_t end = reply.find('\n', at);
    if (end == std::string_view::npos) end = reply.size();
    std::string_view line = reply.substr(at, end - at);
    // Only a line ended by a newline loses its carriage return; an unfinished last line keeps it.
    if (end < reply.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    at = end + 1;
  }
  if (lines.empty() || lines[0] != "LMSERVERCHECK1")
    return Error("Ungültige Antwort bei der Verbindungsprüfung");
  std::string decoded[3];
  for (std::size_t i = 0; i < 3; ++i) {
    // A missing line leaves its field empty; since check_server passes at least one mapping, such
    // a short reply fails at the count below.
    if (i + 1 >= lines.size()) continue;
    auto text = decode_line(lines[i + 1]);
    if (!text) return text.error();
    decoded[i] = std::move(*text);
  }
  ServerCheck check;
  check.hostname = std::string(trim_unicode_whitespace(decoded[0]));
  check.ffmpeg = std::move(decoded[1]);
  check.ffprobe = std::move(decoded[2]);
  for (std::size_t i = 4; i < lines.size(); ++i) check.mappings.emplace_back(lines[i]);
  if (check.mappings.size() != mapping_count) return Error("Unvollständige Antwort bei der Ordnerprüfung");
  return check;
}

}  // namespace lumora::remote::remote_video_export
