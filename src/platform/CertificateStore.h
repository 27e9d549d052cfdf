#pragma once
// The user's certificate store (castore::System()), its discovery logged once in the
// program's log.

#include "castore/CaStore.h"

namespace platform {

const castore::Store& SystemCertificateStore();

}  // namespace platform
