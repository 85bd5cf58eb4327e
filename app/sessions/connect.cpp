/*
 * Turns a connect request into a running session with a tab, and follows that session until it
 * ends. connect_host checks the request, builds the engine's configuration, starts the engine and
 * only then touches the tab list, so a failed start leaves the tabs as they were. Coroutines
 * spawned last carry snapshots and pointer images back to the tab. They hold the sessions state
 * weakly and name the tab by its id, since indexes shift and tabs may be gone when a posted step
 * runs. The step functions hold the decisions of the watchers apart from the waiting, with their
 * memory passed in as flags.
 */
#include "connect.hpp"

#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 inlines Asio's coroutine frame allocation and then mistakes its matching delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <variant>

#include "clipboard_bridge.hpp"
#include "gfx/compositor.hpp"
#include "gfx/gl_replay.hpp"
#include "connection_store/text.hpp"
#include "framebuffer/framebuffer.hpp"
#include "logging/log.hpp"
#include "media_factory.hpp"
#include "remote_pointer_handler.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "session_refresh.hpp"
#include "sound_output.hpp"
#include "state/continuation.hpp"
#include "state/ui_thread.hpp"
#include "tab_session.hpp"
#include "velmarquin/app/session_view.hpp"

namespace velmarquin::app {
namespace {

constexpr std::string_view kTarget = "velmarquin::app";

using session_core::SessionPhase;

// Any phase but these three counts as connecting, so one in which the session waits for the user's
// answer does too.
bool still_connecting(SessionPhase phase) {
  return phase != SessionPhase::Connected && phase != SessionPhase::Closed && phase != SessionPhase::Failed;
}

using StartedSession = std::variant<vnc_engine::session::VncSessionHandle, rdp_engine::session::RdpSessionHandle>;

session_core::error::SessionError runtime_unavailable() {
  return session_core::error::SessionError(session_core::error::SessionErrorKind::RuntimeUnavailable,
                                           "the async runtime is not running");
}

// High Performance needs a decoder for a codec the session may use; without one the session
// stays on the framebuffer path. Gives the store the session's picture reads.
std::shared_ptr<media_native::surface_store::SurfaceStore> choose_high_performance(const ConnectRequest& request,
                                                                                   vnc_engine::session::SessionConfig& config) {
  const auto& support = video_decode_support();
  const auto codec = choose_codec(support, request.force_h264);
  // No usable codec is not an error: the configuration stays untouched, and the null store tells
  // the caller that there is no decoded picture to read.
  if (!codec) {
    ::logging::warn(kTarget,
                    "High Performance requested, but libavcodec decodes no codec the session may use; the session stays on "
                    "the framebuffer path",
                    {{"hevc_444", support.hevc_444}, {"force_h264", request.force_h264}});
    return nullptr;
  }
  ::logging::info(kTarget, "High Performance: libavcodec decoder selected",
                  {{"codec", *codec == vnc_engine::session::CodecPreference::Hevc ? "Hevc" : "H264Only"}, {"vaapi", support.vaapi}});
  auto store = media_native::surface_store::SurfaceStore::create();
  // The variable's presence alone turns sound off; even an empty value does.
  const bool audio = std::getenv("RFB_NO_AUDIO") == nullptr;
  // with_media_decoders consumes the configuration and its result replaces the whole object, so
  // the fields below are set afterwards. The factory and the caller share one store: the decoders
  // are given the one that the tab keeps for its picture.
  config = std::move(config).with_media_decoders(std::make_shared<MediaFactory>(support, store, audio));
  config.audio = audio;
  config.codec = *codec;
  return store;
}

std::expected<StartedSession, session_core::error::SessionError> start_vnc(
    SessionsState& state, const ConnectRequest& request, vnc_engine::session::SessionConfig config,
    std::shared_ptr<media_native::surface_store::SurfaceStore>& media_store) {
  // Comes before the engine's start because it changes the configuration that spawn consumes. The
  // store stays null unless High Performance was asked for and a codec was found.
  if (request.high_performance) media_store = choose_high_performance(request, config);
  if (!state.runtime) return std::unexpected(runtime_unavailable());
  auto handle = vnc_engine::session::spawn(std::move(config), *state.runtime);
  if (!handle) return std::unexpected(handle.error());
  return StartedSession(std::move(*handle));
}

std::expected<StartedSession, session_core::error::SessionError> start_rdp(
    SessionsState& state, rdp_engine::session::RdpConfig config,
    std::shared_ptr<gfx::CompositorOutput>& compositor_output) {
  if (!state.runtime) return std::unexpected(runtime_unavailable());
  if (std::getenv("RFB_NO_GFX") != nullptr) {
    ::logging::info(kTarget, "RFB_NO_GFX: the Graphics Pipeline is not offered");
  } else if (state.pictures_on_cpu) {
    // The compositor's output is a GL texture, which Qt Quick drawing on the CPU cannot show.
    ::logging::info(kTarget, "the Graphics Pipeline is not offered: the window draws on the CPU");
  } else {
    // Created for the first session that needs it and kept in the state, so later sessions share
    // the device.
    if (!state.gfx_device) state.gfx_device = gfx::create_device();
    // The two halves part here: the compositor goes into the engine with the configuration, the
    // output goes back to the caller for the tab. Without the Graphics Pipeline the output stays
    // null.
    auto [compositor, output] = gfx::GpuCompositor::create(state.gfx_device);
    rdp_engine::session::RdpConfig drawn = std::move(config).with_compositor(std::move(compositor));
    config = std::move(drawn);
    compositor_output = std::move(output);
  }
  auto handle = rdp_engine::session::start_rdp_session(std::move(config), *state.runtime);
  if (!handle) return std::unexpected(handle.error());
  return StartedSession(std::move(*handle));
}

std::vector<session_core::transport::SocketAddress> known_addresses(const ConnectRequest& request,
                                                                    const std::string& endpoint) {
  std::vector<session_core::transport::SocketAddress> hints;
  std::vector<std::string> texts;
  for (const auto& known : request.known_addresses) {
    asio::ip::address ip;
    if (known.ip.family == bonjour_discovery::DiscoveredAddress::Family::V4) {
      // An IPv4 address occupies just the first four bytes of the array.
      ip = asio::ip::address_v4({known.ip.bytes[0], known.ip.bytes[1], known.ip.bytes[2], known.ip.bytes[3]});
    } else {
      // The scope id tells which network interface a link-local address belongs to; 0 stands for
      // none given.
      ip = asio::ip::address_v6(known.ip.bytes, known.ip.scope_id.value_or(0));
    }
    hints.emplace_back(ip, known.port);
    texts.push_back(sidebar::format_address(known.ip.to_text(), known.port));
  }
  if (!hints.empty())
    ::logging::debug(kTarget, "discovered addresses for the session",
                     {{"endpoint", endpoint}, {"hints", fmt::format("[{}]", fmt::join(texts, ", "))}});
  return hints;
}

// The session view in physical pixels, and the window's scale; no view while nothing is laid out.
void measure_view(SessionsState& state, ConnectRequest& request) {
  // A scale that is not finite or not above zero is replaced by 1.0, so that the lengths and the
  // percentage below are computed from a usable number.
  const SessionArea area = read_session_area(state);
  const double scale = std::isfinite(area.scale) && area.scale > 0 ? area.scale : 1.0;
  const std::uint32_t width = physical_length(area.rect.width, scale);
  const std::uint32_t height = physical_length(area.rect.height, scale);
  // Cleared first, so that a size already in the request does not survive when the view has no
  // width or no height.
  request.view.reset();
  if (width > 0 && height > 0) request.view = SessionViewSize{width, height};
  // The scale as a whole percentage between 100 and 500: 1.25 becomes 125, 0.75 would be 75 and is
  // raised to 100, 6.0 would be 600 and is lowered to 500.
  request.view_scale = static_cast<std::uint16_t>(std::clamp<long>(std::lround(scale * 100.0), 100, 500));
}

// An RDP session with the Graphics Pipeline also gives its compositor's output.
std::expected<StartedSession, session_core::error::SessionError> start_session(
    SessionsState& state, const ConnectRequest& request, bool rdp, const std::string& endpoint,
    std::shared_ptr<gfx::CompositorOutput>& compositor_output,
    std::shared_ptr<media_native::surface_store::SurfaceStore>& media_store) {
  // At most one of the two output pointers gets a value: the compositor's output for RDP, the
  // surface store for VNC. The caller hands both to the tab without asking which it is.
  if (rdp) {
    auto config = build_rdp_config(request, endpoint);
    config.known_addresses = known_addresses(request, endpoint);
    return start_rdp(state, std::move(config), compositor_output);
  }
  auto config = build_vnc_config(request, endpoint);
  config.hints = known_addresses(request, endpoint);
  return start_vnc(state, request, std::move(config), media_store);
}

// Needs a running runtime, which holds once a session has started, as both start functions check
// it. A failure costs the session its clipboard sharing and nothing else.
void attach_clipboard(clipboard::session::ClipboardEndpoints endpoints, SessionsState& state, std::uint64_t id) {
  auto bridged = clipboard::session::attach(std::move(endpoints), *state.runtime, post_to_ui);
  if (!bridged)
    ::logging::warn(kTarget, fmt::format("the clipboard will not sync for this session: {}", bridged.error().text()),
                    {{"id", id}});
}

// The picture drawn on the CPU shows the framebuffer's pixels as they are, so what no update has
// reached yet must be opaque too.
std::shared_ptr<framebuffer::PixelStorageProvider> picture_storage() {
  return std::make_shared<framebuffer::OpaqueHeapStorageProvider>();
}

}  // namespace

vnc_engine::session::SessionConfig build_vnc_config(const ConnectRequest& request, const std::string& endpoint) {
  vnc_engine::session::SessionConfig config;
  config.endpoint = endpoint;
  config.pixel_storage = picture_storage();
  config.preferred_encodings = request.encodings;
  // A password alone serves as the VNC password; together with a user name it is also set as the
  // Apple sign-in. A user name without a password sets neither.
  if (request.password) {
    config.vnc_password = *request.password;
    if (request.username) {
      config.apple_user = *request.username;
      config.apple_password = *request.password;
    }
  }
  // A fixed resolution wins over the size of the view. With neither, no display request is set.
  // The scale comes from the request in both cases, even beside a fixed size.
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
  // Set whatever the request holds, so a session started without credentials, or with wrong ones,
  // may still ask for them.
  config.allow_sign_in_prompt = true;
  config.reconnect = request.automatic_reconnect;
  config.quality = request.quality;
  config.clipboard = request.clipboard;
  // File copy with Apple hosts: the engine offers the file messages only when asked, and offers
  // drags (which raise the save prompt) only with the second switch.
  config.file_transfer = true;
  config.drag_and_drop = true;
  return config;
}

rdp_engine::session::RdpConfig build_rdp_config(const ConnectRequest& request, const std::string& endpoint) {
  using connection_store::RdpResolution;
  auto config = rdp_engine::session::RdpConfig::create(endpoint);
  config.pixel_storage = picture_storage();
  config.view_only = request.view_only;
  config.auto_reconnect = request.automatic_reconnect;
  config.clipboard = request.clipboard;
  config.trusted_certificate = request.certificate_fingerprint;
  config.ask_credentials = request.ask_credentials;
  const auto& options = request.rdp;
  // A fixed size is used as it stands, while the view's size first goes through
  // adjust_desktop_size. With neither, the size from RdpConfig::create remains.
  if (options.resolution.kind == RdpResolution::Kind::Fixed) {
    config.width = options.resolution.width;
    config.height = options.resolution.height;
  } else if (request.view) {
    const auto [width, height] = rdp_engine::session::adjust_desktop_size(request.view->width, request.view->height);
    config.width = static_cast<std::uint16_t>(width);
    config.height = static_cast<std::uint16_t>(height);
  }
  // A percentage chosen in the options is taken unchanged; otherwise the window's scale applies.
  // It is limited again here because a request may come in without having passed measure_view.
  config.scale = options.scale.kind == connection_store::RdpScale::Kind::Percent
                     ? options.scale.percent
                     : std::clamp<std::uint16_t>(request.view_scale, 100, 500);
  config.color_depth = connection_store::bits(options.color_depth);
  config.wallpaper = options.experience.wallpaper;
  config.font_smoothing = options.experience.font_smoothing;
  config.visual_styles = options.experience.visual_styles;
  config.desktop_composition = options.experience.desktop_composition;
  config.window_drag = options.experience.window_drag;
  config.animations = options.experience.animations;
  if (options.program)
    config.program = rdp_engine::session::RemoteProgram{options.program->command, options.program->directory};
  // Without a factory the session has no local sound output. That is the case for any other sound
  // option, and whenever RFB_NO_AUDIO exists in the environment.
  if (options.sound == connection_store::RdpSound::Local && std::getenv("RFB_NO_AUDIO") == nullptr)
    config.sound_output = sound_output_factory();
  // Credentials are set only as a pair; with one half missing the configuration goes out without
  // them.
  if (request.username && request.password)
    return std::move(config).with_credentials(*request.username, request.password->view());
  return config;
}

// True means that the session runs and has its tab. False means that nothing was started: a second
// attempt, an unusable address or a failed start. The request is taken by value because
// measure_view writes into it.
bool connect_host(SessionsState& state, ConnectRequest request, bool replace, std::uint64_t tab_id) {
  // 1-2. The endpoint, and a second attempt while the first still connects.
  sidebar::HostAddress endpoint = request.address;
  // Trimmed before the text is built and the tabs are compared, so stray spaces do not hide an
  // attempt that is already under way.
  endpoint.host = std::string(connection_store::text::trim(endpoint.host));
  const std::string endpoint_text = endpoint.text();
  std::optional<std::size_t> connecting;
  {
    // The borrow of the tab list ends with this block, before show_tab works on the state.
    auto tabs = state.tabs.borrow();
    for (std::size_t i = 0; i < tabs->size(); ++i) {
      const SessionTab& tab = (*tabs)[i];
      if (!tab.endpoint.same_endpoint(endpoint) || !tab.session) continue;
      // Only an unfinished attempt blocks a new one. A tab that is connected, closed or failed
      // does not, so a second session to the same host can be opened.
      if (still_connecting(tab.session->phase())) {
        connecting = i;
        break;
      }
    }
  }
  if (connecting) {
    ::logging::warn(kTarget, "already connecting; second attempt refused", {{"endpoint", endpoint_text}});
    show_tab(state, true, connecting);
    return false;
  }

  // 3. An RDP desktop starts at the size of the session view.
  const bool rdp = endpoint.protocol == connection_store::Protocol::Rdp;
  // Replaces any view in the request with the measured one. A VNC request keeps what its caller
  // put there.
  if (rdp) measure_view(state, request);

  // 4. The address.
  if (endpoint.host.empty() || endpoint_text.size() > kMaxEndpointBytes) {
    ::logging::warn(kTarget,
                    "the session cannot start: the address must be a non-empty host:port of at most 1024 bytes",
                    {{"endpoint", endpoint_text}});
    return false;
  }

  // 5-7. Configuration, the addresses discovery knows for the endpoint, engine.
  std::shared_ptr<gfx::CompositorOutput> compositor_output;
  std::shared_ptr<media_native::surface_store::SurfaceStore> media_store;
  // From here on a failure returns before any tab is added or closed, so a tab that was to be
  // replaced stays open.
  auto started = start_session(state, request, rdp, endpoint_text, compositor_output, media_store);
  if (!started) {
    ::logging::error(kTarget, fmt::format("the session could not start: {}", started.error()),
                     {{"endpoint", endpoint_text}});
    return false;
  }

  // 8-10.
  const std::uint64_t id = state.next_session_id++;
  // A missing or blank name gives way to the endpoint's text, so the tab does not end up with an
  // empty title.
  std::string title = request.name && !connection_store::text::is_blank(*request.name) ? *request.name : endpoint_text;
  ::logging::info(kTarget, "connecting",
                  {{"id", id},
                   {"endpoint", endpoint_text},
                   {"name", title},
                   {"profile", request.profile.value_or("")},
                   {"view_only", request.view_only},
                   {"high_performance", request.high_performance},
                   {"saved_password", request.password.has_value()}});

  // 12. The tab.
  auto session = std::make_shared<TabSession>(TabSession{std::move(*started), {}});
  session->compositor_output = std::move(compositor_output);
  session->media_store = std::move(media_store);
  SessionTab tab;
  tab.id = id;
  // The tab gets a shared pointer and the local one is kept, because the handle is still needed
  // below, after the tab has moved into the list.
  tab.session = session;
  tab.endpoint = std::move(endpoint);
  tab.title = std::move(title);
  tab.profile_id = request.profile;
  tab.user_name = request.username;
  tab.on_password_accepted = request.on_password_accepted;
  tab.environment_sign_in = request.environment_sign_in;
  tab.view = request.view;
  tab.view_only = request.view_only;
  // Following the view's size is decided per protocol: for RDP the resolution option is enough,
  // for VNC High Performance must be on as well.
  tab.autofit = rdp ? request.rdp.resolution.kind == connection_store::RdpResolution::Kind::Autofit
                    : request.high_performance && request.apple_resolution.kind == AppleResolution::Kind::Autofit;

  // 13. Placement: the replaced tab is closed only now that the new session runs.
  std::optional<std::size_t> old_index = replace ? tab_index_by_id(state, tab_id) : std::nullopt;
  if (old_index) close_tab(state, *old_index);
  std::size_t index = 0;
  {
    auto tabs = state.tabs.borrow_mut();
    // Closing the old tab freed its place, and the new one goes there. With three tabs and index 2
    // replaced, two remain, and min(2, 2) inserts at the end. The borrow closes with the block,
    // before the calls below use the tabs.
    index = old_index ? std::min(*old_index, tabs->size()) : tabs->size();
    tabs->insert(tabs->begin() + static_cast<std::ptrdiff_t>(index), std::move(tab));
  }
  // Tabs at or behind the new one moved up by one. With index 2 shown and an insertion at 1, the
  // same tab is now at 3; without this step show_tab would start from the wrong tab.
  if (state.active_tab && *state.active_tab >= index) ++*state.active_tab;

  // 14. UI.
  refresh_ui_models(state, index);
  show_tab(state, true, index);
  if (state.hooks.tabs_changed) state.hooks.tabs_changed();

  // 15-17. The pointer forwarder, the watcher and, with sharing on, the clipboard bridge.
  auto executor = state.runtime->executor();
  // Spawned after the tab is in the list, because the first snapshot is posted at once and is
  // applied by looking for the tab's id.
  if (const auto* handle = session->rdp()) {
    runtime::spawn(executor, forward_pointer_images(state.self, id, handle->pointer_images));
    runtime::spawn(executor, watch_rdp_session(state.self, id, handle->state, request.on_connected,
                                               request.on_certificate_accepted, request.certificate_fingerprint));
    if (request.clipboard) attach_clipboard(clipboard::session::rdp_endpoints(*handle, *state.runtime), state, id);
    return true;
  }
  // The session holds one of two handles, so without an RDP handle this one is there.
  const auto& vnc = *session->vnc();
  runtime::spawn(executor, forward_pointer_images(state.self, id, vnc.remote_pointer));
  runtime::spawn(executor, watch_vnc_session(state.self, id, vnc.snapshots, vnc.commands,
                                             request.on_connected, request.apple_session));
  if (request.clipboard) attach_clipboard(clipboard::session::vnc_endpoints(vnc, *state.runtime), state, id);
  return true;
}

// Returns whether the user has to be asked. With a preferred mode, the first snapshot with a
// prompt sends the choice and gives false; further snapshots with that prompt give false without
// sending again.
bool session_choice_step(const std::optional<session_core::SessionChoicePrompt>& prompt,
                         std::optional<vnc_engine::AppleSessionMode> preferred, bool& choice_sent,
                         const std::function<bool(vnc_engine::AppleSessionMode)>& try_send) {
  if (!prompt) {
    // The prompt is gone, so a later one, for example after a reconnect, may be answered
    // automatically again.
    choice_sent = false;
    return false;
  }
  // A refused choice is not repeated, as the same answer could go back and forth without end; the
  // user decides instead.
  if (prompt->previously_refused || !preferred) return true;
  if (choice_sent) return false;
  choice_sent = try_send(*preferred);
  // A choice the queue did not take is asked of the user instead of waiting for a later
  // snapshot, which may never come while the session waits for the answer.
  return !choice_sent;
}

namespace {

std::optional<SessionOutcome> phase_outcome(session_core::SessionPhase phase,
                                            const std::optional<session_core::error::SessionError>& last_error,
                                            bool& connected_reported) {
  switch (phase) {
    case SessionPhase::Connected:
      // Connected is reported once for each watcher, so a reconnect within the same session gives
      // no second outcome.
      if (connected_reported) return std::nullopt;
      connected_reported = true;
      return SessionOutcome{SessionOutcome::Kind::Connected, {}};
    case SessionPhase::Closed:
      return SessionOutcome{SessionOutcome::Kind::Closed, {}};
    case SessionPhase::Failed:
      return SessionOutcome{SessionOutcome::Kind::Failed,
                            last_error ? last_error->message : std::string("the session failed")};
    // Phases on the way to a result give no outcome; the caller waits for a later snapshot.
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<SessionOutcome> outcome_step(const session_core::SessionSnapshot& snapshot, bool& connected_reported) {
  return phase_outcome(snapshot.phase, snapshot.last_error, connected_reported);
}

std::optional<SessionOutcome> outcome_step(const rdp_engine::session::RdpSnapshot& snapshot, bool& connected_reported) {
  return phase_outcome(snapshot.phase, snapshot.last_error, connected_reported);
}

// Handles the current snapshot before the first wait, so a state published before the coroutine
// ran is not missed. It ends after a Closed or Failed snapshot, when the sessions state can no
// longer be reached, or when the watch closes. The parameters are values, as the coroutine
// outlives the call that created it.
asio::awaitable<void> watch_vnc_session(std::weak_ptr<SessionsState> owner, std::uint64_t tab_id,
                                        runtime::Watch<session_core::SessionSnapshot>::Receiver states,
                                        runtime::Channel<vnc_engine::session::Command> commands,
                                        std::shared_ptr<OutcomeCallback> on_connected,
                                        std::optional<vnc_engine::AppleSessionMode> preferred) {
  bool connected_reported = false;
  bool choice_sent = false;
  for (;;) {
    session_core::SessionSnapshot snapshot = states.borrow_and_mark();
    // Read directly after the snapshot, with no wait between, so that the number belongs to this
    // copy; both travel to the tab together.
    const std::uint64_t version = states.seen_version();
    const bool show_choice =
        session_choice_step(snapshot.session_choice_prompt, preferred, choice_sent, [&](vnc_engine::AppleSessionMode mode) {
          return commands.try_send(vnc_engine::session::Command(vnc_engine::session::command::SessionChoice{mode}));
        });
    // Worked on as a copy, which is kept only if there is a callback. Connected thus counts as
    // reported only when something has heard it.
    bool connected_flag = connected_reported;
    auto outcome = outcome_step(snapshot, connected_flag);
    if (on_connected && *on_connected) {
      connected_reported = connected_flag;
      // Called on the runtime's executor, not on the UI thread, and before the snapshot is posted.
      if (outcome) (*on_connected)(std::move(*outcome));
    }
    // Copied out because the snapshot is moved away in the next step, while the check after it
    // still needs the phase.
    const auto phase = snapshot.phase;
    const bool posted = post_continuation(
        owner, std::make_unique<TabSnapshot>(wrap_vnc_snapshot(std::move(snapshot), version)),
        [tab_id, show_choice](SessionsState& state, std::unique_ptr<TabSnapshot> tab_snapshot) {
          apply_snapshot(state, tab_id, std::move(*tab_snapshot), show_choice);
        });
    if (!posted || phase == SessionPhase::Closed || phase == SessionPhase::Failed) co_return;
    // The watch closed without a final phase having been seen, so the end is posted separately;
    // otherwise the tab would go on showing the last snapshot.
    if (!co_await states.changed()) {
      post_continuation(owner, tab_id, [](SessionsState& state, std::uint64_t id) { post_tab_closed(state, id); });
      co_return;
    }
  }
}

// True at most once for each watcher: at the first Connected snapshot with a certificate that
// differs from the remembered one. With none remembered any certificate differs. The flag is set
// for an equal one too, which ends the checking.
bool certificate_step(const rdp_engine::session::RdpSnapshot& snapshot,
                      const std::optional<std::array<std::uint8_t, 32>>& remembered, bool& certificate_remembered) {
  if (certificate_remembered || snapshot.phase != SessionPhase::Connected || !snapshot.presented_certificate) return false;
  certificate_remembered = true;
  // The host file is written only for a certificate it does not hold yet.
  return snapshot.presented_certificate != remembered;
}

asio::awaitable<void> watch_rdp_session(std::weak_ptr<SessionsState> owner, std::uint64_t tab_id,
                                        runtime::Watch<rdp_engine::session::RdpSnapshot>::Receiver states,
                                        std::shared_ptr<OutcomeCallback> on_connected,
                                        std::shared_ptr<CertificateCallback> on_certificate_accepted,
                                        std::optional<std::array<std::uint8_t, 32>> remembered) {
  bool connected_reported = false;
  bool certificate_remembered = false;
  for (;;) {
    rdp_engine::session::RdpSnapshot snapshot = states.borrow_and_mark();
    const std::uint64_t version = states.seen_version();
    // Must stay ahead of the move of the snapshot below. The certificate can be read without a
    // further test, because certificate_step gives true only when there is one.
    if (on_certificate_accepted && *on_certificate_accepted &&
        certificate_step(snapshot, remembered, certificate_remembered))
      (*on_certificate_accepted)(*snapshot.presented_certificate);
    if (on_connected && *on_connected) {
      if (auto outcome = outcome_step(snapshot, connected_reported))
        (*on_connected)(std::move(*outcome));
    }
    const auto phase = snapshot.phase;
    const bool posted = post_continuation(
        owner, std::make_unique<TabSnapshot>(wrap_rdp_snapshot(std::move(snapshot), version)),
        [tab_id](SessionsState& state, std::unique_ptr<TabSnapshot> tab_snapshot) {
          // The last argument is fixed because RDP snapshots bring no session choice to show.
          apply_snapshot(state, tab_id, std::move(*tab_snapshot), false);
        });
    if (!posted || phase == SessionPhase::Closed || phase == SessionPhase::Failed) co_return;
    // As with VNC, a watch that closes before Closed or Failed was seen still has to end the tab's
    // session on the UI side.
    if (!co_await states.changed()) {
      post_continuation(owner, tab_id, [](SessionsState& state, std::uint64_t id) { post_tab_closed(state, id); });
      co_return;
    }
  }
}

namespace {

template <class Image>
asio::awaitable<void> forward_images(std::weak_ptr<SessionsState> owner, std::uint64_t tab_id,
                                     typename runtime::Watch<std::shared_ptr<const Image>>::Receiver images) {
  for (;;) {
    // Waits before the first read, unlike the session watchers. The watch holds one value, so
    // images replaced before this task runs again are skipped and the newest one is shown.
    if (!co_await images.changed()) co_return;
    auto image = images.borrow_and_mark();
    const bool posted = post_continuation(owner, std::move(image), [tab_id](SessionsState& state, auto image) {
      on_remote_pointer_image(state, tab_id, std::move(image));
    });
    // The sessions state is gone, so further images would have no tab to go to.
    if (!posted) co_return;
  }
}

}  // namespace

// A plain function that returns the template's coroutine. The arguments are moved into that
// coroutine's own parameters, so nothing refers back to this call once it has returned.
asio::awaitable<void> forward_pointer_images(
    std::weak_ptr<SessionsState> owner, std::uint64_t tab_id,
    runtime::Watch<std::shared_ptr<const vnc_engine::session::PointerImage>>::Receiver images) {
  return forward_images<vnc_engine::session::PointerImage>(std::move(owner), tab_id, std::move(images));
}

asio::awaitable<void> forward_pointer_images(
    std::weak_ptr<SessionsState> owner, std::uint64_t tab_id,
    runtime::Watch<std::shared_ptr<const rdp_engine::graphics::PointerImage>>::Receiver images) {
  return forward_images<rdp_engine::graphics::PointerImage>(std::move(owner), tab_id, std::move(images));
}

}  // namespace velmarquin::app
