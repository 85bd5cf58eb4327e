// What ends the scan thread's wait before its next round: a stop, a switched setting, a finished
// port check. An eventfd, so that the wait can watch it beside the sockets.
#pragma once

namespace lan_discovery {

class Wakeup {
 public:
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  // From any thread; the signal stays until `clear`.
  void signal();
  void clear();
  // Readable while signalled; -1 when the system gave none, and the wait then lasts its whole time.
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace lan_discovery
