// One supervised download in a process of its own, for the tests that kill it half-way:
//   engine_download_child URL OUT
// Exits with the engine's result code. Tests run on loopback only, so the network is
// taken to be there.
#include <string>

#include "engine/DownLoadImpl.h"
#include "platform/Logging.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  el::Loggers::reconfigureAllLoggers(el::ConfigurationType::ToStandardOutput, "false");
  DownloadContext context;
  context.networkAlive = [] { return true; };
  std::string report;
  return static_cast<int>(CDownLoadImpl::SuperDownloadFile(argv[1], argv[2], report, {}, context));
}
