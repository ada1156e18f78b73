#include "tool_text.h"

#include <cstdio>

namespace tooltext {

namespace {

struct CivilTime {
  std::uint64_t year;
  unsigned month, day, hour, minute, second;
};

// The proleptic Gregorian calendar on whole numbers (the days-to-civil
// conversion that repeats every 400 years of 146097 days), so that every
// 64-bit count of seconds has its date: the system's gmtime stops where its
// time_t does, and the largest value a signature may carry is the one support
// must recognise.
CivilTime CivilFromSeconds(std::uint64_t seconds) {
  constexpr std::uint64_t kSecondsPerDay = 86400;
  constexpr std::uint64_t kDaysPerEra = 146097;
  // Day 0 of the computation is 0000-03-01; 1970-01-01 is 719468 days after.
  const std::uint64_t days = seconds / kSecondsPerDay + 719468;
  const std::uint64_t inDay = seconds % kSecondsPerDay;
  const std::uint64_t era = days / kDaysPerEra;
  const std::uint64_t dayOfEra = days % kDaysPerEra;
  const std::uint64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::uint64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::uint64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  CivilTime t{};
  t.day = static_cast<unsigned>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
  t.month = static_cast<unsigned>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
  t.year = yearOfEra + era * 400 + (t.month <= 2 ? 1 : 0);
  t.hour = static_cast<unsigned>(inDay / 3600);
  t.minute = static_cast<unsigned>(inDay / 60 % 60);
  t.second = static_cast<unsigned>(inDay % 60);
  return t;
}

}  // namespace

std::string UtcText(std::uint64_t seconds) {
  const CivilTime t = CivilFromSeconds(seconds);
  char text[64];
  std::snprintf(text, sizeof text, "%04llu-%02u-%02u %02u:%02u:%02u UTC", static_cast<unsigned long long>(t.year),
                t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

std::string TimeText(std::uint64_t seconds) { return std::to_string(seconds) + " (" + UtcText(seconds) + ")"; }

std::string KeyIdText(const verify::KeyId& id) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
    text += kDigits[*byte >> 4];
    text += kDigits[*byte & 0xf];
  }
  return text;
}

}  // namespace tooltext
