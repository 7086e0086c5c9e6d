/*
 * Splits a UTC time into its calendar fields with std::chrono, and checks at compile time that
 * days_from_civil agrees with that library, including before 1970 and in negative years.
 */
#include "base/civil_time.h"

namespace tarnwick {

static_assert(days_from_civil(1970, 1, 1) == 0);
static_assert(days_from_civil(2000, 3, 1) ==
              std::chrono::sys_days(std::chrono::year(2000) / 3 / 1).time_since_epoch().count());
static_assert(days_from_civil(1969, 12, 31) == -1);
static_assert(days_from_civil(-32767, 1, 1) ==
              std::chrono::sys_days(std::chrono::year(-32767) / 1 / 1).time_since_epoch().count());

CivilTime civil_of(UtcTime time) {
  using namespace std::chrono;
  // Rounds down, not towards zero, so the time of day is never negative: one nanosecond before
  // 1970 is 1969-12-31, 23:59:59.999999999.
  const auto day = floor<days>(time);
  const year_month_day ymd(day);
  const hh_mm_ss<nanoseconds> tod(time - day);
  return CivilTime{static_cast<int>(ymd.year()),
                   static_cast<unsigned>(ymd.month()),
                   static_cast<unsigned>(ymd.day()),
                   static_cast<unsigned>(tod.hours().count()),
                   static_cast<unsigned>(tod.minutes().count()),
                   static_cast<unsigned>(tod.seconds().count()),
                   static_cast<std::uint32_t>(tod.subseconds().count())};
}

}  // namespace tarnwick
