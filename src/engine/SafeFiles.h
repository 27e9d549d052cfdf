#pragma once
// Opening the engine's files in a folder that other users may reach: no symbolic link
// is ever followed, and a new file is only ever one this process created.
#include <cstdio>
#include <functional>
#include <string>

namespace engine_files {

// Opens path for reading and writing: an existing regular file as it is, or a new one
// (0644) that did not exist before. -1 with errno set otherwise (ELOOP for a link).
int OpenForUpdate(const std::string& path);
// Opens an existing regular file for reading; nullptr (errno set) otherwise.
FILE* OpenForReading(const std::string& path);
// Replaces path as a whole: write() fills a new file beside it, which is flushed to
// disk and then renamed over path, so a reader sees either the old file or the new
// one, never a torn mix. False (path untouched) when any step fails.
bool ReplaceFile(const std::string& path, const std::function<bool(FILE*)>& write);
// Writes text as the whole content of path (created if new, truncated if a regular
// file). False when path is a link or cannot be written.
bool WriteWholeFile(const std::string& path, const std::string& text);
// Bytes this user may still write in the folder that holds path; -1 when unknown.
long long FreeBytesBeside(const std::string& path);

}  // namespace engine_files
