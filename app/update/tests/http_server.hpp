// A small HTTP/1.1 server on 127.0.0.1 and a free port, one connection at a time, for the tests
// of the update fetches. It stops with the object.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace update_test {

struct HttpRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
};

struct HttpResponse {
  int status = 200;
  std::string body;
  bool content_length = true;  // without it the body ends when the connection closes
  std::size_t chunk = 0;       // send the body in pieces of this size (0: at once)
  std::function<void(std::size_t sent)> after_chunk;  // runs on the server thread after each piece
};

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;
  explicit HttpServer(Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::string base_url() const;
  std::vector<HttpRequest> requests();

 private:
  void serve();
  void answer(int client);

  Handler handler_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<HttpRequest> requests_;
  std::thread thread_;
};

}  // namespace update_test
