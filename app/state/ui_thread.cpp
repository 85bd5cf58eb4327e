#include "state/ui_thread.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <atomic>
#include <mutex>
#include <thread>

namespace velmarquin::app {
namespace {

const QEvent::Type kPostedWork = static_cast<QEvent::Type>(QEvent::registerEventType());

class PostedWork final : public QEvent {
 public:
  explicit PostedWork(UiWork work) : QEvent(kPostedWork), work_(std::move(work)) {}
  // run_posted_work: once, then the event (and what the closure owns) is freed by Qt.
  void run() {
    if (work_) {
      auto work = std::move(work_);
      work();
    }
  }

 private:
  UiWork work_;
};

class Proxy final : public QObject {
 public:
  bool event(QEvent* event) override {
    if (event->type() != kPostedWork) return QObject::event(event);
    static_cast<PostedWork*>(event)->run();
    return true;
  }
};

struct ProxyCell {
  std::mutex mutex;
  Proxy* proxy = nullptr;
  std::thread::id ui_thread;
};

ProxyCell& cell() {
  static ProxyCell* c = new ProxyCell();  // posts may come from threads that outlive main
  return *c;
}

}  // namespace

bool post_to_ui(UiWork work) {
  auto& c = cell();
  std::lock_guard lock(c.mutex);
  if (c.proxy == nullptr) return false;
  QCoreApplication::postEvent(c.proxy, new PostedWork(std::move(work)));
  return true;
}

void install_ui_proxy() {
  auto& c = cell();
  std::lock_guard lock(c.mutex);
  if (c.proxy != nullptr) return;
  c.proxy = new Proxy();
  c.ui_thread = std::this_thread::get_id();
}

void remove_ui_proxy() {
  Proxy* proxy = nullptr;
  {
    auto& c = cell();
    std::lock_guard lock(c.mutex);
    proxy = c.proxy;
    c.proxy = nullptr;
  }
  // Deleting the receiver discards the events still queued for it.
  delete proxy;
}

bool on_ui_thread() {
  auto& c = cell();
  std::lock_guard lock(c.mutex);
  return c.ui_thread == std::this_thread::get_id();
}

}  // namespace velmarquin::app
