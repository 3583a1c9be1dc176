// The show folder format: `slideconfig.txt`, `show.json` and `slideorder.txt` as written, and their
// readers for a folder brought back in. Pure text work: no catalogue, no files.
//
// A show folder may come from anywhere, so the readers take any bytes: what they cannot use they
// pass over, as the import falls back stage by stage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "collections/slideshow_projects.h"
#include "core/json.h"

namespace lumora::collections {

// One staged file: "pic/<name>" or "mp3/<name>", and the member's catalogue path.
struct SlideshowMediaEntry {
  std::string file;
  std::string source_path;
  bool operator==(const SlideshowMediaEntry&) const = default;
};

// The ten show settings as `slideconfig.txt` holds them: ten "Key=value" lines, each with "\n".
std::string slideconfig_text(const SlideshowSettings& settings);

// The shortest decimal text that reads back to `value`, without exponent and without a decimal point
// for an integral value ("1.08", "1").
std::string shortest_decimal(double value);

// `show.json`: keys in byte order at every level, two blanks per level, no line feed at the end.
std::string show_json_text(const std::string& name, const SlideshowSettings& settings,
                           const std::vector<SlideshowMediaEntry>& entries);

// The file names in show order, joined by "\n", none after the last.
std::string slideorder_text(const std::vector<SlideshowMediaEntry>& entries);

// ---- reading a show folder back -----------------------------------------------------------------

// What a `show.json` of ours gives: nothing unless it parses and its `format` is the show tag.
struct ShowDescription {
  std::optional<std::string> name;
  std::vector<std::string> source_paths;  // slides, then audio, untrimmed
  Json settings;                          // the `settings` object, or null
};
std::optional<ShowDescription> read_show_description(std::string_view text);

// The settings with a show description's `settings` laid over them: finite numbers only, the four
// integers rounded, `bewegung` held to 0 … 1, switches on above 0.
void apply_show_settings(const Json& settings, SlideshowSettings& out);

// The settings with `slideconfig.txt` laid over them (keys without case; the later line wins;
// lines without "=" or a number are passed over). Durations below 100 are seconds.
void apply_slideconfig(std::string_view text, SlideshowSettings& out);

// A decimal number, plain or with exponent, an optional sign in front; nothing for anything else,
// "inf" and "nan" and numbers too large for a double included.
std::optional<double> parse_config_number(std::string_view text);

// The largest integer the page holds exactly (2^53 - 1): a setting beyond it would reach the options
// panel rounded to a number that no longer fits 64 bits, and could never be saved back.
inline constexpr std::int64_t kMaxExactSetting = 9007199254740991;

// Nearest integer, halves away from zero, saturating at ±kMaxExactSetting.
std::int64_t round_saturating(double value);

// The final path component of every line of `slideorder.txt` that is neither empty nor a comment.
std::vector<std::string> slideorder_names(std::string_view text);

// ---- names inside the show folder ----------------------------------------------------------------

// `name` made unique over `used` (names with ASCII letters lowered): the name, else
// "<stem>-<n>[.<ext>]" for n = 1 … 9999, else "<stem>-<now>[.<ext>]". The chosen name is added.
std::string unique_show_file_name(const std::string& name, std::unordered_set<std::string>& used,
                                  std::int64_t now);

// The stem and extension of a file name as the show names them: the last dot splits, a leading dot
// does not; the extension is absent without a dot.
std::pair<std::string, std::optional<std::string>> split_file_name(std::string_view name);

}  // namespace lumora::collections
