#pragma once
// The reporting library's plain log: "<executable folder>/Logs/.log", one line per
// call, opened in append mode and closed again. Nothing is written when the folder
// is missing. It never carries URLs, identities or keys.
#include <string>

namespace weblog {

void PlainLog(const std::string& message);
// The same, one line (the newline added).
inline void PlainLogLine(const std::string& line) { PlainLog(line + "\n"); }

}  // namespace weblog
