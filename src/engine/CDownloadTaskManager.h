#pragma once
// The tasks of one download: size probe, 4 MiB ranges, hand-out lists and the
// task-info file that lets an interrupted download resume.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/CDownloadTask.h"
#include "engine/DownloadContext.h"
#include "engine/EngineCodes.h"
#include "engine/WebPage.h"

class CLibcurlTool;
namespace http_headers {
class HeaderBlock;
class Response;
}  // namespace http_headers
namespace tinyxml2 {
class XMLElement;
}

class CTaskManager {
 public:
  virtual ~CTaskManager() = default;
  virtual CTask* getTodoTask() = 0;
  virtual int addTodoTask(CTask* task) = 0;
  virtual int addDispatchedTask(CTask* task) = 0;
};

class CDownloadTaskManager : public CTaskManager {
 public:
  // A probe that keeps meeting Location headers on 200 answers stops after this many hops.
  static constexpr int MAX_PROBE_HOPS = 20;
  static constexpr int SIZE_PROBE_ATTEMPTS = 10;
  // Budgets of a task-info file: larger files are not read, and no file size beyond
  // this is believed (far above any installer, far below any overflow).
  static constexpr int64_t TASK_INFO_MAX_BYTES = 8 * 1024 * 1024;
  static constexpr int64_t MAX_CONTENT_LENGTH = int64_t{1} << 50;
  // No download makes more tasks than this many bytes need (64 GiB: 16,384 tasks).
  static constexpr int64_t MAX_DOWNLOAD_BYTES = int64_t{64} << 30;
  // An announced size this small, far below the expected one, is looked at: it may
  // be a network's sign-in page served as a file.
  static constexpr int64_t WEB_PAGE_PEEK_BYTES = 256 * 1024;

  CDownloadTaskManager(std::string remotePath, std::string localPath, std::string taskInfoPath,
                       DownloadContext context = {});
  ~CDownloadTaskManager() override;

  EnumErrorCode loadDownloadTask(const std::string& tag);
  EnumErrorCode generateDownloadTask(const std::string& tag);
  // useCache false asks the server even when the size cache knows the URL. code
  // receives the probe's CURLcode.
  int64_t getContentLength(int& code, std::string& cdnStatus, bool useCache = true);
  bool loadTaskFromFile();
  void saveTaskToFile();
  LoadedTasksCheck checkLoadedTasks();
  // The chain of loaded tasks: ids, ranges and positions fit the file, no gap.
  bool checkTaskChain() const;
  // A server that ignores ranges: one task for the whole file, from its first byte.
  void collapseToOneTask();
  bool taskFileExists() const;
  void clearTasks();
  bool addTask(std::unique_ptr<CDownloadTask> task);

  CDownloadTask* getTodoTask() override;
  int addTodoTask(CTask* task) override;
  int addDispatchedTask(CTask* task) override;

  const std::vector<std::unique_ptr<CDownloadTask>>& allTasks() const { return allTasks_; }
  const std::vector<CDownloadTask*>& dispatchedTasks() const { return dispatched_; }
  const std::deque<CDownloadTask*>& waitingTasks() const { return waiting_; }
  int tasksCount() const { return TasksCount; }
  int64_t contentLength() const { return ContentLength; }
  void setContentLength(int64_t length) { ContentLength = length; }
  int64_t downloadTime() const { return DownloadTime; }
  void addDownloadTime(int64_t ms) { DownloadTime += ms; }
  const std::string& remotePath() const { return remotePath_; }
  const std::string& localPath() const { return localPath_; }
  const std::string& taskInfoPath() const { return taskInfoPath_; }

 private:
  std::vector<std::unique_ptr<CDownloadTask>> allTasks_;
  int TasksCount = 0;
  std::vector<CDownloadTask*> dispatched_;
  // Handed out from the front in constant time.
  std::deque<CDownloadTask*> waiting_;
  std::string taskInfoPath_;
  std::string remotePath_;
  std::string localPath_;
  int64_t ContentLength = 0;
  int64_t DownloadTime = 0;
  DownloadContext context_;
  // The code of the last size probe of checkLoadedTasks.
  int checkProbeCode_ = 0;
  // The last loaded task-info file broke a budget and was not used.
  bool loadRejected_ = false;
  // Requests (every response of every redirect chain) the last size probe made.
  int probeRequests_ = 0;
  // A web page or an empty reply where the last size probe expected the file.
  web_page::Kind probeFound_ = web_page::Kind::NONE;
  // The last size probe's answer cannot change by asking again: a final status
  // (IsFinalHttpStatus) or a certificate the system does not trust.
  mutable bool probeAnswerFinal_ = false;
  // The last announced size was refused: no task-info file is written for it.
  bool sizeRefused_ = false;
  // The last size getContentLength gave came from the size cache, not the server.
  bool sizeFromCache_ = false;

  void reportCdn(const http_headers::HeaderBlock& block, std::string& cdnStatus) const;
  static int64_t sizeFromHeaders(const http_headers::Response& response);
  int64_t probeWithFirstByte(CLibcurlTool& tool, int& code, std::string& cdnStatus);
  // Whether the last response of a probe that answered 200 or 206 is a web page or
  // empty instead of the file (logged, and kept in probeFound_).
  bool answeredWithoutFile(const http_headers::Response& response);
  // Notes an answer without the file for the download's owner.
  void noteProbeAnswer(int code, long status) const;
  // The result of a size probe that found no size.
  EnumErrorCode probeFailure(int code) const;
  // After a failed probe that made `requests` requests since startTick: waits until a
  // second per request has passed, so a failing server is asked at most once a second.
  void paceAfterFailure(int64_t startTick, int requests);
  bool withinBudget(const tinyxml2::XMLElement& root);
  // EC_SUCCESS when tasks may be made for an announced size; else the refusal (logged).
  EnumErrorCode refuseSize(int64_t size);
  EnumErrorCode sizeRefusal(int64_t size);
  // Whether the reply's first bytes (at most size) are a web page; kept in probeFound_.
  bool peekFindsWebPage(int64_t size);
  bool outputHoldsSavedBytes() const;
  void startOver();
};
