// The tabs' lifecycle: showing, closing, the snapshots the watchers hand over, the picture's
// wake-ups, and the Sessions object over them.
#include "sessions/sessions.hpp"

#include <QTimer>

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <functional>
#include <mutex>

#include "connect.hpp"
#include "logging/log.hpp"
#include "picture_present.hpp"
#include "remote_pointer_handler.hpp"
#include "session_errors.hpp"
#include "session_handlers.hpp"
#include "session_refresh.hpp"
#include "tab_session.hpp"
#include "velmarquin/app/session_view.hpp"

namespace velmarquin::picture {

std::string_view name(PictureUpdate update) {
  switch (update) {
    case PictureUpdate::Nothing: return "Nothing";
    case PictureUpdate::Pointer: return "Pointer";
    case PictureUpdate::Damage: return "Damage";
    case PictureUpdate::Replaced: return "Replaced";
  }
  return "Nothing";
}

void PictureState::reset(std::uint32_t new_width, std::uint32_t new_height) {
  // The first real size counts every pixel decoded so far; later ones only what follows.
  decoded_at_reset = width > 1 ? decoded_pixels : 0;
  width = new_width;
  height = new_height;
  covered.assign((std::uint64_t{new_width} * new_height + 63) / 64, 0);
  covered_count = 0;
  complete_reported = false;
}

void PictureState::cover(const framebuffer::Rect& rect) {
  const std::uint64_t right = std::min<std::uint64_t>(std::uint64_t{rect.x} + rect.width, width);
  const std::uint64_t bottom = std::min<std::uint64_t>(std::uint64_t{rect.y} + rect.height, height);
  if (rect.x >= right) return;
  // Sets `bits` of one word, counting the pixels they newly cover.
  auto mark = [this](std::size_t word, std::uint64_t bits) {
    covered_count += static_cast<std::uint64_t>(std::popcount(bits & ~covered[word]));
    covered[word] |= bits;
  };
  for (std::uint64_t y = rect.y; y < bottom; ++y) {
    const std::uint64_t from = y * width + rect.x;
    const std::uint64_t to = y * width + right;
    std::size_t word = static_cast<std::size_t>(from / 64);
    const std::size_t last = static_cast<std::size_t>((to - 1) / 64);
    const std::uint64_t head = ~std::uint64_t{0} << (from % 64);
    const std::uint64_t tail = ~std::uint64_t{0} >> (63 - (to - 1) % 64);
    if (word == last) {
      mark(word, head & tail);
      continue;
    }
    mark(word++, head);
    for (; word < last; ++word) mark(word, ~std::uint64_t{0});
    mark(last, tail);
  }
}

void PictureState::cover_all() {
  covered.assign(covered.size(), ~std::uint64_t{0});
  covered_count = std::uint64_t{width} * height;
}

}  // namespace velmarquin::picture

namespace velmarquin::app {
namespace {

constexpr std::string_view kTarget = "velmarquin::app";

using session_core::SessionPhase;

void detach_picture(TabSession& session) {
  if (!session.picture.sink) return;
  (void)session.mailbox()->clear_sink();
  session.picture.sink.reset();
}

std::uint8_t list_state_of(SessionPhase phase) {
  switch (phase) {
    case SessionPhase::Connected:
    case SessionPhase::NegotiatingMedia:
    case SessionPhase::MediaActive: return 1;
    case SessionPhase::Reconnecting: return 2;
    case SessionPhase::Failed: return 3;
    case SessionPhase::Closed: return 255;
    default: return 0;
  }
}

sidebar::TabState tab_state_of(std::uint8_t list_state) {
  switch (list_state) {
    case 1: return sidebar::TabState::Connected;
    case 2: return sidebar::TabState::Reconnecting;
    case 3: return sidebar::TabState::Failed;
    default: return sidebar::TabState::Connecting;  // also a tab that has published nothing yet
  }
}

bool is_connected_phase(SessionPhase phase) {
  return phase == SessionPhase::Connected || phase == SessionPhase::NegotiatingMedia ||
         phase == SessionPhase::MediaActive;
}

void report_complete_picture(const SessionsState& state, std::uint64_t id, TabSession& session) {
  auto& picture = session.picture;
  if (picture.complete_reported || !picture.complete()) return;
  picture.complete_reported = true;
  ::logging::debug(kTarget, "first complete picture", {{"id", id}, {"width", picture.width}, {"height", picture.height}});
  if (state.first_complete_picture) state.first_complete_picture(id, *session.framebuffer());
}

// The drags over the picture of tab `id` reach that tab's session while the state lives.
PictureDrags picture_drags(SessionsState& state, std::uint64_t id) {
  PictureDrags drags;
  drags.accepts_files = [owner = state.self, id] {
    auto alive = owner.lock();
    if (!alive) return false;
    const auto index = tab_index_by_id(*alive, id);
    if (!index) return false;
    auto tabs = alive->tabs.borrow();
    const SessionTab& tab = (*tabs)[*index];
    return tab.session && tab.snapshot && tab.snapshot->vnc && tab.snapshot->vnc->drag_supported;
  };
  drags.send = [owner = state.self, id](vnc_engine::session::Command command) {
    auto alive = owner.lock();
    if (!alive) return;
    const auto index = tab_index_by_id(*alive, id);
    if (!index) return;
    auto tabs = alive->tabs.borrow();
    const SessionTab& tab = (*tabs)[*index];
    if (auto* vnc = tab.session ? tab.session->vnc() : nullptr) (void)vnc->commands.try_send(std::move(command));
  };
  return drags;
}

}  // namespace

TabSnapshot wrap_vnc_snapshot(session_core::SessionSnapshot snapshot, std::uint64_t version) {
  return TabSnapshot{std::make_unique<session_core::SessionSnapshot>(std::move(snapshot)), nullptr, version};
}

TabSnapshot wrap_rdp_snapshot(rdp_engine::session::RdpSnapshot snapshot, std::uint64_t version) {
  return TabSnapshot{nullptr, std::make_unique<rdp_engine::session::RdpSnapshot>(std::move(snapshot)), version};
}

SessionPhase TabSnapshot::phase() const {
  if (vnc) return vnc->phase;
  if (rdp) return rdp->phase;
  return SessionPhase::Idle;
}

namespace {
template <class Field>
const auto* field_of(const TabSnapshot& snapshot, Field field) {
  const auto& value = snapshot.vnc ? field(*snapshot.vnc) : field(*snapshot.rdp);
  return value ? &*value : nullptr;
}
}  // namespace

const session_core::error::SessionError* TabSnapshot::last_error() const {
  if (!vnc && !rdp) return nullptr;
  return field_of(*this, [](const auto& s) -> const auto& { return s.last_error; });
}
const session_core::SignInPrompt* TabSnapshot::sign_in_prompt() const {
  if (!vnc && !rdp) return nullptr;
  return field_of(*this, [](const auto& s) -> const auto& { return s.sign_in_prompt; });
}
const session_core::ReconnectInfo* TabSnapshot::reconnect() const {
  if (!vnc && !rdp) return nullptr;
  return field_of(*this, [](const auto& s) -> const auto& { return s.reconnect; });
}
std::uint64_t TabSnapshot::pixels() const { return vnc ? vnc->pixels : rdp ? rdp->pixels : 0; }

const std::shared_ptr<framebuffer::SharedFramebuffer>& TabSession::framebuffer() const {
  return std::visit([](const auto& h) -> const auto& { return h.framebuffer; }, handle);
}
const std::shared_ptr<framebuffer::UpdateMailbox>& TabSession::mailbox() const {
  return std::visit([](const auto& h) -> const auto& { return h.mailbox; }, handle);
}
const std::shared_ptr<session_core::input::InputRoute>& TabSession::input() const {
  return std::visit([](const auto& h) -> const auto& { return h.input; }, handle);
}
void TabSession::cancel() {
  std::visit([](auto& h) { h.cancel.cancel(); }, handle);
}
SessionPhase TabSession::phase() const {
  if (const auto* v = vnc()) return v->snapshots.with([](const auto& s) { return s.phase; });
  return rdp()->state.with([](const auto& s) { return s.phase; });
}
std::uint64_t TabSession::state_version() const {
  if (const auto* v = vnc()) return v->snapshots.version();
  return rdp()->state.version();
}
bool TabSession::ended() const {
  if (const auto* v = vnc()) return v->snapshots.is_closed();
  return rdp()->state.is_closed();
}

std::optional<std::size_t> tab_index_by_id(const SessionsState& state, std::uint64_t id) {
  auto tabs = state.tabs.borrow();
  for (std::size_t i = 0; i < tabs->size(); ++i)
    if ((*tabs)[i].id == id) return i;
  return std::nullopt;
}

void show_tab(SessionsState& state, bool show, std::optional<std::size_t> index) {
  std::shared_ptr<TabSession> session;
  std::uint64_t id = 0;
  bool hide_picture = false;
  {
    auto tabs = state.tabs.borrow_mut();
    if (!show || (index && *index >= tabs->size())) index.reset();
    if (state.active_tab && *state.active_tab < tabs->size() && state.active_tab != index) {
      if (auto& shown = (*tabs)[*state.active_tab].session) detach_picture(*shown);
    }
    state.active_tab = index;
    if (!index) {
      hide_picture = true;
    } else {
      SessionTab& tab = (*tabs)[*index];
      if (!tab.session || tab.picture_failure) hide_picture = true;
      else if (!tab.session->picture.sink) session = tab.session;
      id = tab.id;
    }
  }
  if (hide_picture) show_session_picture(state.surface, std::nullopt, nullptr);
  shown_tab_changed(state);
  if (!session) return;
  // Updates a hidden tab left pending are not lost: the whole framebuffer counts as new.
  {
    std::shared_lock lock(session->framebuffer()->lock);
    const auto& fb = session->framebuffer()->framebuffer;
    session->picture.reset(fb.width(), fb.height());
  }
  session->picture.cover_all();
  // The picture reads the tab's mailbox itself and tells what it took.
  auto source = view::framebuffer_source(session->framebuffer(), session->mailbox());
  source.taken = [owner = state.self, id](const framebuffer::PendingUpdate& update) {
    if (auto alive = owner.lock()) on_picture_update(*alive, id, update);
  };
  session->picture.sink =
      show_session_picture(state.surface,
                           PictureSource{std::move(source), session->input(), picture_drags(state, id),
                                         session->compositor_output, state.gfx_device,
                                         [owner = state.self, id] {
                                           if (auto alive = owner.lock()) on_picture_failed(*alive, id);
                                         },
                                         session->media_store},
                           session->pointer);
  report_complete_picture(state, id, *session);
}

picture::PictureUpdate apply_update(picture::PictureState& picture, const framebuffer::PendingUpdate& update) {
  if (update.generation == 0 && !update.resized && !update.pointer && update.damage.is_empty())
    return picture::PictureUpdate::Nothing;
  picture::PictureUpdate result = picture::PictureUpdate::Nothing;
  if (update.resized) {
    picture.reset(update.resized->width, update.resized->height);
    result = picture::PictureUpdate::Replaced;
  }
  // A resize marks the whole frame as changed before any pixel of the new size arrived, so only
  // the rectangles that come with it count. A complete picture stays complete until the next
  // resize, so the pixels of later updates are not marked.
  if (!picture.complete()) {
    if (update.damage.overflowed() && !update.resized) {
      picture.cover_all();
    } else {
      for (const auto& rect : update.damage.rects()) picture.cover(rect);
    }
  }
  if (result == picture::PictureUpdate::Nothing) {
    if (!update.damage.is_empty())
      result = picture::PictureUpdate::Damage;
    else if (update.pointer)
      result = picture::PictureUpdate::Pointer;
  }
  return result;
}

void on_picture_update(SessionsState& state, std::uint64_t id, const framebuffer::PendingUpdate& update) {
  auto index = tab_index_by_id(state, id);
  if (!index || state.active_tab != index) return;
  auto session = (*state.tabs.borrow())[*index].session;
  if (!session) return;
  const auto taken = apply_update(session->picture, update);
  ::logging::trace(kTarget, "picture woke", {{"id", id}, {"update", picture::name(taken)}});
  if (taken == picture::PictureUpdate::Replaced) refresh_ui_models(state, *index);
  report_complete_picture(state, id, *session);
}

void on_picture_failed(SessionsState& state, std::uint64_t id) {
  auto index = tab_index_by_id(state, id);
  if (!index) return;
  std::shared_ptr<TabSession> session;
  {
    auto tabs = state.tabs.borrow_mut();
    SessionTab& tab = (*tabs)[*index];
    if (tab.picture_failure) return;
    tab.picture_failure = picture_not_drawn();
    session = tab.session;
  }
  const auto failure = picture_not_drawn();
  ::logging::error(kTarget, "the picture could not be drawn; the session ends", {{"id", id}});
  ::logging::debug(kTarget, "session error",
                   {{"id", id}, {"title_code", failure.title_code}, {"detail_code", failure.detail_code},
                    {"detail", failure.detail}, {"message", failure.message}});
  if (session) {
    if (state.active_tab == index) {
      detach_picture(*session);
      show_session_picture(state.surface, std::nullopt, nullptr);
    }
    session->cancel();
  }
  refresh_ui_models(state, *index);
}

void close_tab(SessionsState& state, std::size_t index) {
  SessionTab tab;
  {
    auto tabs = state.tabs.borrow_mut();
    if (index >= tabs->size()) return;
    tab = std::move((*tabs)[index]);
    tabs->erase(tabs->begin() + static_cast<std::ptrdiff_t>(index));
  }
  if (tab.session) {
    detach_picture(*tab.session);
    tab.session->cancel();
  }
  ::logging::info(kTarget, "tab closed", {{"id", tab.id}, {"endpoint", tab.endpoint.text()}});
  tab = SessionTab{};
  // The shown index moves before the window's list shrinks: an index past its end, even for a
  // moment, reads as no tab shown, and the session area would drop its toolbar, pin and all.
  const std::size_t remaining = state.tabs.borrow()->size();
  if (state.active_tab == index) {
    state.active_tab.reset();
    if (remaining > 0)
      show_tab(state, true, std::min(index, remaining - 1));
    else
      show_tab(state, false, std::nullopt);
  } else if (state.active_tab && *state.active_tab > index) {
    --*state.active_tab;
    if (state.face) state.face->write_current_tab(current_tab_value(state.active_tab));
  }
  sync_tab_list(state);
  if (state.hooks.tabs_changed) state.hooks.tabs_changed();
}

std::vector<std::shared_ptr<TabSession>> close_all_sessions(SessionsState& state) {
  std::vector<SessionTab> tabs = std::move(*state.tabs.borrow_mut());
  state.tabs.borrow_mut()->clear();
  std::vector<std::shared_ptr<TabSession>> closing;
  for (auto& tab : tabs) {
    if (!tab.session) continue;
    detach_picture(*tab.session);
    tab.session->cancel();
    closing.push_back(tab.session);
  }
  tabs.clear();
  state.active_tab.reset();
  show_session_picture(state.surface, std::nullopt, nullptr);
  return closing;
}

void cancel_prompt(SessionsState& state, int index, std::string_view prompt) {
  if (index < 0) return;
  std::shared_ptr<TabSession> session;
  std::uint64_t id = 0;
  {
    auto tabs = state.tabs.borrow();
    if (static_cast<std::size_t>(index) >= tabs->size()) return;
    session = (*tabs)[static_cast<std::size_t>(index)].session;
    id = (*tabs)[static_cast<std::size_t>(index)].id;
  }
  ::logging::info(kTarget, "prompt cancelled", {{"id", id}, {"prompt", prompt}});
  if (session) session->cancel();
  if (prompt != "certificate") return;
  {
    auto tabs = state.tabs.borrow_mut();
    (*tabs)[static_cast<std::size_t>(index)].certificate_question.reset();
  }
  refresh_ui_models(state, static_cast<std::size_t>(index));
}

void post_tab_closed(SessionsState& state, std::uint64_t id) {
  if (auto index = tab_index_by_id(state, id)) close_tab(state, *index);
}

void schedule_retry_tick(SessionsState& state, std::optional<std::chrono::steady_clock::time_point> due,
                         std::chrono::steady_clock::time_point now) {
  if (!due || *due <= now) {
    if (state.retry_timer) state.retry_timer->stop();
    return;
  }
  if (!state.retry_timer) {
    state.retry_timer = std::make_unique<QTimer>();
    state.retry_timer->setSingleShot(true);
    state.retry_timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(state.retry_timer.get(), &QTimer::timeout, [owner = state.self] {
      auto alive = owner.lock();
      if (alive && alive->active_tab) refresh_ui_models(*alive, *alive->active_tab);
    });
  }
  state.retry_timer->start(static_cast<int>(retry_tick_delay(*due, now).count()));
}

std::chrono::milliseconds retry_tick_delay(std::chrono::steady_clock::time_point due,
                                           std::chrono::steady_clock::time_point now) {
  // The shown count is the time left rounded up: it drops when the time left reaches the whole
  // second below it.
  using std::chrono::milliseconds;
  const auto left = std::chrono::ceil<milliseconds>(due - now);
  const auto step = left - (std::chrono::ceil<std::chrono::seconds>(left) - std::chrono::seconds(1));
  return milliseconds(std::clamp<milliseconds::rep>(step.count(), 1, 1000));
}

namespace {

// The save prompt for files the host drags out of its screen.
bool ask_where_to_save(SessionsState& state, std::uint64_t tab_id, std::vector<std::string> files) {
  const auto index = tab_index_by_id(state, tab_id);
  if (!index) return false;
  if (files.empty()) {
    ::logging::info("velmarquin::app::saving", "the server's drag holds no files; not offered", {{"tab", tab_id}});
    return false;
  }
  std::optional<std::filesystem::path> folder = *state.save_folder.borrow();
  std::error_code error;
  if (folder && !std::filesystem::is_directory(*folder, error)) folder.reset();
  ::logging::info("velmarquin::app::saving", "asking where to save dragged files", {{"tab", tab_id}, {"files", files.size()}});
  {
    auto tabs = state.tabs.borrow_mut();
    (*tabs)[*index].save_prompt = SavePrompt{std::move(files), std::move(folder)};
  }
  refresh_ui_models(state, *index);
  app::note_dialog_changed(state, "save prompt", true);
  return true;
}

}  // namespace

void apply_snapshot(SessionsState& state, std::uint64_t id, TabSnapshot snapshot, bool show_session_choice) {
  auto index = tab_index_by_id(state, id);
  if (!index || (!snapshot.vnc && !snapshot.rdp)) return;
  const SessionPhase phase = snapshot.phase();
  const std::uint64_t pixels = snapshot.pixels();
  if (phase == SessionPhase::Closed && !(*state.tabs.borrow())[*index].picture_failure) {
    close_tab(state, *index);
    return;
  }
  bool rebuild_rows = false;
  std::optional<SessionErrorView> new_error;
  std::optional<std::string> rejection;
  // A drag out of the host is offered once per drag id.
  std::optional<std::vector<std::string>> offered_files;
  const bool receives_files = snapshot.vnc && snapshot.vnc->transfers_supported;
  {
    auto tabs = state.tabs.borrow_mut();
    SessionTab& tab = (*tabs)[*index];
    const TabSnapshot* old = tab.snapshot ? tab.snapshot.get() : nullptr;
    const auto* prompt = snapshot.sign_in_prompt();
    // The engine publishes nothing while it waits for an answer, so a snapshot sent after the
    // answer has closed that prompt or asks again. On a busy machine the watch can skip the
    // closing one and hand over the next question at once, which must not read as answered.
    if (prompt == nullptr || snapshot.version > tab.sign_in_answered_at) tab.sign_in_answered = false;
    if (!show_session_choice || snapshot.version > tab.choice_answered_at) tab.choice_answered = false;
    tab.certificate_answered = false;
    tab.show_session_choice = show_session_choice;
    const std::uint8_t list_state = list_state_of(phase);
    if (snapshot.vnc && snapshot.vnc->drag_offer && tab.offered_drag != snapshot.vnc->drag_offer->id) {
      tab.offered_drag = snapshot.vnc->drag_offer->id;
      offered_files = snapshot.vnc->drag_offer->files;
    }
    if (is_connected_phase(phase)) tab.has_connected = true;
    const auto* error = snapshot.last_error();
    const auto* old_error = old ? old->last_error() : nullptr;
    if (error && (old_error == nullptr || *old_error != *error)) new_error = map_session_state(error, tab.has_connected);
    // The engine moves a refused sign-in's error into the prompt it raises again.
    const auto* old_prompt = old ? old->sign_in_prompt() : nullptr;
    if (prompt && prompt->rejection && (old_prompt == nullptr || old_prompt->rejection != prompt->rejection))
      rejection = prompt->rejection;
    // A pause counts from when it was published; the same pause published again keeps its end.
    const auto* reconnect = snapshot.reconnect();
    const auto* old_reconnect = old ? old->reconnect() : nullptr;
    if (reconnect == nullptr)
      tab.retry_due.reset();
    else if (!tab.retry_due || old_reconnect == nullptr || *old_reconnect != *reconnect)
      tab.retry_due = state.now() + reconnect->delay;
    if (!tab.snapshot)
      tab.snapshot = std::make_shared<TabSnapshot>(std::move(snapshot));
    else
      *tab.snapshot = std::move(snapshot);
    if (tab.save_prompt && !receives_files) tab.save_prompt.reset();
    rebuild_rows = tab.list_state == 255 || tab.list_state != list_state;
    tab.list_state = list_state;
  }
  if (offered_files && offered_files->empty()) {
    ::logging::debug("velmarquin::app::saving", "the server's drag holds no files; not offered", {{"tab", id}});
  } else if (offered_files && !receives_files) {
    ::logging::debug("velmarquin::app::saving", "the session receives no files; not offered", {{"tab", id}});
  } else if (offered_files) {
    ask_where_to_save(state, id, std::move(*offered_files));
  }
  if (state.active_tab == index) {
    auto session = (*state.tabs.borrow())[*index].session;
    if (session) {
      session->picture.decoded_pixels = pixels;
      report_complete_picture(state, id, *session);
    }
  }
  if (rejection) ::logging::debug(kTarget, "sign-in asked again", {{"id", id}, {"rejection", *rejection}});
  if (new_error) {
    ::logging::debug(kTarget, "session error",
                    {{"id", id},
                     {"title_code", new_error->title_code},
                     {"detail_code", new_error->detail_code},
                     {"detail", new_error->detail},
                     {"message", new_error->message}});
  }
  refresh_ui_models(state, *index);
  if (state.active_tab == index) sync_transfer_rows(state);
  if (rebuild_rows && state.hooks.tabs_changed) state.hooks.tabs_changed();
}

void sync_transfer_rows(SessionsState& state) {
  std::vector<TransferRow> rows;
  {
    auto tabs = state.tabs.borrow();
    if (state.active_tab && *state.active_tab < tabs->size()) {
      const auto& tab = (*tabs)[*state.active_tab];
      if (tab.placed_transfers)
        for (const auto& entry : *tab.placed_transfers) rows.push_back(transfer_row(entry));
      else if (tab.snapshot && tab.snapshot->vnc)
        for (const auto& entry : tab.snapshot->vnc->transfers) rows.push_back(transfer_row(entry));
    }
  }
  {
    auto current = state.transfer_rows.borrow_mut();
    if (*current == rows) return;
    *current = rows;
  }
  if (state.face) state.face->write_transfer_rows(rows);
}

SessionsState::SessionsState() = default;
SessionsState::~SessionsState() = default;

Sessions::Sessions(std::shared_ptr<runtime::Runtime> runtime) : state_(std::make_shared<SessionsState>()) {
  state_->runtime = std::move(runtime);
  state_->self = state_;
}

Sessions::~Sessions() = default;

void Sessions::set_hooks(SessionHooks hooks) { state_->hooks = std::move(hooks); }

void Sessions::set_pictures_on_cpu(bool on_cpu) { state_->pictures_on_cpu = on_cpu; }

void Sessions::set_first_complete_picture_hook(
    std::function<void(std::uint64_t, const framebuffer::SharedFramebuffer&)> hook) {
  state_->first_complete_picture = std::move(hook);
}

void Sessions::attach(SessionTabs* face, SessionSurface* surface) {
  state_->face = face;
  state_->surface = surface;
  if (face == nullptr) return;
  SessionCallbacks callbacks;
  install_session_handlers(state_, callbacks);
  face->install(std::move(callbacks));
}

void Sessions::view_resized() { on_session_view_resized(*state_); }

bool Sessions::ask_certificate(std::uint64_t tab_id, CertificateQuestion question) {
  const auto index = tab_index_by_id(*state_, tab_id);
  if (!index) return false;
  {
    auto tabs = state_->tabs.borrow_mut();
    (*tabs)[*index].certificate_question = std::move(question);
  }
  refresh_ui_models(*state_, *index);
  app::note_dialog_changed(*state_, "certificate", true);
  return true;
}

bool Sessions::offer_dragged_files(std::uint64_t tab_id, std::vector<std::string> files) {
  return ask_where_to_save(*state_, tab_id, std::move(files));
}

bool Sessions::place_transfers(std::uint64_t tab_id, std::vector<vnc_engine::transfer::TransferEntry> transfers) {
  const auto index = tab_index_by_id(*state_, tab_id);
  if (!index) return false;
  {
    auto tabs = state_->tabs.borrow_mut();
    (*tabs)[*index].placed_transfers = std::move(transfers);
  }
  if (state_->active_tab == index) {
    sync_transfer_rows(*state_);
    update_keyboard_focus(*state_);
  }
  return true;
}

bool Sessions::open(ConnectRequest request, bool replace, std::uint64_t tab_id) {
  return connect_host(*state_, std::move(request), replace, tab_id);
}

void Sessions::show(std::optional<std::size_t> index) {
  if (index && *index >= count()) return;
  show_tab(*state_, index.has_value(), index);
}
void Sessions::close(std::size_t index) { close_tab(*state_, index); }
void Sessions::close_all(std::function<void()> ended) {
  auto closing = close_all_sessions(*state_);
  if (!ended) return;
  const auto all_ended = [closing] {
    return std::ranges::all_of(closing, [](const auto& session) { return session->ended(); });
  };
  if (all_ended()) {
    ended();
    return;
  }
  // A cancelled task closes its socket on a runtime thread and says so only by closing its
  // state watch, so the wait polls; a task stuck past the bound does not hold the caller.
  constexpr auto kPoll = std::chrono::milliseconds(20);
  constexpr int kPolls = 100;
  auto* timer = new QTimer();
  timer->setInterval(kPoll);
  QObject::connect(timer, &QTimer::timeout, [timer, all_ended, ended = std::move(ended), polls = 0]() mutable {
    if (!all_ended() && ++polls < kPolls) return;
    timer->stop();
    timer->deleteLater();
    ended();
  });
  timer->start();
}

void Sessions::reconnect_failed(std::uint64_t tab_id) {
  auto index = tab_index_by_id(*state_, tab_id);
  if (!index) return;
  (*state_->tabs.borrow_mut())[*index].reconnecting = false;
  refresh_ui_models(*state_, *index);
}

std::size_t Sessions::count() const { return state_->tabs.borrow()->size(); }
std::optional<std::size_t> Sessions::shown() const { return state_->active_tab; }
std::optional<std::size_t> Sessions::index_of(std::uint64_t id) const { return tab_index_by_id(*state_, id); }

std::optional<std::size_t> Sessions::find_tab_for_host(const sidebar::HostTarget& target) const {
  auto tabs = state_->tabs.borrow();
  for (std::size_t i = 0; i < tabs->size(); ++i) {
    const SessionTab& tab = (*tabs)[i];
    const bool same = std::visit(
        [&](const auto& t) {
          if constexpr (std::is_same_v<std::decay_t<decltype(t)>, sidebar::SavedTarget>)
            return tab.profile_id && *tab.profile_id == t.id.text();
          else
            return tab.endpoint.same_endpoint(t.address);
        },
        target);
    if (same) return i;
  }
  return std::nullopt;
}

std::vector<sidebar::TabPresence> Sessions::presence() const {
  std::vector<sidebar::TabPresence> presence;
  for (const auto& tab : *state_->tabs.borrow())
    presence.push_back({tab.endpoint.text(), tab.profile_id, tab_state_of(tab.list_state)});
  return presence;
}

std::vector<SessionViewFields> Sessions::rows() const {
  std::vector<SessionViewFields> rows;
  if (state_->face)
    for (std::size_t i = 0; const auto* row = state_->face->model().row(i); ++i) rows.push_back(*row);
  return rows;
}

std::shared_ptr<const framebuffer::SharedFramebuffer> Sessions::framebuffer(std::uint64_t id) const {
  auto index = tab_index_by_id(*state_, id);
  if (!index) return nullptr;
  const auto& session = (*state_->tabs.borrow())[*index].session;
  return session ? session->framebuffer() : nullptr;
}

void Sessions::dialog_changed(std::string_view dialog, bool open) {
  app::note_dialog_changed(*state_, dialog, open);
  update_keyboard_focus(*state_);
}

SessionOverlays Sessions::overlays() const {
  SessionOverlays overlays;
  overlays.viewport = state_->viewport;
  overlays.view_area = state_->view_area;
  overlays.has_transfer_rows = !state_->transfer_rows.borrow()->empty();
  auto tabs = state_->tabs.borrow();
  overlays.save_prompt =
      state_->active_tab && *state_->active_tab < tabs->size() && (*tabs)[*state_->active_tab].save_prompt.has_value();
  return overlays;
}

void Sessions::set_picture_overlays(const std::array<input::OverlayRect, input::kOverlayCount>& overlays) {
  app::set_picture_overlays(state_->surface, overlays);
}

}  // namespace velmarquin::app
