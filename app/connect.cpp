/*
 * Turns an address or a prepared request into a running VNC session with its own tab, then carries
 * the session's news to the UI. connect_address adds the sign-in from the environment and passes a
 * request to connect_host, which checks it, starts the engine, places the tab and spawns two
 * coroutines. Those hold only the tab's id, never the state or the tab, and reach the UI by
 * posting continuations. The engine starts before a replaced tab is closed, so a failed attempt
 * leaves the old tab in place.
 */
#include "connect.hpp"

#include <fmt/format.h>

#include "clipboard_bridge.hpp"
#include "continuation.hpp"
#include "state/env_text.hpp"
#include "logging/log.hpp"
#include "remote_pointer_handler.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "session_tab.hpp"
#include "sessions.hpp"
#include "store_callbacks.hpp"
#include "state/ui_thread.hpp"
#include "velmarquin/app/address.hpp"

namespace velmarquin::app {
namespace {

constexpr std::string_view kTarget = "velmarquin::app";

using session_core::SessionPhase;

// Unicode white space in UTF-8: ASCII, NEL, NBSP, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000.
std::size_t space_at(std::string_view s, std::size_t i) {
  // Needs i < s.size(). The byte is made unsigned because char may be signed, and bytes from 0x80
  // up would then compare as negative.
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  auto rest = s.substr(i);
  if (rest.starts_with("\xC2\x85") || rest.starts_with("\xC2\xA0")) return 2;
  if (rest.starts_with("\xE1\x9A\x80") || rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9") ||
      rest.starts_with("\xE2\x80\xAF") || rest.starts_with("\xE2\x81\x9F") || rest.starts_with("\xE3\x80\x80"))
    return 3;
  // U+2000 to U+200A differ only in their third byte, 0x80 to 0x8A, so a range test replaces
  // eleven prefixes. The size test must come first, as it protects the reads of rest[1] and
  // rest[2].
  if (rest.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(rest[1]) == 0x80 &&
      static_cast<unsigned char>(rest[2]) >= 0x80 && static_cast<unsigned char>(rest[2]) <= 0x8A)
    return 3;
  return 0;
}

// Length of the white space that ends at `end`, 0 when none.
std::size_t space_before(std::string_view s, std::size_t end) {
  // Steps back over continuation bytes to the character's first byte; three bytes are enough for
  // the white space known here. For "a" followed by C2 A0 and end 3, width 1 lands on A0 and is
  // skipped, width 2 lands on C2, and the result is 2.
  for (std::size_t width = 1; width <= 3 && width <= end; ++width) {
    const std::size_t start = end - width;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) continue;
    // The view is not cut at `end`, so space_at may match a sequence that runs past it. Requiring
    // the exact width rejects that.
    return space_at(s, start) == width ? width : 0;
  }
  // Reached at the start of the text or after nothing but continuation bytes, which no white space
  // here ends with.
  return 0;
}

// Empty text counts as blank, so callers treat an empty name like a missing one.
bool is_blank(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t width = space_at(s, i);
    if (width == 0) return false;
    i += width;
  }
  return true;
}

// Lists the phases that do not count, so any other phase, including one added later, counts as
// connecting.
bool still_connecting(SessionPhase phase) {
  return phase != SessionPhase::Connected && phase != SessionPhase::Closed && phase != SessionPhase::Failed;
}

struct VncStart {
  vnc_engine::session::VncSessionHandle handle;
};

std::expected<VncStart, session_core::error::SessionError> start_vnc_session(AppState& state,
                                                                              const ConnectRequest& request,
                                                                              vnc_engine::session::SessionConfig config) {
  if (request.high_performance) {
    // No hardware video decoder exists in this build, so the decision is always the framebuffer.
    ::logging::warn(kTarget, "High Performance is unavailable: this build has no hardware video decoder");
  }
  // Tested before spawn, which is given the dereferenced runtime.
  if (!state.runtime)
    return std::unexpected(session_core::error::SessionError(session_core::error::SessionErrorKind::RuntimeUnavailable,
                                                             "the async runtime is not running"));
  auto handle = vnc_engine::session::spawn(std::move(config), *state.runtime);
  if (!handle) return std::unexpected(handle.error());
  return VncStart{std::move(*handle)};
}

}  // namespace

// Trims whole characters from both ends, so " host:5900" with a trailing tab becomes "host:5900".
// Inner white space stays. For text that is all white space, begin reaches the end, the second
// loop does not run, and the result is empty.
std::string trim_endpoint(std::string_view address) {
  std::size_t begin = 0;
  while (begin < address.size()) {
    const std::size_t width = space_at(address, begin);
    if (width == 0) break;
    begin += width;
  }
  std::size_t end = address.size();
  while (end > begin) {
    const std::size_t width = space_before(address, end);
    if (width == 0) break;
    end -= width;
  }
  return std::string(address.substr(begin, end - begin));
}

// Returns the first matching tab. A saved host matches by profile id alone, so a tab opened by
// address to the same endpoint is not found for it. Any other target must equal the stored
// endpoint exactly, which connect_host keeps in trimmed form.
std::optional<std::size_t> sidebar::find_tab_for_host(const AppState& state, const HostTarget& target) {
  auto tabs = state.tabs.borrow();
  for (std::size_t i = 0; i < tabs->size(); ++i) {
    const SessionTab& tab = (*tabs)[i];
    const bool same = std::visit(
        [&](const auto& t) {
          if constexpr (std::is_same_v<std::decay_t<decltype(t)>, SavedTarget>)
            return tab.profile_id && *tab.profile_id == t.id.text();
          else
            return tab.endpoint == t.address;
        },
        target);
    if (same) return i;
  }
  return std::nullopt;
}

vnc_engine::session::SessionConfig build_vnc_config(const ConnectRequest& request, const std::string& endpoint) {
  vnc_engine::session::SessionConfig config;
  config.endpoint = endpoint;
  config.preferred_encodings = request.encodings;
  // A user name without a password sets nothing. With both, the one password serves as the VNC
  // password and as the Apple password.
  if (request.password) {
    config.vnc_password = *request.password;
    if (request.username) {
      config.apple_user = *request.username;
      config.apple_password = *request.password;
    }
  }
  // A fixed resolution wins over the view's size: fixed 1920x1080 with a 1200x800 view requests
  // 1920x1080. With neither, display_request stays unset.
  if (request.apple_resolution.kind == AppleResolution::Kind::Fixed) {
    config.display_request = vnc_engine::session::DisplayRequest{request.apple_resolution.width,
                                                                 request.apple_resolution.height, request.view_scale};
  } else if (request.view) {
    config.display_request =
        vnc_engine::session::DisplayRequest{request.view->width, request.view->height, request.view_scale};
  }
  config.allow_no_security = request.allow_no_security;
  config.shared = request.shared;
  config.view_only = request.view_only;
  config.allow_sign_in_prompt = true;
  config.reconnect = request.automatic_reconnect;
  config.quality = request.quality;
  config.clipboard = request.clipboard;
  return config;
}

// Returns true only once the session runs and its tab is in the list. With `replace`, the new tab
// takes the place of the tab with tab_id; if that tab is gone, the new one goes to the end.
bool connect_host(AppState& state, ConnectRequest request, bool replace, std::uint64_t tab_id) {
  // 1-2. The endpoint, and a second attempt while the first still connects.
  std::string endpoint = trim_endpoint(request.address);
  std::optional<std::size_t> connecting;
  {
    // Borrowed in a block of its own, so the borrow has ended before show_tab works on the state.
    // The index is carried out in `connecting`.
    auto tabs = state.tabs.borrow();
    for (std::size_t i = 0; i < tabs->size(); ++i) {
      const SessionTab& tab = (*tabs)[i];
      if (tab.endpoint != endpoint || !tab.session) continue;
      const auto phase = tab.session->vnc.snapshots.with([](const auto& s) { return s.phase; });
      // Only an unfinished attempt blocks a new one. A tab already connected to the same endpoint
      // does not, so a second session to that host can be opened.
      if (still_connecting(phase)) {
        connecting = i;
        break;
      }
    }
  }
  if (connecting) {
    ::logging::warn(kTarget, "already connecting; second attempt refused", {{"endpoint", endpoint}});
    show_tab(state, false, connecting);
    return false;
  }

  // 4. The address.
  if (endpoint.empty() || endpoint.size() > kMaxEndpointBytes) {
    ::logging::warn(kTarget,
                    "the session cannot start: the address must be a non-empty host:port of at most 1024 bytes",
                    {{"endpoint", endpoint}});
    return false;
  }
  if (request.protocol == ConnectProtocol::Rdp) {
    ::logging::error(kTarget, "the session could not start: RDP sessions are not available yet",
                     {{"endpoint", endpoint}});
    return false;
  }

  // 5-7. Configuration, known addresses (none: discovery does not feed connect yet), engine.
  auto config = build_vnc_config(request, endpoint);
  auto started = start_vnc_session(state, request, std::move(config));
  if (!started) {
    ::logging::error(kTarget, fmt::format("the session could not start: {}", started.error()),
                     {{"endpoint", endpoint}});
    return false;
  }

  // 8-10.
  const std::uint64_t id = state.next_session_id++;
  // A blank name falls back to the endpoint, so the title is never blank.
  std::string title = request.name && !is_blank(*request.name) ? *request.name : endpoint;
  ::logging::info(kTarget, "connecting",
                  {{"id", id},
                   {"endpoint", endpoint},
                   {"name", title},
                   {"profile", request.profile.value_or("")},
                   {"view_only", request.view_only},
                   {"high_performance", request.high_performance},
                   {"saved_password", request.password.has_value()}});

  // 12. The tab.
  auto session = std::make_shared<TabSession>(TabSession{std::move(started->handle), {}});
  SessionTab tab;
  tab.id = id;
  // The tab shares the session with the local pointer, which is still needed below after the tab
  // has been moved into the list.
  tab.session = session;
  tab.endpoint = endpoint;
  tab.title = std::move(title);
  tab.profile_id = request.profile;
  tab.user_name = request.username;
  tab.on_password_accepted = request.on_password_accepted;
  tab.view = request.view;
  tab.view_only = request.view_only;
  // Both conditions are needed: an autofit resolution without High Performance leaves this off.
  tab.autofit = request.high_performance && request.apple_resolution.kind == AppleResolution::Kind::Autofit;

  // 13. Placement: the replaced tab is closed only now that the new session runs.
  std::optional<std::size_t> old_index = replace ? tab_index_by_id(state, tab_id) : std::nullopt;
  // The index was looked up before closing, because the id can no longer be found afterwards.
  if (old_index) close_tab(state, *old_index);
  std::size_t index = 0;
  {
    auto tabs = state.tabs.borrow_mut();
    // Closing shrinks the list, so the old index is capped at the new size. Replacing tab 2 of
    // tabs 0 to 2 leaves two tabs, and min(2, 2) inserts at the end.
    index = old_index ? std::min(*old_index, tabs->size()) : tabs->size();
    tabs->insert(tabs->begin() + static_cast<std::ptrdiff_t>(index), std::move(tab));
  }
  // Keeps the active index on the same tab after the insertion: with tab 1 active and an insertion
  // at 1, it becomes 2. An insertion behind the active tab changes nothing.
  if (state.active_tab && *state.active_tab >= index) ++*state.active_tab;

  // 14. UI.
  refresh_ui_models(state, index);
  show_tab(state, true, index);

  // 15-17. The pointer forwarder, the watcher and, with sharing on, the clipboard bridge.
  auto executor = state.runtime->executor();
  // Both coroutines take their parameters by value, since they go on after this function and its
  // locals are gone.
  runtime::spawn(executor, forward_pointer_images(id, session->vnc.remote_pointer));
  runtime::spawn(executor, watch_vnc_session(id, session->vnc.snapshots, session->vnc.commands, request.on_connected,
                                             request.apple_session));
  // A clipboard that cannot be attached is only logged; the session goes on and the call still
  // succeeds.
  if (request.clipboard) {
    auto bridged = clipboard::session::attach(clipboard::session::vnc_endpoints(session->vnc, *state.runtime),
                                              *state.runtime, post_to_ui);
    if (!bridged)
      ::logging::warn(kTarget, fmt::format("the clipboard will not sync for this session: {}", bridged.error().text()),
                      {{"id", id}});
  }
  return true;
}

// Unset variables leave their fields empty, while a variable that cannot be read is an error. The
// Apple pair, when set, takes the place of the VNC password.
std::expected<EnvironmentSignIn, std::string> read_environment_sign_in() {
  EnvironmentSignIn sign_in;
  auto vnc = read_env_text("RFB_VNC_PASSWORD");
  if (!vnc) return std::unexpected(vnc.error());
  // Two layers: the outer one tells whether reading worked, the inner one whether the variable is
  // set.
  if (*vnc) {
    sign_in.password = secure::SecretString(**vnc);
    // Wiped only after the SecretString was made from it; the other way round, the secret would be
    // built from wiped text.
    secure::wipe(vnc->value().data(), vnc->value().size());
  }
  auto user = read_env_text("RFB_APPLE_USERNAME");
  if (!user) return std::unexpected(user.error());
  auto apple = read_env_text("RFB_APPLE_PASSWORD");
  if (!apple) return std::unexpected(apple.error());
  // Exactly one of the two being set is an error, for example a user name alone. Both or neither
  // pass.
  if (user->has_value() != apple->has_value()) {
    if (*apple) secure::wipe(apple->value().data(), apple->value().size());
    return std::unexpected(std::string("RFB_APPLE_USERNAME and RFB_APPLE_PASSWORD must be set together"));
  }
  if (*user) {
    sign_in.username = std::move(**user);
    sign_in.password = secure::SecretString(**apple);  // replaces the VNC password, which wipes itself
    secure::wipe(apple->value().data(), apple->value().size());
  }
  // Only the presence counts, so the value "0" turns it on as well.
  sign_in.high_performance = std::getenv("RFB_HIGH_PERFORMANCE") != nullptr;
  return sign_in;
}

// Protocol 1 means RDP and any other number VNC. With `reconnect`, tab_id names the tab to
// replace, and its reconnecting mark is taken off again on each path that fails. On success that
// tab has been closed, so there is nothing to clear.
void connect_address(AppState& state, std::string address, std::optional<std::string> name, std::uint8_t protocol,
                     bool reconnect, std::uint64_t tab_id) {
  auto clear_reconnecting = [&] {
    if (!reconnect) return;
    // Looked up by id at the time of the failure, as the tab may have moved or gone by then.
    auto index = tab_index_by_id(state, tab_id);
    if (!index) return;
    (*state.tabs.borrow_mut())[*index].reconnecting = false;
    // The mutable borrow above is a temporary that ends with its statement, so the refresh does
    // not run inside it.
    refresh_ui_models(state, *index);
  };
  auto sign_in = read_environment_sign_in();
  if (!sign_in) {
    ::logging::error(kTarget, fmt::format("the session could not start: {}", sign_in.error()));
    clear_reconnecting();
    return;
  }
  ConnectRequest request;
  const auto parsed = sidebar::parse_host_port(address);
  // The address is rebuilt from its parsed parts, so inputs that parse to the same host and port
  // give the same endpoint text for the duplicate check.
  request.address = sidebar::format_address(parsed.host, parsed.port);
  // Falls back to the address as typed, not the rebuilt one. The name is therefore set from here
  // on, which the dereferences below rely on.
  request.name = name && !is_blank(*name) ? std::move(name) : std::optional<std::string>(address);
  request.protocol = protocol == 1 ? ConnectProtocol::Rdp : ConnectProtocol::Vnc;
  request.high_performance = sign_in->high_performance;
  request.username = std::move(sign_in->username);
  request.password = std::move(sign_in->password);
  const auto protocol_kind = protocol == 1 ? connection_store::Protocol::Rdp : connection_store::Protocol::Vnc;
  request.on_connected =
      on_connected_record_recent(state, *request.name, parsed.host, parsed.port, protocol_kind, std::nullopt);
  request.on_password_accepted =
      on_sign_in_save_new_host_password(state, *request.name, parsed.host, parsed.port, protocol_kind);
  if (!connect_host(state, std::move(request), reconnect, tab_id)) clear_reconnecting();
}

// Decides whether the user must be shown the session choice, answering with the preferred mode
// where possible. With a preference and a new prompt, try_send succeeds, choice_sent turns true
// and the result is false; later snapshots with the same prompt also give false. Once the prompt
// goes away the flag is reset, so a later prompt is answered afresh.
bool session_choice_step(const std::optional<session_core::SessionChoicePrompt>& prompt,
                         std::optional<vnc_engine::AppleSessionMode> preferred, bool& choice_sent,
                         const std::function<bool(vnc_engine::AppleSessionMode)>& try_send) {
  if (!prompt) {
    choice_sent = false;
    return false;
  }
  // A refused prompt goes to the user even when a preference exists, because sending the
  // preference again could just be refused again.
  if (prompt->previously_refused || !preferred) return true;
  if (choice_sent) return false;
  choice_sent = try_send(*preferred);
  // A choice the queue did not take is asked of the user instead of waiting for a later
  // snapshot, which may never come while the session waits for the answer.
  return !choice_sent;
}

// Connected is reported once, guarded by the flag the caller keeps. Closed and Failed are reported
// on each call, so the caller has to stop after them, as watch_vnc_session does.
std::optional<SessionOutcome> outcome_step(const session_core::SessionSnapshot& snapshot, bool& connected_reported) {
  switch (snapshot.phase) {
    case SessionPhase::Connected:
      if (connected_reported) return std::nullopt;
      connected_reported = true;
      return SessionOutcome{SessionOutcome::Kind::Connected, {}};
    case SessionPhase::Closed:
      return SessionOutcome{SessionOutcome::Kind::Closed, {}};
    case SessionPhase::Failed:
      return SessionOutcome{SessionOutcome::Kind::Failed,
                            snapshot.last_error ? snapshot.last_error->message : std::string("the session failed")};
    default:
      return std::nullopt;
  }
}

asio::awaitable<void> watch_vnc_session(std::uint64_t tab_id,
                                        runtime::Watch<session_core::SessionSnapshot>::Receiver states,
                                        runtime::Channel<vnc_engine::session::Command> commands,
                                        std::shared_ptr<OutcomeCallback> on_connected,
                                        std::optional<vnc_engine::AppleSessionMode> preferred) {
  bool connected_reported = false;
  bool choice_sent = false;
  for (;;) {
    // Reads the current snapshot before the first wait, so a state reached before this coroutine
    // started is still handled. Marking it as seen makes changed() wait for a newer one.
    session_core::SessionSnapshot snapshot = states.borrow_and_mark();
    const bool show_choice =
        session_choice_step(snapshot.session_choice_prompt, preferred, choice_sent, [&](vnc_engine::AppleSessionMode mode) {
          return commands.try_send(vnc_engine::session::Command(vnc_engine::session::command::SessionChoice{mode}));
        });
    // Works on a copy so that the Connected report is not used up while no callback is set; the
    // flag is kept only when there is one to call.
    bool connected_flag = connected_reported;
    auto outcome = outcome_step(snapshot, connected_flag);
    if (on_connected && *on_connected) {
      connected_reported = connected_flag;
      if (outcome) (*on_connected)(std::move(*outcome));
    }
    // Saved now, because the snapshot is moved away in the next statement and the phase is needed
    // after it.
    const auto phase = snapshot.phase;
    const bool posted = post_continuation(
        std::make_unique<TabSnapshot>(wrap_vnc_snapshot(std::move(snapshot))),
        [tab_id, show_choice](AppState& state, std::unique_ptr<TabSnapshot> tab_snapshot) {
          // Runs later with the state; the id identifies the tab, since its index may have changed
          // by then.
          apply_snapshot(state, tab_id, std::move(*tab_snapshot), show_choice);
        });
    // The final snapshot has been posted before this stop, so the tab still learns that the
    // session closed or failed.
    if (!posted || phase == SessionPhase::Closed || phase == SessionPhase::Failed) co_return;
    // False means that no more snapshots will come although none said Closed or Failed. The tab is
    // then told separately, or it would stay in its last state.
    if (!co_await states.changed()) {
      post_continuation(tab_id, [](AppState& state, std::uint64_t id) { post_tab_closed(state, id); });
      co_return;
    }
  }
}

asio::awaitable<void> forward_pointer_images(
    std::uint64_t tab_id, runtime::Watch<std::shared_ptr<const vnc_engine::session::PointerImage>>::Receiver images) {
  for (;;) {
    // Waits before it reads, unlike the watcher above, and ends without a message when no more
    // images can come.
    if (!co_await images.changed()) co_return;
    auto image = images.borrow_and_mark();
    const bool posted = post_continuation(std::move(image), [tab_id](AppState& state, auto image) {
      on_remote_pointer_image(state, tab_id, std::move(image));
    });
    // A failed post means the UI no longer takes work, so further images would have nowhere to go.
    if (!posted) co_return;
  }
}

}  // namespace velmarquin::app
