#include "session_handlers.hpp"

#include <QTimer>

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "logging/log.hpp"
#include "session_refresh.hpp"
#include "tab_session.hpp"
#include "velmarquin/app/session_view.hpp"
#include "view/input/key_code.hpp"

namespace velmarquin::app {
namespace {

constexpr std::string_view kTarget = "velmarquin::app";

using session_core::CredentialKind;
using vnc_engine::session::Command;
namespace command = vnc_engine::session::command;

std::optional<std::size_t> tab_position(const SessionsState& state, int index) {
  if (index < 0) return std::nullopt;
  const auto at = static_cast<std::size_t>(index);
  if (at >= state.tabs.borrow()->size()) return std::nullopt;
  return at;
}

// Runs `work` with the state and the tab at `index`, the tab list borrowed for reading; nothing
// happens for an index that names no tab.
template <class Work>
void with_tab(SessionsState& state, int index, Work&& work) {
  const auto at = tab_position(state, index);
  if (!at) return;
  auto tabs = state.tabs.borrow();
  work(state, (*tabs)[*at]);
}

bool queue(const SessionTab& tab, Command command) {
  auto* vnc = tab.session ? tab.session->vnc() : nullptr;
  return vnc && vnc->commands.try_send(std::move(command));
}

bool queue(const SessionTab& tab, rdp_engine::session::Command command) {
  auto* rdp = tab.session ? tab.session->rdp() : nullptr;
  return rdp && rdp->commands.try_send(std::move(command));
}

bool queue_rdp_setting(const SessionTab& tab, rdp_engine::session::command::Setting setting) {
  return queue(tab, rdp_engine::session::Command(std::move(setting)));
}

// The credential kinds the session's sign-in prompt offers now.
std::vector<CredentialKind> offered_kinds(const TabSession& session) {
  const auto offered = [](const auto& s) {
    return s.sign_in_prompt ? s.sign_in_prompt->offered : std::vector<CredentialKind>{};
  };
  if (const auto* vnc = session.vnc()) return vnc->snapshots.with(offered);
  return session.rdp()->state.with(offered);
}

bool carries_account(CredentialKind kind) {
  return kind == CredentialKind::AppleAccount || kind == CredentialKind::WindowsAccount;
}
bool carries_password(CredentialKind kind) { return carries_account(kind) || kind == CredentialKind::VncPassword; }

std::string kinds_text(const std::vector<CredentialKind>& kinds) {
  std::string text;
  for (CredentialKind kind : kinds) text += (text.empty() ? "" : ",") + std::string(session_core::name(kind));
  return text;
}

// ---- prompts ----

void on_sign_in_answered(SessionsState& state, int index, int method, const std::string& account, secure::SecretString password,
                         bool remember) {
  if (index < 0) return;
  std::shared_ptr<PasswordAcceptedCallback> save_password;
  {
    auto tabs = state.tabs.borrow_mut();
    if (static_cast<std::size_t>(index) >= tabs->size()) return;
    SessionTab& tab = (*tabs)[static_cast<std::size_t>(index)];
    std::vector<CredentialKind> offered;
    // Read before the answer is queued: the engine publishes nothing newer until it takes it.
    const std::uint64_t asked_at = tab.session ? tab.session->state_version() : 0;
    if (tab.session) offered = offered_kinds(*tab.session);
    std::optional<CredentialKind> kind;
    for (CredentialKind offer : offered)
      if (sign_in_method(offer) == method) {
        kind = offer;
        break;
      }
    if (!kind) {
      ::logging::warn(kTarget, "sign-in answered with a method not offered",
                      {{"id", tab.id}, {"method", method}, {"offered", kinds_text(offered)}});
      return;
    }
    ::logging::info(kTarget, "sign-in answered",
                    {{"id", tab.id}, {"kind", session_core::name(*kind)}, {"remember", remember}});
    bool queued = false;
    if (tab.session && tab.session->rdp()) {
      queued = queue(tab, rdp_engine::session::Command(rdp_engine::session::command::SignIn{*kind, account, password}));
    } else {
      vnc_engine::session::SignInAnswer answer = vnc_engine::session::SignInAnswer::without_credentials(*kind);
      if (carries_account(*kind)) answer.user_name = account;
      if (carries_password(*kind)) answer.password = password;
      queued = queue(tab, Command(std::move(answer)));
    }
    if (queued) {
      tab.sign_in_answered = true;
      tab.sign_in_answered_at = asked_at;
    }
    if (queued && remember && carries_password(*kind)) save_password = tab.on_password_accepted;
  }
  if (save_password && *save_password) (*save_password)(account, password);
  refresh_ui_models(state, static_cast<std::size_t>(index));
}

std::optional<vnc_engine::AppleSessionMode> session_mode(std::string_view key) {
  using vnc_engine::AppleSessionMode;
  if (key == "share_console_asking") return AppleSessionMode::ShareConsoleAsking;
  if (key == "share_console_without_asking") return AppleSessionMode::ShareConsoleWithoutAsking;
  if (key == "virtual_display") return AppleSessionMode::VirtualDisplay;
  return std::nullopt;
}

void on_session_choice_answered(SessionsState& state, int index, const std::string& key) {
  if (index < 0) return;
  const auto mode = session_mode(key);
  if (!mode) return;
  {
    auto tabs = state.tabs.borrow_mut();
    if (static_cast<std::size_t>(index) >= tabs->size()) return;
    SessionTab& tab = (*tabs)[static_cast<std::size_t>(index)];
    const auto* vnc = tab.session ? tab.session->vnc() : nullptr;
    const std::uint64_t asked_at = vnc ? vnc->snapshots.version() : 0;
    // A way of joining the host did not offer (taking the console without asking, say) is
    // never sent, whatever the dialog reports.
    const bool offered = vnc && vnc->snapshots.with([&](const session_core::SessionSnapshot& s) {
      return s.session_choice_prompt && s.session_choice_prompt->allowed[static_cast<std::size_t>(*mode)];
    });
    if (!offered) {
      ::logging::warn(kTarget, "session choice answered with a choice not offered", {{"id", tab.id}, {"choice", key}});
      return;
    }
    ::logging::info(kTarget, "session choice answered", {{"id", tab.id}, {"choice", key}});
    if (!queue(tab, Command(command::SessionChoice{*mode}))) return;
    tab.choice_answered = true;
    tab.choice_answered_at = asked_at;
  }
  refresh_ui_models(state, static_cast<std::size_t>(index));
}

void on_certificate_answered(SessionsState& state, int index, bool trusted) {
  if (index < 0) return;
  {
    auto tabs = state.tabs.borrow_mut();
    if (static_cast<std::size_t>(index) >= tabs->size()) return;
    SessionTab& tab = (*tabs)[static_cast<std::size_t>(index)];
    ::logging::info(kTarget, "certificate answered", {{"id", tab.id}, {"trusted", trusted}});
    tab.certificate_question.reset();
    // Only RDP sessions take the decision; the card stays away until the session asks again.
    if (queue_rdp_setting(tab, rdp_engine::session::command::TrustCertificate{trusted})) tab.certificate_answered = true;
  }
  refresh_ui_models(state, static_cast<std::size_t>(index));
}

// The handler with the state it acts on, while that lives.
template <class... Args>
std::function<void(Args...)> bound(const std::weak_ptr<SessionsState>& owner, void (*handler)(SessionsState&, Args...)) {
  return [owner, handler](Args... args) {
    if (auto state = owner.lock()) handler(*state, std::forward<Args>(args)...);
  };
}

std::function<void(int)> prompt_cancelled(const std::weak_ptr<SessionsState>& owner, std::string_view prompt) {
  return [owner, prompt](int index) {
    if (auto state = owner.lock()) cancel_prompt(*state, index, prompt);
  };
}

// ---- files ----

bool is_folder(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

void on_receive_files_answered(SessionsState& state, int index, bool choose_folder) {
  if (index < 0) return;
  std::uint64_t id = 0;
  std::optional<std::filesystem::path> offered_folder;
  {
    auto tabs = state.tabs.borrow();
    if (static_cast<std::size_t>(index) >= tabs->size()) return;
    const SessionTab& tab = (*tabs)[static_cast<std::size_t>(index)];
    if (!tab.save_prompt) return;
    id = tab.id;
    offered_folder = tab.save_prompt->folder;
  }
  std::optional<std::filesystem::path> folder;
  if (!choose_folder && offered_folder && is_folder(*offered_folder)) {
    folder = offered_folder;
  } else {
    const auto start = *state.save_folder.borrow();
    folder = state.surface ? state.surface->pick_folder(start) : std::nullopt;
    if (!folder) return;
  }
  std::optional<SavePrompt> offer;
  {
    auto tabs = state.tabs.borrow_mut();
    auto found = std::find_if(tabs->begin(), tabs->end(), [id](const SessionTab& t) { return t.id == id; });
    if (found != tabs->end()) offer = std::exchange(found->save_prompt, std::nullopt);
  }
  if (!offer) {
    ::logging::info("velmarquin::app::saving", "the offer of dragged files went away while a folder was picked",
                    {{"tab", id}});
    return;
  }
  *state.save_folder.borrow_mut() = folder;
  {
    auto tabs = state.tabs.borrow();
    auto found = std::find_if(tabs->begin(), tabs->end(), [id](const SessionTab& t) { return t.id == id; });
    if (found != tabs->end()) {
      ::logging::info(kTarget, "receiving files from the server", {{"tab", id}, {"files", offer->files.size()}});
      if (!queue(*found, Command(command::ReceiveFiles{std::move(offer->files), folder->string(), false})))
        ::logging::warn(kTarget, "the session took no file request", {{"tab", id}});
    }
  }
  save_prompt_closed(state, id);
}

void on_save_dragged_files_cancelled(SessionsState& state, int index) {
  if (index < 0) return;
  std::uint64_t id = 0;
  {
    auto tabs = state.tabs.borrow();
    if (static_cast<std::size_t>(index) >= tabs->size()) return;
    const SessionTab& tab = (*tabs)[static_cast<std::size_t>(index)];
    if (!tab.save_prompt) return;
    id = tab.id;
  }
  std::optional<SavePrompt> offer;
  {
    auto tabs = state.tabs.borrow_mut();
    auto found = std::find_if(tabs->begin(), tabs->end(), [id](const SessionTab& t) { return t.id == id; });
    if (found != tabs->end()) offer = std::exchange(found->save_prompt, std::nullopt);
  }
  if (!offer) return;
  ::logging::info("velmarquin::app::saving", "saving dragged files cancelled", {{"tab", id}});
  save_prompt_closed(state, id);
}

void on_transfer_cancel(SessionsState& state, int index, int transfer) {
  if (index < 0 || transfer < 0) {
    ::logging::warn(kTarget, "a transfer's cancel names no tab or no transfer", {{"index", index}, {"id", transfer}});
    return;
  }
  auto tabs = state.tabs.borrow();
  const SessionTab* tab =
      static_cast<std::size_t>(index) < tabs->size() ? &(*tabs)[static_cast<std::size_t>(index)] : nullptr;
  if (tab == nullptr || !tab->session || !tab->session->vnc()) {
    ::logging::warn(kTarget, "a transfer's cancel found no VNC session", {{"tab", index}, {"session_id", transfer}});
    return;
  }
  auto& commands = tab->session->vnc()->commands;
  if (commands.try_send(Command(command::CancelTransfer{static_cast<std::uint32_t>(transfer)}))) {
    ::logging::debug(kTarget, "transfer cancel sent to the session", {{"tab", tab->id}, {"session_id", transfer}});
    return;
  }
  ::logging::warn(kTarget, "the session did not take a transfer's cancel",
                  {{"tab", tab->id},
                   {"session_id", transfer},
                   {"error", commands.is_closed() ? "the session has ended" : "the session's command queue is full"}});
}

// ---- toolbar and tabs ----

void on_tab_selected(SessionsState& state, int index) {
  show_tab(state, index >= 0, index >= 0 ? std::optional<std::size_t>(static_cast<std::size_t>(index)) : std::nullopt);
}

void on_tab_close_requested(SessionsState& state, int index) {
  if (index < 0) return;
  close_tab(state, static_cast<std::size_t>(index));
}

void on_reconnect_requested(SessionsState& state, int index) {
  const auto at = tab_position(state, index);
  if (!at) return;
  std::uint64_t id = 0;
  bool environment_sign_in = false;
  std::optional<sidebar::HostTarget> target;
  {
    auto tabs = state.tabs.borrow_mut();
    SessionTab& tab = (*tabs)[*at];
    if (tab.reconnecting) return;
    tab.reconnecting = true;
    id = tab.id;
    environment_sign_in = tab.environment_sign_in;
    if (auto saved = tab.profile_id ? connection_store::id::parse_bookmark_id(*tab.profile_id) : std::nullopt)
      target = sidebar::SavedTarget{*saved};
    else
      target = sidebar::AddressTarget{tab.endpoint, tab.title};
  }
  ::logging::info(kTarget, "reconnecting", {{"id", id}});
  refresh_ui_models(state, *at);
  // The tab is opened again from what it was opened from, in its own place.
  if (state.hooks.reopen) state.hooks.reopen(*target, id, environment_sign_in);
}

void on_display_chosen(SessionsState& state, int index, int display) {
  if (display < 0) return;
  with_tab(state, index, [display](SessionsState& state, const SessionTab& tab) {
    command::SelectDisplay selection;
    if (display > 0) {
      const auto record = session_view_record(tab, read_session_area(state));
      if (static_cast<std::size_t>(display) > record.display_ids.size()) return;
      selection = {true, record.display_ids[static_cast<std::size_t>(display) - 1]};
    }
    ::logging::debug(kTarget, "display chosen", {{"id", tab.id}, {"display", display}});
    (void)queue(tab, Command(selection));
  });
}

void on_quality_chosen(SessionsState& state, int index, int quality) {
  if (quality < 0 || quality > 3) return;
  with_tab(state, index, [quality](SessionsState&, const SessionTab& tab) {
    ::logging::debug(kTarget, "quality chosen", {{"id", tab.id}, {"quality", quality}});
    (void)queue(tab, Command(command::SetQuality{static_cast<vnc_engine::Quality>(quality)}));
  });
}

void on_keyboard_chosen(SessionsState& state, int index, int mode) {
  if (index < 0 || mode < 0 || mode > 1) return;
  {
    auto tabs = state.tabs.borrow_mut();
    if (static_cast<std::size_t>(index) < tabs->size()) {
      SessionTab& tab = (*tabs)[static_cast<std::size_t>(index)];
      ::logging::debug(kTarget, "keyboard chosen", {{"id", tab.id}, {"mode", mode}});
      // Only RDP sessions have a keyboard mode; it is stored only when the session took it.
      const auto chosen = static_cast<KeyboardMode>(mode);
      if (queue_rdp_setting(tab, rdp_engine::session::command::SetKeyboardMode{engine_keyboard_mode(chosen)}))
        tab.keyboard_mode = chosen;
    }
  }
  refresh_ui_models(state, static_cast<std::size_t>(index));
}

void on_curtain_switched(SessionsState& state, int index, bool on) {
  with_tab(state, index, [on](SessionsState&, const SessionTab& tab) {
    ::logging::debug(kTarget, "curtain switched", {{"id", tab.id}, {"curtained", on}});
    (void)queue(tab, Command(command::SetCurtain{on}));
  });
}

void on_view_only_switched(SessionsState& state, int index, bool on) {
  if (index < 0) return;
  {
    auto tabs = state.tabs.borrow_mut();
    if (static_cast<std::size_t>(index) < tabs->size()) {
      SessionTab& tab = (*tabs)[static_cast<std::size_t>(index)];
      ::logging::debug(kTarget, "view only switched", {{"id", tab.id}, {"view_only", on}});
      // Stored only when the session took it, so that the tab never claims a mode the session
      // does not have.
      const bool queued = tab.session && tab.session->rdp()
                              ? queue(tab, rdp_engine::session::Command(rdp_engine::session::command::SetViewOnly{on}))
                              : queue(tab, Command(command::SetViewOnly{on}));
      if (queued) tab.view_only = on;
    }
  }
  refresh_ui_models(state, static_cast<std::size_t>(index));
}

void on_reserved_combination(SessionsState& state, int index) {
  std::shared_ptr<session_core::input::InputRoute> route;
  with_tab(state, index, [&route](SessionsState&, const SessionTab& tab) {
    ::logging::debug(kTarget, "reserved combination sent", {{"id", tab.id}, {"combo", "CtrlAltDel"}});
    // A tab that only views sends no keys, whatever the session would do with them.
    if (!tab.view_only && tab.session) route = tab.session->input();
  });
  if (!route) return;
  using keyboard::KeyCode;
  constexpr KeyCode keys[] = {KeyCode::ControlLeft, KeyCode::AltLeft, KeyCode::Delete};
  auto send = [&](KeyCode key, bool pressed) {
    session_core::input::KeyEvent event;
    event.pressed = pressed;
    event.code = static_cast<std::uint8_t>(key);
    (void)route->send(session_core::input::InputEvent(event));
  };
  for (KeyCode key : keys) send(key, true);
  for (auto key = std::rbegin(keys); key != std::rend(keys); ++key) send(*key, false);
}

void on_session_view_area_changed(SessionsState& state, float x, float y, float width, float height) {
  state.view_area = session_core::view::LogicalRect{x, y, width, height};
  update_keyboard_focus(state);
}

void on_session_view_area_cleared(SessionsState& state) {
  state.view_area.reset();
  update_keyboard_focus(state);
}

void on_session_viewport_changed(SessionsState& state, float x, float y, float width, float height) {
  state.viewport = session_core::view::LogicalRect{x, y, width, height};
  update_keyboard_focus(state);
}

}  // namespace

void on_autofit_timer(SessionsState& state) {
  const SessionArea area = read_session_area(state);
  const std::uint32_t width = physical_length(area.rect.width, area.scale);
  const std::uint32_t height = physical_length(area.rect.height, area.scale);
  if (width == 0 || height == 0) return;
  const DesktopSize size = autofit_size(width, height);
  const auto percent = static_cast<std::uint16_t>(std::lround(std::clamp(area.scale * 100.0, 1.0, 65535.0)));
  auto tabs = state.tabs.borrow_mut();
  for (SessionTab& tab : *tabs) {
    if (!tab.autofit) continue;
    if (tab.fit_request && tab.fit_request->width == size.width && tab.fit_request->height == size.height) continue;
    // Asked again at the next run when the queue did not take it.
    const bool queued = tab.session && tab.session->rdp()
                            ? queue_rdp_setting(tab, rdp_engine::session::command::Resize{size.width, size.height})
                            : queue(tab, Command(command::RequestDesktopSize{size.width, size.height, percent}));
    if (!queued) continue;
    tab.fit_request = SessionViewSize{size.width, size.height};
    ::logging::debug(kTarget, "autofit", {{"id", tab.id}, {"width", size.width}, {"height", size.height}});
  }
}

void on_session_view_resized(SessionsState& state) {
  // The area's size properties are bindings that may not yet have caught up with the change that
  // signals here: read now, a stale side would place the picture until the next refresh.
  if (!std::exchange(state.view_refresh_posted, true)) {
    QTimer::singleShot(0, [owner = state.self] {
      auto alive = owner.lock();
      if (!alive) return;
      alive->view_refresh_posted = false;
      if (alive->active_tab) refresh_ui_models(*alive, *alive->active_tab);
    });
  }
  if (!state.autofit_timer) {
    state.autofit_timer = std::make_unique<QTimer>();
    state.autofit_timer->setSingleShot(true);
    QObject::connect(state.autofit_timer.get(), &QTimer::timeout, [owner = state.self] {
      if (auto alive = owner.lock()) on_autofit_timer(*alive);
    });
  }
  state.autofit_timer->start(kAutofitDelayMs);
}

void install_session_handlers(const std::weak_ptr<SessionsState>& owner, SessionCallbacks& callbacks) {
  callbacks.tab_selected = bound(owner, on_tab_selected);
  callbacks.tab_close_requested = bound(owner, on_tab_close_requested);
  callbacks.current_tab_close_requested = bound(owner, on_tab_close_requested);
  callbacks.sign_in_answered = bound(owner, on_sign_in_answered);
  callbacks.sign_in_cancelled = prompt_cancelled(owner, "sign-in");
  callbacks.session_choice_answered = bound(owner, on_session_choice_answered);
  callbacks.session_choice_cancelled = prompt_cancelled(owner, "session choice");
  callbacks.certificate_answered = bound(owner, on_certificate_answered);
  callbacks.certificate_cancelled = prompt_cancelled(owner, "certificate");
  callbacks.receive_files_answered = bound(owner, on_receive_files_answered);
  callbacks.save_dragged_files_cancelled = bound(owner, on_save_dragged_files_cancelled);
  callbacks.transfer_cancel = bound(owner, on_transfer_cancel);
  callbacks.reconnect_requested = bound(owner, on_reconnect_requested);
  callbacks.display_chosen = bound(owner, on_display_chosen);
  callbacks.quality_chosen = bound(owner, on_quality_chosen);
  callbacks.keyboard_chosen = bound(owner, on_keyboard_chosen);
  callbacks.curtain_switched = bound(owner, on_curtain_switched);
  callbacks.view_only_switched = bound(owner, on_view_only_switched);
  callbacks.reserved_combination = bound(owner, on_reserved_combination);
  callbacks.session_view_area_changed = bound(owner, on_session_view_area_changed);
  callbacks.session_view_area_cleared = bound(owner, on_session_view_area_cleared);
  callbacks.session_viewport_changed = bound(owner, on_session_viewport_changed);
  callbacks.session_view_resized = bound(owner, on_session_view_resized);
}

}  // namespace velmarquin::app
