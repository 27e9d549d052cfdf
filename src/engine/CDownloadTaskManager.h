#pragma once
// The tasks of one download: size probe, 4 MiB ranges, hand-out lists and the
// task-info file that lets an interrupted download resume.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Result codes of the download engine.
enum EnumErrorCode : int {
  EC_SUCCESS = 1,
  EC_GET_SIZE_FAILED = 6,
  EC_OPEN_FILE_FAILED = 7,
  EC_NO_THREAD = 8,
  EC_NETWORK_DOWN = 9,
  EC_NO_SPEED = 10,
  EC_CDN_FAILED = 11,
  EC_SIZE_SHORT = 12,
  EC_TOO_MANY_REDIRECTS = 13,
  EC_NO_URL = 14,
  EC_FILE_INVALID = 15,
};

enum TaskStatus : int {
  TASK_WAITING = 0,
  TASK_DONE = 1,
  TASK_FAILED = 2,
  TASK_DISPATCHED = 3,
};

constexpr int64_t TASK_SIZE = 4194304;

class CTask {
 public:
  std::atomic<int> status{TASK_WAITING};
  std::atomic<int> id{0};
};

class CDownloadTask : public CTask {
 public:
  std::string RemotePath;
  std::string LocalPath;
  std::string CdnStatus;
  std::string HeaderTrail;
  int64_t StartPos = 0;
  // Last byte of the range; the last task of a file holds ContentLength here.
  int64_t EndPos = 0;
  // Where the next received byte goes. Written by the worker, read by the driver.
  std::atomic<int64_t> DownloadedPos{0};
  int64_t ContentLength = 0;
  std::atomic<int> RequestTimes{0};

  // One past the last byte this task must put on disk. A non-last task ends at
  // EndPos inclusive; the last one (EndPos == ContentLength) ends at the file's end.
  int64_t FinishPos() const {
    return ContentLength > 0 ? std::min(EndPos + 1, ContentLength) : EndPos + 1;
  }
  // Done only once the last byte of the range is written.
  bool Finished() const { return DownloadedPos.load() >= FinishPos(); }
};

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

  CDownloadTaskManager(std::string remotePath, std::string localPath, std::string taskInfoPath);
  ~CDownloadTaskManager() override;

  EnumErrorCode loadDownloadTask(const std::string& tag);
  EnumErrorCode generateDownloadTask(const std::string& tag);
  // useCache false asks the server even when the size cache knows the URL.
  int64_t getContentLength(CURLcode& code, std::string& cdnStatus, bool useCache = true);
  bool loadTaskFromFile();
  int saveTaskToFile();
  int checkLoadedTasks();
  bool taskFileExists() const;
  void clearTasks();
  bool addTask(std::unique_ptr<CDownloadTask> task);

  CDownloadTask* getTodoTask() override;
  int addTodoTask(CTask* task) override;
  int addDispatchedTask(CTask* task) override;

  const std::vector<std::unique_ptr<CDownloadTask>>& allTasks() const { return m_allTasks; }
  const std::vector<CDownloadTask*>& dispatchedTasks() const { return m_dispatched; }
  const std::vector<CDownloadTask*>& waitingTasks() const { return m_waiting; }
  int tasksCount() const { return TasksCount; }
  int64_t contentLength() const { return ContentLength; }
  void setContentLength(int64_t length) { ContentLength = length; }
  int64_t downloadTime() const { return DownloadTime; }
  void addDownloadTime(int64_t ms) { DownloadTime += ms; }
  const std::string& remotePath() const { return m_remotePath; }
  const std::string& localPath() const { return m_localPath; }
  const std::string& taskInfoPath() const { return m_taskInfoPath; }

 private:
  std::vector<std::unique_ptr<CDownloadTask>> m_allTasks;
  int TasksCount = 0;
  std::vector<CDownloadTask*> m_dispatched;
  std::vector<CDownloadTask*> m_waiting;
  std::string m_taskInfoPath;
  std::string m_remotePath;
  std::string m_localPath;
  int64_t ContentLength = 0;
  int64_t DownloadTime = 0;
};
