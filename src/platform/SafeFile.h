#pragma once
// Files in folders that must not be redirected: every open refuses a symbolic link at
// the last component (O_NOFOLLOW) and anything that is not a regular file (a FIFO
// would block, a device would never end), so a link or node planted under the name
// is never followed. Folders of the user's own are checked the same way.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// An open file descriptor, closed at scope end.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release();

 private:
  int fd_ = -1;
};

// Opens `file` with `flags` (O_RDONLY, O_WRONLY | O_CREAT | O_TRUNC, ...) plus
// O_NOFOLLOW and O_CLOEXEC; new files get `mode`. Pass O_CREAT | O_EXCL for a file that
// must be new. Only a regular file is accepted (the open itself never blocks on a
// FIFO). Invalid with errno set on failure (ELOOP for a link, EINVAL for a non-file).
UniqueFd OpenNoFollow(const std::filesystem::path& file, int flags, mode_t mode = 0600);

// The whole content of a regular file of at most maxBytes, opened with OpenNoFollow
// (followLinks: a link to a regular file is read). nullopt with errno set when the
// file is missing, not a regular file, or larger (EFBIG).
std::optional<std::string> ReadSmallFile(const std::filesystem::path& file, size_t maxBytes, bool followLinks = false);

// Replaces the content of `file` (created 0600 when missing) without following a link.
bool WriteFileNoFollow(const std::filesystem::path& file, const std::string& content);

// Makes `dir` a folder that only this user can enter: created with mode 0700 (its
// parents with the usual rights) when missing; an existing one must be a real folder
// (not a link), owned by this user, with no rights for group or others. False with a
// reason in `why` otherwise; nothing is changed then.
bool EnsurePrivateDir(const std::filesystem::path& dir, std::string* why = nullptr);

}  // namespace platform
