#include "rdp_peer.hpp"

#include <freerdp/channels/channels.h>
#include <freerdp/channels/drdynvc.h>
#include <freerdp/channels/wtsvc.h>
#include <freerdp/codec/audio.h>
#include <freerdp/crypto/certificate.h>
#include <freerdp/crypto/privatekey.h>
#include <freerdp/freerdp.h>
#include <freerdp/listener.h>
#include <freerdp/peer.h>
#include <freerdp/server/cliprdr.h>
#include <freerdp/server/rdpgfx.h>
#include <freerdp/server/rdpsnd.h>
#include <freerdp/transport_io.h>
#include <winpr/ssl.h>
#include <winpr/synch.h>
#include <winpr/wtsapi.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "processes.hpp"

namespace integration_support {

struct ScriptedRdpPeer::State {
  std::filesystem::path key;
  std::filesystem::path certificate;
  std::uint16_t port = 0;
  std::array<std::uint8_t, 32> fingerprint{};
  freerdp_listener* listener = nullptr;
  HANDLE stop = nullptr;
  std::thread listening;
  std::vector<std::thread> peers;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool connected = false;
  bool sound_joined = false;
  bool sound_ready = false;
  // The connected client's sound channel; play holds the mutex while it sends.
  RdpsndServerContext* sound = nullptr;
  std::uint16_t timestamp = 0;

  bool clipboard_joined = false;
  bool clipboard_ready = false;
  CliprdrServerContext* clipboard = nullptr;
  std::function<ScriptedRdpPeer::Answer(std::uint32_t)> answer;
  std::vector<std::uint32_t> requests;
  std::vector<ScriptedRdpPeer::Answer> client_answers;

  bool graphics_wanted = false;
  bool graphics_ready = false;
  RdpgfxServerContext* graphics = nullptr;
  std::uint64_t frames_acknowledged = 0;

  // Updates are sent on the host's thread, which alone uses its connection.
  bool active = false;
  HANDLE work = nullptr;
  std::deque<std::function<void(rdpContext*)>> tasks;
};

namespace {

struct PeerContext {
  rdpContext base;
  HANDLE vcm;
  RdpsndServerContext* sound;
  CliprdrServerContext* clipboard;
  RdpgfxServerContext* graphics;
  ScriptedRdpPeer::State* state;
};

UINT graphics_caps(RdpgfxServerContext* graphics, const RDPGFX_CAPS_ADVERTISE_PDU* advertise) {
  if (advertise->capsSetCount == 0) return ERROR_INVALID_DATA;
  RDPGFX_CAPSET chosen = advertise->capsSets[0];
  RDPGFX_CAPS_CONFIRM_PDU confirm{};
  confirm.capsSet = &chosen;
  const UINT sent = graphics->CapsConfirm(graphics, &confirm);
  auto* state = static_cast<ScriptedRdpPeer::State*>(graphics->custom);
  {
    std::lock_guard lock(state->mutex);
    state->graphics_ready = sent == CHANNEL_RC_OK;
  }
  state->changed.notify_all();
  return sent;
}

UINT graphics_acknowledged(RdpgfxServerContext* graphics, const RDPGFX_FRAME_ACKNOWLEDGE_PDU*) {
  auto* state = static_cast<ScriptedRdpPeer::State*>(graphics->custom);
  std::lock_guard lock(state->mutex);
  ++state->frames_acknowledged;
  return CHANNEL_RC_OK;
}

// Once the dynamic channels are ready, for a host that offers the pipeline.
bool open_graphics(PeerContext* context) {
  {
    std::lock_guard lock(context->state->mutex);
    if (!context->state->graphics_wanted || context->graphics != nullptr) return true;
  }
  if (!WTSVirtualChannelManagerIsChannelJoined(context->vcm, DRDYNVC_SVC_CHANNEL_NAME) ||
      WTSVirtualChannelManagerGetDrdynvcState(context->vcm) != DRDYNVC_STATE_READY)
    return true;
  context->graphics = rdpgfx_server_context_new(context->vcm);
  if (context->graphics == nullptr) return false;
  context->graphics->rdpcontext = &context->base;
  context->graphics->custom = context->state;
  context->graphics->CapsAdvertise = graphics_caps;
  context->graphics->FrameAcknowledge = graphics_acknowledged;
  if (!context->graphics->Open(context->graphics)) return false;
  std::lock_guard lock(context->state->mutex);
  context->state->graphics = context->graphics;
  return true;
}

ScriptedRdpPeer::State* state_of(CliprdrServerContext* clipboard) {
  return static_cast<ScriptedRdpPeer::State*>(clipboard->custom);
}

UINT send_response(CliprdrServerContext* clipboard, const ScriptedRdpPeer::Answer& answer) {
  CLIPRDR_FORMAT_DATA_RESPONSE response{};
  response.common.msgType = CB_FORMAT_DATA_RESPONSE;
  response.common.msgFlags = answer.failed ? CB_RESPONSE_FAIL : CB_RESPONSE_OK;
  response.common.dataLen = answer.failed ? 0 : static_cast<UINT32>(answer.bytes.size());
  response.requestedFormatData = answer.failed ? nullptr : answer.bytes.data();
  return clipboard->ServerFormatDataResponse(clipboard, &response);
}

UINT client_format_list(CliprdrServerContext* clipboard, const CLIPRDR_FORMAT_LIST*) {
  CLIPRDR_FORMAT_LIST_RESPONSE response{};
  response.common.msgType = CB_FORMAT_LIST_RESPONSE;
  response.common.msgFlags = CB_RESPONSE_OK;
  const UINT sent = clipboard->ServerFormatListResponse(clipboard, &response);
  auto* state = state_of(clipboard);
  {
    std::lock_guard lock(state->mutex);
    state->clipboard_ready = true;
  }
  state->changed.notify_all();
  return sent;
}

UINT client_data_request(CliprdrServerContext* clipboard, const CLIPRDR_FORMAT_DATA_REQUEST* request) {
  auto* state = state_of(clipboard);
  std::function<ScriptedRdpPeer::Answer(std::uint32_t)> answer;
  {
    std::lock_guard lock(state->mutex);
    state->requests.push_back(request->requestedFormatId);
    answer = state->answer;
  }
  state->changed.notify_all();
  return send_response(clipboard, answer ? answer(request->requestedFormatId) : ScriptedRdpPeer::Answer{true, {}});
}

UINT client_data_response(CliprdrServerContext* clipboard, const CLIPRDR_FORMAT_DATA_RESPONSE* response) {
  ScriptedRdpPeer::Answer answer;
  answer.failed = (response->common.msgFlags & CB_RESPONSE_FAIL) != 0;
  if (response->requestedFormatData != nullptr)
    answer.bytes.assign(response->requestedFormatData, response->requestedFormatData + response->common.dataLen);
  auto* state = state_of(clipboard);
  {
    std::lock_guard lock(state->mutex);
    state->client_answers.push_back(std::move(answer));
  }
  state->changed.notify_all();
  return CHANNEL_RC_OK;
}

UINT ignore_capabilities(CliprdrServerContext*, const CLIPRDR_CAPABILITIES*) { return CHANNEL_RC_OK; }
UINT ignore_list_response(CliprdrServerContext*, const CLIPRDR_FORMAT_LIST_RESPONSE*) { return CHANNEL_RC_OK; }

BOOL context_new(freerdp_peer* client, rdpContext* base) {
  auto* context = reinterpret_cast<PeerContext*>(base);
  context->vcm = WTSOpenServerA(reinterpret_cast<LPSTR>(client->context));
  return context->vcm != nullptr && context->vcm != INVALID_HANDLE_VALUE;
}

void context_free(freerdp_peer*, rdpContext* base) {
  auto* context = reinterpret_cast<PeerContext*>(base);
  if (context->state != nullptr) {
    std::lock_guard lock(context->state->mutex);
    if (context->state->sound == context->sound) context->state->sound = nullptr;
    if (context->state->clipboard == context->clipboard) context->state->clipboard = nullptr;
    context->state->clipboard_ready = false;
    if (context->state->graphics == context->graphics) context->state->graphics = nullptr;
    context->state->graphics_ready = false;
    context->state->connected = false;
    context->state->sound_ready = false;
    context->state->active = false;
    context->state->tasks.clear();
  }
  rdpsnd_server_context_free(context->sound);
  context->sound = nullptr;
  if (context->graphics != nullptr) {
    context->graphics->Close(context->graphics);
    rdpgfx_server_context_free(context->graphics);
    context->graphics = nullptr;
  }
  if (context->clipboard != nullptr) {
    context->clipboard->Stop(context->clipboard);
    cliprdr_server_context_free(context->clipboard);
    context->clipboard = nullptr;
  }
  if (context->vcm != nullptr && context->vcm != INVALID_HANDLE_VALUE) WTSCloseServer(context->vcm);
}

void sound_activated(RdpsndServerContext* sound) {
  auto* state = static_cast<ScriptedRdpPeer::State*>(sound->data);
  {
    std::lock_guard lock(state->mutex);
    state->sound_ready = true;
  }
  state->changed.notify_all();
}

BOOL post_connect(freerdp_peer* client) {
  auto* context = reinterpret_cast<PeerContext*>(client->context);
  const bool joined = WTSVirtualChannelManagerIsChannelJoined(context->vcm, RDPSND_CHANNEL_NAME);
  if (joined) {
    context->sound = rdpsnd_server_context_new(context->vcm);
    if (context->sound == nullptr) return FALSE;
    context->sound->rdpcontext = &context->base;
    context->sound->data = context->state;
    context->sound->server_formats = audio_formats_new(2);
    context->sound->num_server_formats = 2;
    const std::uint32_t rates[] = {48000, 44100};
    for (std::size_t i = 0; i < 2; ++i) {
      AUDIO_FORMAT& format = context->sound->server_formats[i];
      format.wFormatTag = WAVE_FORMAT_PCM;
      format.nChannels = 2;
      format.nSamplesPerSec = rates[i];
      format.wBitsPerSample = 16;
      format.nBlockAlign = 4;
      format.nAvgBytesPerSec = rates[i] * 4;
    }
    context->sound->src_format = &context->sound->server_formats[0];
    context->sound->latency = 20;
    context->sound->Activated = sound_activated;
    if (context->sound->Initialize(context->sound, TRUE) != CHANNEL_RC_OK) return FALSE;
  }
  const bool clipboard = WTSVirtualChannelManagerIsChannelJoined(context->vcm, CLIPRDR_SVC_CHANNEL_NAME);
  if (clipboard) {
    context->clipboard = cliprdr_server_context_new(context->vcm);
    if (context->clipboard == nullptr) return FALSE;
    context->clipboard->rdpcontext = &context->base;
    context->clipboard->custom = context->state;
    context->clipboard->useLongFormatNames = TRUE;
    context->clipboard->ClientCapabilities = ignore_capabilities;
    context->clipboard->ClientFormatList = client_format_list;
    context->clipboard->ClientFormatListResponse = ignore_list_response;
    context->clipboard->ClientFormatDataRequest = client_data_request;
    context->clipboard->ClientFormatDataResponse = client_data_response;
    if (context->clipboard->Start(context->clipboard) != CHANNEL_RC_OK) return FALSE;
  }
  {
    std::lock_guard lock(context->state->mutex);
    context->state->clipboard_joined = clipboard;
    context->state->clipboard = context->clipboard;
    context->state->connected = true;
    context->state->sound_joined = joined;
    context->state->sound = context->sound;
  }
  context->state->changed.notify_all();
  return TRUE;
}

BOOL activate(freerdp_peer* client) {
  auto* state = reinterpret_cast<PeerContext*>(client->context)->state;
  {
    std::lock_guard lock(state->mutex);
    state->active = true;
  }
  state->changed.notify_all();
  return TRUE;
}

void run_tasks(ScriptedRdpPeer::State* state, rdpContext* context) {
  std::deque<std::function<void(rdpContext*)>> tasks;
  {
    std::lock_guard lock(state->mutex);
    ResetEvent(state->work);
    tasks.swap(state->tasks);
  }
  for (auto& task : tasks) task(context);
}

// The host's key and certificate, and TLS as the only security it offers.
bool offer_tls_only(rdpSettings* settings, const ScriptedRdpPeer::State& state) {
  rdpPrivateKey* key = freerdp_key_new_from_file(state.key.c_str());
  rdpCertificate* certificate = freerdp_certificate_new_from_file(state.certificate.c_str());
  return key != nullptr && certificate != nullptr &&
         freerdp_settings_set_pointer_len(settings, FreeRDP_RdpServerRsaKey, key, 1) &&
         freerdp_settings_set_pointer_len(settings, FreeRDP_RdpServerCertificate, certificate, 1) &&
         freerdp_settings_set_bool(settings, FreeRDP_RdpSecurity, FALSE) &&
         freerdp_settings_set_bool(settings, FreeRDP_TlsSecurity, TRUE) &&
         freerdp_settings_set_bool(settings, FreeRDP_NlaSecurity, FALSE);
}

void serve(freerdp_peer* client, ScriptedRdpPeer::State* state) {
  client->ContextSize = sizeof(PeerContext);
  client->ContextNew = context_new;
  client->ContextFree = context_free;
  if (!freerdp_peer_context_new(client)) {
    freerdp_peer_free(client);
    return;
  }
  auto* context = reinterpret_cast<PeerContext*>(client->context);
  context->state = state;
  rdpSettings* settings = client->context->settings;
  const bool configured = offer_tls_only(settings, *state) &&
                          freerdp_settings_set_uint32(settings, FreeRDP_ColorDepth, 32) &&
                          freerdp_settings_set_bool(settings, FreeRDP_SupportGraphicsPipeline, TRUE);
  client->PostConnect = post_connect;
  client->Activate = activate;
  if (configured && client->Initialize(client)) {
    for (;;) {
      HANDLE handles[MAXIMUM_WAIT_OBJECTS] = {};
      DWORD count = client->GetEventHandles(client, handles, 32);
      if (count == 0) break;
      const HANDLE channels = WTSVirtualChannelManagerGetEventHandle(context->vcm);
      handles[count++] = channels;
      handles[count++] = state->work;
      handles[count++] = state->stop;
      if (WaitForMultipleObjects(count, handles, FALSE, INFINITE) == WAIT_FAILED) break;
      if (WaitForSingleObject(state->stop, 0) == WAIT_OBJECT_0) break;
      if (!client->CheckFileDescriptor(client)) break;
      if (WaitForSingleObject(channels, 0) == WAIT_OBJECT_0 &&
          !WTSVirtualChannelManagerCheckFileDescriptor(context->vcm))
        break;
      if (!open_graphics(context)) break;
      run_tasks(state, client->context);
    }
    client->Disconnect(client);
  }
  freerdp_peer_context_free(client);
  freerdp_peer_free(client);
}

BOOL accepted(freerdp_listener* listener, freerdp_peer* client) {
  auto* state = static_cast<ScriptedRdpPeer::State*>(listener->info);
  state->peers.emplace_back(serve, client, state);
  return TRUE;
}

// FreeRDP makes its TLS layer's BIO method on first use, without a lock: a client and this host
// starting TLS at the same moment in one process could meet it half made (a crash in SSL_ctrl).
// One TLS accept that fails at once, before any session, makes it while nothing else runs.
void make_tls_layer_before_any_session(const ScriptedRdpPeer::State& state) {
  static std::once_flag once;
  std::call_once(once, [&state] {
    const int listening = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const int caller = ::socket(AF_INET, SOCK_STREAM, 0);
    int accepted_end = -1;
    if (listening >= 0 && caller >= 0 && ::bind(listening, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        ::listen(listening, 1) == 0 && ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        ::connect(caller, reinterpret_cast<sockaddr*>(&address), length) == 0) {
      accepted_end = ::accept(listening, nullptr, nullptr);
    }
    if (listening >= 0) ::close(listening);
    // A connection request asking for TLS, then the caller's end, so that the handshake fails.
    static constexpr std::uint8_t request[] = {0x03, 0x00, 0x00, 0x13, 0x0e, 0xe0, 0x00, 0x00, 0x00, 0x00,
                                               0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00};
    freerdp_peer* peer = nullptr;
    if (accepted_end >= 0 && ::write(caller, request, sizeof request) == static_cast<ssize_t>(sizeof request) &&
        ::shutdown(caller, SHUT_WR) == 0) {
      peer = freerdp_peer_new(accepted_end);
    } else if (accepted_end >= 0) {
      ::close(accepted_end);
    }
    if (peer != nullptr && freerdp_peer_context_new(peer)) {
      if (offer_tls_only(peer->context->settings, state) && peer->Initialize(peer)) {
        // Each pass reads what has come; the request, the TLS accept and its failure take a few.
        for (int pass = 0; pass < 16 && peer->CheckFileDescriptor(peer); ++pass) {
        }
      }
      peer->Disconnect(peer);
      freerdp_peer_context_free(peer);
    }
    if (peer != nullptr) freerdp_peer_free(peer);
    if (caller >= 0) ::close(caller);
  });
}

}  // namespace

ScriptedRdpPeer::ScriptedRdpPeer(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<ScriptedRdpPeer> ScriptedRdpPeer::start(const std::filesystem::path& folder) {
  auto state = std::make_shared<State>();
  std::filesystem::create_directories(folder);
  state->key = folder / "peer.key";
  state->certificate = folder / "peer.crt";
  if (run_process({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                   "-keyout", state->key.string(), "-out", state->certificate.string()}) != 0)
    return nullptr;
  const std::string hex =
      command_output("openssl x509 -in '" + state->certificate.string() + "' -outform DER | sha256sum");
  for (std::size_t i = 0; i < state->fingerprint.size() && 2 * i + 1 < hex.size(); ++i)
    state->fingerprint[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));

  WTSRegisterWtsApiFunctionTable(FreeRDP_InitWtsApi());
  winpr_InitializeSSL(WINPR_SSL_INIT_DEFAULT);
  make_tls_layer_before_any_session(*state);
  state->stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  state->work = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  state->listener = freerdp_listener_new();
  if (state->stop == nullptr || state->work == nullptr || state->listener == nullptr) return nullptr;
  state->listener->info = state.get();
  state->listener->PeerAccepted = accepted;
  state->port = free_loopback_port();
  if (!state->listener->Open(state->listener, "127.0.0.1", state->port)) return nullptr;
  State* raw = state.get();
  state->listening = std::thread([raw] {
    for (;;) {
      HANDLE handles[32] = {};
      DWORD count = raw->listener->GetEventHandles(raw->listener, handles, 31);
      if (count == 0) break;
      handles[count++] = raw->stop;
      if (WaitForMultipleObjects(count, handles, FALSE, INFINITE) == WAIT_FAILED) break;
      if (WaitForSingleObject(raw->stop, 0) == WAIT_OBJECT_0) break;
      if (!raw->listener->CheckFileDescriptor(raw->listener)) break;
    }
  });
  return std::unique_ptr<ScriptedRdpPeer>(new ScriptedRdpPeer(std::move(state)));
}

ScriptedRdpPeer::~ScriptedRdpPeer() {
  SetEvent(state_->stop);
  if (state_->listening.joinable()) state_->listening.join();
  for (auto& peer : state_->peers) peer.join();
  state_->listener->Close(state_->listener);
  freerdp_listener_free(state_->listener);
  CloseHandle(state_->work);
  CloseHandle(state_->stop);
}

std::string ScriptedRdpPeer::address() const { return "127.0.0.1:" + std::to_string(state_->port); }

std::array<std::uint8_t, 32> ScriptedRdpPeer::fingerprint() const { return state_->fingerprint; }

bool ScriptedRdpPeer::connected() const {
  std::lock_guard lock(state_->mutex);
  return state_->connected;
}

bool ScriptedRdpPeer::sound_joined() const {
  std::lock_guard lock(state_->mutex);
  return state_->sound_joined;
}

bool ScriptedRdpPeer::wait_for_sound(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->sound_ready; });
}

bool ScriptedRdpPeer::play(std::uint32_t rate, std::span<const std::int16_t> stereo) {
  {
    std::lock_guard lock(state_->mutex);
    RdpsndServerContext* sound = state_->sound;
    if (sound == nullptr || !state_->sound_ready) return false;
    std::optional<std::uint16_t> chosen;
    for (std::uint16_t i = 0; i < sound->num_client_formats; ++i) {
      const AUDIO_FORMAT& format = sound->client_formats[i];
      if (format.wFormatTag == WAVE_FORMAT_PCM && format.nSamplesPerSec == rate && format.nChannels == 2 &&
          format.wBitsPerSample == 16)
        chosen = i;
    }
    if (!chosen) return false;
    for (std::size_t i = 0; i < sound->num_server_formats; ++i)
      if (sound->server_formats[i].nSamplesPerSec == rate) sound->src_format = &sound->server_formats[i];
    if (sound->SelectFormat(sound, *chosen) != CHANNEL_RC_OK) return false;
  }
  // FreeRDP 3.10's server encodes 16-bit PCM through FFmpeg as unsigned (PCM_U16LE), adding
  // 0x8000 to every sample: flipping the sign bit first puts the signed samples on the wire.
  std::vector<std::int16_t> flipped(stereo.begin(), stereo.end());
  for (auto& sample : flipped) sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(sample) ^ 0x8000u);
  const std::size_t piece = rate / 50 * 2;  // 20 ms
  auto next = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < flipped.size(); at += piece) {
    const std::size_t count = std::min(piece, flipped.size() - at);
    {
      std::lock_guard lock(state_->mutex);
      if (state_->sound == nullptr) return false;
      state_->timestamp = static_cast<std::uint16_t>(state_->timestamp + 20);
      if (state_->sound->SendSamples(state_->sound, flipped.data() + at, count / 2, state_->timestamp) !=
          CHANNEL_RC_OK)
        return false;
    }
    next += std::chrono::milliseconds(20);
    std::this_thread::sleep_until(next);
  }
  return true;
}

bool ScriptedRdpPeer::set_volume(std::uint16_t left, std::uint16_t right) {
  std::lock_guard lock(state_->mutex);
  return state_->sound != nullptr && state_->sound->SetVolume(state_->sound, left, right) == CHANNEL_RC_OK;
}

bool ScriptedRdpPeer::clipboard_joined() const {
  std::lock_guard lock(state_->mutex);
  return state_->clipboard_joined;
}

bool ScriptedRdpPeer::wait_for_clipboard(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->clipboard_ready; });
}

bool ScriptedRdpPeer::offer(const Formats& formats) {
  std::vector<CLIPRDR_FORMAT> list(formats.size());
  for (std::size_t i = 0; i < formats.size(); ++i) {
    list[i].formatId = formats[i].first;
    list[i].formatName = formats[i].second.empty() ? nullptr : const_cast<char*>(formats[i].second.c_str());
  }
  CLIPRDR_FORMAT_LIST message{};
  message.common.msgType = CB_FORMAT_LIST;
  message.numFormats = static_cast<UINT32>(list.size());
  message.formats = list.data();
  std::lock_guard lock(state_->mutex);
  return state_->clipboard != nullptr &&
         state_->clipboard->ServerFormatList(state_->clipboard, &message) == CHANNEL_RC_OK;
}

void ScriptedRdpPeer::answer_requests(std::function<Answer(std::uint32_t)> answer) {
  std::lock_guard lock(state_->mutex);
  state_->answer = std::move(answer);
}

std::vector<std::uint32_t> ScriptedRdpPeer::requests_seen() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

bool ScriptedRdpPeer::send_answer(const Answer& answer) {
  std::lock_guard lock(state_->mutex);
  return state_->clipboard != nullptr && send_response(state_->clipboard, answer) == CHANNEL_RC_OK;
}

bool ScriptedRdpPeer::request(std::uint32_t format) {
  CLIPRDR_FORMAT_DATA_REQUEST message{};
  message.common.msgType = CB_FORMAT_DATA_REQUEST;
  message.common.dataLen = 4;
  message.requestedFormatId = format;
  std::lock_guard lock(state_->mutex);
  return state_->clipboard != nullptr &&
         state_->clipboard->ServerFormatDataRequest(state_->clipboard, &message) == CHANNEL_RC_OK;
}

std::vector<ScriptedRdpPeer::Answer> ScriptedRdpPeer::client_answers() const {
  std::lock_guard lock(state_->mutex);
  return state_->client_answers;
}

void ScriptedRdpPeer::offer_graphics() {
  std::lock_guard lock(state_->mutex);
  state_->graphics_wanted = true;
}

bool ScriptedRdpPeer::wait_for_graphics(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->graphics_ready; });
}

namespace {

template <class Pdu, class Call>
bool send_graphics(ScriptedRdpPeer::State& state, Pdu& pdu, Call call) {
  std::lock_guard lock(state.mutex);
  return state.graphics != nullptr && state.graphics_ready && call(state.graphics, &pdu) == CHANNEL_RC_OK;
}

RECTANGLE_16 to_rectangle(ScriptedRdpPeer::Rect rect) {
  return RECTANGLE_16{rect.x, rect.y, static_cast<UINT16>(rect.x + rect.width), static_cast<UINT16>(rect.y + rect.height)};
}

}  // namespace

bool ScriptedRdpPeer::reset_graphics(std::uint32_t width, std::uint32_t height) {
  MONITOR_DEF monitor{0, 0, static_cast<INT32>(width) - 1, static_cast<INT32>(height) - 1, MONITOR_PRIMARY};
  RDPGFX_RESET_GRAPHICS_PDU pdu{};
  pdu.width = width;
  pdu.height = height;
  pdu.monitorCount = 1;
  pdu.monitorDefArray = &monitor;
  return send_graphics(*state_, pdu, [](RdpgfxServerContext* g, auto* p) { return g->ResetGraphics(g, p); });
}

bool ScriptedRdpPeer::create_surface(std::uint16_t id, std::uint16_t width, std::uint16_t height) {
  RDPGFX_CREATE_SURFACE_PDU pdu{id, width, height, GFX_PIXEL_FORMAT_XRGB_8888};
  return send_graphics(*state_, pdu, [](RdpgfxServerContext* g, auto* p) { return g->CreateSurface(g, p); });
}

bool ScriptedRdpPeer::map_surface(std::uint16_t id, std::uint32_t x, std::uint32_t y) {
  RDPGFX_MAP_SURFACE_TO_OUTPUT_PDU pdu{id, 0, x, y};
  return send_graphics(*state_, pdu, [](RdpgfxServerContext* g, auto* p) { return g->MapSurfaceToOutput(g, p); });
}

bool ScriptedRdpPeer::solid_fill(std::uint16_t id, std::uint32_t bgra, Rect rect) {
  RECTANGLE_16 area = to_rectangle(rect);
  RDPGFX_SOLID_FILL_PDU pdu{};
  pdu.surfaceId = id;
  pdu.fillPixel = {static_cast<BYTE>(bgra), static_cast<BYTE>(bgra >> 8), static_cast<BYTE>(bgra >> 16),
                   static_cast<BYTE>(bgra >> 24)};
  pdu.fillRectCount = 1;
  pdu.fillRects = &area;
  return send_graphics(*state_, pdu, [](RdpgfxServerContext* g, auto* p) { return g->SolidFill(g, p); });
}

bool ScriptedRdpPeer::surface_to_cache(std::uint16_t id, Rect source, std::uint16_t slot) {
  RDPGFX_SURFACE_TO_CACHE_PDU pdu{};
  pdu.surfaceId = id;
  pdu.cacheKey = 0x1234 + slot;
  pdu.cacheSlot = slot;
  pdu.rectSrc = to_rectangle(source);
  return send_graphics(*state_, pdu, [](RdpgfxServerContext* g, auto* p) { return g->SurfaceToCache(g, p); });
}

bool ScriptedRdpPeer::cache_to_surface(std::uint16_t slot, std::uint16_t id, std::uint16_t x, std::uint16_t y) {
  RDPGFX_POINT16 point{x, y};
  RDPGFX_CACHE_TO_SURFACE_PDU pdu{};
  pdu.cacheSlot = slot;
  pdu.surfaceId = id;
  pdu.destPtsCount = 1;
  pdu.destPts = &point;
  return send_graphics(*state_, pdu, [](RdpgfxServerContext* g, auto* p) { return g->CacheToSurface(g, p); });
}

bool ScriptedRdpPeer::start_frame(std::uint32_t frame) {
  RDPGFX_START_FRAME_PDU pdu{0, frame};
  return send_graphics(*state_, pdu, [](RdpgfxServerContext* g, auto* p) { return g->StartFrame(g, p); });
}

bool ScriptedRdpPeer::end_frame(std::uint32_t frame) {
  RDPGFX_END_FRAME_PDU pdu{frame};
  return send_graphics(*state_, pdu, [](RdpgfxServerContext* g, auto* p) { return g->EndFrame(g, p); });
}

std::uint64_t ScriptedRdpPeer::frames_acknowledged() const {
  std::lock_guard lock(state_->mutex);
  return state_->frames_acknowledged;
}

bool ScriptedRdpPeer::wait_for_active(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->active; });
}

namespace {

// Runs `call` on the host's thread and waits for its answer.
bool in_session(ScriptedRdpPeer::State& state, std::function<BOOL(rdpContext*)> call) {
  auto done = std::make_shared<std::promise<bool>>();
  auto answer = done->get_future();
  {
    std::lock_guard lock(state.mutex);
    if (!state.active) return false;
    state.tasks.emplace_back([call = std::move(call), done](rdpContext* context) { done->set_value(call(context)); });
    SetEvent(state.work);
  }
  if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return false;
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return false;  // the client left first
  }
}

}  // namespace

bool ScriptedRdpPeer::send_bitmaps(const std::vector<Bitmap>& rectangles) {
  return in_session(*state_, [rectangles](rdpContext* context) {
    std::vector<BITMAP_DATA> data(rectangles.size());
    for (std::size_t i = 0; i < rectangles.size(); ++i) {
      const Bitmap& b = rectangles[i];
      data[i].destLeft = b.x;
      data[i].destTop = b.y;
      data[i].destRight = b.x + b.width - 1u;
      data[i].destBottom = b.y + b.height - 1u;
      data[i].width = b.width;
      data[i].height = b.height;
      data[i].bitsPerPixel = b.bits_per_pixel;
      data[i].bitmapLength = static_cast<UINT32>(b.bytes.size());
      data[i].bitmapDataStream = const_cast<BYTE*>(b.bytes.data());
    }
    BITMAP_UPDATE update{};
    update.number = static_cast<UINT32>(data.size());
    update.rectangles = data.data();
    update.skipCompression = TRUE;
    return context->update->BitmapUpdate(context, &update);
  });
}

// FreeRDP's server has no palette update: the fast-path PDU is written whole, as TLS carries it.
bool ScriptedRdpPeer::send_palette(std::span<const std::array<std::uint8_t, 3>> colours) {
  std::vector<std::uint8_t> update{2, 0, 0, 0};
  const auto count = static_cast<std::uint32_t>(colours.size());
  for (int shift = 0; shift < 32; shift += 8) update.push_back(static_cast<std::uint8_t>(count >> shift));
  for (const auto& colour : colours) update.insert(update.end(), colour.begin(), colour.end());
  return in_session(*state_, [update = std::move(update)](rdpContext* context) {
    const std::size_t length = 6 + update.size();
    if (length > 0x7FFF) return FALSE;
    wStream* s = Stream_New(nullptr, length);
    if (s == nullptr) return FALSE;
    Stream_Write_UINT8(s, 0);  // fast-path output, no flags
    Stream_Write_UINT16_BE(s, static_cast<UINT16>(0x8000 | length));
    Stream_Write_UINT8(s, 0x2);  // palette, a single fragment
    Stream_Write_UINT16(s, static_cast<UINT16>(update.size()));
    Stream_Write(s, update.data(), update.size());
    const int written = freerdp_get_io_callbacks(context)->WritePdu(freerdp_get_transport(context), s);
    Stream_Free(s, TRUE);
    return written >= 0 ? TRUE : FALSE;
  });
}

bool ScriptedRdpPeer::send_pointer(const Pointer& pointer) {
  return in_session(*state_, [pointer](rdpContext* context) {
    POINTER_NEW_UPDATE update{};
    update.xorBpp = pointer.xor_bpp;
    POINTER_COLOR_UPDATE& p = update.colorPtrAttr;
    p.cacheIndex = pointer.index;
    p.hotSpotX = pointer.hotspot_x;
    p.hotSpotY = pointer.hotspot_y;
    p.width = pointer.width;
    p.height = pointer.height;
    p.lengthXorMask = static_cast<UINT32>(pointer.xor_mask.size());
    p.lengthAndMask = static_cast<UINT32>(pointer.and_mask.size());
    p.xorMaskData = const_cast<BYTE*>(pointer.xor_mask.data());
    p.andMaskData = const_cast<BYTE*>(pointer.and_mask.data());
    return context->update->pointer->PointerNew(context, &update);
  });
}

bool ScriptedRdpPeer::send_cached_pointer(std::uint16_t index) {
  return in_session(*state_, [index](rdpContext* context) {
    const POINTER_CACHED_UPDATE update{index};
    return context->update->pointer->PointerCached(context, &update);
  });
}

namespace {

bool system_pointer(ScriptedRdpPeer::State& state, UINT32 type) {
  return in_session(state, [type](rdpContext* context) {
    const POINTER_SYSTEM_UPDATE update{type};
    return context->update->pointer->PointerSystem(context, &update);
  });
}

}  // namespace

bool ScriptedRdpPeer::hide_pointer() { return system_pointer(*state_, SYSPTR_NULL); }

bool ScriptedRdpPeer::send_default_pointer() { return system_pointer(*state_, SYSPTR_DEFAULT); }

}  // namespace integration_support
