#include "install/RunLogs.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/Logging.h"

namespace fs = std::filesystem;

namespace install {

namespace {
constexpr size_t STAMP_DIGITS = 17;

// The launch stamp of a run log's name, empty when the name is not one.
std::string StampOf(const std::string& name) {
  const std::string suffix = ".log";
  if (name.size() < STAMP_DIGITS + 1 + suffix.size() ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix))
    return {};
  const size_t start = name.size() - suffix.size() - STAMP_DIGITS;
  if (name[start - 1] != '_') return {};
  const std::string stamp = name.substr(start, STAMP_DIGITS);
  if (!std::all_of(stamp.begin(), stamp.end(), [](char c) { return c >= '0' && c <= '9'; })) return {};
  return stamp;
}
}  // namespace

size_t PruneRunLogs(const std::string& folder, size_t keep) {
  if (folder.empty()) return 0;
  std::vector<std::pair<std::string, fs::path>> logs;  // stamp, path
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // A link or a folder of that name is not a log this program wrote.
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    std::string stamp = StampOf(it->path().filename().string());
    if (!stamp.empty()) logs.emplace_back(std::move(stamp), it->path());
  }
  if (logs.size() <= keep) return 0;
  std::sort(logs.begin(), logs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  size_t removed = 0;
  for (size_t i = keep; i < logs.size(); ++i)
    if (fs::remove(logs[i].second, ec)) ++removed;
  LOG(INFO) << " earlier run logs removed: " << removed << ", kept " << keep;
  return removed;
}

}  // namespace install
