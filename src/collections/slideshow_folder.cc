/*
 * Writes show settings and staged entries as the texts of a show folder, and parses such texts
 * back, without touching the disk itself. The two settings readers lay their values over a
 * SlideshowSettings the caller passes in: a key that is absent or unusable leaves its field alone,
 * so the order in which the caller runs them decides which source wins. Integer settings pass
 * through round_saturating on the way in, which keeps them within what a double holds exactly.
 * File names are made unique against a set the caller owns and must carry from one call to the
 * next.
 */
#include "collections/slideshow_folder.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "collections/collection_manifest.h"
#include "core/file_types.h"

namespace lumora::collections {

namespace {

// The result is a view into `text` and lives no longer than the caller's bytes; a text of blanks
// alone gives an empty view.
std::string_view trim_ascii(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(kBlank);
  return text.substr(first, last - first + 1);
}

bool equal_ascii_nocase(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

// Seconds when 0 < v < 100, otherwise milliseconds.
std::int64_t duration_ms(double v) { return round_saturating(v > 0 && v < 100 ? v * 1000 : v); }

// NaN would fall through both comparisons and come back unchanged, so callers refuse non-finite
// numbers first.
double clamp_unit(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// A JSON number for a show file's real setting: a fraction part always, null when not finite.
nlohmann::json show_real(double value) {
  // JSON has no form for infinity or NaN. On reading, null is not a number, so apply_show_settings
  // passes over it and the field keeps its earlier value.
  if (!std::isfinite(value)) return nullptr;
  return value;
}

// The prefix sorts the entries into slides and audio while each list keeps its staging order. How
// pictures and audio were interleaved is lost here; only slideorder_text keeps that.
nlohmann::json entry_list(const std::vector<SlideshowMediaEntry>& entries, std::string_view prefix) {
  auto list = nlohmann::json::array();
  for (const auto& entry : entries) {
    if (entry.file.starts_with(prefix))
      list.push_back({{"file", entry.file}, {"sourcePath", entry.source_path}});
  }
  return list;
}

}  // namespace

std::string shortest_decimal(double value) {
  // Fixed notation can get long: the largest double has 309 digits before the point, and the
  // tiniest need over 320 places after it. 400 characters hold both, with the sign.
  char buffer[400];
  // to_chars ignores the locale, so the separator is a point on every system, as from_chars
  // expects on the way back. Without a precision argument it picks the fewest digits that still
  // give the same double.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

// The keys are spelled out again in apply_slideconfig, so a key renamed here must be renamed there
// too, or its line is passed over on reading.
std::string slideconfig_text(const SlideshowSettings& s) {
  std::string out;
  auto line = [&](std::string_view key, const std::string& value) {
    out += key;
    out += '=';
    out += value;
    out += '\n';
  };
  auto flag = [](bool on) { return std::string(on ? "1" : "0"); };
  line("Standzeit", std::to_string(s.standzeit));
  line("Blendendauer", std::to_string(s.blendendauer));
  line("ScaleStart", shortest_decimal(s.scale_start));
  line("ScaleEnde", shortest_decimal(s.scale_ende));
  line("Bewegung", shortest_decimal(s.bewegung));
  line("Startbild", std::to_string(s.startbild));
  line("Blendzeit", std::to_string(s.blendzeit));
  line("BildLoop", flag(s.bild_loop));
  line("AudioLoop", flag(s.audio_loop));
  line("Audio", flag(s.audio));
  return out;
}

std::string show_json_text(const std::string& name, const SlideshowSettings& s,
                           const std::vector<SlideshowMediaEntry>& entries) {
  // nlohmann::json keeps its keys in a std::map, which orders them by their bytes: the order the
  // file is read by, at every level.
  nlohmann::json settings = {
      {"audio", s.audio ? 1 : 0},
      {"audioLoop", s.audio_loop ? 1 : 0},
      {"bewegung", show_real(s.bewegung)},
      {"bildLoop", s.bild_loop ? 1 : 0},
      {"blendendauer", s.blendendauer},
      {"blendzeit", s.blendzeit},
      {"scaleEnde", show_real(s.scale_ende)},
      {"scaleStart", show_real(s.scale_start)},
      {"standzeit", s.standzeit},
      {"startbild", s.startbild},
  };
  // Only `format` decides on reading whether the file is accepted; `version` is written but
  // read_show_description does not look at it.
  nlohmann::json show = {
      {"audio", entry_list(entries, "mp3/")},
      {"format", slideshow_format_tag()},
      {"name", name},
      {"settings", settings},
      {"slides", entry_list(entries, "pic/")},
      {"version", 1},
  };
  // The default error handler would throw on a name or path that is not valid UTF-8; `replace`
  // puts U+FFFD in its place so that the file can still be written. Other non-ASCII characters go
  // out as they are, not as escapes.
  return show.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string slideorder_text(const std::vector<SlideshowMediaEntry>& entries) {
  std::string out;
  for (const auto& entry : entries) {
    if (!out.empty()) out += '\n';
    out += entry.file;
  }
  return out;
}

std::optional<ShowDescription> read_show_description(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& show = *parsed;
  auto format = show.find("format");
  // The type test has to come before get_ref, which throws when the value is not a string.
  if (format == show.end() || !format->is_string() ||
      format->get_ref<const std::string&>() != slideshow_format_tag())
    return std::nullopt;
  ShowDescription out;
  if (auto name = show.find("name"); name != show.end() && name->is_string())
    out.name = name->get<std::string>();
  // A list that is absent or no array is skipped and the other is still read; likewise one bad
  // element does not spoil its neighbours.
  for (const char* list : {"slides", "audio"}) {
    auto found = show.find(list);
    if (found == show.end() || !found->is_array()) continue;
    for (const auto& element : *found) {
      if (!element.is_object()) continue;
      auto source = element.find("sourcePath");
      if (source == element.end() || !source->is_string()) continue;
      const auto& path = source->get_ref<const std::string&>();
      // Trimming serves only to detect a blank path. What is stored keeps its blanks, because the
      // import looks it up as a catalogue path.
      if (!trim_ascii(path).empty()) out.source_paths.push_back(path);
    }
  }
  if (auto settings = show.find("settings"); settings != show.end() && settings->is_object())
    out.settings = *settings;
  return out;
}

void apply_show_settings(const Json& settings, SlideshowSettings& out) {
  if (!settings.is_object()) return;
  // A missing key, a value of another type and a non-finite number all come back as nothing, so
  // the field concerned is not touched.
  auto number = [&](const char* key) -> std::optional<double> {
    auto found = settings.find(key);
    if (found == settings.end() || !found->is_number()) return std::nullopt;
    double v = found->get<double>();
    if (!std::isfinite(v)) return std::nullopt;
    return v;
  };
  // Taken as milliseconds as it stands, unlike in slideconfig.txt: 50 stays 50 here, where
  // "Standzeit=50" there becomes 50000.
  if (auto v = number("standzeit")) out.standzeit = round_saturating(*v);
  if (auto v = number("blendendauer")) out.blendendauer = round_saturating(*v);
  if (auto v = number("scaleStart")) out.scale_start = *v;
  if (auto v = number("scaleEnde")) out.scale_ende = *v;
  if (auto v = number("bewegung")) out.bewegung = clamp_unit(*v);
  if (auto v = number("startbild")) out.startbild = round_saturating(*v);
  if (auto v = number("blendzeit")) out.blendzeit = round_saturating(*v);
  // JSON true and false are not numbers to is_number() and would be passed over; show_json_text
  // writes 1 and 0.
  if (auto v = number("bildLoop")) out.bild_loop = *v > 0;
  if (auto v = number("audioLoop")) out.audio_loop = *v > 0;
  if (auto v = number("audio")) out.audio = *v > 0;
}

std::optional<double> parse_config_number(std::string_view text) {
  // from_chars accepts a leading minus but no plus, so one plus is taken off beforehand.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  // from_chars also reads "inf", "nan" and hexadecimal forms only when asked; "general" accepts plain
  // and exponent forms and nothing else, but does take "inf"/"nan", which are refused here.
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // The whole text must be used up: "1,5" stops at the comma and "5s" at the letter, and both are
  // refused rather than read as 1 and 5.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Examples: 2.5 gives 3, -2.5 gives -3, and 1e20 gives 9007199254740991.
std::int64_t round_saturating(double value) {
  double rounded = std::round(value);
  // NaN fails both limit tests below and would reach the cast, where converting it to an integer
  // is undefined. Infinities are caught by the limits.
  if (std::isnan(rounded)) return 0;
  if (rounded >= static_cast<double>(kMaxExactSetting)) return kMaxExactSetting;
  if (rounded <= -static_cast<double>(kMaxExactSetting)) return -kMaxExactSetting;
  return static_cast<std::int64_t>(rounded);
}

void apply_slideconfig(std::string_view text, SlideshowSettings& out) {
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The rest is moved on before any `continue`, so a line that is passed over cannot stall the
    // loop. A last line without a line feed is read as well.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    auto parsed = parse_config_number(trim_ascii(line.substr(equals + 1)));
    if (!parsed) continue;
    const double v = *parsed;
    const std::string_view key = trim_ascii(line.substr(0, equals));
    if (equal_ascii_nocase(key, "Standzeit")) {
      // With duration_ms, "5" gives 5000 and "0.5" gives 500, while "100" stays 100; zero and
      // negative values are not scaled.
      out.standzeit = duration_ms(v);
    } else if (equal_ascii_nocase(key, "Blendendauer")) {
      out.blendendauer = duration_ms(v);
    } else if (equal_ascii_nocase(key, "Blendzeit")) {
      out.blendzeit = duration_ms(v);
    } else if (equal_ascii_nocase(key, "Startbild")) {
      out.startbild = round_saturating(v);
    } else if (equal_ascii_nocase(key, "ScaleStart")) {
      out.scale_start = v;
    } else if (equal_ascii_nocase(key, "ScaleEnde")) {
      out.scale_ende = v;
    } else if (equal_ascii_nocase(key, "Bewegung")) {
      out.bewegung = clamp_unit(v);
    } else if (equal_ascii_nocase(key, "BildLoop")) {
      out.bild_loop = v > 0;
    } else if (equal_ascii_nocase(key, "AudioLoop")) {
      out.audio_loop = v > 0;
    } else if (equal_ascii_nocase(key, "Audio")) {
      out.audio = v > 0;
    }
  }
}

std::vector<std::string> slideorder_names(std::string_view text) {
  std::vector<std::string> names;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = trim_ascii(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    // Entries are written as "pic/a.jpg", and only "a.jpg" is kept. Repeated names stay in the
    // list; the import drops them once they resolve to the same asset.
    if (auto name = final_component(line)) names.emplace_back(*name);
  }
  return names;
}

std::pair<std::string, std::optional<std::string>> split_file_name(std::string_view name) {
  auto dot = name.rfind('.');
  // "a.b.jpg" splits into "a.b" and "jpg", and ".hidden" is all stem. "foto." has an extension
  // that is present but empty, so a numbered variant keeps its dot: "foto-1.".
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), std::nullopt};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

std::string unique_show_file_name(const std::string& name, std::unordered_set<std::string>& used,
                                  std::int64_t now) {
  auto take = [&](std::string candidate) {
    // The set holds lowered names while the caller gets the original spelling, so "A.JPG" and
    // "a.jpg" count as the same name, as they would on a file system that ignores case.
    used.insert(ascii_lower(candidate));
    return candidate;
  };
  if (!used.contains(ascii_lower(name))) return take(name);
  auto split = split_file_name(name);
  std::string stem = split.first.empty() ? std::string("Bild") : split.first;
  const std::optional<std::string> extension = split.second;
  auto with = [&](const std::string& suffix) {
    return stem + "-" + suffix + (extension ? "." + *extension : std::string());
  };
  // Numbered names are checked as well, since a member may really bear one: with "a.jpg" and
  // "a-1.jpg" taken, a second "a.jpg" becomes "a-2.jpg".
  for (int n = 1; n <= 9999; ++n) {
    std::string candidate = with(std::to_string(n));
    if (!used.contains(ascii_lower(candidate))) return take(candidate);
  }
  return take(with(std::to_string(now)));
}

}  // namespace lumora::collections
