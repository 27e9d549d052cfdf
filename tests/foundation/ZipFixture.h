#pragma once
// Builds small zip archives in memory for the skin tests.
#include <map>
#include <string>

namespace foundation_test {

// name -> content; returns the bytes of a zip holding exactly those entries.
std::string MakeZip(const std::map<std::string, std::string>& entries);

}  // namespace foundation_test
