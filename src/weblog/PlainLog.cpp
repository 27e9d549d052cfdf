/*
 * Appends a time-stamped message to the log file and gives up quietly when the folder or the file
 * cannot be had, so callers get no result to check.
 */
#include "weblog/PlainLog.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "weblog/IWebLog.h"

namespace weblog {

void PlainLog(const std::string& message) {
  const std::filesystem::path folder = Host().ModuleDir() / "Logs";
  std::error_code ec;
  // The error_code overload does not throw; a check that fails counts as a missing folder.
  if (!std::filesystem::is_directory(folder, ec)) return;

  const std::time_t now = std::chrono::system_clock::to_time_t(Host().Now());
  std::tm local{};
  localtime_r(&now, &local);
  char prefix[64];
  // Numbers are not padded: month 3 is written as 3, not 03.
  std::snprintf(prefix, sizeof prefix, "[%u/%u/%u-%u:%u:%u] ", unsigned(local.tm_year + 1900),
                unsigned(local.tm_mon + 1), unsigned(local.tm_mday), unsigned(local.tm_hour), unsigned(local.tm_min),
                unsigned(local.tm_sec));

  // One writer at a time keeps lines whole when several threads report failures.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (std::FILE* file = std::fopen((folder / ".log").c_str(), "a")) {
    std::fputs(prefix, file);
    std::fputs(message.c_str(), file);
    std::fclose(file);
  }
}

}  // namespace weblog
