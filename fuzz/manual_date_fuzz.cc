// A capture date as the user types it: refused with the one German hint, or kept as typed (trimmed)
// when it names a day, a month or a year that exists. Dates in the plain digit forms are checked
// against the calendar of the standard library.
#include <chrono>

#include "core/unicode_text.h"
#include "editing/ratings.h"
#include "fuzz.h"

namespace lumora::fuzz {

std::vector<std::string> seeds() {
  return {"29.02.2024",
          "29.02.2023",
          "31.12.1999",
          "00.01.2000",
          "31.04.2021",
          "01.13.2020",
          "12.2024",
          "13.2024",
          "2024",
          "0000",
          " 01. 2.+2024 ",
          "1.1.-0004",
          "\u3000"
          "15.08.1990\u2029",
          "",
          "29.02.1900",
          "29.02.2000",
          "01.2.+99999999999999999999"};
}

namespace {

// Whether the calendar knows the date, for the forms "TT.MM.JJJJ", "MM.JJJJ" and "JJJJ" written with
// exactly these digits; nothing for every other form.
std::optional<bool> calendar_says(std::string_view t) {
  using namespace std::chrono;
  auto exists = [](int d, int m, int y) {
    return year_month_day{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}}.ok();
  };
  if (t.size() == 4 && all_digits(t)) return true;
  if (t.size() == 7 && t[2] == '.' && all_digits(t.substr(0, 2)) && all_digits(t.substr(3)))
    return exists(1, digits_value(t.substr(0, 2)), digits_value(t.substr(3)));
  if (t.size() == 10 && t[2] == '.' && t[5] == '.' && all_digits(t.substr(0, 2)) &&
      all_digits(t.substr(3, 2)) && all_digits(t.substr(6)))
    return exists(digits_value(t.substr(0, 2)), digits_value(t.substr(3, 2)), digits_value(t.substr(6)));
  return std::nullopt;
}

}  // namespace
}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  auto typed = fuzz::text_of(data, size);
  auto date = editing::parse_manual_date(typed);
  std::string_view trimmed = trim_unicode(typed);
  if (auto expected = fuzz::calendar_says(trimmed); expected && *expected != date.ok())
    fuzz::fail(*expected ? "a real date refused" : "a date that does not exist accepted");
  if (!date) {
    if (date.error_message() != editing::kManualDateFormat) fuzz::fail("a refusal without the date hint");
    return 0;
  }
  if (!*date) {
    if (!trimmed.empty()) fuzz::fail("a typed date taken as none");
    return 0;
  }
  if (**date != trimmed) fuzz::fail("a date not kept as typed");
  return 0;
}
