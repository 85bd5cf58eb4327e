/*
 * Connects FreeRDP's clipboard client context to the event queue and calls that the bridge uses.
 * The callbacks that matter only queue an event and return, so replies are sent later, when the
 * queue is drained. In the other direction, CliprdrLibrary fills in one protocol message per call
 * and reports its size for the backlog count. CliprdrChannel links the two through the context's
 * `custom` pointer for as long as it lives.
 */
#include "cliprdr.hpp"

#include <winpr/wtsapi.h>

#include <fmt/format.h>

namespace rdp_engine::clipboard {
namespace {

// The length is the caller's own sum, not one measured by the library, so each call below must add
// up its message's layout correctly.
std::expected<std::size_t, std::string> sent(UINT status, std::size_t length) {
  if (status == CHANNEL_RC_OK) return length;
  return std::unexpected(fmt::format("{} ({:#x})", WTSErrorToString(status), status));
}

// Nothing once the connection has let go of the channel.
void queue(CliprdrClientContext* context, ChannelEvent event) {
  if (auto* channel = static_cast<CliprdrChannel*>(context->custom)) channel->backend.events.push_back(std::move(event));
}

UINT on_monitor_ready(CliprdrClientContext* context, const CLIPRDR_MONITOR_READY*) {
  // The library never asks for our list itself; the host expects it right after our capabilities.
  queue(context, event::Ready{});
  // Queued after Ready because events are handled in order, and the capabilities sent for Ready
  // must go out before the list.
  queue(context, event::FormatListRequested{});
  return CHANNEL_RC_OK;
}

UINT on_server_format_list(CliprdrClientContext* context, const CLIPRDR_FORMAT_LIST* list) {
  std::vector<HostFormat> formats;
  formats.reserve(list->numFormats);
  for (UINT32 i = 0; i < list->numFormats; ++i) {
    const CLIPRDR_FORMAT& f = list->formats[i];
    // A format without a name arrives as a null pointer, which must not be made into a string.
    formats.push_back({f.formatId, f.formatName ? f.formatName : ""});
  }
  // Only the summary of ids and flags is queued, so nothing in the event depends on the library's
  // list after the callback returns.
  queue(context, event::HostFormats{summarise(formats)});
  return CHANNEL_RC_OK;
}

UINT on_server_format_data_request(CliprdrClientContext* context, const CLIPRDR_FORMAT_DATA_REQUEST* request) {
  queue(context, event::HostRequest{request->requestedFormatId});
  return CHANNEL_RC_OK;
}

// Capabilities, list responses, locks and file contents mean nothing to us; answers never reach
// the library (ReceiveGate).
UINT on_server_capabilities(CliprdrClientContext*, const CLIPRDR_CAPABILITIES*) { return CHANNEL_RC_OK; }
UINT on_format_list_response(CliprdrClientContext*, const CLIPRDR_FORMAT_LIST_RESPONSE*) { return CHANNEL_RC_OK; }
UINT on_lock(CliprdrClientContext*, const CLIPRDR_LOCK_CLIPBOARD_DATA*) { return CHANNEL_RC_OK; }
UINT on_unlock(CliprdrClientContext*, const CLIPRDR_UNLOCK_CLIPBOARD_DATA*) { return CHANNEL_RC_OK; }
UINT on_file_contents_request(CliprdrClientContext*, const CLIPRDR_FILE_CONTENTS_REQUEST*) { return CHANNEL_RC_OK; }
UINT on_file_contents_response(CliprdrClientContext*, const CLIPRDR_FILE_CONTENTS_RESPONSE*) { return CHANNEL_RC_OK; }

}  // namespace

std::expected<std::size_t, std::string> CliprdrLibrary::send_capabilities() {
  CLIPRDR_GENERAL_CAPABILITY_SET general{};
  general.capabilitySetType = CB_CAPSTYPE_GENERAL;
  general.capabilitySetLength = CB_CAPSTYPE_GENERAL_LEN;
  general.version = CB_CAPS_VERSION_2;
  // Long names give each list entry an id and a NUL-ended name of free length, the layout that
  // announce counts.
  general.generalFlags = CB_USE_LONG_FORMAT_NAMES;
  CLIPRDR_CAPABILITIES capabilities{};
  capabilities.common.msgType = CB_CLIP_CAPS;
  capabilities.cCapabilitiesSets = 1;
  // The cast works because both structs begin with the set's type and length, and the type tells
  // the reader which one it has.
  capabilities.capabilitySets = reinterpret_cast<CLIPRDR_CAPABILITY_SET*>(&general);
  return sent(context_->ClientCapabilities(context_, &capabilities), 8 + 4 + CB_CAPSTYPE_GENERAL_LEN);
}

// Text, image and RTF together come to 8 + 6 + 12 + 6 + 38 = 70 bytes. The sum must agree with
// list_length, which the bridge uses to check the room beforehand.
std::expected<std::size_t, std::string> CliprdrLibrary::announce(std::span<const ClientFormat> formats) {
  std::vector<std::string> names;
  std::vector<CLIPRDR_FORMAT> list_formats;
  names.reserve(formats.size());
  std::size_t length = 8;
  for (const auto& f : formats) {
    names.emplace_back(f.name);
    length += 4 + 2 * (f.name.size() + 1);
  }
  // Pointers are taken in a second loop, once `names` has stopped growing: a short string may keep
  // its characters inside the object, so moving it would leave the pointer dangling. Unnamed
  // formats get a null name.
  for (std::size_t i = 0; i < formats.size(); ++i)
    list_formats.push_back({formats[i].id, formats[i].name.empty() ? nullptr : names[i].data()});
  CLIPRDR_FORMAT_LIST list{};
  list.common.msgType = CB_FORMAT_LIST;
  list.numFormats = static_cast<UINT32>(list_formats.size());
  list.formats = list_formats.data();
  // An empty list after the first is not sent at all.
  return sent(context_->ClientFormatList(context_, &list), formats.empty() ? 0 : length);
}

std::expected<std::size_t, std::string> CliprdrLibrary::acknowledge_formats() {
  CLIPRDR_FORMAT_LIST_RESPONSE response{};
  response.common.msgType = CB_FORMAT_LIST_RESPONSE;
  response.common.msgFlags = CB_RESPONSE_OK;
  return sent(context_->ClientFormatListResponse(context_, &response), 8);
}

std::expected<std::size_t, std::string> CliprdrLibrary::request(std::uint32_t format) {
  CLIPRDR_FORMAT_DATA_REQUEST request{};
  request.common.msgType = CB_FORMAT_DATA_REQUEST;
  request.requestedFormatId = format;
  // The 8-byte header plus the 4-byte format id.
  return sent(context_->ClientFormatDataRequest(context_, &request), 12);
}

// No data and empty data differ: nullopt sends a failure, while an empty span sends a success of
// length 0.
std::expected<std::size_t, std::string> CliprdrLibrary::answer(std::optional<std::span<const std::uint8_t>> data) {
  CLIPRDR_FORMAT_DATA_RESPONSE response{};
  response.common.msgType = CB_FORMAT_DATA_RESPONSE;
  response.common.msgFlags = data ? CB_RESPONSE_OK : CB_RESPONSE_FAIL;
  response.common.dataLen = data ? static_cast<UINT32>(data->size()) : 0;
  response.requestedFormatData = data ? data->data() : nullptr;
  return sent(context_->ClientFormatDataResponse(context_, &response), 8 + response.common.dataLen);
}

// The context keeps a raw pointer to this object, so the channel must stay at one address while it
// is registered.
CliprdrChannel::CliprdrChannel(CliprdrClientContext* cliprdr) : context(cliprdr), library(cliprdr) {
  context->custom = this;
  context->MonitorReady = on_monitor_ready;
  context->ServerCapabilities = on_server_capabilities;
  context->ServerFormatList = on_server_format_list;
  context->ServerFormatListResponse = on_format_list_response;
  context->ServerLockClipboardData = on_lock;
  context->ServerUnlockClipboardData = on_unlock;
  context->ServerFormatDataRequest = on_server_format_data_request;
  context->ServerFileContentsRequest = on_file_contents_request;
  context->ServerFileContentsResponse = on_file_contents_response;
}

// The callbacks stay registered, but with `custom` null their events are dropped instead of
// reaching a destroyed object. The context must therefore still exist at this point.
CliprdrChannel::~CliprdrChannel() { context->custom = nullptr; }

}  // namespace rdp_engine::clipboard
