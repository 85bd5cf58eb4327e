#include "picture_path.hpp"

#include <QQuickWindow>

#include "app_state.hpp"
#include "sessions/sessions.hpp"
#include "shell_window.hpp"
#include "state/ui_thread.hpp"
#include "tab_session.hpp"
#include "window_handlers.hpp"

namespace {

using namespace velmarquin::app;

class AppPicturePath final : public PicturePath {
 public:
  explicit AppPicturePath(vnc_engine::session::SessionParts parts) : parts_(std::move(parts)) {}
  ~AppPicturePath() override {
    if (auto app = take_app()) close_all_sessions(*app);
    window_.reset();
    remove_ui_proxy();
  }
  QQuickWindow* window() override { return window_->window(); }
  vnc_engine::session::SharedFramebuffer& framebuffer() override { return *parts_.framebuffer; }
  framebuffer::UpdateMailbox& mailbox() override { return *parts_.mailbox; }

  std::expected<void, std::string> start() {
    install_ui_proxy();
    auto window = ui::ShellWindow::create();
    if (!window) return std::unexpected(window.error());
    window_ = *window;
    auto state = build_app_state(window_, nullptr, nullptr, "/nonexistent", nullptr, {});
    if (!state) return std::unexpected(state.error());
    set_app(*state);
    attach_window_to_sessions(**state);
    auto& sessions = (*state)->sessions->state();
    SessionTab tab;
    tab.id = 1;
    tab.endpoint = "127.0.0.1:5900";
    tab.title = "bench";
    tab.session = std::make_shared<TabSession>(TabSession{vnc_engine::session::session_handle(parts_), {}});
    sessions.tabs.borrow_mut()->push_back(std::move(tab));
    show_tab(sessions, true, 0);
    return {};
  }

 private:
  vnc_engine::session::SessionParts parts_;
  std::shared_ptr<ui::ShellWindow> window_;
};

}  // namespace

std::expected<std::unique_ptr<PicturePath>, std::string> PicturePath::open(std::uint32_t width, std::uint32_t height) {
  auto fb = framebuffer::Framebuffer::create(std::make_shared<framebuffer::HeapStorageProvider>(), width, height);
  if (!fb) return std::unexpected(std::string("no framebuffer"));
  auto path = std::make_unique<AppPicturePath>(vnc_engine::session::make_session_parts(std::move(*fb)));
  if (auto started = path->start(); !started) return std::unexpected(started.error());
  return path;
}
