/*
 * Turns seconds into calendar fields with integer arithmetic alone, and pushes a buffer through
 * raw write calls until nothing is left.
 */
#include "crash/SafeText.h"

#include <unistd.h>

#include <cerrno>

namespace crash {

SafeCalendar CalendarFromEpoch(int64_t localSeconds, int millisecond) {
  int64_t days = localSeconds / 86400;
  int64_t rest = localSeconds % 86400;
  // Division truncates toward zero, so times before 1970 borrow a day: -1 becomes rest 86399 on
  // day -1, which is 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Days since 1970-01-01 to a proleptic Gregorian date (era arithmetic).
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // Years are counted from March up to here, so January and February belong to the next calendar
  // year.
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return SafeCalendar{static_cast<int>(year),
                      static_cast<int>(month),
                      static_cast<int>(day),
                      static_cast<int>(rest / 3600),
                      static_cast<int>(rest / 60 % 60),
                      static_cast<int>(rest % 60),
                      millisecond};
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // A zero return counts as failure too, since retrying it could loop forever.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace crash
