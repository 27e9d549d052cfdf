// A small product installer for tests and the demo. It takes the silent installer's
// switches (/VERYSILENT /SP- /NORESTART /DIR= /LANG= /LOG= /sptrack), copies the payload
// it carries into /DIR (mode 0755: it is the product's program), writes its log to /LOG and an uninstall entry into the
// settings store. Its behaviour is set by the payload header or, winning over it, by SAMPLE_INSTALLER_MODE: "ok",
// "fail", "hang", "sleep:<seconds>" or "exit:<code>" (installs, then ends with that code: Inno Setup's
// 8 asks for a restart).
//
// File layout: <this program> <payload> <payload length, 8 bytes LE> "QMPAYLD1"
// [<signature block> <its 16-byte trailer>]. The payload is "key=value" lines, an empty
// line, then the bytes of the file to install (keys: mode, file, product).
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/SettingsStore.h"

namespace fs = std::filesystem;

namespace {

uint64_t ReadLe64(const std::string& bytes, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

bool EndsWith(const std::string& bytes, const std::string& tail) {
  return bytes.size() >= tail.size() && bytes.compare(bytes.size() - tail.size(), tail.size(), tail) == 0;
}

// The payload of this program's own file, without its signature block.
std::string OwnPayload() {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (EndsWith(bytes, "SETUPSG1") && bytes.size() >= 16) {
    const uint64_t block = ReadLe64(bytes, bytes.size() - 16);
    if (block + 16 <= bytes.size()) bytes.resize(bytes.size() - 16 - block);
  }
  if (!EndsWith(bytes, "QMPAYLD1") || bytes.size() < 16) return {};
  const uint64_t length = ReadLe64(bytes, bytes.size() - 16);
  if (length + 16 > bytes.size()) return {};
  return bytes.substr(bytes.size() - 16 - length, length);
}

std::string SwitchValue(const std::string& arg, const std::string& name) {
  return arg.rfind(name, 0) == 0 ? arg.substr(name.size()) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string dir, lang, log, track;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].rfind("/DIR=", 0) == 0) dir = SwitchValue(args[i], "/DIR=");
    if (args[i].rfind("/LANG=", 0) == 0) lang = SwitchValue(args[i], "/LANG=");
    if (args[i].rfind("/LOG=", 0) == 0) log = SwitchValue(args[i], "/LOG=");
    if (args[i] == "/sptrack" && i + 1 < args.size()) track = args[i + 1];
  }

  const std::string payload = OwnPayload();
  std::map<std::string, std::string> header;
  std::string data;
  {
    size_t pos = 0;
    while (pos < payload.size()) {
      const size_t end = payload.find('\n', pos);
      if (end == std::string::npos) break;
      const std::string line = payload.substr(pos, end - pos);
      pos = end + 1;
      if (line.empty()) break;
      const size_t eq = line.find('=');
      if (eq != std::string::npos) header[line.substr(0, eq)] = line.substr(eq + 1);
    }
    data = payload.substr(std::min(pos, payload.size()));
  }
  std::string mode = header.count("mode") ? header["mode"] : "ok";
  if (const char* env = std::getenv("SAMPLE_INSTALLER_MODE"); env != nullptr && *env != '\0') mode = env;
  const std::string file = header.count("file") ? header["file"] : "product.bin";
  const std::string product = header.count("product") ? header["product"] : "Sample Product";

  std::ofstream logFile;
  if (!log.empty()) logFile.open(log, std::ios::trunc);
  auto say = [&](const std::string& text) {
    if (logFile) logFile << text << '\n' << std::flush;
  };
  say("Sample installer started");
  for (const std::string& a : args) say("arg: " + a);

  if (mode == "fail") {
    say("failing as told");
    return 3;
  }
  if (mode == "hang") {
    // Bounded, so a test that forgets it leaves nothing behind for long.
    std::this_thread::sleep_for(std::chrono::seconds(300));
    return 4;
  }
  if (mode.rfind("sleep:", 0) == 0) std::this_thread::sleep_for(std::chrono::seconds(std::atoi(mode.c_str() + 6)));

  if (dir.empty() || file.find('/') != std::string::npos) {
    say("no install folder");
    return 2;
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::ofstream(fs::path(dir) / file, std::ios::binary) << data;
  // The installed file is the product's program: it must be startable.
  fs::permissions(fs::path(dir) / file,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec,
                  ec);
  const std::string key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{" + product + "}_is1";
  using platform::Hive;
  using platform::SettingsStore;
  SettingsStore::WriteString(Hive::LocalMachine, key, "DisplayName", product);
  SettingsStore::WriteString(Hive::LocalMachine, key, "InstallLocation", dir);
  SettingsStore::WriteString(Hive::LocalMachine, key, "Inno Setup: Language", lang);
  SettingsStore::WriteString(Hive::LocalMachine, key, "Tracking", track);
  say("installed " + file + " (" + std::to_string(data.size()) + " bytes) into " + dir);
  if (mode.rfind("exit:", 0) == 0) return std::atoi(mode.c_str() + 5);
  return 0;
}
