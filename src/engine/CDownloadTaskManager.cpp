#include "engine/CDownloadTaskManager.h"

#include <curl/curl.h>
#include <tinyxml2.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "engine/CLibcurlTool.h"
#include "platform/Logging.h"
#include "platform/TelemetrySink.h"

namespace {

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Decimal digits after optional blanks; 0 when there are none or they overflow.
int64_t readSize(const std::string& text, size_t from) {
  while (from < text.size() && (text[from] == ' ' || text[from] == '\t')) ++from;
  int64_t value = 0;
  for (; from < text.size() && text[from] >= '0' && text[from] <= '9'; ++from) {
    if (value > (INT64_MAX - 9) / 10) return 0;
    value = value * 10 + (text[from] - '0');
  }
  return value;
}

// The text after marker up to the line end, or npos-marked empty when marker is absent.
std::string lineValue(const std::string& text, size_t from) {
  const size_t end = text.find("\r\n", from);
  return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// A Location value may be relative; the next probe needs the whole URL.
std::string resolveUrl(const std::string& base, const std::string& location) {
  CURLU* url = curl_url();
  std::string result = location;
  if (url != nullptr && curl_url_set(url, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(url, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
    char* whole = nullptr;
    if (curl_url_get(url, CURLUPART_URL, &whole, 0) == CURLUE_OK && whole != nullptr) result = whole;
    curl_free(whole);
  }
  curl_url_cleanup(url);
  return result;
}

}  // namespace

CDownloadTaskManager::CDownloadTaskManager(std::string remotePath, std::string localPath, std::string taskInfoPath,
                                           DownloadContext context)
    : m_taskInfoPath(std::move(taskInfoPath)),
      m_remotePath(std::move(remotePath)),
      m_localPath(std::move(localPath)),
      m_context(std::move(context)) {}

CDownloadTaskManager::~CDownloadTaskManager() = default;

int64_t CDownloadTaskManager::getContentLength(int& code, std::string& cdnStatus, bool useCache) {
  auto& telemetry = platform::Telemetry();
  if (const int64_t cached = useCache ? telemetry.GetCachedValue(m_remotePath) : 0; cached != 0) {
    cdnStatus.clear();
    return cached;
  }
  code = CURLE_OK;
  CLibcurlTool tool(curl_easy_init(), m_context.transfer);
  int64_t attempts = 0;
  int hops = 0;
  for (;;) {
    LOG(INFO) << " before getContentLength GetHeader";
    char buffer[CLibcurlTool::HEADER_BUFFER_SIZE] = {};
    long status = 0;
    code = tool.httpGet(m_remotePath.c_str(), buffer, status);
    LOG(INFO) << " after getContentLength GetHeader";
    ++attempts;
    const std::string headers(buffer);

    const size_t cacheStatus = headers.find("CF-Cache-Status:");
    const size_t ray = headers.find("CF-RAY:");
    const size_t dash = ray == std::string::npos ? std::string::npos : headers.find('-', ray + 7);
    const size_t xcache = headers.find("X-Cache: ");
    if (cacheStatus != std::string::npos && ray != std::string::npos && dash != std::string::npos) {
      const std::string value = lineValue(headers, cacheStatus + 16);
      const std::string colo = lineValue(headers, dash + 1);
      LOG(INFO) << " Cdn result: " << value << ", " << colo;
      telemetry.AddUserLog("Download", "3.CDNStatus", (colo + "/" + value).c_str(), false);
    } else if (xcache != std::string::npos) {
      cdnStatus = lineValue(headers, xcache + 9);
      LOG(INFO) << " Cdn result: " << cdnStatus;
      telemetry.AddUserLog("Download", "3.CDNStatus", cdnStatus.c_str(), false);
    }

    if (status != 200) {
      cdnStatus.clear();
      return 0;
    }
    if (const size_t location = headers.find("Location:"); location != std::string::npos) {
      size_t valueAt = location + 9;
      while (valueAt < headers.size() && headers[valueAt] == ' ') ++valueAt;
      m_remotePath = resolveUrl(m_remotePath, lineValue(headers, valueAt));
      if (++hops > MAX_PROBE_HOPS) {
        LOG(INFO) << " Get Contentlength = " << 0 << ", redirect walk longer than " << MAX_PROBE_HOPS << " hops";
        cdnStatus.clear();
        return 0;
      }
      if (code != CURLE_TOO_MANY_REDIRECTS || attempts < SIZE_PROBE_ATTEMPTS) continue;
      LOG(INFO) << " Get Contentlength = " << 0 << ", error CURLE_TOO_MANY_REDIRECTS";
      cdnStatus.clear();
      return 0;
    }
    const size_t range = headers.find("Content-Range:");
    const size_t length = headers.find("Content-Length:");
    if (range == std::string::npos && length == std::string::npos) return 0;
    int64_t size = 0;
    if (range != std::string::npos) {
      const size_t slash = headers.find('/', range);
      size = slash == std::string::npos ? 0 : readSize(headers, slash + 1);
    } else {
      size = readSize(headers, headers.find(':', length) + 1);
    }
    LOG(INFO) << " Get Contentlength = " << size;
    telemetry.SetCachedValue(m_remotePath, size);
    return size;
  }
}

EnumErrorCode CDownloadTaskManager::generateDownloadTask(const std::string& tag) {
  std::string cdnStatus;
  std::vector<std::string> results;
  int code = CURLE_OK;
  int64_t size = 0;
  for (int attempt = 0; attempt < SIZE_PROBE_ATTEMPTS; ++attempt) {
    size = getContentLength(code, cdnStatus);
    if (size > 0) {
      results.emplace_back("Success");
      break;
    }
    results.push_back("error:" + std::to_string(code));
    m_context.Clock().SleepMs(100);
  }
  while (results.size() < SIZE_PROBE_ATTEMPTS) results.emplace_back("Null");
  std::string report;
  for (const auto& entry : results) report += (report.empty() ? "" : "/") + entry;
  platform::Telemetry().AddUserLog("Other", "Download", report.c_str(), false);
  LOG(INFO) << " GetSize: " << tag << ", " << report;
  if (size <= 0) {
    LOG(INFO) << " get content length failed, code " << code;
    return code == CURLE_TOO_MANY_REDIRECTS ? EC_TOO_MANY_REDIRECTS : EC_GET_SIZE_FAILED;
  }

  ContentLength = size;
  const int64_t count = std::max<int64_t>(size / TASK_SIZE, 1);
  TasksCount = static_cast<int>(count);
  for (int64_t i = 1; i <= count; ++i) {
    auto task = std::make_unique<CDownloadTask>();
    task->status.store(TASK_WAITING);
    task->id.store(static_cast<int>(i));
    task->RemotePath = m_remotePath;
    task->LocalPath = m_localPath;
    task->CdnStatus = cdnStatus;
    task->StartPos = (i - 1) * TASK_SIZE;
    task->DownloadedPos.store(task->StartPos);
    task->EndPos = i == count ? ContentLength : i * TASK_SIZE - 1;
    task->ContentLength = size;
    addTask(std::move(task));
  }
  LOG(INFO) << " Tasks info, generate ok, total " << m_allTasks.size() << ", todo " << m_waiting.size()
            << ", complete " << m_dispatched.size();
  return EC_SUCCESS;
}

void CDownloadTaskManager::saveTaskToFile() {
  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement* root = doc.NewElement("TaskInfo");
  doc.InsertFirstChild(root);
  root->InsertNewChildElement("TasksCount")->SetText(TasksCount);
  root->InsertNewChildElement("ContentLength")->SetText(ContentLength);
  root->InsertNewChildElement("DownloadTime")->SetText(DownloadTime);
  for (const auto& task : m_allTasks) {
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
  FilePtr file(std::fopen(m_taskInfoPath.c_str(), "w"));
  if (file) doc.SaveFile(file.get(), false);
}

bool CDownloadTaskManager::taskFileExists() const {
  FilePtr file(std::fopen(m_taskInfoPath.c_str(), "rb"));
  return file != nullptr;
}

bool CDownloadTaskManager::loadTaskFromFile() {
  tinyxml2::XMLDocument doc;
  if (FilePtr file(std::fopen(m_taskInfoPath.c_str(), "rb")); file) {
    if (doc.LoadFile(file.get()) != tinyxml2::XML_SUCCESS)
      LOG(INFO) << " task info file unreadable: " << doc.ErrorStr();
  }
  bool allDone = true;
  if (const tinyxml2::XMLElement* root = doc.FirstChildElement(); root != nullptr) {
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
              platform::Telemetry().SetCachedValue(task->RemotePath, ContentLength);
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
  LOG(INFO) << " Tasks info, load ok, total " << m_allTasks.size() << ", todo " << m_waiting.size()
            << ", complete " << m_dispatched.size();
  return allDone;
}

LoadedTasksCheck CDownloadTaskManager::checkLoadedTasks() {
  std::string cdnStatus;
  int code = CURLE_OK;
  // Loading the file put its own size into the cache; only the server can tell
  // whether the file changed.
  const int64_t size = getContentLength(code, cdnStatus, false);
  if (size != ContentLength) {
    platform::Telemetry().AddUserLog("Other", "FlowError", "DL025", false);
    return TASKS_SIZE_CHANGED;
  }
  int64_t next = 0;
  bool consistent = true;
  for (const auto& task : m_allTasks) {
    const int64_t id = task->id.load();
    const int64_t downloaded = task->DownloadedPos.load();
    // Besides the chain of ranges, every position must lie inside its range and a task
    // saved as done must really hold its last byte; otherwise resuming would leave holes
    // or write outside the task.
    consistent = consistent && id >= 1 && task->StartPos == (id - 1) * TASK_SIZE && task->StartPos == next &&
                 task->EndPos >= task->StartPos && downloaded >= task->StartPos &&
                 downloaded <= task->FinishPos() && (task->status.load() != TASK_DONE || task->Finished());
    next = task->EndPos + 1;
  }
  if (!consistent || next != ContentLength + 1) {
    platform::Telemetry().AddUserLog("Other", "FlowError", "DL026", false);
    return TASKS_INCONSISTENT;
  }
  return TASKS_VALID;
}

EnumErrorCode CDownloadTaskManager::loadDownloadTask(const std::string& tag) {
  if (taskFileExists()) {
    const bool allDone = loadTaskFromFile();
    if (checkLoadedTasks() == TASKS_VALID) {
      LOG(INFO) << " Load tasks from file success!";
      if (!allDone) platform::Telemetry().AddErrorEvent(false, false, "Download", "ResumUpload", "", "");
      return EC_SUCCESS;
    }
    LOG(INFO) << " taskinfo file error";
    clearTasks();
    std::error_code ignored;
    std::filesystem::remove(m_localPath, ignored);
    std::filesystem::remove(m_taskInfoPath, ignored);
    ContentLength = 0;
    DownloadTime = 0;
  }
  return generateDownloadTask(tag);
}

void CDownloadTaskManager::clearTasks() {
  m_dispatched.clear();
  m_waiting.clear();
  m_allTasks.clear();
  TasksCount = 0;
}

bool CDownloadTaskManager::addTask(std::unique_ptr<CDownloadTask> task) {
  if (!task) return false;
  CDownloadTask* raw = task.get();
  m_allTasks.push_back(std::move(task));
  if (raw->status.load() == TASK_DONE) {
    addDispatchedTask(raw);
  } else {
    addTodoTask(raw);
  }
  return true;
}

CDownloadTask* CDownloadTaskManager::getTodoTask() {
  if (m_waiting.empty()) return nullptr;
  CDownloadTask* task = m_waiting.front();
  m_waiting.erase(m_waiting.begin());
  task->status.store(TASK_DISPATCHED);
  m_dispatched.push_back(task);
  return task;
}

int CDownloadTaskManager::addTodoTask(CTask* task) {
  if (task == nullptr) return 0;
  m_waiting.push_back(static_cast<CDownloadTask*>(task));
  return 1;
}

int CDownloadTaskManager::addDispatchedTask(CTask* task) {
  if (task == nullptr) return 0;
  m_dispatched.push_back(static_cast<CDownloadTask*>(task));
  return 1;
}
