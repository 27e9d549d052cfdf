// The library's own view of the machine, used when the loading program installs no
// host, and the base that the program's host builds on for the machine facts.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "weblog/IWebLog.h"

#include "castore/CurlCaStore.h"
#include "weblog/PlainLog.h"

namespace weblog {
namespace {

namespace fs = std::filesystem;

// Compares the device number that holds "/" (st_dev) with the number each block device itself
// carries (st_rdev). stat follows the by-uuid link to the device, while the link's own name is the
// UUID. A missing directory only sets ec, which leaves nothing to loop over and an empty result.
std::string RootFilesystemUuid() {
  struct stat root {};
  if (stat("/", &root) != 0) return {};
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/dev/disk/by-uuid", ec)) {
    struct stat device {};
    if (stat(entry.path().c_str(), &device) == 0 && S_ISBLK(device.st_mode) && device.st_rdev == root.st_dev)
      return entry.path().filename().string();
  }
  return {};
}

// Without a by-uuid entry (containers, tmpfs roots) the filesystem id stands in.
std::string RootFilesystemId() {
  struct statfs info {};
  if (statfs("/", &info) != 0) return {};
  int words[2];
  static_assert(sizeof words == sizeof info.f_fsid);
  // The id is an opaque type, so its bytes are copied out instead of naming its members. Words
  // 0x1a2b and 3 become "00001a2b-00000003".
  std::memcpy(words, &info.f_fsid, sizeof words);
  if (words[0] == 0 && words[1] == 0) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%08x-%08x", unsigned(words[0]), unsigned(words[1]));
  return text;
}

// Name of the interface the system would use to reach the address.
std::string RouteInterface(const std::string& ipv4) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(53);
  if (ipv4.empty() || inet_pton(AF_INET, ipv4.c_str(), &target.sin_addr) != 1) return {};
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return {};
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // Connecting a datagram socket sends nothing: it makes the kernel pick a route and with it a
  // local address, which getsockname reads. The loop below looks for the interface that holds this
  // address.
  const bool ok = connect(sock, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0 &&
                  getsockname(sock, reinterpret_cast<sockaddr*>(&local), &length) == 0;
  close(sock);
  if (!ok) return {};
  std::string name;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (it->ifa_addr && it->ifa_addr->sa_family == AF_INET &&
        reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr == local.sin_addr.s_addr) {
      name = it->ifa_name;
      break;
    }
  }
  freeifaddrs(list);
  return name;
}

// Reads exactly six bytes; the buffer holds their twelve digits and the terminator. Bytes 00 1B 21
// 0A 0B 0C give "001B210A0B0C".
std::string FormatMac(const unsigned char* bytes) {
  char text[13];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
                bytes[5]);
  return text;
}

// The kernel lists bridges, tunnels and similar software interfaces under devices/virtual, so
// these are refused first, even when their link type is Ethernet. The ec overloads keep a failed
// lookup from throwing; it counts as not found.
bool IsPhysicalAdapter(const std::string& name, const sockaddr_ll& link) {
  std::error_code ec;
  if (fs::exists("/sys/devices/virtual/net/" + name, ec)) return false;
  const bool wireless = fs::exists("/sys/class/net/" + name + "/wireless", ec);
  return link.sll_hatype == ARPHRD_ETHER || wireless;
}

}  // namespace

std::string DefaultHost::Endpoint(const std::string&) { return {}; }
bool DefaultHost::ReadIdentity(std::string&, std::string&) { return false; }
bool DefaultHost::WriteIdentity(const std::string&, const std::string&) { return false; }

// A steady clock does not jump when the system time is set, but its start is arbitrary, so only
// differences between two values mean something.
int64_t DefaultHost::TickMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::chrono::system_clock::time_point DefaultHost::Now() { return std::chrono::system_clock::now(); }

std::string DefaultHost::VolumeGuid() {
  std::string uuid = RootFilesystemUuid();
  return uuid.empty() ? RootFilesystemId() : uuid;
}

std::string DefaultHost::VolumeSerial() {
  // The first eight hex digits of the volume id play the 32-bit serial number.
  std::string hex;
  // Dashes are skipped and leading zeros vanish in the "%X" output: "0a1b2c3d-4e5f" gives the
  // digits "0a1b2c3d" and the result "A1B2C3D". Eight digits at most keep the value within 32
  // bits.
  for (char c : VolumeGuid()) {
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
    if (hex.size() == 8) break;
  }
  // std::stoul throws on an empty text, so an id without digits has to end here.
  if (hex.empty()) return {};
  char text[16];
  std::snprintf(text, sizeof text, "%X", unsigned(std::stoul(hex, nullptr, 16)));
  return text;
}

std::string DefaultHost::MacAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  // Endpoint is virtual, so a derived host can supply the address. DefaultHost's own returns an
  // empty text, which leaves routed empty and the choice to the fallback.
  const std::string routed = RouteInterface(Endpoint("public_ipv4"));
  std::string chosen, fallback;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_PACKET) continue;
    const auto& link = *reinterpret_cast<sockaddr_ll*>(it->ifa_addr);
    // Loopback and other address-less links carry six zero bytes.
    if (link.sll_halen != 6 || link.sll_hatype == ARPHRD_LOOPBACK ||
        std::all_of(link.sll_addr, link.sll_addr + 6, [](unsigned char b) { return b == 0; }))
      continue;
    const std::string name = it->ifa_name;
    if (!routed.empty() && name == routed) {
      chosen = FormatMac(link.sll_addr);
      break;
    }
    // The first physical adapter is only remembered, and the loop goes on because the routed
    // interface may come later in the list. That one wins even when it is virtual, as it is not
    // put through this test.
    if (fallback.empty() && IsPhysicalAdapter(name, link)) fallback = FormatMac(link.sll_addr);
  }
  freeifaddrs(list);
  return chosen.empty() ? fallback : chosen;
}

std::string DefaultHost::OsName() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    std::string value = line.substr(12);
    // The length test keeps a lone quote from being taken as its own closing one. PRETTY_NAME="My
    // Linux 1" yields My Linux 1; unquoted values pass unchanged.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return "Linux";
}

CURLcode DefaultHost::UseCertificates(CURL* handle) {
  return castore::UseSystemStore(handle, castore::System(PlainLogLine));
}

// Takes the folder from the running executable's link, so the working directory does not matter.
// An unreadable link gives an empty path.
std::filesystem::path DefaultHost::ModuleDir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

namespace {
DefaultHost g_defaultHost;
std::atomic<IWebLogHost*> g_host{&g_defaultHost};
}  // namespace

// Only the pointer is stored: the caller keeps ownership, and the host must outlive its use. Null
// is replaced by the default, so Host() can dereference without a check. Release and acquire make
// a host built before this call fully visible to threads that read the new pointer.
void SetHost(IWebLogHost* host) { g_host.store(host ? host : &g_defaultHost, std::memory_order_release); }
IWebLogHost& Host() { return *g_host.load(std::memory_order_acquire); }

}  // namespace weblog
