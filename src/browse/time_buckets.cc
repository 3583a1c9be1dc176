#include "browse/time_buckets.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <map>

namespace lumora::browse {
namespace {

constexpr std::array<const char*, 12> kMonthNames = {"January",   "February", "March",    "April",
                                                     "May",       "June",     "July",     "August",
                                                     "September", "October",  "November", "December"};

// The number a run of ASCII digits spells, absent for anything else.
std::optional<int> digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// "May 2024" for "2024-05"; the key itself when it is no month.
std::string month_label(const std::string& key) {
  auto year = digits(std::string_view(key).substr(0, 4));
  auto month = key.size() == 7 && key[4] == '-' ? digits(std::string_view(key).substr(5, 2)) : std::nullopt;
  if (!year || !month || *month < 1 || *month > 12) return key;
  return std::string(kMonthNames[*month - 1]) + " " + key.substr(0, 4);
}

// "17.05.2024" for "2024-05-17"; the key itself when it is no date.
std::string day_label(const std::string& key) {
  if (key.size() != 10 || key[4] != '-' || key[7] != '-') return key;
  auto year = digits(std::string_view(key).substr(0, 4));
  auto month = digits(std::string_view(key).substr(5, 2));
  auto day = digits(std::string_view(key).substr(8, 2));
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > days_in(*year, *month)) {
    return key;
  }
  return key.substr(8, 2) + "." + key.substr(5, 2) + "." + key.substr(0, 4);
}

// A medium's time as the catalogue's order index holds it: the statements name it exactly so, so
// that their ranges are ranges of that index.
constexpr std::string_view kTime = "COALESCE(captured_at, modified_at)";

std::string sql(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (auto piece : pieces) out += piece == "T" ? kTime : piece;
  return out;
}

// Times whose local date surely has four-digit years in SQLite's calendar (0001-01-03 to
// 9999-12-29 UTC, a local offset is less than a day): counted by day ranges of the order index.
// The rest, and times stored as text, are dated one by one.
constexpr std::int64_t kFirstRangedTime = -62135596800 + 2 * 86400;
constexpr std::int64_t kLastRangedTime = 253402300799 - 2 * 86400;

// After this many days with this few media on average, the catalogue's dates are so spread that
// dating each medium is cheaper than a count per day.
constexpr std::int64_t kSparseAfterDays = 2000;
constexpr std::int64_t kSparseMediaPerDay = 20;

// Dates one medium at a time, as the local date SQLite gives its time, for those `where` selects
// (with ?1 and ?2 bound to the two times); a time SQLite cannot date is counted nowhere.
void count_days_one_by_one(db::Connection& db, const std::string& where, std::int64_t first,
                           std::int64_t second, std::map<std::string, std::int64_t>& sums) {
  db::Statement s(db, sql({"SELECT date(", "T", ", 'unixepoch', 'localtime') AS day, COUNT(*) FROM assets ",
                           "WHERE trash_original_path IS NULL AND (", where, ") GROUP BY day"}));
  s.bind(1, first).bind(2, second);
  while (s.step()) {
    if (!s.is_null(0)) sums[s.text(0)] += s.int64(1);
  }
}

// Counts the media of every local date. Most catalogues hold many media per day, so instead of
// dating every medium it walks the order index day by day: the local day a time falls on and
// where that day ends (asked of SQLite, so its time-zone rule holds throughout), and the count of
// the index range in between, which reads no table rows; an empty day jumps to the next medium.
void count_days(db::Connection& db, std::map<std::string, std::int64_t>& sums) {
  db::Statement day_of(db,
                       "SELECT date(t, 'unixepoch', 'localtime'), e, date(e - 1, 'unixepoch', 'localtime'), "
                       "date(e, 'unixepoch', 'localtime') FROM (SELECT t, t + 86400 - ((CAST(strftime('%s', "
                       "t, 'unixepoch', 'localtime') AS INTEGER) % 86400 + 86400) % 86400) AS e FROM (SELECT "
                       "?1 AS t))");
  db::Statement date_of(db, "SELECT date(?1, 'unixepoch', 'localtime')");
  db::Statement count(db, sql({"SELECT COUNT(*) FROM assets WHERE trash_original_path IS NULL AND ", "T",
                               " >= ?1 AND ", "T", " < ?2"}));
  db::Statement first_from(db, sql({"SELECT ", "T", " FROM assets WHERE trash_original_path IS NULL AND ",
                                    "T", " >= ?1 AND ", "T", " <= ?2 ORDER BY ", "T", " LIMIT 1"}));
  // The first time at or after `from` in the ranged span.
  auto first_time = [&](std::int64_t from) -> std::optional<std::int64_t> {
    first_from.reset();
    first_from.bind(1, from).bind(2, kLastRangedTime);
    if (!first_from.step()) return std::nullopt;
    return std::max(from, static_cast<std::int64_t>(std::floor(first_from.real(0))));
  };
  auto local_date = [&](std::int64_t t) {
    date_of.reset();
    date_of.bind(1, t);
    if (!date_of.step() || date_of.is_null(0)) throw Error("date out of range");
    return date_of.text(0);
  };

  std::optional<std::int64_t> start = first_time(kFirstRangedTime);
  std::int64_t days = 0, media = 0;
  while (start) {
    if (days >= kSparseAfterDays && media < days * kSparseMediaPerDay) {
      count_days_one_by_one(db, sql({"T", " >= ?1 AND ", "T", " <= ?2"}), *start, kLastRangedTime, sums);
      break;
    }
    day_of.reset();
    day_of.bind(1, *start);
    day_of.step();
    std::string day = day_of.text(0);
    std::int64_t end = day_of.int64(1);
    // Where the clock jumps at midnight the day is shorter or longer: look for its end instead.
    if (day_of.text(2) != day || day_of.text(3) == day) {
      std::int64_t low = *start, high = *start + 2 * 86400;  // low has the day, high no longer
      if (local_date(high) == day) {
        end = high;
      } else {
        while (high - low > 1) {
          std::int64_t mid = low + (high - low) / 2;
          (local_date(mid) == day ? low : high) = mid;
        }
        end = high;
      }
    }
    end = std::min(end, kLastRangedTime + 1);
    count.reset();
    count.bind(1, *start).bind(2, end);
    count.step();
    std::int64_t n = count.int64(0);
    media += n;
    ++days;
    // The next day usually holds media too; after an empty one, jump to the next medium.
    if (n > 0) {
      sums[day] += n;
      start = end <= kLastRangedTime ? std::optional(end) : std::nullopt;
    } else {
      start = end <= kLastRangedTime ? first_time(end) : std::nullopt;
    }
  }

  count_days_one_by_one(db, sql({"T", " < ?1 OR ", "T", " > ?2"}), kFirstRangedTime, kLastRangedTime, sums);
}

}  // namespace

LUMORA_JSON_FIELDS(TimeBucket, key, parent_key, label, level, asset_count)

Result<std::vector<TimeBucket>> list_time_buckets_from_connection(db::Connection& db) {
  return catch_error([&] {
    // The statements below must see one state of the catalogue.
    std::optional<db::Transaction> snapshot;
    if (sqlite3_get_autocommit(db.handle())) snapshot.emplace(db, db::Transaction::Kind::Deferred);
    std::map<std::string, std::int64_t> day_sums;
    count_days(db, day_sums);
    if (snapshot) snapshot->commit();

    using Sums = std::map<std::string, std::int64_t, std::greater<>>;
    Sums years, months, days;
    for (const auto& [day, n] : day_sums) {
      // SQLite writes dates as YYYY-MM-DD; anything else (years beyond four digits) has no place.
      if (day.size() != 10) continue;
      years[day.substr(0, 4)] += n;
      months[day.substr(0, 7)] += n;
      days[day] += n;
    }
    std::vector<TimeBucket> out;
    out.reserve(years.size() + months.size() + days.size());
    for (const auto& [key, n] : years) out.push_back({key, std::nullopt, key, "year", n});
    for (const auto& [key, n] : months) out.push_back({key, key.substr(0, 4), month_label(key), "month", n});
    for (const auto& [key, n] : days) out.push_back({key, key.substr(0, 7), day_label(key), "day", n});
    return out;
  });
}

Result<std::vector<TimeBucket>> list_time_buckets(const CatalogState& state) {
  return on_read_connection(state, [](db::Connection& db) { return list_time_buckets_from_connection(db); });
}

}  // namespace lumora::browse
