/*
 * Turns what a tab's session has published into the plain record the window shows, and writes that
 * record, the display names and the statistics to the window. A refresh reads the session area,
 * brings the model's rows in line with the tab list, builds the record while the tabs are
 * borrowed, and writes to the window once that borrow has ended. A background tab just gets its
 * row updated; the active tab also drives the retry countdown, the shown view and the statistics.
 * Without a window the writes are skipped.
 */
#include "session_refresh.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "logging/log.hpp"
#include "session_errors.hpp"
#include "sessions/panel_texts.hpp"
#include "tab_session.hpp"
#include "ui/text_limits.hpp"
#include "velmarquin/app/session_view.hpp"

namespace velmarquin::app {
namespace {

constexpr std::string_view kTarget = "velmarquin::app";
constexpr std::size_t kErrorDetailLimit = 2000;

using session_core::CredentialKind;
using session_core::SecurityKind;
using session_core::SessionPhase;

bool is_connected_phase(SessionPhase phase) {
  return phase == SessionPhase::Connected || phase == SessionPhase::NegotiatingMedia ||
         phase == SessionPhase::MediaActive;
}

// A plain cast would wrap: 3000000000 would come out negative, while the clamp gives 2147483647.
std::int32_t clamp_i32(std::uint64_t value) {
  return static_cast<std::int32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int32_t>::max()));
}

std::int32_t security_note(const session_core::SessionSnapshot& s) {
  // Once the host's records are encrypted the notes that say the screen travels in the clear
  // would be false.
  if (s.phase == SessionPhase::Failed || !s.security || s.encrypted_screen) return 0;
  // There is no default, so a compiler can warn when SecurityKind gains an enumerator; the return
  // below serves values outside the enumeration.
  switch (*s.security) {
    case SecurityKind::None:
    case SecurityKind::RdpPlain: return 1;
    case SecurityKind::ClassicVncAuthentication: return 2;
    case SecurityKind::AppleDiffieHellman:
    case SecurityKind::AppleAskObserve:
    case SecurityKind::AppleAskControl: return s.encrypted_input ? 5 : 3;
    case SecurityKind::AppleSrp: return 4;
    case SecurityKind::RdpHybrid:
    case SecurityKind::RdpTls: return 0;
  }
  return 0;
}

// Trailing slashes go first, or "/srv/docs/" would end in an empty segment; here it gives "docs",
// and a name with no slash comes back whole.
std::string last_segment(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  std::string_view segment = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return std::string(segment.empty() ? path : segment);
}

std::string folder_label(const std::filesystem::path& folder) {
  std::string name = folder.filename().string();
  // filename() is empty for a root such as "/" and for a path ending in a slash, so the whole path
  // stands in for it.
  if (name.empty()) name = folder.string();
  return ui::limit_code_points(name, 24, 23);
}

void fill_save_prompt(SessionViewFields& row, const SavePrompt& prompt) {
  row.save_item_count = clamp_i32(prompt.files.size());
  if (prompt.files.size() == 1) row.save_item_name = last_segment(prompt.files.front());
  if (prompt.folder) row.save_folder_name = folder_label(*prompt.folder);
}

// Serves both certificate sources: the question held by the tab and the change reported in an RDP
// snapshot. An absent remembered fingerprint is what makes it a first use.
void fill_certificate(SessionViewFields& row, const CertificateQuestion& question) {
  row.prompt = 4;
  row.certificate_host = question.host;
  row.certificate_first_use = !question.remembered;
  if (question.remembered) row.remembered_fingerprint = format_fingerprint(*question.remembered);
  row.presented_fingerprint = format_fingerprint(question.presented);
}

void fill_sign_in(SessionViewFields& row, const SessionTab& tab, const session_core::SignInPrompt& prompt) {
  row.sign_in_host = tab.title;
  row.sign_in_detail = ui::limit_code_points(prompt.message, kErrorDetailLimit, kErrorDetailLimit);
  row.sign_in_error = ui::limit_code_points(prompt.rejection.value_or(""), kErrorDetailLimit, kErrorDetailLimit);
  row.sign_in_account = tab.user_name.value_or("");
  row.sign_in_method = sign_in_method(prompt.preselected);
  // Kinds are folded into dialog methods first, so an Apple account and a Windows account both set
  // offers_account. The default branch stands for method 3, the remaining value sign_in_method
  // returns.
  for (CredentialKind kind : prompt.offered) {
    switch (sign_in_method(kind)) {
      case 0: row.offers_account = true; break;
      case 1: row.offers_vnc_password = true; break;
      case 2: row.offers_ask = true; break;
      default: row.offers_no_security = true; break;
    }
  }
  row.keychain_allowed = tab.on_password_accepted != nullptr;
}

void fill_session_choice(SessionViewFields& row, const SessionTab& tab, const session_core::SessionChoicePrompt& prompt) {
  using vnc_engine::AppleSessionMode;
  row.join_host = tab.title;
  row.console_user = ui::limit_code_points(prompt.console_user, kErrorDetailLimit, kErrorDetailLimit);
  // The enumerator's value is the index, so the order of the allowed list has to follow
  // AppleSessionMode.
  row.offers_share_asking = prompt.allowed[static_cast<std::size_t>(AppleSessionMode::ShareConsoleAsking)];
  row.offers_take_console = prompt.allowed[static_cast<std::size_t>(AppleSessionMode::ShareConsoleWithoutAsking)];
  row.offers_virtual_display = prompt.allowed[static_cast<std::size_t>(AppleSessionMode::VirtualDisplay)];
  row.ask_only = !row.offers_take_console;
  row.choice_refused = prompt.previously_refused;
}

void fill_displays(SessionViewRecord& record, const session_core::SessionSnapshot& s) {
  // One display leaves nothing to choose, so below two the lists stay empty, as they do outside
  // the connected phases.
  if (!s.display_layout || s.display_layout->displays.size() < 2 || !is_connected_phase(s.phase)) return;
  const auto& displays = s.display_layout->displays;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    // Two displays with the first as main become "1 (main)" and "2". Names and ids are pushed
    // together so that a position in one is valid in the other.
    record.display_names.push_back(fmt::format("{}{}", i + 1, displays[i].is_main ? " (main)" : ""));
    record.display_ids.push_back(displays[i].id);
  }
  record.current_display = s.display_layout->current_display;
  record.row.has_displays = true;
  if (!record.current_display) return;
  const auto found = std::find(record.display_ids.begin(), record.display_ids.end(), *record.current_display);
  // Counted from one, with -1 for a current display that is not in the list: ids 7 and 9 with 9
  // current give an offset of 1 and an index of 2.
  record.row.display_index = found == record.display_ids.end() ? -1 : static_cast<std::int32_t>(found - record.display_ids.begin()) + 1;
}

}  // namespace

std::int32_t sign_in_method(CredentialKind kind) {
  switch (kind) {
    case CredentialKind::AppleAccount:
    case CredentialKind::WindowsAccount: return 0;
    case CredentialKind::VncPassword: return 1;
    case CredentialKind::AskPermission: return 2;
    case CredentialKind::NoSecurity: return 3;
  }
  return 0;
}

session_core::SessionPhase session_phase(const SessionTab& tab) {
  return tab.snapshot ? tab.snapshot->phase() : SessionPhase::Idle;
}

namespace {

// The size of the picture the session draws into; none before it has one.
std::pair<std::uint32_t, std::uint32_t> picture_size(const TabSnapshot& snapshot) {
  if (snapshot.vnc) return {snapshot.vnc->width, snapshot.vnc->height};
  if (snapshot.rdp && snapshot.rdp->desktop_size)
    return {snapshot.rdp->desktop_size->width, snapshot.rdp->desktop_size->height};
  return {0, 0};
}

// The toolbar of a VNC tab: the quality, the curtain, the displays and the security note.
void fill_vnc_toolbar(SessionViewRecord& record, const session_core::SessionSnapshot& s) {
  SessionViewFields& row = record.row;
  // The caller has to set row.connected first. It is tested beside the phase because a picture
  // failure clears it while the snapshot can still say Connected. The media phases count as
  // connected but do not offer the quality.
  row.quality_offered = row.connected && s.phase == SessionPhase::Connected;
  // Only an Apple host's encodings follow the quality; any other host ignores the choice.
  row.quality_changeable = row.quality_offered && s.apple.has_value();
  row.quality_index = static_cast<std::int32_t>(s.quality);
  row.curtain_offered = row.connected && s.apple.has_value();
  row.security_note = security_note(s);
  fill_displays(record, s);
}

// The host's certificate is awaiting the user's decision: remembered absent on first use.
void fill_rdp_certificate(SessionViewFields& row, const SessionTab& tab,
                          const rdp_engine::session::CertificateChange& change) {
  CertificateQuestion question;
  question.host = tab.title;
  question.remembered = change.remembered;
  question.presented = change.presented;
  fill_certificate(row, question);
}

}  // namespace

SessionViewRecord session_view_record(const SessionTab& tab, const SessionArea& area,
                                      std::chrono::steady_clock::time_point now) {
  SessionViewRecord record;
  SessionViewFields& row = record.row;
  row.title = tab.title;
  row.host_name = tab.title;
  // A tab with no session yet is shown as VNC; is_rdp turns true once there is a session without a
  // VNC side.
  row.vnc_session = !tab.session || tab.session->vnc() != nullptr;
  row.is_rdp = !row.vnc_session;
  row.observing = tab.view_only;
  row.keyboard_index = static_cast<std::int32_t>(tab.keyboard_mode);
  row.reconnecting = tab.reconnecting;
  // With no snapshot there is no phase to derive the rest from, so the record ends with the tab's
  // own fields and, if one is held, the certificate question.
  if (!tab.snapshot || (!tab.snapshot->vnc && !tab.snapshot->rdp)) {
    if (tab.certificate_question) fill_certificate(row, *tab.certificate_question);
    return record;
  }
  const TabSnapshot& snapshot = *tab.snapshot;
  // A picture failure is kept by the tab, not the session, so it overrides the phase the snapshot
  // reports. The reconnection is dropped with it, or a countdown could appear beside the failure.
  const SessionPhase phase = tab.picture_failure ? SessionPhase::Failed : snapshot.phase();
  const auto [width, height] = picture_size(snapshot);
  const auto* reconnect = tab.picture_failure ? nullptr : snapshot.reconnect();
  const auto* last_error = snapshot.last_error();
  const auto* sign_in_prompt = snapshot.sign_in_prompt();

  const bool has_picture = width > 0 && height > 0;
  std::optional<ReconnectAttempt> attempt;
  // Rounded up: a pause of a fraction of a second does not read "0s".
  if (reconnect) {
    const auto left = tab.retry_due ? std::chrono::duration_cast<std::chrono::milliseconds>(*tab.retry_due - now)
                                    : reconnect->delay;
    // With 1200 ms left this reads 2 s. An overdue retry can give a negative count, which is held
    // at 0 because the cast to unsigned would turn -1 into 4294967295.
    attempt = ReconnectAttempt{reconnect->attempt,
                               static_cast<std::uint32_t>(std::max<std::int64_t>(
                                   0, std::chrono::ceil<std::chrono::seconds>(left).count()))};
  }
  const SessionStatus status = session_status(phase, has_picture, attempt);
  row.progress_stage = status.code;
  if (status.code == 2 || status.code == 3) row.progress_host = tab.endpoint.text();
  if (status.code == 10) {
    row.retry_attempt = clamp_i32(status.attempt);
    row.retry_seconds = clamp_i32(status.delay_seconds);
    // Read without a test, so session_status must give code 10 only when it was handed an attempt,
    // which exists exactly when reconnect is set.
    row.retry_limit = clamp_i32(reconnect->max_attempts);
  }

  row.connected = is_connected_phase(phase);
  row.ctrl_alt_del_available = row.connected && !tab.view_only;
  if (snapshot.vnc) fill_vnc_toolbar(record, *snapshot.vnc);

  if (has_picture && row.connected) {
    const auto placement = place_picture(area.rect.width, area.rect.height, area.scale, width, height, true);
    row.live = true;
    row.picture_x = placement.rect.x;
    row.picture_y = placement.rect.y;
    row.picture_width = placement.rect.width;
    row.picture_height = placement.rect.height;
  }

  // These pointers reach into the tab's snapshot, so they hold only while the caller keeps the tab
  // in place.
  const auto* session_choice = snapshot.vnc && snapshot.vnc->session_choice_prompt ? &*snapshot.vnc->session_choice_prompt : nullptr;
  const auto* certificate_change =
      snapshot.rdp && snapshot.rdp->phase == SessionPhase::AwaitingTrustDecision && snapshot.rdp->certificate_change
          ? &*snapshot.rdp->certificate_change
          : nullptr;
  // One prompt is shown at a time and the order decides which: a failure hides the rest, then come
  // the session choice, the sign-in, the certificate and last the save prompt. The answered flags
  // hide a prompt that the snapshot still carries after the user has replied.
  if (phase == SessionPhase::Failed) {
    row.prompt = 3;
    const SessionErrorView error =
        tab.picture_failure ? *tab.picture_failure : map_session_state(last_error, tab.has_connected);
    row.error_title = error.title_code;
    row.error_cause = error.detail_code;
    row.error_message = error.detail;
    // A server's reason can run to 64 KiB; the overlay shows its start.
    row.error_detail = ui::limit_code_points(error.message, kErrorDetailLimit, kErrorDetailLimit);
  } else if (session_choice && tab.show_session_choice && !tab.choice_answered) {
    row.prompt = 2;
    fill_session_choice(row, tab, *session_choice);
  } else if (sign_in_prompt && !tab.sign_in_answered) {
    row.prompt = 1;
    fill_sign_in(row, tab, *sign_in_prompt);
  } else if (certificate_change && !tab.certificate_answered) {
    fill_rdp_certificate(row, tab, *certificate_change);
  } else if (tab.certificate_question) {
    fill_certificate(row, *tab.certificate_question);
  } else if (tab.save_prompt) {
    row.prompt = 5;
    fill_save_prompt(row, *tab.save_prompt);
  }

  // Connected wins over an open prompt, so a save prompt in a running session leaves this at 1. A
  // question held by the tab, with no certificate_change in the snapshot, does not count as
  // waiting.
  if (row.connected)
    row.connection_status = 1;
  else if (phase == SessionPhase::Failed)
    row.connection_status = 3;
  else if (row.prompt == 1 || row.prompt == 2 || (row.prompt == 4 && certificate_change))
    row.connection_status = 2;
  return record;
}

SessionArea read_session_area(SessionsState& state) { return state.surface ? state.surface->session_area() : SessionArea{}; }

void update_keyboard_focus(SessionsState& state) {
  if (state.surface) state.surface->overlays_changed();
}

void sync_tab_list(SessionsState& state) {
  if (!state.face) return;
  std::vector<std::uint64_t> ids;
  for (const auto& tab : *state.tabs.borrow()) ids.push_back(tab.id);
  state.face->model().sync_ids(ids);
}

void shown_tab_changed(SessionsState& state) {
  // With a tab active, its refresh does the rest. With none, the view and the display names are
  // cleared here, and refresh_statistics writes empty figures.
  if (state.face) state.face->write_current_tab(current_tab_value(state.active_tab));
  if (state.active_tab) {
    refresh_ui_models(state, *state.active_tab);
    return;
  }
  if (state.face) {
    state.face->write_shown_view(std::nullopt);
    state.face->write_display_names({});
  }
  refresh_statistics(state);
}

void refresh_ui_models(SessionsState& state, std::size_t index) {
  const SessionArea area = read_session_area(state);
  // Comes before the row is written, because set_row ignores an index the model has no row for,
  // and a row at a stale position would take another tab's fields.
  sync_tab_list(state);
  std::optional<SessionViewRecord> record;
  std::optional<std::chrono::steady_clock::time_point> retry_due;
  const auto now = state.now();
  {
    // The record and the due time are held outside this block, so the borrow can end with it. The
    // calls below raise window signals, and code they run may want the tabs again.
    auto tabs = state.tabs.borrow();
    if (index < tabs->size()) {
      record = session_view_record((*tabs)[index], area, now);
      retry_due = (*tabs)[index].retry_due;
    }
  }
  if (!record) return;
  // Only the active tab's countdown is scheduled. An empty active_tab compares unequal to the
  // index, so with no active tab this is skipped too.
  if (state.active_tab == index) schedule_retry_tick(state, retry_due, now);
  if (state.face) state.face->model().set_row(index, record->row);
  if (state.active_tab != index) return;
  if (state.face) {
    // Also restores a shown tab that moved: syncing takes its row out of the model for a moment,
    // which drops it as the shown record. It follows set_row so that the view is announced with
    // its new fields.
    state.face->write_shown_view(index);
    state.face->write_display_names(record->display_names);
  }
  sync_transfer_rows(state);
  refresh_statistics(state);
  update_keyboard_focus(state);
}

namespace {

SessionStatistics vnc_session_statistics(const session_core::SessionSnapshot& s) {
  TrafficFigures traffic;
  traffic.width = s.width;
  traffic.height = s.height;
  traffic.received_bytes_per_second = s.receive_rate;
  traffic.sent_bytes_per_second = s.send_rate;
  for (const auto& entry : s.recent_encodings)
    traffic.mix.push_back(ShareEntry{std::string(encoding_label(entry.encoding)), entry.count});
  return vnc_statistics(traffic, s.decode_load);
}

SessionStatistics vnc_or_media_statistics(const session_core::SessionSnapshot& s) {
  // Media statistics, once present, replace the encoding figures outright; the two are not merged.
  if (s.media_stats) return media_statistics(media_figures(*s.media_stats, s.media_rates));
  return vnc_session_statistics(s);
}

SessionStatistics rdp_session_statistics(const rdp_engine::session::RdpSnapshot& s) {
  TrafficFigures traffic;
  if (s.desktop_size) {
    traffic.width = s.desktop_size->width;
    traffic.height = s.desktop_size->height;
  }
  traffic.received_bytes_per_second = s.receive_rate;
  traffic.sent_bytes_per_second = s.send_rate;
  for (const auto& entry : s.graphics_activity)
    traffic.mix.push_back(ShareEntry{std::string(codec_label(entry.kind)), entry.count});
  std::optional<SoundFormat> sound;
  if (s.sound_format) sound = SoundFormat{s.sound_format->sample_rate, s.sound_format->channels};
  return rdp_statistics(traffic, sound);
}

}  // namespace

MediaFigures media_figures(const vnc_engine::media::MediaStats& stats,
                           const std::optional<std::array<std::uint64_t, 3>>& rates) {
  MediaFigures figures;
  figures.tiles = stats.tile_count;
  if (rates) {
    figures.video_bytes_per_second = (*rates)[0];
    figures.audio_bytes_per_second = (*rates)[1];
    figures.units_per_second = (*rates)[2];
  }
  figures.keyframe_requests = stats.keyframe_requests;
  figures.incomplete_units = stats.incomplete_access_units;
  figures.h264 = stats.codec == media_native::VideoCodec::H264;
  figures.audio_active = stats.audio_packets > 0;
  figures.picture_width = stats.backing_width;
  figures.picture_height = stats.backing_height;
  return figures;
}

void refresh_statistics(SessionsState& state) {
  // This default record is what gets written when no tab is active, the index is past the list or
  // the session is not connected, which clears the figures of the tab shown before.
  SessionStatistics statistics;
  {
    auto tabs = state.tabs.borrow();
    if (state.active_tab && *state.active_tab < tabs->size()) {
      const SessionTab& tab = (*tabs)[*state.active_tab];
      if (tab.snapshot && is_connected_phase(tab.snapshot->phase())) {
        if (tab.snapshot->vnc) statistics = vnc_or_media_statistics(*tab.snapshot->vnc);
        if (tab.snapshot->rdp) statistics = rdp_session_statistics(*tab.snapshot->rdp);
      }
    }
  }
  if (state.face) state.face->write_statistics(statistics);
}

std::string_view codec_label(std::uint8_t kind) {
  // The position is the codec index, so the order must not change: 6 gives AVC420, and 8, one past
  // the end, gives a question mark.
  static constexpr std::string_view kNames[] = {"Bitmap",      "Uncompressed", "ClearCodec", "Planar",
                                                "RemoteFX",    "Progressive",  "AVC420",     "AVC444"};
  return kind < std::size(kNames) ? kNames[kind] : std::string_view("?");
}

std::string encoding_label(std::int32_t encoding) {
  switch (encoding) {
    case 0: return "Raw";
    case 1: return "CopyRect";
    case 2: return "RRE";
    case 5: return "Hextile";
    case 7: return "Tight";
    case 16: return "ZRLE";
    case 1011: return "MultiVariant";
    // Takes negative numbers as well, which RFB uses for pseudo-encodings: -239 reads "-239".
    default: return fmt::format("{}", encoding);
  }
}

void note_dialog_changed(const SessionsState& state, std::string_view dialog, bool open) {
  ::logging::debug(kTarget, "dialog changed",
                   {{"dialog", dialog},
                    {"open", open},
                    {"tabs", state.tabs.borrow()->size()},
                    {"current", current_tab_value(state.active_tab)}});
}

void save_prompt_closed(SessionsState& state, std::uint64_t id) {
  // Looked up by id, since tabs may have moved or closed while the prompt was open. If the tab is
  // gone the refresh is skipped and the event is still logged.
  if (auto index = tab_index_by_id(state, id)) refresh_ui_models(state, *index);
  note_dialog_changed(state, "save prompt", false);
}

}  // namespace velmarquin::app
