#include "config/LogSetup.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/Logging.h"
#include "platform/SafeFile.h"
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
// No file could be written anywhere: every line goes to standard error, which a desktop
// session keeps (the journal, ~/.xsession-errors) where standard output may be lost.
std::atomic<bool> g_everyLineToStandardError{false};

el::Configurations LibraryDefaults() {
  el::Configurations conf;
  conf.setToDefault();
  return conf;
}

void ApplyToDefaultLogger(const el::Configurations& conf) {
  el::Logger* logger = el::Loggers::getLogger("default", true);
  el::Loggers::reconfigureLogger(logger, conf);
}

// A log file that stops taking lines (a full disk) leaves the library's stream failed
// for good; from then on each line also goes to standard error, so the log never goes
// silent where nobody reads standard output.
class StandardErrorWhenFileFails : public el::LogDispatchCallback {
 protected:
  void handle(const el::LogDispatchData* data) override {
    const el::LogMessage* message = data->logMessage();
    el::base::TypedConfigurations* conf = message->logger()->typedConfigurations();
    if (data->dispatchAction() != el::base::DispatchAction::NormalLog) return;
    if (g_everyLineToStandardError.load()) {
      const std::string line = message->logger()->logBuilder()->build(message, true);
      std::fwrite(line.data(), 1, line.size(), stderr);
      return;
    }
    if (!conf->toFile(message->level())) return;
    const el::base::type::fstream_t* file = conf->fileStream(message->level());
    if (file == nullptr || !file->fail()) return;
    if (!told_.exchange(true))
      std::fprintf(stderr, " log file cannot be written, the log goes to standard error: %s\n",
                   conf->filename(message->level()).c_str());
    const std::string line = message->logger()->logBuilder()->build(message, true);
    std::fwrite(line.data(), 1, line.size(), stderr);
  }

 private:
  std::atomic<bool> told_{false};
};
constexpr const char* FILE_FAILURE_CALLBACK = "StandardErrorWhenFileFails";
}  // namespace

void ConfigureLogging(const std::string& logFilePath) {
  g_everyLineToStandardError = false;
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
  el::Helpers::installLogDispatchCallback<StandardErrorWhenFileFails>(FILE_FAILURE_CALLBACK);
  el::Loggers::addFlag(el::LoggingFlag::DisableApplicationAbortOnFatalLog);
  el::Loggers::removeFlag(el::LoggingFlag::LogDetailedCrashReason);
  if (!fileOk) LOG(INFO) << " log file cannot be opened, logging to standard output only: " << logFilePath;
}

std::string FallbackLogFilePath(const std::string& fileName) {
  // The runtime folder is the user's own (0700) by definition; one that is not, is not used.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || *runtime != '/' || fileName.empty() || fileName.find('/') != std::string::npos) return {};
  const std::filesystem::path folder = std::filesystem::path(runtime) / LOG_FALLBACK_FOLDER;
  std::string why;
  if (!platform::EnsurePrivateDir(runtime, &why) || !platform::EnsurePrivateDir(folder, &why)) {
    LOG(INFO) << " runtime folder not used for the log: " << folder.string() << " " << why;
    return {};
  }
  return (folder / fileName).string();
}

void ConfigureLoggingToStandardError() {
  el::Configurations conf = LibraryDefaults();
  conf.set(el::Level::Info, el::ConfigurationType::Format, LOG_FORMAT);
  conf.set(el::Level::Info, el::ConfigurationType::Enabled, "true");
  conf.set(el::Level::Info, el::ConfigurationType::ToStandardOutput, "false");
  conf.set(el::Level::Info, el::ConfigurationType::ToFile, "false");
  ApplyToDefaultLogger(conf);
  g_everyLineToStandardError = true;
  el::Helpers::installLogDispatchCallback<StandardErrorWhenFileFails>(FILE_FAILURE_CALLBACK);
}

void ResetLoggingToDefaults() {
  g_everyLineToStandardError = false;
  ApplyToDefaultLogger(LibraryDefaults());
}

}  // namespace logsetup
