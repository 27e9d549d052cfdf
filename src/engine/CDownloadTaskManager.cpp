// CDownloadTaskManager: the tasks of one download and their hand-out lists; the size
// probe and the task-info file have files of their own.
#include "engine/CDownloadTaskManager.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "platform/Logging.h"

CDownloadTaskManager::CDownloadTaskManager(std::string remotePath, std::string localPath, std::string taskInfoPath,
                                           DownloadContext context)
    : taskInfoPath_(std::move(taskInfoPath)),
      remotePath_(std::move(remotePath)),
      localPath_(std::move(localPath)),
      context_(DownloadContext::Resolved(std::move(context))) {}

CDownloadTaskManager::~CDownloadTaskManager() = default;

EnumErrorCode CDownloadTaskManager::generateDownloadTask(const std::string& tag) {
  std::string cdnStatus;
  std::vector<std::string> results;
  int code = CURLE_OK;
  int64_t size = 0;
  for (int attempt = 0; attempt < SIZE_PROBE_ATTEMPTS; ++attempt) {
    const int64_t startTick = context_.Clock().TickMs();
    size = getContentLength(code, cdnStatus);
    if (size > 0) {
      results.emplace_back("Success");
      break;
    }
    results.push_back("error:" + std::to_string(code));
    // A page or nothing in place of the file is what the next probe gets too.
    if (context_.StopRequested() || probeFound_ != web_page::Kind::NONE) break;
    // As is the server's own answer about the file, or a certificate not trusted here.
    if (probeAnswerFinal_) {
      LOG(INFO) << " the size probe's answer is final, no further size probe in this attempt";
      break;
    }
    // So is a proxy login that was refused with no one to ask for another: the attempt
    // ends here, and the pause between attempts applies.
    if (context_.Session().Proxies().Trouble() == platform::ProxyTrouble::LoginRefused) {
      LOG(INFO) << " proxy login refused, no further size probe in this attempt";
      break;
    }
    context_.Clock().SleepMs(100);
    paceAfterFailure(startTick, probeRequests_);
  }
  if (context_.StopRequested()) {
    LOG(INFO) << " GetSize: " << tag << ", stopped on request";
    return EC_STOPPED;
  }
  while (results.size() < SIZE_PROBE_ATTEMPTS) results.emplace_back("Null");
  std::string report;
  for (const auto& entry : results) report += (report.empty() ? "" : "/") + entry;
  context_.Telemetry().AddUserLog("Other", "Download", report.c_str(), false);
  LOG(INFO) << " GetSize: " << tag << ", " << report;
  if (size <= 0) {
    LOG(INFO) << " get content length failed, code " << code;
    return probeFailure(code);
  }

  // A size remembered from an earlier run of this address may be out of date: the
  // server is asked before its answer is held against the expected one.
  if (sizeFromCache_ && context_.expectedSize > 0 && size != context_.expectedSize) {
    const int64_t fresh = getContentLength(code, cdnStatus, false);
    if (fresh > 0) size = fresh;
  }
  if (const EnumErrorCode refused = refuseSize(size); refused != EC_SUCCESS) return refused;

  ContentLength = size;
  const int64_t count = std::max<int64_t>(size / TASK_SIZE, 1);
  TasksCount = static_cast<int>(count);
  for (int64_t i = 1; i <= count; ++i) {
    auto task = std::make_unique<CDownloadTask>();
    task->status.store(TASK_WAITING);
    task->id.store(static_cast<int>(i));
    task->RemotePath = remotePath_;
    task->LocalPath = localPath_;
    task->CdnStatus = cdnStatus;
    task->StartPos = (i - 1) * TASK_SIZE;
    task->DownloadedPos.store(task->StartPos);
    task->EndPos = i == count ? ContentLength : i * TASK_SIZE - 1;
    task->ContentLength = size;
    addTask(std::move(task));
  }
  LOG(INFO) << " Tasks info, generate ok, total " << allTasks_.size() << ", todo " << waiting_.size() << ", complete "
            << dispatched_.size();
  return EC_SUCCESS;
}

EnumErrorCode CDownloadTaskManager::loadDownloadTask(const std::string& tag) {
  if (taskFileExists()) {
    const bool allDone = loadTaskFromFile();
    const LoadedTasksCheck check = loadRejected_ ? TASKS_INCONSISTENT : checkLoadedTasks();
    if (check == TASKS_PROBE_FAILED) {
      // Both files stay for the attempt after this one; the saved tasks stay too, so
      // the run's closing save writes them back unchanged.
      LOG(INFO) << " size probe failed, the saved download is kept";
      if (context_.StopRequested()) return EC_STOPPED;
      return probeFailure(checkProbeCode_);
    }
    if (check == TASKS_VALID && !outputHoldsSavedBytes()) {
      LOG(INFO) << " output file missing or shorter than the saved tasks";
      context_.Telemetry().AddUserLog("Other", "FlowError", "DL026", false);
    } else if (check == TASKS_VALID) {
      // Requests go to the address of this call (the caller may have switched
      // sources since the file was saved); the file keeps the new one from now on.
      for (const auto& task : allTasks_) task->RemotePath = remotePath_;
      LOG(INFO) << " Load tasks from file success!";
      if (!allDone) context_.Telemetry().AddErrorEvent(false, false, "Download", "ResumUpload", "", "");
      return EC_SUCCESS;
    } else if (loadRejected_) {
      context_.Telemetry().AddUserLog("Other", "FlowError", "DL026", false);
    }
    LOG(INFO) << " taskinfo file error";
    startOver();
  }
  return generateDownloadTask(tag);
}

void CDownloadTaskManager::collapseToOneTask() {
  std::string cdnStatus = allTasks_.empty() ? std::string() : allTasks_.front()->CdnStatus;
  clearTasks();
  auto task = std::make_unique<CDownloadTask>();
  task->id.store(1);
  task->RemotePath = remotePath_;
  task->LocalPath = localPath_;
  task->CdnStatus = std::move(cdnStatus);
  task->StartPos = 0;
  task->DownloadedPos.store(0);
  task->EndPos = ContentLength;
  task->ContentLength = ContentLength;
  TasksCount = 1;
  addTask(std::move(task));
  LOG(INFO) << " server ignores ranges, one stream for the whole file";
}

void CDownloadTaskManager::clearTasks() {
  dispatched_.clear();
  waiting_.clear();
  allTasks_.clear();
  TasksCount = 0;
}

bool CDownloadTaskManager::addTask(std::unique_ptr<CDownloadTask> task) {
  if (!task) return false;
  CDownloadTask* raw = task.get();
  allTasks_.push_back(std::move(task));
  if (raw->status.load() == TASK_DONE) {
    addDispatchedTask(raw);
  } else {
    addTodoTask(raw);
  }
  return true;
}

CDownloadTask* CDownloadTaskManager::getTodoTask() {
  if (waiting_.empty()) return nullptr;
  CDownloadTask* task = waiting_.front();
  waiting_.pop_front();
  task->status.store(TASK_DISPATCHED);
  dispatched_.push_back(task);
  return task;
}

int CDownloadTaskManager::addTodoTask(CTask* task) {
  if (task == nullptr) return 0;
  waiting_.push_back(static_cast<CDownloadTask*>(task));
  return 1;
}

int CDownloadTaskManager::addDispatchedTask(CTask* task) {
  if (task == nullptr) return 0;
  dispatched_.push_back(static_cast<CDownloadTask*>(task));
  return 1;
}
