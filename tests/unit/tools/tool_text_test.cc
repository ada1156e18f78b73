#include "tool_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

namespace {

// The expected dates were worked out apart from the code: by a calendar
// library up to the year 9999, and beyond it by the Gregorian calendar's
// exact 400-year cycle of 146097 days.
TEST(UtcText, EveryTimestampUpToTheLargestHasItsDate) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "1970-01-01 00:00:00 UTC"},
      {951782400, "2000-02-29 00:00:00 UTC"},  // a leap day of a century year
      {2147483648, "2038-01-19 03:14:08 UTC"},  // past a 32-bit time_t
      {253402300799, "9999-12-31 23:59:59 UTC"},
      {253402300800, "10000-01-01 00:00:00 UTC"},
      {9223372036854775807u, "292277026596-12-04 15:30:07 UTC"},
      {9223372036854775808u, "292277026596-12-04 15:30:08 UTC"},  // past a 64-bit time_t
      {18446744073709551615u, "584554051223-11-09 07:00:15 UTC"},
  };
  for (const auto& [seconds, expected] : cases) EXPECT_EQ(tooltext::UtcText(seconds), expected) << seconds;
}

TEST(TimeText, ShowsTheNumberBesideTheDate) {
  EXPECT_EQ(tooltext::TimeText(18446744073709551615u), "18446744073709551615 (584554051223-11-09 07:00:15 UTC)");
}

}  // namespace
