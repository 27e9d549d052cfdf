#pragma once
// Result codes of the download engine. The numbers are the ones logged and reported
// (the install flow maps them to its flow-error labels), so they never change.

// A function returning one of these is never called for nothing: the result says
// whether the download can go on. EC_STOPPED: the run was stopped on request (the user
// cancelled); nothing failed and nothing is reported, the task-info file stays saved
// for the next start. EC_NO_SPACE: the disk that holds the download is full, or too
// small for the size the server announces. EC_WEB_PAGE and EC_EMPTY_FILE: where the file
// was expected, the server (or a network's sign-in page, or a proxy) answered with a web
// page or with nothing; asking again meets the same answer until the user acts.
enum [[nodiscard]] EnumErrorCode : int{
    EC_SUCCESS = 1,     EC_GET_SIZE_FAILED = 6, EC_OPEN_FILE_FAILED = 7,
    EC_NO_THREAD = 8,   EC_NETWORK_DOWN = 9,    EC_NO_SPEED = 10,
    EC_CDN_FAILED = 11, EC_SIZE_SHORT = 12,     EC_TOO_MANY_REDIRECTS = 13,
    EC_NO_URL = 14,     EC_FILE_INVALID = 15,   EC_STOPPED = 16,
    EC_NO_SPACE = 17,   EC_WEB_PAGE = 18,       EC_EMPTY_FILE = 19,
};

// A status that is the server's answer about this file: a 4xx, but for 408 and 429,
// which ask to come back. Asking again (at once or in the next attempt) meets the same.
constexpr bool IsFinalHttpStatus(long status) {
  return status >= 400 && status < 500 && status != 408 && status != 429;
}

// What the check of a loaded task-info file found.
enum [[nodiscard]] LoadedTasksCheck : int{
    TASKS_VALID = 1,
    TASKS_SIZE_CHANGED = 2,
    TASKS_INCONSISTENT = 3,
    // The server could not be asked: nothing is known about the saved tasks yet.
    TASKS_PROBE_FAILED = 4,
};
