#pragma once
// What a download takes from its surroundings: the session (proxies, certificate
// store, clock, telemetry, stop token: transfer.session), the network-state probe, the
// processor count, the process lookup that frees a busy output file, and the transfer
// settings. Each part left empty means the real one (the program's session), so tests
// pass what they need for one call.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/SafeFiles.h"
#include "engine/TransferOptions.h"
#include "platform/Clock.h"
#include "platform/NetworkProbe.h"
#include "platform/Session.h"

class DownloadWatch;

// What the size probes of a download learnt of the server, for telling the user why it
// failed. Written by the download's threads, read by its owner after the attempt.
struct ServerFindings {
  // The last error status (400 and above) a probe was answered with; 0 for none.
  std::atomic<long> httpStatus{0};
  // The transfer code of the last probe that got no answer at all; 0 for none.
  std::atomic<int> transferCode{0};
};

struct DownloadContext {
  // Finds (and, with kill, ends) the process whose executable is fullPath; true when
  // one was found.
  using ProcessFinder = std::function<bool(const std::string& fullPath, bool kill, bool alsoTmp)>;

  std::function<bool()> networkAlive;
  // 0: the machine's logical processors.
  unsigned processors = 0;
  // Empty: no process is ever found.
  ProcessFinder findProcess;
  TransferOptions transfer;
  // The file's size as the product configuration gives it; 0 when it gives none. A
  // server that announces another size is not downloaded from.
  int64_t expectedSize = 0;
  // Free bytes for the file at path; empty: the file system's (statvfs), -1 unknown.
  std::function<int64_t(const std::string& path)> freeBytes;
  // Told how far the file is complete from its first byte (the digests that follow the
  // download); empty: nobody follows.
  std::shared_ptr<DownloadWatch> watch;
  // Filled by the size probes; empty: nobody asks.
  std::shared_ptr<ServerFindings> findings;
  // Told on every supervision pass how many bytes of the file have arrived, on disk or
  // still on their way there, and the file's size: a count that moves with every
  // received block, for the figures a user watches. Empty: nobody shows them.
  std::function<void(int64_t arrived, int64_t total)> onArrived;

  // The program's session where none was given; a download's parts call it once, at
  // their start, before any of their threads.
  void ResolveSession() { transfer.ResolveSession(); }
  static DownloadContext Resolved(DownloadContext context) {
    context.ResolveSession();
    return context;
  }
  platform::Session& Session() const { return transfer.session ? *transfer.session : ProgramSessionOnce(); }
  platform::IClock& Clock() const { return Session().Clock(); }
  platform::ITelemetrySink& Telemetry() const { return Session().Telemetry(); }
  // The run was asked to end (the user cancelled): no new step starts.
  bool StopRequested() const { return transfer.StopRequested(); }
  bool NetworkAlive() const { return networkAlive ? networkAlive() : platform::IsNetworkAlive(); }
  int64_t FreeBytes(const std::string& path) const {
    return freeBytes ? freeBytes(path) : engine_files::FreeBytesBeside(path);
  }

 private:
  // An unresolved context (used before ResolveSession) reads the program's session.
  static platform::Session& ProgramSessionOnce() { return *platform::ProgramSession(); }
};
