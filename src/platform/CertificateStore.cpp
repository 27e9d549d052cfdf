/*
 * Hands castore::System a callback that writes its lines to the log.
 */
#include "platform/CertificateStore.h"

#include "platform/Logging.h"

namespace platform {

const castore::Store& SystemCertificateStore() {
  return castore::System([](const std::string& line) { LOG(INFO) << line; });
}

}  // namespace platform
