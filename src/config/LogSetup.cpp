#include "config/LogSetup.h"

#include <cstdio>
#include <fstream>

#include "platform/Logging.h"
#include "platform/TelemetrySink.h"

namespace logsetup {

std::string FormatTimestamp(const platform::LocalTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4d%.2d%.2d%.2d%.2d%.2d%.3d", t.year, t.month, t.day, t.hour, t.minute, t.second,
                t.millisecond);
  return buf;
}

std::string LogFilePath(const std::string& downloadFolder, const std::string& installerFileName) {
  std::string name =
      installerFileName.size() >= 4 ? installerFileName.substr(0, installerFileName.size() - 4) : std::string();
  return downloadFolder + "/" + name + ".log";
}

namespace {
el::Configurations LibraryDefaults() {
  el::Configurations conf;
  conf.setToDefault();
  return conf;
}

void ApplyToDefaultLogger(const el::Configurations& conf) {
  el::Logger* logger = el::Loggers::getLogger("default", true);
  el::Loggers::reconfigureLogger(logger, conf);
}
}  // namespace

void ConfigureLogging(const std::string& logFilePath) {
  platform::Telemetry().SetLogFilePath(logFilePath);

  // The library would report an unopenable file on its own terms; test first so the
  // run keeps its standard-output copy and says why the file is missing.
  bool fileOk = std::ofstream(logFilePath, std::ios::app).good();

  el::Configurations conf = LibraryDefaults();
  conf.set(el::Level::Info, el::ConfigurationType::Format, LOG_FORMAT);
  conf.set(el::Level::Info, el::ConfigurationType::Enabled, "true");
  conf.set(el::Level::Info, el::ConfigurationType::ToStandardOutput, "true");
  conf.set(el::Level::Info, el::ConfigurationType::ToFile, fileOk ? "true" : "false");
  if (fileOk) conf.set(el::Level::Info, el::ConfigurationType::Filename, logFilePath);
  ApplyToDefaultLogger(conf);
  el::Loggers::addFlag(el::LoggingFlag::DisableApplicationAbortOnFatalLog);
  el::Loggers::removeFlag(el::LoggingFlag::LogDetailedCrashReason);
  if (!fileOk) LOG(INFO) << " log file cannot be opened, logging to standard output only: " << logFilePath;
}

void ResetLoggingToDefaults() { ApplyToDefaultLogger(LibraryDefaults()); }

}  // namespace logsetup
