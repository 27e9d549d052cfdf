#include "engine/CDownloadThread.h"

#include "engine/CDownloadTaskManager.h"
#include "platform/Logging.h"

CDownloadThread::CDownloadThread(void* parameter, int fd) : CThread(parameter), m_fd(fd) {
  CURL* handle = curl_easy_init();
  if (handle == nullptr) LOG(INFO) << "  m_pCurl init error !!!";
  m_tool = std::make_unique<CLibcurlTool>(handle);
}

CDownloadThread::~CDownloadThread() = default;

CDownloadTask* CDownloadThread::downloadTask() const { return static_cast<CDownloadTask*>(task()); }

int CDownloadThread::taskBusiness() {
  CDownloadTask* t = downloadTask();
  if (t == nullptr) return 1;
  if (t->Finished()) {
    t->status.store(TASK_DONE);
    return 1;
  }
  const CURLcode code = m_tool->httpDownloadContent(t->RemotePath.c_str(), t->DownloadedPos.load(), t->EndPos, this);
  if (code != CURLE_OK || !t->Finished()) {
    const int times = ++t->RequestTimes;
    t->status.store(TASK_FAILED);
    LOG(INFO) << " Tasks info, download fail(" << code << "), id = " << t->id.load() << ", reqTime = " << times;
  } else {
    t->status.store(TASK_DONE);
    LOG(INFO) << " Tasks info, download success(" << code << "), id = " << t->id.load()
              << ", reqTime = " << t->RequestTimes.load();
  }
  return 1;
}
