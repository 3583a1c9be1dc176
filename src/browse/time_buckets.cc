#include "browse/time_buckets.h"

#include <array>
#include <functional>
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

}  // namespace

void to_json(Json& out, const TimeBucket& b) {
  out = Json::object();
  out["key"] = b.key;
  out["parent_key"] = optional_json(b.parent_key);
  out["label"] = b.label;
  out["level"] = b.level;
  out["asset_count"] = b.asset_count;
}

Result<std::vector<TimeBucket>> list_time_buckets_from_connection(db::Connection& db) {
  return catch_error([&] {
    // One local date per medium, grouped once: the three levels are sums of the days.
    db::Statement s(
        db,
        "SELECT day, COUNT(*) FROM (SELECT date(COALESCE(captured_at, modified_at), 'unixepoch', "
        "'localtime') AS day FROM assets WHERE trash_original_path IS NULL) WHERE day IS NOT NULL "
        "GROUP BY day");
    using Sums = std::map<std::string, std::int64_t, std::greater<>>;
    Sums years, months, days;
    while (s.step()) {
      std::string day = s.text(0);
      std::int64_t n = s.int64(1);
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
