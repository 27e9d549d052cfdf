#pragma once
// Text building for code that runs inside a signal handler: a fixed buffer, no
// allocation, no locale, no locks. Text that does not fit is cut (and stays
// NUL-terminated).
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace crash {

template <size_t N>
class SafeText {
 public:
  SafeText() { text_[0] = '\0'; }
  const char* c_str() const { return text_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void Clear() {
    size_ = 0;
    text_[0] = '\0';
  }

  SafeText& Append(const char* s) {
    if (s) Append(s, std::strlen(s));
    return *this;
  }
  SafeText& Append(const char* s, size_t n) {
    while (n-- > 0 && size_ + 1 < N) text_[size_++] = *s++;
    text_[size_] = '\0';
    return *this;
  }
  SafeText& Append(char c) { return Append(&c, 1); }
  // Decimal, left-padded with zeros to at least width digits.
  SafeText& AppendInt(int64_t value, int width = 0) {
    char digits[24];
    int n = 0;
    uint64_t v = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n < width && n < static_cast<int>(sizeof digits)) digits[n++] = '0';
    if (value < 0) Append('-');
    while (n > 0) Append(digits[--n]);
    return *this;
  }
  // Lower-case hexadecimal with a "0x" prefix.
  SafeText& AppendHex(uint64_t v) {
    char digits[16];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[v & 0xf];
      v >>= 4;
    } while (v != 0);
    Append("0x");
    while (n > 0) Append(digits[--n]);
    return *this;
  }

 private:
  char text_[N];
  size_t size_ = 0;
};

// Calendar time from seconds since the epoch (already shifted to local time) and
// milliseconds, without the C library's time zone code (it locks and allocates).
struct SafeCalendar {
  int year, month, day, hour, minute, second, millisecond;
};
SafeCalendar CalendarFromEpoch(int64_t localSeconds, int millisecond);

// Writes everything (retrying short writes and EINTR); false on error.
bool WriteAll(int fd, const void* data, size_t size);

}  // namespace crash
