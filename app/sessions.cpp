/*
 * Shows, updates and closes session tabs and carries each session's output to the window. Pixels
 * wait in the session's mailbox: its sink posts a continuation, on_picture_woke takes the update
 * into the tab's PictureState, and the result is presented. Published state comes in through
 * apply_snapshot, which stores it in the tab and refreshes the models. Continuations name a tab by
 * its id, because indexes shift when tabs close. The tab list is borrowed in short scopes that end
 * before the calls that refresh the window.
 */
#include "sessions.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "connect.hpp"
#include "continuation.hpp"
#include "state/env_text.hpp"
#include "logging/log.hpp"
#include "picture_present.hpp"
#include "session_errors.hpp"
#include "session_refresh.hpp"
#include "session_tab.hpp"
#include "sidebar_flows.hpp"
#include "sidebar_test_commands.hpp"
#include "state/stores.hpp"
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

// A width of 0 or 1 stands for no real size yet. Going from 1 x 1 to 800 x 600 sets
// decoded_at_reset to 0, so pixels decoded earlier count toward the 480,000 needed. Going on to
// 1024 x 768 sets it to the present count, and 786,432 further pixels are needed unless the
// rectangles cover the picture first.
void PictureState::reset(std::uint32_t new_width, std::uint32_t new_height) {
  // The first real size counts every pixel decoded so far; later ones only what follows.
  decoded_at_reset = width > 1 ? decoded_pixels : 0;
  // The line above still needed the old width, so the new one is stored after it.
  width = new_width;
  height = new_height;
  covered.assign(static_cast<std::size_t>(new_width) * new_height, false);
  covered_count = 0;
  complete_reported = false;
}

void PictureState::cover(const framebuffer::Rect& rect) {
  // The sum is made in 64 bits so that it cannot wrap, then cut to the picture: x 700 with width
  // 200 in a picture 800 wide ends at 800. A rectangle that starts past the edge covers nothing,
  // as its loop does not run.
  const std::uint32_t right = std::min<std::uint64_t>(std::uint64_t{rect.x} + rect.width, width);
  const std::uint32_t bottom = std::min<std::uint64_t>(std::uint64_t{rect.y} + rect.height, height);
  for (std::uint32_t y = rect.y; y < bottom; ++y) {
    for (std::uint32_t x = rect.x; x < right; ++x) {
      // vector<bool> hands out a proxy, so assigning to cell changes the stored bit. Counting only
      // the cells that flip keeps covered_count right when rectangles overlap.
      auto cell = covered[static_cast<std::size_t>(y) * width + x];
      if (!cell) {
        cell = true;
        ++covered_count;
      }
    }
  }
}

void PictureState::cover_all() {
  covered.assign(covered.size(), true);
  covered_count = covered.size();
}

}  // namespace velmarquin::picture

namespace velmarquin::app {
namespace {

constexpr std::string_view kTarget = "velmarquin::app";

using session_core::SessionPhase;

// Holds the tab's id and not the tab, so a wake-up that arrives after the tab has closed finds no
// index and is dropped.
class TabFrameSink final : public framebuffer::FrameSink {
 public:
  explicit TabFrameSink(std::uint64_t id) : id_(id) {}
  void frame_ready() override {
    post_continuation(id_, [](AppState& state, std::uint64_t id) { on_picture_woke(state, id); });
  }

 private:
  std::uint64_t id_;
};

void detach_picture(TabSession& session) {
  // The sink is set while the tab is shown; without one there is nothing to detach and a second
  // call does nothing.
  if (!session.picture.sink) return;
  (void)session.vnc.mailbox->clear_sink();
  session.picture.sink.reset();
}

// apply_snapshot compares the old and new code to decide whether the host rows are rebuilt. The
// three connected phases share 1, so moving between them rebuilds nothing.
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

bool is_connected_phase(SessionPhase phase) {
  return phase == SessionPhase::Connected || phase == SessionPhase::NegotiatingMedia ||
         phase == SessionPhase::MediaActive;
}

// The folder the test hook writes each tab's first complete picture into, when set.
std::optional<std::filesystem::path> frame_dump_folder() {
  const char* folder = std::getenv("VELMARQUIN_TEST_FRAME_DIR");
  // An empty variable counts as unset.
  if (folder == nullptr || *folder == '\0') return std::nullopt;
  return std::filesystem::path(folder);
}

// Called wherever a picture may have become complete: when a tab is shown, after an update and
// after a snapshot. It passes once for each PictureState::reset, so a resize or showing the tab
// again reports anew.
void report_complete_picture(std::uint64_t id, TabSession& session) {
  auto& picture = session.picture;
  if (picture.complete_reported || !picture.complete()) return;
  // Set before the file is written, so a failed write is not tried again at each later update.
  picture.complete_reported = true;
  ::logging::debug(kTarget, "first complete picture", {{"id", id}, {"width", picture.width}, {"height", picture.height}});
  if (auto folder = frame_dump_folder()) {
    const auto path = *folder / fmt::format("tab-{}.ppm", id);
    if (!write_framebuffer_ppm(*session.vnc.framebuffer, path))
      ::logging::warn(kTarget, "the picture could not be written", {{"id", id}, {"path", path.string()}});
  }
}

}  // namespace

TabSnapshot wrap_vnc_snapshot(session_core::SessionSnapshot snapshot) {
  return TabSnapshot{std::make_unique<session_core::SessionSnapshot>(std::move(snapshot))};
}

// The index holds only until the list changes, so continuations look it up afresh.
std::optional<std::size_t> tab_index_by_id(const AppState& state, std::uint64_t id) {
  auto tabs = state.tabs.borrow();
  for (std::size_t i = 0; i < tabs->size(); ++i)
    if ((*tabs)[i].id == id) return i;
  return std::nullopt;
}

// Makes the tab at index the shown one, or shows none when index is empty; an index past the end
// changes nothing. The old tab is detached, the window is told, and then the new tab's picture is
// attached. The picture gets shared pointers to the lock and the pixels that own the whole shared
// framebuffer, so it stays alive as long as the picture uses it.
void show_tab(AppState& state, bool, std::optional<std::size_t> index) {
  std::shared_ptr<TabSession> session;
  std::shared_ptr<TabFrameSink> sink;
  std::uint64_t id = 0;
  bool hide_picture = false;
  {
    auto tabs = state.tabs.borrow_mut();
    if (index && *index >= tabs->size()) return;
    // Skipped when the same tab is shown again: its sink is still set, so session stays null below
    // and nothing is attached twice.
    if (state.active_tab && *state.active_tab < tabs->size() && state.active_tab != index) {
      if (auto& shown = (*tabs)[*state.active_tab].session) detach_picture(*shown);
    }
    state.active_tab = index;
    if (!index) {
      hide_picture = true;
    } else {
      SessionTab& tab = (*tabs)[*index];
      // Without a session there is no new picture to replace the old one, so the old one has to be
      // hidden.
      if (!tab.session) hide_picture = true;
      else if (!tab.session->picture.sink) session = tab.session;
    }
  }
  if (hide_picture) show_session_picture(state, std::nullopt);
  // The mutable borrow has ended, so the tab list can be read from here.
  shown_tab_changed(state);
  if (!session) return;
  {
    auto tabs = state.tabs.borrow_mut();
    SessionTab& tab = (*tabs)[*index];
    session = tab.session;
    id = tab.id;
    // Updates a hidden tab left pending are not lost: the whole framebuffer counts as new.
    {
      std::shared_lock lock(session->vnc.framebuffer->lock);
      const auto& fb = session->vnc.framebuffer->framebuffer;
      session->picture.reset(fb.width(), fb.height());
    }
    // Has to follow reset, which sizes the grid and clears it.
    session->picture.cover_all();
    sink = std::make_shared<TabFrameSink>(id);
    session->picture.sink = sink;
  }
  // The picture first: it starts from the whole framebuffer, and what the sink wakes for then
  // reaches it as damage.
  show_session_picture(state, PictureSource{std::shared_ptr<std::shared_mutex>(session->vnc.framebuffer, &session->vnc.framebuffer->lock),
                                            std::shared_ptr<const framebuffer::Framebuffer>(session->vnc.framebuffer, &session->vnc.framebuffer->framebuffer),
                                            session->relay, session->vnc.input});
  // Outside the borrow: the mailbox calls the sink at once when an update waits.
  (void)session->vnc.mailbox->set_sink(std::move(sink));
  // Everything was marked as covered, so a picture more than one pixel wide is reported here
  // without waiting for an update.
  report_complete_picture(id, *session);
}

// Takes what waits in the mailbox as one update and returns its strongest kind: Replaced before
// Damage before Pointer. An update with both a resize and damage is therefore Replaced, though its
// rectangles are still counted.
std::expected<picture::PictureUpdate, std::string> apply_pending_update(TabSession& session) {
  auto taken = session.vnc.mailbox->take();
  if (!taken) return std::unexpected(std::string(framebuffer::to_string(taken.error())));
  framebuffer::PendingUpdate update = std::move(*taken);
  // An update that carries nothing returns here and leaves last_update as it was.
  if (update.generation == 0 && !update.resized && !update.pointer && update.damage.is_empty())
    return picture::PictureUpdate::Nothing;
  auto& picture = session.picture;
  picture::PictureUpdate result = picture::PictureUpdate::Nothing;
  // The reset comes before the rectangles, because they belong to the new size and a later reset
  // would wipe them.
  if (update.resized) {
    picture.reset(update.resized->width, update.resized->height);
    result = picture::PictureUpdate::Replaced;
  }
  // A resize marks the whole frame as changed before any pixel of the new size arrived, so only
  // the rectangles that come with it count.
  if (update.damage.overflowed() && !update.resized) {
    picture.cover_all();
  } else {
    for (const auto& rect : update.damage.rects()) picture.cover(rect);
  }
  if (result == picture::PictureUpdate::Nothing) {
    if (!update.damage.is_empty())
      result = picture::PictureUpdate::Damage;
    else if (update.pointer)
      result = picture::PictureUpdate::Pointer;
  }
  // Moved last, since the steps above read the damage. on_picture_woke presents the frame from
  // this copy.
  picture.last_update = std::move(update);
  return result;
}

// The tab may have been closed or hidden since the wake-up was posted. Its update then stays in
// the mailbox, and show_tab starts from the whole framebuffer when the tab is shown again.
void on_picture_woke(AppState& state, std::uint64_t id) {
  auto index = tab_index_by_id(state, id);
  if (!index || state.active_tab != index) return;
  std::shared_ptr<TabSession> session;
  std::expected<picture::PictureUpdate, std::string> update = picture::PictureUpdate::Nothing;
  {
    auto tabs = state.tabs.borrow_mut();
    // The shared pointer keeps the session alive once the borrow has ended.
    session = (*tabs)[*index].session;
    if (!session) return;
    update = apply_pending_update(*session);
  }
  ::logging::trace(kTarget, "picture woke",
                   {{"id", id}, {"update", update ? std::string(picture::name(*update)) : update.error()}});
  if (!update) {
    ::logging::error(kTarget, fmt::format("the picture could not be updated: {}", update.error()), {{"id", id}});
    return;
  }
  if (*update != picture::PictureUpdate::Nothing && session->picture.last_update)
    present_frame(state, *session->relay, *session->picture.last_update, session->picture.width, session->picture.height);
  // A new size also changes the tab's record; damage and pointer updates skip that work.
  if (*update == picture::PictureUpdate::Replaced) refresh_ui_models(state, *index);
  report_complete_picture(id, *session);
}

// Takes the tab out of the list before stopping its session, so that nothing called from here on
// finds it there. Afterwards active_tab is brought back in line with the shorter list.
void close_tab(AppState& state, std::size_t index) {
  SessionTab tab;
  {
    auto tabs = state.tabs.borrow_mut();
    if (index >= tabs->size()) return;
    tab = std::move((*tabs)[index]);
    tabs->erase(tabs->begin() + static_cast<std::ptrdiff_t>(index));
  }
  if (tab.session) {
    detach_picture(*tab.session);
    tab.session->vnc.cancel.cancel();
  }
  ::logging::info(kTarget, "tab closed", {{"id", tab.id}, {"endpoint", tab.endpoint}});
  // Lets go of the session before the models are refreshed, but after the log has read the tab.
  tab = SessionTab{};
  sync_tab_list(state);
  const std::size_t remaining = state.tabs.borrow()->size();
  if (state.active_tab == index) {
    // Cleared first, because show_tab would otherwise take the tab that moved into this place for
    // the one already shown. With three tabs, closing shown tab 1 shows the tab that moves to 1,
    // and closing shown tab 2 shows min(2, 1) = 1.
    state.active_tab.reset();
    if (remaining > 0)
      show_tab(state, false, std::min(index, remaining - 1));
    else
      show_tab(state, false, std::nullopt);
  } else if (state.active_tab && *state.active_tab > index) {
    // The shown tab moved down by one: closing tab 0 while 2 is shown makes it 1. Its picture
    // stays attached, so only the number is written.
    --*state.active_tab;
    write_current_tab(state, current_tab_value(state.active_tab));
  }
  sidebar::refresh_host_rows(state);
}

void close_all_sessions(AppState& state) {
  // The list is moved out in one statement, so no borrow is held while the sessions are stopped.
  std::vector<SessionTab> tabs = std::move(*state.tabs.borrow_mut());
  state.tabs.borrow_mut()->clear();
  for (auto& tab : tabs) {
    if (!tab.session) continue;
    detach_picture(*tab.session);
    tab.session->vnc.cancel.cancel();
  }
  tabs.clear();
  state.active_tab.reset();
  show_session_picture(state, std::nullopt);
  if (state.stores) state.stores->stop_discovery();
}

// Cancelling a prompt cancels the whole session; the prompt's name only goes to the log. The tab
// stays in the list here, and a Closed snapshot removes it through apply_snapshot.
void cancel_prompt(AppState& state, int index, std::string_view prompt) {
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
  if (session) session->vnc.cancel.cancel();
}

void post_tab_closed(AppState& state, std::uint64_t id) {
  if (auto index = tab_index_by_id(state, id)) close_tab(state, *index);
}

// Stores a newly published state in its tab. It is compared with the previous one first, to find a
// new error, a new rejection or a changed list state, and what follows from these is done after
// the borrow has ended. A Closed phase closes the tab instead.
void apply_snapshot(AppState& state, std::uint64_t id, TabSnapshot snapshot, bool show_session_choice) {
  auto index = tab_index_by_id(state, id);
  if (!index || !snapshot.vnc) return;
  const session_core::SessionSnapshot& published = *snapshot.vnc;
  // Copied here because the snapshot is handed to the tab before the picture needs the count.
  const std::uint64_t pixels = published.pixels;
  if (published.phase == SessionPhase::Closed) {
    close_tab(state, *index);
    return;
  }
  bool rebuild_rows = false;
  std::optional<SessionErrorView> new_error;
  std::optional<std::string> rejection;
  {
    auto tabs = state.tabs.borrow_mut();
    SessionTab& tab = (*tabs)[*index];
    // Cleared once no sign-in prompt is published, so that a later prompt starts unanswered. While
    // the prompt is still there, the answer already given stays noted.
    if (!published.sign_in_prompt) tab.sign_in_answered = false;
    if (!show_session_choice) tab.choice_answered = false;
    tab.certificate_answered = false;
    tab.show_session_choice = show_session_choice;
    const std::uint8_t list_state = list_state_of(published.phase);
    // Stays set after the connection is lost. It has to come before map_session_state, which takes
    // it along with the error.
    if (is_connected_phase(published.phase)) tab.has_connected = true;
    const bool error_changed =
        published.last_error && (!tab.snapshot || !tab.snapshot->vnc || tab.snapshot->vnc->last_error != published.last_error);
    if (error_changed) new_error = map_session_state(&*published.last_error, tab.has_connected);
    // The engine moves a refused sign-in's error into the prompt it raises again.
    const auto* old_prompt = tab.snapshot && tab.snapshot->vnc ? &tab.snapshot->vnc->sign_in_prompt : nullptr;
    // A rejection is new when there was no prompt before or when its text differs, so a snapshot
    // that repeats it is not logged again.
    if (published.sign_in_prompt && published.sign_in_prompt->rejection &&
        (old_prompt == nullptr || !*old_prompt || (*old_prompt)->rejection != published.sign_in_prompt->rejection))
      rejection = published.sign_in_prompt->rejection;
    // Later snapshots replace the content of the same shared object, so whoever holds the pointer
    // sees the new state.
    if (!tab.snapshot)
      tab.snapshot = std::make_shared<TabSnapshot>(std::move(snapshot));
    else
      *tab.snapshot = std::move(snapshot);
    if (tab.save_prompt && !tab.snapshot->vnc->transfers_supported) tab.save_prompt.reset();
    // 255 forces a rebuild. A Closed phase has returned above, so this function never stores that
    // code itself.
    rebuild_rows = tab.list_state == 255 || tab.list_state != list_state;
    tab.list_state = list_state;
  }
  if (state.active_tab == index) {
    auto session = (*state.tabs.borrow())[*index].session;
    if (session) {
      // A hidden tab gets no count, since show_tab marks its picture as covered anyway. For the
      // shown tab the count can complete a picture that the rectangles alone did not.
      session->picture.decoded_pixels = pixels;
      report_complete_picture(id, *session);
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
  if (rebuild_rows) sidebar::refresh_host_rows(state);
}

// The session is copied out of the list so that no borrow is held while sending.
void send_to_shown_session(AppState& state, vnc_engine::session::Command command) {
  std::shared_ptr<TabSession> session;
  {
    auto tabs = state.tabs.borrow();
    if (!state.active_tab || *state.active_tab >= tabs->size()) return;
    session = (*tabs)[*state.active_tab].session;
  }
  if (session) (void)session->vnc.commands.try_send(std::move(command));
}

void sync_transfer_rows(AppState& state) {
  // Stays empty when no tab is shown or it has no snapshot yet, which clears the panel.
  std::vector<TransferRow> rows;
  {
    auto tabs = state.tabs.borrow();
    if (state.active_tab && *state.active_tab < tabs->size()) {
      const auto& snapshot = (*tabs)[*state.active_tab].snapshot;
      if (snapshot && snapshot->vnc)
        for (const auto& entry : snapshot->vnc->transfers) rows.push_back(transfer_row(entry));
    }
  }
  auto current = state.transfer_rows.borrow_mut();
  // Unchanged rows are not written again.
  if (*current != rows) *current = std::move(rows);
}

bool write_framebuffer_ppm(const vnc_engine::session::SharedFramebuffer& shared, const std::filesystem::path& path) {
  std::vector<std::uint8_t> rgb;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  {
    // The pixels are copied under the shared lock and written to disk after its release, so a slow
    // disk does not hold up whoever updates the framebuffer.
    std::shared_lock lock(shared.lock);
    const auto& fb = shared.framebuffer;
    width = fb.width();
    height = fb.height();
    const auto bytes = fb.storage_as_slice();
    rgb.resize(static_cast<std::size_t>(width) * height * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
      // Source rows lie stride bytes apart, output rows are packed at three bytes a pixel. The
      // source holds blue, green, red and a fourth byte that is dropped: 10 20 30 255 becomes 30
      // 20 10.
      const std::uint8_t* row = bytes.data() + y * fb.stride();
      std::uint8_t* out = rgb.data() + static_cast<std::size_t>(y) * width * 3;
      for (std::uint32_t x = 0; x < width; ++x) {
        out[x * 3 + 0] = row[x * 4 + 2];
        out[x * 3 + 1] = row[x * 4 + 1];
        out[x * 3 + 2] = row[x * 4 + 0];
      }
    }
  }
  const auto partial = std::filesystem::path(path.string() + ".part");
  std::FILE* file = std::fopen(partial.c_str(), "wb");
  if (file == nullptr) return false;
  const std::string header = fmt::format("P6\n{} {}\n255\n", width, height);
  bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size() &&
            std::fwrite(rgb.data(), 1, rgb.size(), file) == rgb.size();
  // fclose stands first so that the file is closed even after a failed write. Its result counts
  // too, because buffered bytes may fail to reach the disk only then.
  ok = std::fclose(file) == 0 && ok;
  std::error_code error;
  // The file takes its final name only once it is complete, so a program waiting for path does not
  // read half a picture.
  if (ok) std::filesystem::rename(partial, path, error);
  return ok && !error;
}

// One line per row of the window's tab model: title, status, progress, prompt, live and the
// sign-in methods offered, separated by tabs.
static void write_tab_rows(AppState& state, const std::filesystem::path& path) {
  // The letters of the sign-in methods keep the order a, v, k, n: a row that offers account and
  // ask ends in "ak", and one that offers none ends after the last tab.
  std::string text;
  for (const auto& row : tab_rows(state))
    text += fmt::format("{}\t{}\t{}\t{}\t{}\t{}{}{}{}\n", row.title, row.connection_status, row.progress_stage,
                        row.prompt, row.live ? 1 : 0, row.offers_account ? "a" : "", row.offers_vnc_password ? "v" : "",
                        row.offers_ask ? "k" : "", row.offers_no_security ? "n" : "");
  const auto partial = std::filesystem::path(path.string() + ".part");
  std::FILE* file = std::fopen(partial.c_str(), "wb");
  if (file == nullptr) return;
  const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (std::fclose(file) == 0 && ok) {
    std::error_code error;
    std::filesystem::rename(partial, path, error);
  }
}

void connect_from_environment(AppState& state) {
  // The outer level tells a failed read, which is logged, from a good one; the inner level is
  // empty when there is no value, and then nothing is started.
  auto value = read_env_text("RFB_PHASE1_AUTOCONNECT");
  if (!value) {
    ::logging::error(kTarget, fmt::format("the session could not start: {}", value.error()));
    return;
  }
  if (!*value) return;
  std::string address = std::move(**value);
  if (address.starts_with("rdp://"))
    connect_address(state, address.substr(6), std::nullopt, 1, false, 0);
  else
    connect_address(state, std::move(address), std::nullopt, 0, false, 0);
}

void run_test_command(AppState& state, std::string_view line) {
  // Without a space find returns npos, so the verb is the whole line and the rest is empty.
  const auto space = line.find(' ');
  const std::string_view verb = line.substr(0, space);
  std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  // The whole text has to be a number: "12" gives 12, while "12x", "-1" and an empty text give
  // nothing.
  auto number = [](std::string_view text) -> std::optional<std::uint64_t> {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
  };
  ::logging::debug(kTarget, "test command", {{"command", line}});
  if (verb == "connect") {
    connect_address(state, std::string(rest), std::nullopt, 0, false, 0);
  } else if (verb == "close") {
    // close and dump take a tab's id, show takes its index in the list.
    if (auto id = number(rest))
      if (auto index = tab_index_by_id(state, *id)) close_tab(state, *index);
  } else if (verb == "show") {
    if (auto index = number(rest)) show_tab(state, false, static_cast<std::size_t>(*index));
  } else if (verb == "rows") {
    write_tab_rows(state, std::filesystem::path(rest));
  } else if (verb == "dump") {
    // Split at the first space only, so the path after the id may contain spaces.
    const auto gap = rest.find(' ');
    if (gap == std::string_view::npos) return;
    auto id = number(rest.substr(0, gap));
    if (!id) return;
    auto index = tab_index_by_id(state, *id);
    if (!index) return;
    auto session = (*state.tabs.borrow())[*index].session;
    if (session) write_framebuffer_ppm(*session->vnc.framebuffer, std::filesystem::path(rest.substr(gap + 1)));
  } else {
    // Verbs not known here are passed on to the sidebar's commands.
    run_sidebar_test_command(state, verb, rest);
  }
}

}  // namespace velmarquin::app
