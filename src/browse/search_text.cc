#include "browse/search_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include "core/paths.h"
#include "core/unicode_text.h"

namespace lumora::browse {
namespace {

// What a plain metadata word is looked for in, in this order.
constexpr std::array<std::string_view, 47> kAllFields = {
    "a.keywords",
    "a.location_address",
    "a.location_name",
    "a.manual_location_name",
    "a.gps_area",
    "a.camera_make",
    "a.camera_model",
    "a.lens",
    "a.iso",
    "a.aperture",
    "a.shutter",
    "a.focal_length",
    "a.manual_captured_date",
    "a.ai_prompt",
    "CAST(a.file_size AS TEXT)",
    "CAST(a.rating AS TEXT)",
    "CAST(a.width AS TEXT)",
    "CAST(a.height AS TEXT)",
    "date(a.captured_at, 'unixepoch', 'localtime')",
    "strftime('%d.%m.%Y', a.captured_at, 'unixepoch', 'localtime')",
    "date(a.modified_at, 'unixepoch', 'localtime')",
    "strftime('%d.%m.%Y', a.modified_at, 'unixepoch', 'localtime')",
    "CAST(a.gps_latitude AS TEXT)",
    "CAST(a.gps_longitude AS TEXT)",
    "CAST(a.crop_zoom AS TEXT)",
    "CAST(a.crop_offset_x AS TEXT)",
    "CAST(a.crop_offset_y AS TEXT)",
    "CAST(a.crop_rotation AS TEXT)",
    "am.artist",
    "am.album",
    "am.title",
    "am.album_artist",
    "am.track",
    "am.disc",
    "am.date",
    "am.genre",
    "am.composer",
    "am.comment",
    "am.duration",
    "a.video_codec",
    "a.video_container",
    "aa.genre_labels",
    "aa.mood_labels",
    "(COALESCE(aa.musical_key, '') || ' ' || COALESCE(aa.musical_scale, ''))",
    "CAST(aa.bpm AS TEXT)",
    "CAST(aa.key_strength AS TEXT)",
    "CAST(aa.danceability AS TEXT)",
};

constexpr std::string_view kPlaceText =
    "(COALESCE(a.location_address, '') || ' ' || COALESCE(a.location_name, '') || ' ' || "
    "COALESCE(a.manual_location_name, ''))";
constexpr std::string_view kCameraText =
    "(COALESCE(a.camera_make, '') || ' ' || COALESCE(a.camera_model, ''))";
constexpr std::string_view kDurationSeconds =
    "(CASE WHEN am.duration LIKE '%:%' THEN CAST(substr(am.duration, 1, instr(am.duration, ':') - 1) AS "
    "REAL) * "
    "60 + CAST(substr(am.duration, instr(am.duration, ':') + 1) AS REAL) ELSE NULL END)";
constexpr std::string_view kContainerTest =
    "instr(',' || lower(COALESCE(a.video_container, '')) || ',', ',' || lower(?) || ',') > 0";

struct FieldWord {
  std::string_view word;
  bool needs_colon;
  FieldTarget target;
};

const std::array<FieldWord, 24> kFieldWords = {{
    {"ort", false, {FieldKind::Text, kPlaceText, ""}},
    {"tags", false, {FieldKind::Text, "a.keywords", ""}},
    {"schlagworte", false, {FieldKind::Text, "a.keywords", ""}},
    {"titel", false, {FieldKind::Text, "am.title", ""}},
    {"title", true, {FieldKind::Text, "am.title", ""}},
    {"album", false, {FieldKind::Text, "am.album", ""}},
    {"genre", false, {FieldKind::Text, "am.genre", ""}},
    {"künstler", false, {FieldKind::Text, "am.artist", ""}},
    {"kuenstler", false, {FieldKind::Text, "am.artist", ""}},
    {"artist", true, {FieldKind::Text, "am.artist", ""}},
    {"kommentar", false, {FieldKind::Text, "am.comment", ""}},
    {"comment", true, {FieldKind::Text, "am.comment", ""}},
    {"komponist", false, {FieldKind::Text, "am.composer", ""}},
    {"composer", true, {FieldKind::Text, "am.composer", ""}},
    {"kamera", false, {FieldKind::Text, kCameraText, ""}},
    {"objektiv", false, {FieldKind::Text, "a.lens", ""}},
    {"breite", false, {FieldKind::Pixel, "a.width", "Breite"}},
    {"höhe", false, {FieldKind::Pixel, "a.height", "Höhe"}},
    {"hoehe", false, {FieldKind::Pixel, "a.height", "Höhe"}},
    {"laufzeit", false, {FieldKind::Duration, "", ""}},
    {"dauer", false, {FieldKind::Duration, "", ""}},
    {"duration", true, {FieldKind::Duration, "", ""}},
    {"codec", false, {FieldKind::Codec, "", ""}},
    {"container", false, {FieldKind::Container, "", ""}},
}};

// Every word and every comparison becomes a node of the SQL expression (and a metadata word one
// per field), so an unbounded text would reach SQLite's limits on expression depth, LIKE pattern
// length and bound values and fail with its English text. These bounds hold far below them.
constexpr std::size_t kMaxSearchWords = 100;
constexpr std::size_t kMaxSearchComparisons = 100;
constexpr std::size_t kMaxSearchWordBytes = 1000;

const std::string kTooManyTerms = "Die Suche ist zu lang: höchstens " + std::to_string(kMaxSearchWords) +
                                  " Suchwörter und " + std::to_string(kMaxSearchComparisons) + " Vergleiche.";
// The whole text is bounded before it is split: splitting and trimming a text of megabytes took
// minutes on the command thread. Both bounds above fit well within it.
constexpr std::size_t kMaxSearchTextBytes = 128 * 1024;
const std::string kTextTooLong =
    "Die Suche ist zu lang: höchstens " + std::to_string(kMaxSearchTextBytes) + " Byte.";
const std::string kWordTooLong =
    "Ein Suchwort ist zu lang: höchstens " + std::to_string(kMaxSearchWordBytes) + " Byte.";

// Counts the comparisons of the field words ("Breite >100 <2000") as they are read.
struct ComparisonBudget {
  std::size_t used = 0;
  bool take() { return ++used <= kMaxSearchComparisons; }
};

std::string contains_pattern(std::string_view word) { return "%" + escape_like_pattern(word) + "%"; }

std::optional<double> parse_decimal(std::string_view text) { return parse_decimal_text(text); }

// Reads the comparison operator at the front of `text`: ">=", "<=", "=", "<", ">" or an implied "=".
std::string_view take_operator(std::string_view& text) {
  for (std::string_view op : {">=", "<="}) {
    if (text.starts_with(op)) {
      text.remove_prefix(2);
      return op;
    }
  }
  for (std::string_view op : {"=", "<", ">"}) {
    if (text.starts_with(op)) {
      text.remove_prefix(1);
      return op;
    }
  }
  return "=";
}

std::string_view take_operand(std::string_view& text) {
  std::size_t end = text.find_first_of("=<>");
  if (end == std::string_view::npos) end = text.size();
  std::string_view operand = text.substr(0, end);
  text.remove_prefix(end);
  return operand;
}

std::string concatenated(const std::vector<std::string>& values) {
  std::string out;
  for (const auto& v : values) out += v;
  return out;
}

Result<SqlFragment> pixel_condition(const FieldTarget& field, const std::vector<std::string>& values,
                                    ComparisonBudget& budget) {
  std::string text = concatenated(values);
  if (text.empty()) return Error("Nach " + std::string(field.label) + " fehlt ein Wert");
  const std::string invalid = "Ungültige " + std::string(field.label) +
                              ": ganze nichtnegative Pixelzahl mit >, <, >=, <= oder = verwenden";
  std::vector<std::string> parts = {std::string(field.expression) + " > 0"};
  SqlFragment out;
  std::string_view rest = text;
  while (!rest.empty()) {
    if (!budget.take()) return Error(kTooManyTerms);
    std::string_view op = take_operator(rest);
    std::string_view number = take_operand(rest);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    bool digits_only = !number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos;
    if (!digits_only || ec != std::errc() || end != number.data() + number.size()) return Error(invalid);
    parts.push_back(std::string(field.expression) + " " + std::string(op) + " ?");
    out.params.emplace_back(value);
  }
  out.sql = "(" + join(parts, " AND ") + ")";
  return out;
}

Result<SqlFragment> duration_condition(const std::vector<std::string>& values, ComparisonBudget& budget) {
  std::string text = concatenated(values);
  for (char& c : text) {
    if (c == ',') c = '.';
  }
  if (text.empty()) return Error("Nach Laufzeit fehlt ein Wert");
  std::vector<std::string> parts;
  SqlFragment out;
  std::string_view rest = text;
  while (!rest.empty()) {
    if (!budget.take()) return Error(kTooManyTerms);
    std::string_view op = take_operator(rest);
    auto seconds = parse_duration_text(take_operand(rest));
    if (!seconds) {
      return Error("Ungültige Laufzeit: Sekunden, M:SS oder H:MM:SS mit >, <, >=, <= oder = verwenden");
    }
    parts.push_back(std::string(kDurationSeconds) + " " + std::string(op) + " ?");
    out.params.emplace_back(*seconds);
  }
  out.sql = "(" + join(parts, " AND ") + ")";
  return out;
}

Result<SqlFragment> field_condition(const FieldTarget& field, const std::vector<std::string>& values,
                                    ComparisonBudget& budget) {
  if (field.kind == FieldKind::Pixel) return pixel_condition(field, values, budget);
  if (field.kind == FieldKind::Duration) return duration_condition(values, budget);
  std::vector<std::string> parts;
  SqlFragment out;
  for (const auto& v : values) {
    switch (field.kind) {
      case FieldKind::Codec:
        parts.push_back("(a.video_codec = ? COLLATE NOCASE OR " + std::string(kContainerTest) + ")");
        out.params.emplace_back(v);
        out.params.emplace_back(v);
        break;
      case FieldKind::Container:
        parts.emplace_back(kContainerTest);
        out.params.emplace_back(v);
        break;
      default:
        parts.push_back(std::string(field.expression) + " LIKE ? ESCAPE '\\'");
        out.params.emplace_back(contains_pattern(v));
        break;
    }
  }
  out.sql = "(" + join(parts, " AND ") + ")";
  return out;
}

// "tempo.120-128", "bpm.90", "tanz.0,6-0,9": a BETWEEN on the analysis value, or nothing when the
// word does not read as a range (it is then an ordinary word).
std::optional<SqlFragment> range_condition(std::string_view word) {
  std::string_view target;
  std::string_view rest;
  for (std::string_view prefix : {"tempo.", "bpm.", "bmp."}) {
    if (word.starts_with(prefix)) {
      target = "aa.bpm";
      rest = word.substr(prefix.size());
    }
  }
  if (word.starts_with("tanz.")) {
    target = "aa.danceability";
    rest = word.substr(5);
  }
  if (target.empty()) return std::nullopt;
  std::string text(rest);
  for (char& c : text) {
    if (c == ',') c = '.';
  }
  std::size_t dash = text.find('-');
  std::string low_text = dash == std::string::npos ? text : text.substr(0, dash);
  std::string high_text = dash == std::string::npos ? text : text.substr(dash + 1);
  auto low = parse_decimal(low_text);
  auto high = parse_decimal(high_text);
  if (!low || !high || *low > *high) return std::nullopt;
  SqlFragment out;
  out.sql = std::string(target) + " BETWEEN ? AND ?";
  out.params = {*low, *high};
  return out;
}

SqlFragment all_fields_condition(std::string_view word) {
  SqlFragment out;
  std::vector<std::string> parts;
  std::string pattern = contains_pattern(word);
  for (auto field : kAllFields) {
    parts.push_back(std::string(field) + " LIKE ? ESCAPE '\\'");
    out.params.emplace_back(pattern);
  }
  out.sql = "(" + join(parts, " OR ") + ")";
  return out;
}

// Where each character of a word starts, when the trigram index can look the word up exactly as LIKE
// compares it; nothing otherwise. The index and LIKE read well-formed UTF-8 alike; how each reads
// broken sequences, the replacement characters they may stand for and a NUL (where LIKE's pattern
// ends) is left to LIKE alone.
std::optional<std::vector<std::size_t>> indexable_characters(std::string_view word) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < word.size();) {
    auto lead = static_cast<unsigned char>(word[i]);
    std::size_t length = lead < 0x80                   ? 1
                         : lead >= 0xC2 && lead < 0xE0 ? 2
                         : lead >= 0xE0 && lead < 0xF0 ? 3
                         : lead >= 0xF0 && lead < 0xF5 ? 4
                                                       : 0;
    if (length == 0 || lead == 0 || i + length > word.size()) return std::nullopt;
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(word[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      code = (code << 6) | (next & 0x3F);
    }
    constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000) ||
        (code >= 0xFFFD && code <= 0xFFFF))
      return std::nullopt;
    starts.push_back(i);
    i += length;
  }
  return starts;
}

// A trigram index's query for the texts that may hold `word`, whose characters start at `starts`: every
// text that holds it holds each of its runs of three characters. Runs side by side cover the word (the
// last one ends with it); more than a few only cost reading more lists.
std::optional<std::string> trigram_query(std::string_view word, const std::vector<std::size_t>& starts) {
  if (starts.size() < 3) return std::nullopt;
  constexpr std::size_t kMaxRuns = 8;
  std::vector<std::size_t> runs;
  std::size_t last = starts.size() - 3;
  for (std::size_t at = 0; at < last; at += 3) runs.push_back(at);
  runs.push_back(last);
  if (runs.size() > kMaxRuns) {
    std::vector<std::size_t> spread;
    for (std::size_t k = 0; k < kMaxRuns; ++k) spread.push_back(runs[k * (runs.size() - 1) / (kMaxRuns - 1)]);
    runs = std::move(spread);
  }
  std::string query;
  for (std::size_t at : runs) {
    std::size_t begin = starts[at];
    std::size_t end = at + 3 < starts.size() ? starts[at + 3] : word.size();
    if (!query.empty()) query += " AND ";
    query += '"';
    for (char c : word.substr(begin, end - begin))
      query += c == '"' ? std::string("\"\"") : std::string(1, c);
    query += '"';
  }
  return query;
}

// How the indexes narrow a name word: the index query of its longest run without "/" (the first of
// equal ones), which an item holding the word holds in its file name, in the name its path ends in or in
// its folder's path; nothing when that run is shorter than three characters or the word is not read
// alike by the index and LIKE.
std::optional<std::string> word_key(std::string_view word) {
  auto starts = indexable_characters(word);
  if (!starts) return std::nullopt;
  std::size_t best_begin = 0, best_count = 0;
  for (std::size_t k = 0; k < starts->size();) {
    if (word[(*starts)[k]] == '/') {
      ++k;
      continue;
    }
    std::size_t first = k;
    while (k < starts->size() && word[(*starts)[k]] != '/') ++k;
    if (k - first > best_count) best_begin = first, best_count = k - first;
  }
  if (best_count < 3) return std::nullopt;
  std::vector<std::size_t> run(starts->begin() + static_cast<std::ptrdiff_t>(best_begin),
                               starts->begin() + static_cast<std::ptrdiff_t>(best_begin + best_count));
  std::size_t begin = run.front();
  std::size_t end =
      best_begin + best_count < starts->size() ? (*starts)[best_begin + best_count] : word.size();
  for (auto& at : run) at -= begin;
  return trigram_query(word.substr(begin, end - begin), run);
}

SqlFragment name_condition(std::string_view word, bool substring_index, bool with_trash) {
  std::string pattern = contains_pattern(word);
  SqlFragment like{"(a.filename LIKE ? ESCAPE '\\' OR a.path LIKE ? ESCAPE '\\')", {pattern, pattern}};
  // A trigram index holds no word shorter than three characters. Where it applies it only picks the
  // candidates: it keeps no positions, and its case folding reaches beyond ASCII, so LIKE decides.
  auto key = substring_index ? word_key(word) : std::nullopt;
  if (!key) return like;
  auto candidates = name_word_candidate_ids({{*key}, {*key}}, with_trash);
  SqlFragment out{"(a.id IN (" + candidates.sql + ") AND " + like.sql + ")", std::move(candidates.params)};
  out.params.insert(out.params.end(), like.params.begin(), like.params.end());
  return out;
}

// Groups separated by "|", each a list of words; quotes around a word are dropped.
std::vector<std::vector<std::string>> split_groups(std::string_view part) {
  std::vector<std::vector<std::string>> groups;
  for (auto group_text : split_all(part, "|")) {
    std::vector<std::string> words;
    for (auto word : split_unicode_whitespace(group_text)) {
      std::size_t start = word.find_first_not_of('"');
      if (start == std::string_view::npos) continue;
      std::size_t end = word.find_last_not_of('"');
      auto unquoted = trim_unicode(word.substr(start, end - start + 1));
      if (!unquoted.empty()) words.emplace_back(unquoted);
    }
    if (!words.empty()) groups.push_back(std::move(words));
  }
  return groups;
}

// ANDs each group's conditions and ORs the groups: "((g1a AND g1b) OR (g2a))".
SqlFragment combine(const std::vector<std::vector<SqlFragment>>& groups) {
  SqlFragment out;
  std::vector<std::string> group_sql;
  for (const auto& group : groups) {
    std::vector<std::string> parts;
    for (const auto& condition : group) {
      parts.push_back(condition.sql);
      out.params.insert(out.params.end(), condition.params.begin(), condition.params.end());
    }
    group_sql.push_back("(" + join(parts, " AND ") + ")");
  }
  out.sql = "(" + join(group_sql, " OR ") + ")";
  return out;
}

Result<std::vector<SqlFragment>> metadata_group(const std::vector<std::string>& words,
                                                ComparisonBudget& budget) {
  std::vector<SqlFragment> conditions;
  std::size_t i = 0;
  while (i < words.size()) {
    const std::string& word = words[i];
    if (auto field = asset_field_expression(word)) {
      std::size_t j = i + 1;
      while (j < words.size() && !asset_field_expression(words[j])) ++j;
      std::vector<std::string> values(words.begin() + static_cast<std::ptrdiff_t>(i + 1),
                                      words.begin() + static_cast<std::ptrdiff_t>(j));
      if (values.empty()) return Error("Nach " + word + " fehlt ein Suchwert");
      auto condition = field_condition(*field, values, budget);
      if (!condition) return condition.error();
      conditions.push_back(std::move(condition).value());
      i = j;
    } else if (auto range = range_condition(word)) {
      conditions.push_back(std::move(*range));
      ++i;
    } else {
      conditions.push_back(all_fields_condition(word));
      ++i;
    }
  }
  return conditions;
}

// The words before the first "*" and those after it.
std::pair<std::string_view, std::string_view> parts_of(std::string_view query) {
  std::string_view name_part = query;
  std::string_view metadata_part;
  if (auto star = query.find('*'); star != std::string_view::npos) {
    name_part = query.substr(0, star);
    metadata_part = trim_unicode(query.substr(star + 1));
  }
  return {trim_unicode(name_part), metadata_part};
}

}  // namespace

std::optional<NameWordCandidates> name_word_candidates(std::string_view query) {
  if (query.size() > kMaxSearchTextBytes) return std::nullopt;
  auto groups = split_groups(parts_of(query).first);
  if (groups.empty()) return std::nullopt;
  NameWordCandidates out;
  for (const auto& words : groups) {
    std::vector<std::string> queries;
    for (const auto& word : words) {
      if (auto key = word.size() <= kMaxSearchWordBytes ? word_key(word) : std::nullopt) {
        queries.push_back(*key);
        out.folder_queries.push_back(std::move(*key));
      }
    }
    if (queries.empty()) return std::nullopt;
    out.file_name_queries.push_back(join(queries, " AND "));
  }
  return out;
}

namespace {

// The text before the last "/" of `column` (empty without one): walked up to the empty text, it gives
// every folder whose range of paths holds those of `column`.
std::string cut_at_last_slash(std::string_view column) {
  std::string c(column);
  std::string through = "rtrim(" + c + ", replace(" + c + ", '/', ''))";
  return "substr(" + through + ", 1, length(" + through + ") - 1)";
}

}  // namespace

SqlFragment name_word_candidate_ids(const NameWordCandidates& candidates, bool with_trash) {
  auto any_of = [](const std::vector<std::string>& queries) {
    std::vector<std::string> alternatives;
    for (const auto& q : queries) alternatives.push_back("(" + q + ")");
    return join(alternatives, " OR ");
  };
  std::string names = any_of(candidates.file_name_queries);
  // Three parts that share no item, so the file name index's hits are read as they come: those hits;
  // the items out of the trash below the uppermost folders whose path may hold a run (every folder
  // below one of them holds the run too, and no two of their ranges of paths meet, so each item is read
  // once; a folder is left out only below one whose range holds its own, and DISTINCT keeps a path
  // with a NUL, where SQLite's text functions stop early, from giving an item twice); and the trashed
  // items; the last two without the hits.
  constexpr std::string_view kNotNamed =
      " NOT IN (SELECT rowid FROM asset_file_name_trigrams WHERE asset_file_name_trigrams MATCH ?)";
  SqlFragment out{
      std::string(kTrigramCandidates) +
          " UNION ALL SELECT DISTINCT f.id FROM (WITH RECURSIVE held(folder) AS (SELECT folder FROM "
          "folder_names WHERE id IN (SELECT rowid FROM folder_name_trigrams WHERE "
          "folder_name_trigrams MATCH ?)), above(folder, up) AS (SELECT folder, " +
          cut_at_last_slash("folder") + " FROM held UNION ALL SELECT folder, " + cut_at_last_slash("up") +
          " FROM above WHERE up<>'') SELECT folder FROM held WHERE folder NOT IN (SELECT a.folder "
          "FROM above a JOIN held h ON h.folder=a.up WHERE a.folder>=h.folder || '/' AND "
          "a.folder<h.folder || '0')) top CROSS JOIN assets f ON f.path>=top.folder || '/' AND "
          "f.path<top.folder || '0' WHERE f.trash_original_path IS NULL AND f.id" +
          std::string(kNotNamed),
      {names, any_of(candidates.folder_queries), names}};
  if (with_trash) {
    out.sql += " UNION ALL SELECT id FROM assets WHERE trash_original_path IS NOT NULL AND id" +
               std::string(kNotNamed);
    out.params.emplace_back(names);
  }
  return out;
}

std::optional<FieldTarget> asset_field_expression(std::string_view word) {
  bool has_colon = word.ends_with(':');
  std::size_t end = word.find_last_not_of(':');
  std::string key =
      unicode_lower(end == std::string_view::npos ? std::string_view() : word.substr(0, end + 1));
  if (key.empty()) return std::nullopt;
  for (const auto& entry : kFieldWords) {
    if (entry.word == key && (has_colon || !entry.needs_colon)) return entry.target;
  }
  return std::nullopt;
}

Result<std::vector<SqlFragment>> search_conditions(std::string_view query, bool substring_index,
                                                   bool with_trash) {
  if (query.size() > kMaxSearchTextBytes) return Error(kTextTooLong);
  auto [name_part, metadata_part] = parts_of(query);
  auto name_groups = split_groups(name_part);
  auto metadata_groups = split_groups(metadata_part);
  // Bounds first, before any condition is built. Every group holds at least one word, so the
  // word count bounds the groups too.
  std::size_t words = 0;
  for (const auto* part : {&name_groups, &metadata_groups}) {
    for (const auto& group : *part) {
      words += group.size();
      for (const auto& word : group) {
        if (word.size() > kMaxSearchWordBytes) return Error(kWordTooLong);
      }
    }
  }
  if (words > kMaxSearchWords) return Error(kTooManyTerms);

  std::vector<SqlFragment> conditions;
  if (!name_groups.empty()) {
    std::vector<std::vector<SqlFragment>> groups;
    for (const auto& words : name_groups) {
      std::vector<SqlFragment> group;
      for (const auto& word : words) group.push_back(name_condition(word, substring_index, with_trash));
      groups.push_back(std::move(group));
    }
    conditions.push_back(combine(groups));
  }

  if (!metadata_groups.empty()) {
    ComparisonBudget budget;
    std::vector<std::vector<SqlFragment>> groups;
    for (const auto& group_words : metadata_groups) {
      auto group = metadata_group(group_words, budget);
      if (!group) return group.error();
      groups.push_back(std::move(group).value());
    }
    conditions.push_back(combine(groups));
  }
  return conditions;
}

}  // namespace lumora::browse
