#pragma once
// What the failure view and the failure event say for each known cause of a failed run.
#include <string>

#include "install/FailureCause.h"

namespace install {

// The language files' section of the failure view's detail lines.
inline constexpr const char* FAILURE_DETAIL_SECTION = "failure_detail";
// Where the server's status goes in the "http_status" text.
inline constexpr const char* STATUS_PLACEHOLDER = "$status";
// A full disk with its folder known: the text that names it, and where the folder
// and the size it needs go.
inline constexpr const char* NO_SPACE_FOLDER_KEY = "no_space_folder";
inline constexpr const char* FOLDER_PLACEHOLDER = "$folder";
inline constexpr const char* SIZE_PLACEHOLDER = "$size";

// The key of the cause's text in FAILURE_DETAIL_SECTION; empty for None.
std::string FailureTextKey(FailureCause cause);
// The detail line in the language of the index (0..19), the status (or the folder and
// the size it needs) filled in; empty for None.
std::string FailureDetailText(const FailureDetail& detail, int languageIndex);
// The failure event's value: the text key, and the status after it for HttpStatus
// ("http_status_404"); the same in every language. Empty for None.
std::string FailureEventValue(const FailureDetail& detail);

}  // namespace install
