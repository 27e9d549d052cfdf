#include "HostileProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace testing_support {

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

void SendText(int fd, const char* text) { (void)!::send(fd, text, std::strlen(text), MSG_NOSIGNAL); }

// Reads until the request's blank line (or the peer stops sending).
void ReadRequest(int fd) {
  std::string request;
  char buf[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    request.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

HostileProxy::HostileProxy(Kind kind) : kind_(kind) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  if (kind_ == Kind::BlackHole) {
    // Nothing is ever accepted: once the queue holds a connection, the system drops
    // every further connection request and the caller's connect waits.
    ::listen(listenFd_, 0);
    for (int i = 0; i < 2; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_in to = Loopback(port_);
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
      fillers_.push_back(fd);
    }
    return;
  }
  ::listen(listenFd_, 16);
  thread_ = std::thread([this] { Serve(); });
}

HostileProxy::~HostileProxy() {
  stopping_.store(true);
  ::shutdown(listenFd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  ::close(listenFd_);
  for (int fd : fillers_) ::close(fd);
}

void HostileProxy::Serve() {
  while (!stopping_.load()) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    switch (kind_) {
      case Kind::Banner: SendText(fd, "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n"); break;
      case Kind::NoHttp:
        ReadRequest(fd);
        SendText(fd, "HELLO 42 what is this\r\n\r\n");
        break;
      case Kind::CloseAtOnce: ReadRequest(fd); break;
      case Kind::Reset: {
        ReadRequest(fd);
        linger hard{1, 0};  // close with RST
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        break;
      }
      case Kind::BlackHole: break;
    }
    ::close(fd);
  }
}

}  // namespace testing_support
