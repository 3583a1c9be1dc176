#include "editing/ratings.h"

#include <limits>

#include "catalog/database.h"
#include "core/unicode_text.h"

namespace lumora::editing {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads up to `max_digits` ASCII digits (at least one) at the front of `text`.
std::optional<std::int64_t> take_number(std::string_view& text, std::size_t max_digits) {
  std::size_t n = 0;
  std::int64_t value = 0;
  while (n < text.size() && n < max_digits && is_digit(text[n])) {
    if (value > (std::numeric_limits<std::int64_t>::max() - 9) / 10) return std::nullopt;
    value = value * 10 + (text[n] - '0');
    ++n;
  }
  if (n == 0) return std::nullopt;
  text.remove_prefix(n);
  return value;
}

// A year: a sign followed by any number of digits, or one to four digits without a sign.
std::optional<std::int64_t> take_year(std::string_view& text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    bool negative = text[0] == '-';
    std::string_view rest = text.substr(1);
    auto value = take_number(rest, std::numeric_limits<std::size_t>::max());
    if (!value) return std::nullopt;
    text = rest;
    return negative ? -*value : *value;
  }
  return take_number(text, 4);
}

bool is_leap_year(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

bool is_real_date(std::int64_t year, std::int64_t month, std::int64_t day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  int last = kDays[month - 1] + (month == 2 && is_leap_year(year) ? 1 : 0);
  return day <= last;
}

// True when the whole text is a real date in the pattern, which holds "%d", "%m", "%Y" and literal
// characters that must stand exactly there. White space may precede every number.
bool matches_date_pattern(std::string_view text, std::string_view pattern) {
  std::optional<std::int64_t> day, month, year;
  for (std::size_t p = 0; p < pattern.size(); ++p) {
    if (pattern[p] == '%' && p + 1 < pattern.size()) {
      char field = pattern[++p];
      text = trim_unicode_start(text);
      auto& target = field == 'd' ? day : field == 'm' ? month : year;
      target = field == 'Y' ? take_year(text) : take_number(text, 2);
      if (!target) return false;
    } else {
      if (text.empty() || text[0] != pattern[p]) return false;
      text.remove_prefix(1);
    }
  }
  return text.empty() && day && month && year && is_real_date(*year, *month, *day);
}

}  // namespace

Status set_rating(const CatalogState& state, std::int64_t id, std::int64_t rating) {
  if (rating < 0 || rating > 5) return Error(kRatingOutOfRange);
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  return catch_error([&] {
    db::execute(*db, "UPDATE assets SET rating=?1 WHERE id=?2", rating, id);
    return Unit{};
  });
}

Result<std::optional<std::string>> parse_manual_date(std::string_view typed) {
  std::string_view text = trim_unicode(typed);
  bool valid = false;
  switch (text.size()) {
    case 0:
      return std::optional<std::string>();
    case 4: {
      bool digits = true;
      for (char c : text) digits = digits && is_digit(c);
      valid = digits && matches_date_pattern(std::string(text) + "-01-01", "%Y-%m-%d");
      break;
    }
    case 7:
      valid = matches_date_pattern("01." + std::string(text), "%d.%m.%Y");
      break;
    case 10:
      valid = matches_date_pattern(text, "%d.%m.%Y");
      break;
    default:
      break;
  }
  if (!valid) return Error(kManualDateFormat);
  return std::optional<std::string>(std::string(text));
}

Status set_asset_manual_date(const CatalogState& state, const std::vector<std::int64_t>& asset_ids,
                             const std::string& date) {
  auto value = parse_manual_date(date);
  if (!value) return value.error();
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  return catch_error([&] {
    db::Transaction tx(*db, db::Transaction::Kind::Deferred);
    // One statement for the whole selection: tens of thousands of rows must not each pay a prepare.
    db::Statement update(*db, "UPDATE assets SET manual_captured_date=?1 WHERE id=?2");
    for (std::int64_t id : asset_ids) {
      update.bind(1, *value).bind(2, id);
      update.run();
      update.reset();
    }
    tx.commit();
    return Unit{};
  });
}

}  // namespace lumora::editing
