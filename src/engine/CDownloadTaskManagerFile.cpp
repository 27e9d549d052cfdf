// The task-info file of CDownloadTaskManager: saving and loading it, its budgets,
// and the checks that decide whether a saved download can be resumed.
#include <curl/curl.h>
#include <tinyxml2.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "engine/CDownloadTaskManager.h"
#include "engine/SafeFiles.h"
#include "platform/Logging.h"

namespace {

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

}  // namespace

void CDownloadTaskManager::saveTaskToFile() {
  // A refused size leaves no file behind: there is nothing of it to resume.
  if (sizeRefused_ && allTasks_.empty()) return;
  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement* root = doc.NewElement("TaskInfo");
  doc.InsertFirstChild(root);
  root->InsertNewChildElement("TasksCount")->SetText(TasksCount);
  root->InsertNewChildElement("ContentLength")->SetText(ContentLength);
  root->InsertNewChildElement("DownloadTime")->SetText(DownloadTime);
  for (const auto& task : allTasks_) {
    tinyxml2::XMLElement* element = root->InsertNewChildElement("Task");
    element->InsertNewChildElement("StartPos")->SetText(task->StartPos);
    element->InsertNewChildElement("EndPos")->SetText(task->EndPos);
    element->InsertNewChildElement("DownloadedPos")->SetText(task->DownloadedPos.load());
    element->InsertNewChildElement("RemotePath")->SetText(task->RemotePath.c_str());
    element->InsertNewChildElement("LocalPath")->SetText(task->LocalPath.c_str());
    element->InsertNewChildElement("TaskStatus")->SetText(task->status.load());
    element->InsertNewChildElement("TaskId")->SetText(task->id.load());
    element->InsertNewChildElement("RequestTimes")->SetText(task->RequestTimes.load());
  }
  // Never rewritten in place: a save cut short by a kill or a power loss must leave
  // the previous file whole. A failed save stays silent; the next one tries again.
  engine_files::ReplaceFile(taskInfoPath_,
                            [&](FILE* file) { return doc.SaveFile(file, false) == tinyxml2::XML_SUCCESS; });
}

bool CDownloadTaskManager::taskFileExists() const {
  FilePtr file(engine_files::OpenForReading(taskInfoPath_));
  return file != nullptr;
}

bool CDownloadTaskManager::loadTaskFromFile() {
  loadRejected_ = false;
  tinyxml2::XMLDocument doc;
  if (FilePtr file(engine_files::OpenForReading(taskInfoPath_)); file) {
    struct stat info {};
    if (fstat(fileno(file.get()), &info) != 0 || info.st_size > TASK_INFO_MAX_BYTES) {
      LOG(INFO) << " task info file too large, ignored";
      loadRejected_ = true;
      return false;
    }
    if (doc.LoadFile(file.get()) != tinyxml2::XML_SUCCESS)
      LOG(INFO) << " task info file unreadable: " << doc.ErrorStr();
  }
  const tinyxml2::XMLElement* root = doc.FirstChildElement();
  if (root != nullptr && !withinBudget(*root)) {
    loadRejected_ = true;
    return false;
  }
  bool allDone = true;
  if (root != nullptr) {
    for (const tinyxml2::XMLElement* child = root->FirstChildElement(); child; child = child->NextSiblingElement()) {
      const std::string name = child->Name();
      if (name == "TasksCount") {
        child->QueryIntText(&TasksCount);
      } else if (name == "ContentLength") {
        child->QueryInt64Text(&ContentLength);
      } else if (name == "DownloadTime") {
        child->QueryInt64Text(&DownloadTime);
      } else if (name == "Task") {
        auto task = std::make_unique<CDownloadTask>();
        for (const tinyxml2::XMLElement* field = child->FirstChildElement(); field;
             field = field->NextSiblingElement()) {
          const std::string fieldName = field->Name();
          const char* text = field->GetText();
          int64_t value64 = 0;
          int value = 0;
          if (fieldName == "StartPos") {
            field->QueryInt64Text(&task->StartPos);
          } else if (fieldName == "EndPos") {
            field->QueryInt64Text(&task->EndPos);
          } else if (fieldName == "DownloadedPos") {
            if (field->QueryInt64Text(&value64) == tinyxml2::XML_SUCCESS) task->DownloadedPos.store(value64);
          } else if (fieldName == "RemotePath") {
            task->RemotePath = text != nullptr ? text : "";
            if (ContentLength != 0 && !task->RemotePath.empty())
              context_.Telemetry().SetCachedValue(task->RemotePath, ContentLength);
          } else if (fieldName == "LocalPath") {
            task->LocalPath = text != nullptr ? text : "";
          } else if (fieldName == "TaskStatus") {
            if (field->QueryIntText(&value) == tinyxml2::XML_SUCCESS) task->status.store(value);
            if (value != TASK_DONE) allDone = false;
          } else if (fieldName == "TaskId") {
            if (field->QueryIntText(&value) == tinyxml2::XML_SUCCESS) task->id.store(value);
          }
        }
        task->RequestTimes.store(0);
        if (task->ContentLength == 0) task->ContentLength = ContentLength;
        addTask(std::move(task));
      }
    }
  }
  LOG(INFO) << " Tasks info, load ok, total " << allTasks_.size() << ", todo " << waiting_.size() << ", complete "
            << dispatched_.size();
  return allDone;
}

// Before anything is built from a task-info file: its size must be a sane file size,
// its task count no more than that size needs, and every position inside the file, so
// that no later arithmetic (EndPos + 1, sums of positions) can overflow and a crafted
// file cannot make us build millions of tasks.
bool CDownloadTaskManager::withinBudget(const tinyxml2::XMLElement& root) {
  int64_t length = 0;
  int64_t declared = 0;
  int64_t tasks = 0;
  for (const tinyxml2::XMLElement* child = root.FirstChildElement(); child; child = child->NextSiblingElement()) {
    const std::string name = child->Name();
    if (name == "ContentLength") child->QueryInt64Text(&length);
    else if (name == "TasksCount") child->QueryInt64Text(&declared);
    else if (name == "Task") ++tasks;
  }
  const int64_t maxTasks = length / TASK_SIZE + 1;
  bool ok = length > 0 && length <= MAX_CONTENT_LENGTH && tasks <= maxTasks && declared >= 0 && declared <= maxTasks;
  for (const tinyxml2::XMLElement* task = root.FirstChildElement("Task"); ok && task;
       task = task->NextSiblingElement("Task")) {
    for (const char* field : {"StartPos", "EndPos", "DownloadedPos"}) {
      int64_t position = 0;
      const tinyxml2::XMLElement* element = task->FirstChildElement(field);
      if (element != nullptr && element->QueryInt64Text(&position) == tinyxml2::XML_SUCCESS)
        ok = ok && position >= 0 && position <= length;
    }
  }
  if (!ok)
    LOG(INFO) << " task info file out of bounds: length " << length << ", tasks " << tasks << ", declared " << declared;
  return ok;
}

LoadedTasksCheck CDownloadTaskManager::checkLoadedTasks() {
  std::string cdnStatus;
  int code = CURLE_OK;
  // Loading the file put its own size into the cache; only the server can tell
  // whether the file changed.
  const int64_t size = getContentLength(code, cdnStatus, false);
  checkProbeCode_ = code;
  // A server that cannot be reached says nothing about the saved download.
  if (size <= 0) return TASKS_PROBE_FAILED;
  if (size != ContentLength) {
    context_.Telemetry().AddUserLog("Other", "FlowError", "DL025", false);
    return TASKS_SIZE_CHANGED;
  }
  if (!checkTaskChain()) {
    context_.Telemetry().AddUserLog("Other", "FlowError", "DL026", false);
    return TASKS_INCONSISTENT;
  }
  return TASKS_VALID;
}

bool CDownloadTaskManager::checkTaskChain() const {
  int64_t next = 0;
  bool consistent = ContentLength > 0 && ContentLength <= MAX_CONTENT_LENGTH;
  for (const auto& task : allTasks_) {
    if (!consistent) break;
    const int64_t id = task->id.load();
    const int64_t downloaded = task->DownloadedPos.load();
    // Besides the chain of ranges, every position must lie inside its range and a task
    // saved as done must really hold its last byte; otherwise resuming would leave holes
    // or write outside the task.
    consistent = id >= 1 && task->StartPos == (id - 1) * TASK_SIZE && task->StartPos == next &&
                 task->EndPos >= task->StartPos && task->EndPos <= ContentLength && downloaded >= task->StartPos &&
                 downloaded <= task->FinishPos() && (task->status.load() != TASK_DONE || task->Finished());
    next = task->EndPos + 1;
  }
  return consistent && next == ContentLength + 1;
}

// A saved download is only worth resuming when the output file still holds what the
// tasks say was written; a deleted or truncated file would otherwise end as a
// "finished" file with zero-filled blocks.
bool CDownloadTaskManager::outputHoldsSavedBytes() const {
  struct stat info {};
  if (::lstat(localPath_.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  int64_t saved = 0;
  for (const auto& task : allTasks_) {
    const int64_t downloaded = task->DownloadedPos.load();
    if (downloaded > task->StartPos) saved = std::max(saved, downloaded);
  }
  return info.st_size >= saved;
}

void CDownloadTaskManager::startOver() {
  clearTasks();
  std::error_code ignored;
  std::filesystem::remove(localPath_, ignored);
  std::filesystem::remove(taskInfoPath_, ignored);
  ContentLength = 0;
  DownloadTime = 0;
}
