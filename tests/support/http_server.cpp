/*
 * Serve runs on its own thread, polling the listening socket and a wake pipe. Each accepted
 * connection is answered in full and closed before the next accept. Answer reads the request head,
 * records "method path" and copies the matching response under the mutex it shares with Set and
 * Requests, then writes the status line, the headers and the body. The destructor writes one byte
 * into the wake pipe so that Serve returns and the thread can be joined.
 */
#include "tests/support/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace kvltest {
namespace {

void SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL keeps a peer that has closed its end from raising SIGPIPE; send fails instead
    // and the loop gives up.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Reads up to the end of the request head; gives up after 10 seconds of
// silence so that a stuck client cannot hang the test.
std::string ReadRequestHead(int fd) {
  std::string head;
  char buf[1024];
  // The 64 KiB cap ends the read when a client keeps sending a head with no blank line.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<std::size_t>(n));
  }
  return head;
}

const char* ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

THttpServer::THttpServer() {
  FListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname then reports into addr.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (FListenFd < 0 || ::bind(FListenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(FListenFd, 16) != 0 ||
      ::getsockname(FListenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(FWakePipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("THttpServer: cannot listen on 127.0.0.1");
  }
  FPort = ntohs(addr.sin_port);
  FThread = std::thread([this] { Serve(); });
}

THttpServer::~THttpServer() {
  // This byte wakes the poll in Serve, which returns on any activity on the wake pipe without
  // reading it.
  char c = 'q';
  (void)!::write(FWakePipe[1], &c, 1);
  FThread.join();
  ::close(FListenFd);
  ::close(FWakePipe[0]);
  ::close(FWakePipe[1]);
}

void THttpServer::Set(const std::string& path, TResponse response) {
  std::lock_guard<std::mutex> lock(FMutex);
  FResponses[path] = std::move(response);
}

std::string THttpServer::BaseUrl() const {
  return "http://127.0.0.1:" + std::to_string(FPort) + "/";
}

std::vector<std::string> THttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FRequests;
}

void THttpServer::Serve() {
  for (;;) {
    pollfd p[2] = {{FListenFd, POLLIN, 0}, {FWakePipe[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake pipe is checked before accept, so a connection still pending at shutdown is not
    // answered.
    if (p[1].revents != 0) return;
    int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Answer(fd);
    ::close(fd);
  }
}

void THttpServer::Answer(int fd) {
  const std::string head = ReadRequestHead(fd);
  // Without a CRLF, find gives npos and the whole head is taken; an empty head after a timeout
  // gives an empty line.
  const std::string line = head.substr(0, head.find("\r\n"));
  // "GET /path HTTP/1.1" -> method and path.
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = line.find(' ', sp1 + 1);
  // A malformed or empty request line closes the connection with no response and no entry in
  // FRequests.
  if (sp1 == std::string::npos || sp2 == std::string::npos) return;
  const std::string method = line.substr(0, sp1);
  // For "GET /dload.exe HTTP/1.1", sp1 is 3 and sp2 is 14, so the path is the 10 bytes from offset
  // 4, "/dload.exe"; any query string stays part of the looked-up path.
  const std::string path = line.substr(sp1 + 1, sp2 - sp1 - 1);

  TResponse r;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FRequests.push_back(method + " " + path);
    auto it = FResponses.find(path);
    if (it != FResponses.end()) {
      // The response is copied while locked, so a concurrent Set cannot change it mid-send.
      r = it->second;
    } else {
      r.status = 404;
      r.body = "not found";
    }
  }
  // Content-Length is always the full body size, even when cut_after sends fewer bytes, which
  // makes the client see a transfer that breaks off.
  std::string out = "HTTP/1.0 " + std::to_string(r.status) + " " + ReasonPhrase(r.status) +
                    "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                    std::to_string(r.body.size()) + "\r\n";
  if (!r.last_modified.empty()) out += "Last-Modified: " + r.last_modified + "\r\n";
  if (!r.location.empty()) out += "Location: " + r.location + "\r\n";
  out += "Connection: close\r\n\r\n";
  // HEAD gets only the headers; with cut_after at npos substr sends the whole body, otherwise only
  // that many bytes.
  if (method != "HEAD") out += r.body.substr(0, r.cut_after);
  SendAll(fd, out.data(), out.size());
}

}  // namespace kvltest
