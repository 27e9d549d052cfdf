#include "engine/CDownloadTaskManager.h"

#include <curl/curl.h>
#include <tinyxml2.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>

#include "engine/CLibcurlTool.h"
#include "engine/HttpHeaders.h"
#include "engine/SafeFiles.h"
#include "platform/Logging.h"
#include "platform/ProxyRoutes.h"
#include "platform/TelemetrySink.h"

namespace {

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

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
    : taskInfoPath_(std::move(taskInfoPath)),
      remotePath_(std::move(remotePath)),
      localPath_(std::move(localPath)),
      context_(std::move(context)) {}

CDownloadTaskManager::~CDownloadTaskManager() = default;

// The CDN's headers wherever the chain has them first: an edge that redirects to the
// file tells its cache status on the redirect.
void CDownloadTaskManager::reportCdn(const http_headers::HeaderBlock& block, std::string& cdnStatus) const {
  auto first = [&](std::string_view name) {
    const http_headers::Response* response = block.FirstWith(name);
    return response == nullptr ? std::nullopt : response->RawValue(name);
  };
  const std::optional<std::string> cacheStatus = first("CF-Cache-Status");
  const std::optional<std::string> ray = first("CF-RAY");
  const size_t dash = ray ? ray->find('-') : std::string::npos;
  const std::optional<std::string> xcache = first("X-Cache");
  auto& telemetry = platform::Telemetry();
  if (cacheStatus && dash != std::string::npos) {
    // The cache status keeps the blank after its colon, as the reports have always shown it.
    const std::string& value = *cacheStatus;
    const std::string colo = ray->substr(dash + 1);
    LOG(INFO) << " Cdn result: " << value << ", " << colo;
    telemetry.AddUserLog("Download", "3.CDNStatus", (colo + "/" + value).c_str(), false);
  } else if (xcache && !xcache->empty() && xcache->front() == ' ') {
    cdnStatus = xcache->substr(1);
    LOG(INFO) << " Cdn result: " << cdnStatus;
    telemetry.AddUserLog("Download", "3.CDNStatus", cdnStatus.c_str(), false);
  }
}

// The file's size from the last response's headers: the total of Content-Range when
// there is one, else Content-Length; 0 when neither is there.
int64_t CDownloadTaskManager::sizeFromHeaders(const http_headers::Response& response) {
  if (const auto range = response.ContentRange()) return std::max<int64_t>(range->total, 0);
  return response.ContentLength().value_or(0);
}

// A server that refuses HEAD is asked for the first byte with a GET instead: a 206
// tells the size in Content-Range, a 200 (ranges ignored) in Content-Length.
int64_t CDownloadTaskManager::probeWithFirstByte(CLibcurlTool& tool, int& code, std::string& cdnStatus) {
  LOG(INFO) << " size probe refused, asking for the first byte";
  std::string headers;
  std::string effectiveUrl;
  long status = 0;
  code = tool.httpGetFirstByte(remotePath_.c_str(), headers, status, effectiveUrl);
  if (code != CURLE_OK || (status != 200 && status != 206)) {
    noteProbeAnswer(code, status);
    cdnStatus.clear();
    return 0;
  }
  // Only the last response speaks about the file: a proxy's 407 before it, or a
  // redirect, carries a page and a length of its own.
  const http_headers::HeaderBlock block = http_headers::HeaderBlock::Parse(headers);
  const http_headers::Response& last = block.Last();
  reportCdn(block, cdnStatus);
  if (answeredWithoutFile(last)) {
    cdnStatus.clear();
    return 0;
  }
  const int64_t size = sizeFromHeaders(last);
  if (size <= 0) return 0;
  if (!effectiveUrl.empty()) remotePath_ = effectiveUrl;
  LOG(INFO) << " Get Contentlength = " << size;
  platform::Telemetry().SetCachedValue(remotePath_, size);
  return size;
}

int64_t CDownloadTaskManager::getContentLength(int& code, std::string& cdnStatus, bool useCache) {
  auto& telemetry = platform::Telemetry();
  sizeFromCache_ = false;
  if (const int64_t cached = useCache ? telemetry.GetCachedValue(remotePath_) : 0; cached != 0) {
    cdnStatus.clear();
    sizeFromCache_ = true;
    return cached;
  }
  code = CURLE_OK;
  probeRequests_ = 0;
  probeFound_ = web_page::Kind::NONE;
  CLibcurlTool tool(curl_easy_init(), context_.transfer);
  int64_t attempts = 0;
  int hops = 0;
  std::set<std::string> visited{remotePath_};
  for (;;) {
    LOG(INFO) << " before getContentLength GetHeader";
    std::string headers;
    long status = 0;
    const int64_t probeStartTick = context_.Clock().TickMs();
    code = tool.httpGet(remotePath_.c_str(), headers, status);
    LOG(INFO) << " after getContentLength GetHeader";
    ++attempts;
    const http_headers::HeaderBlock block = http_headers::HeaderBlock::Parse(headers);
    const http_headers::Response& last = block.Last();
    const int requests = block.Responses();
    probeRequests_ += requests;
    reportCdn(block, cdnStatus);

    // Any error status to HEAD (403, 404, 405, 501: signed links often allow GET only).
    if (code == CURLE_OK && status >= 400) return probeWithFirstByte(tool, code, cdnStatus);
    if (status != 200) {
      noteProbeAnswer(code, status);
      cdnStatus.clear();
      return 0;
    }
    // A Location anywhere in the chain: the walk goes on from the first one, hop by
    // hop, so that the tasks get the URL that answers directly.
    if (const http_headers::Response* hop = block.FirstWith("Location")) {
      remotePath_ = resolveUrl(remotePath_, hop->Location());
      // A chain that comes back to a URL already asked is a loop: walking on only
      // asks the same server the same questions.
      if (!visited.insert(remotePath_).second) {
        LOG(INFO) << " Get Contentlength = " << 0 << ", redirect loop back to " << remotePath_;
        code = CURLE_TOO_MANY_REDIRECTS;
        cdnStatus.clear();
        return 0;
      }
      if (++hops > MAX_PROBE_HOPS) {
        LOG(INFO) << " Get Contentlength = " << 0 << ", redirect walk longer than " << MAX_PROBE_HOPS << " hops";
        cdnStatus.clear();
        return 0;
      }
      if (code != CURLE_TOO_MANY_REDIRECTS) continue;
      if (attempts < SIZE_PROBE_ATTEMPTS) {
        paceAfterFailure(probeStartTick, requests);
        continue;
      }
      LOG(INFO) << " Get Contentlength = " << 0 << ", error CURLE_TOO_MANY_REDIRECTS";
      cdnStatus.clear();
      return 0;
    }
    if (answeredWithoutFile(last)) {
      cdnStatus.clear();
      return 0;
    }
    const int64_t size = sizeFromHeaders(last);
    if (size <= 0) return 0;
    LOG(INFO) << " Get Contentlength = " << size;
    telemetry.SetCachedValue(remotePath_, size);
    return size;
  }
}

bool CDownloadTaskManager::answeredWithoutFile(const http_headers::Response& response) {
  const std::string contentType = response.ContentType();
  if (web_page::IsHtmlContentType(contentType)) {
    probeFound_ = web_page::Kind::HTML;
    LOG(INFO) << " size probe answered with a web page (" << contentType << ") instead of the file: " << remotePath_;
    return true;
  }
  if (!response.Has("Content-Range") && response.ContentLength() == 0) {
    probeFound_ = web_page::Kind::EMPTY;
    LOG(INFO) << " size probe answered with an empty file: " << remotePath_;
    return true;
  }
  return false;
}

void CDownloadTaskManager::noteProbeAnswer(int code, long status) const {
  if (!context_.findings) return;
  if (code == CURLE_OK && status >= 400) context_.findings->httpStatus.store(status);
  else if (code != CURLE_OK && status == 0) context_.findings->transferCode.store(code);
}

EnumErrorCode CDownloadTaskManager::probeFailure(int code) const {
  if (probeFound_ == web_page::Kind::HTML) return EC_WEB_PAGE;
  if (probeFound_ == web_page::Kind::EMPTY) return EC_EMPTY_FILE;
  return code == CURLE_TOO_MANY_REDIRECTS ? EC_TOO_MANY_REDIRECTS : EC_GET_SIZE_FAILED;
}

void CDownloadTaskManager::paceAfterFailure(int64_t startTick, int requests) {
  platform::IClock& clock = context_.Clock();
  const int64_t wait = int64_t{requests} * platform::MIN_RETRY_PAUSE_MS - (clock.TickMs() - startTick);
  if (wait > 0) clock.SleepMs(std::min(wait, platform::MAX_RETRY_PAUSE_MS));
}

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
    // So is a proxy login that was refused with no one to ask for another: the attempt
    // ends here, and the pause between attempts applies.
    if (platform::Proxies().Trouble() == platform::ProxyTrouble::LoginRefused) {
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
  platform::Telemetry().AddUserLog("Other", "Download", report.c_str(), false);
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

// The announced size decides how many tasks there are and how much is written: it is
// held against the size the configuration expects, the task bound and the free space
// before a single task (or a task-info file) exists.
EnumErrorCode CDownloadTaskManager::refuseSize(int64_t size) {
  const EnumErrorCode refused = sizeRefusal(size);
  sizeRefused_ = refused != EC_SUCCESS;
  return refused;
}

EnumErrorCode CDownloadTaskManager::sizeRefusal(int64_t size) {
  const int64_t expected = context_.expectedSize;
  if (expected > 0 && size != expected) {
    // A sign-in page or an error page served as a file: far smaller than the installer.
    if (size < expected / 2 && size <= WEB_PAGE_PEEK_BYTES && peekFindsWebPage(size)) return EC_WEB_PAGE;
    LOG(INFO) << " server announces " << size << " bytes, the configuration " << expected << ": nothing downloaded";
    return EC_GET_SIZE_FAILED;
  }
  if (size > MAX_DOWNLOAD_BYTES) {
    LOG(INFO) << " server announces " << size << " bytes, more than " << MAX_DOWNLOAD_BYTES
              << " that any download may take: nothing downloaded";
    return EC_GET_SIZE_FAILED;
  }
  const int64_t free = context_.FreeBytes(localPath_);
  if (free >= 0 && free < size) {
    LOG(INFO) << " not enough disk space for the download: " << free << " bytes free, " << size << " needed";
    return EC_NO_SPACE;
  }
  return EC_SUCCESS;
}

bool CDownloadTaskManager::peekFindsWebPage(int64_t size) {
  CLibcurlTool tool(curl_easy_init(), context_.transfer);
  std::string body;
  tool.httpGet(remotePath_.c_str(), body, static_cast<size_t>(size) + 1);
  if (!web_page::BeginsLikeWebPage(body)) return false;
  probeFound_ = web_page::Kind::HTML;
  LOG(INFO) << " size probe announced " << size << " bytes of a web page instead of the file: " << remotePath_;
  return true;
}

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
    platform::Telemetry().AddUserLog("Other", "FlowError", "DL025", false);
    return TASKS_SIZE_CHANGED;
  }
  if (!checkTaskChain()) {
    platform::Telemetry().AddUserLog("Other", "FlowError", "DL026", false);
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
      platform::Telemetry().AddUserLog("Other", "FlowError", "DL026", false);
    } else if (check == TASKS_VALID) {
      // Requests go to the address of this call (the caller may have switched
      // sources since the file was saved); the file keeps the new one from now on.
      for (const auto& task : allTasks_) task->RemotePath = remotePath_;
      LOG(INFO) << " Load tasks from file success!";
      if (!allDone) platform::Telemetry().AddErrorEvent(false, false, "Download", "ResumUpload", "", "");
      return EC_SUCCESS;
    } else if (loadRejected_) {
      platform::Telemetry().AddUserLog("Other", "FlowError", "DL026", false);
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
