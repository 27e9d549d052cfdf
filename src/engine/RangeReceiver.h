#pragma once
// What a ranged transfer of the transfer tool hands its header lines and body bytes
// to. The tool knows nothing about tasks or files; the download worker implements
// this and decides where the bytes go.
#include <cstddef>
#include <cstdint>

class IRangeReceiver {
 public:
  // Names the transfer in the tool's log lines.
  virtual int transferId() const = 0;
  // A transfer of the bytes from start on begins (before any header arrives).
  virtual void beginTransfer(int64_t start) = 0;
  // One header line, "\r\n" included; the status line of each response comes first.
  // False aborts the transfer.
  virtual bool onHeaderLine(const char* line, size_t length) = 0;
  // Body bytes; returns how many were taken. Fewer than length aborts the transfer.
  virtual size_t onBody(const char* data, size_t length) = 0;
  // The transfer ended, well or not: whatever was taken must now be on disk. False
  // when it could not be written.
  virtual bool endTransfer() = 0;

 protected:
  ~IRangeReceiver() = default;
};
