// A small HTTP/1.0 server on 127.0.0.1 for tests of downloads: it serves
// fixed responses by path from a thread of its own, records every request
// line, and stops when the object goes away. One connection at a time, each
// closed after its response; unknown paths get 404.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvltest {

class THttpServer {
 public:
  struct TResponse {
    int status = 200;
    std::string body;
    std::string last_modified;  // Last-Modified header text, none when empty
    std::string location;       // Location header text, none when empty
    // Sends the full Content-Length but closes the connection after this many
    // body bytes (a transfer that breaks off).
    std::size_t cut_after = std::string::npos;
  };

  // Binds an ephemeral port on 127.0.0.1 and starts serving.
  THttpServer();
  ~THttpServer();
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

  // Serves `response` for `path` (starting with "/") from now on.
  void Set(const std::string& path, TResponse response);
  // "http://127.0.0.1:<port>/".
  std::string BaseUrl() const;
  // Request lines seen so far ("GET /dload.exe"), in order.
  std::vector<std::string> Requests() const;

 private:
  void Serve();
  void Answer(int fd);

  int FListenFd = -1;
  int FWakePipe[2] = {-1, -1};
  int FPort = 0;
  mutable std::mutex FMutex;
  std::map<std::string, TResponse> FResponses;
  std::vector<std::string> FRequests;
  std::thread FThread;
};

}  // namespace kvltest
