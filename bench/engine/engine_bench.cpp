// Benchmark driver for the download engine.
//   engine_bench download URL OUT [MD5] [--ca PEM]   one supervised download, then the MD5 check
//                                                    (a pass over the file, as before the
//                                                    digests followed the download); --ca
//                                                    trusts PEM's certificates too (a server
//                                                    with a certificate made for the run)
//   engine_bench follow URL OUT [MD5]                the download with the digests following it
//                                                    (as the install flow runs it), then the
//                                                    MD5 check on their digest (printing the
//                                                    bytes hashed after the last byte);
//                                                    without MD5 it ends with the download
//   engine_bench md5 FILE                            only the MD5 pass
// --processors N (before the other arguments) sizes the worker pool as for N processors.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/DownLoadImpl.h"
#include "engine/DownloadDigests.h"
#include "platform/Logging.h"

int main(int argc, char** argv) {
  // Logging stays on (it is part of the engine's cost) but goes nowhere visible.
  el::Loggers::reconfigureAllLoggers(el::ConfigurationType::ToStandardOutput, "false");
  if (argc == 3 && std::strcmp(argv[1], "md5") == 0) {
    std::printf("%s\n", CDownLoadImpl::fileMd5(argv[2]).c_str());
    return 0;
  }
  DownloadContext context;
  if (argc >= 3 && std::strcmp(argv[1], "--processors") == 0) {
    context.processors = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    argv += 2;
    argc -= 2;
  }
  if (argc >= 6 && std::strcmp(argv[argc - 2], "--ca") == 0) {
    context.transfer.caFile = argv[argc - 1];
    argc -= 2;
  }
  const bool follow = argc >= 4 && std::strcmp(argv[1], "follow") == 0;
  if (argc < 4 || argc > 5 || (!follow && std::strcmp(argv[1], "download") != 0)) {
    std::fprintf(stderr, "usage: %s download|follow URL OUT [MD5] [--ca PEM] | md5 FILE\n", argv[0]);
    return 2;
  }
  std::unique_ptr<DownloadDigests> digests;
  if (follow) {
    digests = std::make_unique<DownloadDigests>(argv[3]);
    context.watch = digests->watch();
  }
  std::string report;
  const EnumErrorCode result = CDownLoadImpl::SuperDownloadFile(argv[2], argv[3], report, {}, context);
  if (result != EC_SUCCESS) {
    std::fprintf(stderr, "download ended with %d\n", static_cast<int>(result));
    return 1;
  }
  if (follow) {
    if (argc > 4) {
      const DownloadDigests::Result digested = digests->finish();
      std::printf("%lld bytes hashed after the last byte\n", static_cast<long long>(digested.hashedAfterLastByte));
      if (!CDownLoadImpl::checkMD5(argv[3], argv[4], "", "bench", digested.md5)) {
        std::fprintf(stderr, "MD5 mismatch\n");
        return 1;
      }
    }
    return 0;
  }
  if (argc > 4 && !CDownLoadImpl::checkMD5(argv[3], argv[4], "", "bench")) {
    std::fprintf(stderr, "MD5 mismatch\n");
    return 1;
  }
  return 0;
}
