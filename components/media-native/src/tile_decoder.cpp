#include "tile_decoder.hpp"

#include <cstdlib>

#include "logging/log.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

namespace media_native::detail {
namespace {

constexpr std::string_view kTarget = "media_native::video_decoder";

const char* render_node() {
  const char* node = std::getenv("VELMARQUIN_RENDER_NODE");
  return node && *node ? node : "/dev/dri/renderD128";
}

AVBufferRef* open_vaapi_device() {
  AVBufferRef* device = nullptr;
  if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, render_node(), nullptr, 0) < 0) return nullptr;
  return device;
}

AVPixelFormat pick_format(AVCodecContext* context, const AVPixelFormat* offered) {
  for (const AVPixelFormat* f = offered; *f != AV_PIX_FMT_NONE; ++f) {
    if (*f == AV_PIX_FMT_VAAPI && context->hw_device_ctx) return *f;
  }
  for (const AVPixelFormat* f = offered; *f != AV_PIX_FMT_NONE; ++f) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(*f);
    if (descriptor && !(descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL)) return *f;
  }
  return AV_PIX_FMT_NONE;
}

std::string av_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace

bool vaapi_available() {
  AVBufferRef* device = open_vaapi_device();
  if (!device) return false;
  av_buffer_unref(&device);
  return true;
}

struct TileDecoder::Av {
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  AVFrame* transfer = nullptr;
  ~Av() {
    av_frame_free(&transfer);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
  }
};

TileDecoder::TileDecoder(Codec codec, bool vaapi) : codec_(codec), vaapi_(vaapi) {}
TileDecoder::~TileDecoder() = default;

void TileDecoder::close() { av_.reset(); }

void TileDecoder::set_prefix(std::vector<std::uint8_t> prefix) {
  prefix_ = std::move(prefix);
  prefix_due_ = true;
}

std::expected<void, std::string> TileDecoder::prepare(const StreamShape& shape) {
  if (av_ && shape == shape_) return {};
  close();
  const AVCodec* decoder = avcodec_find_decoder(codec_ == Codec::H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
  if (!decoder) return std::unexpected("libavcodec has no decoder for this codec");
  auto av = std::make_unique<Av>();
  av->context = avcodec_alloc_context3(decoder);
  av->packet = av_packet_alloc();
  av->frame = av_frame_alloc();
  av->transfer = av_frame_alloc();
  if (!av->context || !av->packet || !av->frame || !av->transfer) return std::unexpected("out of memory");
  AVCodecContext* c = av->context;
  c->flags |= AV_CODEC_FLAG_LOW_DELAY;
  c->flags &= ~AV_CODEC_FLAG_OUTPUT_CORRUPT;
  c->thread_type = FF_THREAD_SLICE;
  c->thread_count = 0;
  c->get_format = pick_format;
  hardware_ = false;
  if (vaapi_) {
    c->hw_device_ctx = open_vaapi_device();
    hardware_ = c->hw_device_ctx != nullptr;
  }
  if (const int status = avcodec_open2(c, decoder, nullptr); status < 0) return std::unexpected("libavcodec open failed: " + av_text(status));
  av_ = std::move(av);
  shape_ = shape;
  prefix_due_ = !prefix_.empty();
  ++opens_;
  logging::info(kTarget, hardware_ ? "video decoding on VA-API" : "video decoding in software",
                {{"codec", codec_ == Codec::H264 ? "H.264" : "HEVC"},
                 {"width", shape.coded_width},
                 {"height", shape.coded_height},
                 {"chroma_format", unsigned{shape.chroma_format_idc}}});
  return {};
}

std::expected<std::shared_ptr<const surface_store::DecodedSurface>, std::string> TileDecoder::decode(
    std::span<const std::vector<std::uint8_t>> units, std::uint64_t tag) {
  if (!av_) return std::unexpected("no decoder context");
  static constexpr std::uint8_t start_code[] = {0, 0, 0, 1};
  packet_.clear();
  if (prefix_due_) {
    packet_ = prefix_;
    prefix_due_ = false;
  }
  for (const auto& unit : units) {
    packet_.insert(packet_.end(), std::begin(start_code), std::end(start_code));
    packet_.insert(packet_.end(), unit.begin(), unit.end());
  }
  AVPacket* packet = av_->packet;
  av_packet_unref(packet);
  // The packet borrows our buffer: libavcodec copies what it keeps when the packet is not counted.
  packet->data = packet_.data();
  packet->size = static_cast<int>(packet_.size());
  packet->pts = static_cast<std::int64_t>(tag);
  const int sent = avcodec_send_packet(av_->context, packet);
  packet->data = nullptr;
  packet->size = 0;
  if (sent < 0 && sent != AVERROR(EAGAIN)) return std::unexpected("libavcodec refused the access unit: " + av_text(sent));
  std::shared_ptr<const surface_store::DecodedSurface> newest;
  for (;;) {
    const int received = avcodec_receive_frame(av_->context, av_->frame);
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
    if (received < 0) return std::unexpected("libavcodec decode failed: " + av_text(received));
    AVFrame* frame = av_->frame;
    if (frame->flags & AV_FRAME_FLAG_CORRUPT || frame->decode_error_flags) {
      av_frame_unref(frame);
      return std::unexpected("the decoded picture is corrupt");
    }
    if (frame->format == AV_PIX_FMT_VAAPI) {
      av_frame_unref(av_->transfer);
      av_->transfer->format = AV_PIX_FMT_NV12;
      const int copied = av_hwframe_transfer_data(av_->transfer, frame, 0);
      av_frame_unref(frame);
      if (copied < 0) return std::unexpected("VA-API transfer failed: " + av_text(copied));
      newest = surface_store::DecodedSurface::from_frame(*av_->transfer);
      av_frame_unref(av_->transfer);
    } else {
      newest = surface_store::DecodedSurface::from_frame(*frame);
      const bool known = newest != nullptr;
      av_frame_unref(frame);
      if (!known) return std::unexpected("decoded picture in a format without a drawing path");
    }
  }
  return newest;
}

}  // namespace media_native::detail
