#pragma once
#include <string>

#include "weblog/IWebLog.h"

namespace weblog {

// Keeps ASCII letters, digits and ! & ' ( ) * - . = _ ~ (so "&" and "=" keep the
// query's structure) and "%" with two hex digits (an escape the caller already made);
// every other byte becomes "%" and two lower-case hex digits.
WEBLOG_API std::string PercentEncode(const std::string& text);

}  // namespace weblog
