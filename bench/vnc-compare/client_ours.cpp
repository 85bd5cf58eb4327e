// Our receive path as a small RFB client: a 3.8 handshake with security None, then the
// socket's bytes fed to the stream decoder, which draws into a heap framebuffer. After each
// update it asks for the next one, as a viewer does.
//
//   vnc_client_ours PORT [--encodings E,E...] [--full] [--updates N] [--dump FILE] [--memcpy]
//                   [--moving X,Y,W,H]
//
// --full asks for whole-screen updates instead of incremental ones, --updates stops after N
// updates (the recording client) instead of at the end of the stream (the benchmark).
// --memcpy is the floor for Raw streams: the same socket reads, with each rectangle's rows
// copied into the framebuffer as they are, no decoder.
//
// --coalescing-sink draws through CoalescingSink below instead of the decoder's FramebufferSink,
// to measure what damage kept per rectangle instead of per write would save.
//
// --moving names the area of the screen where the scene moves: the updates after the first (which
// is the whole screen) show the motion where they change it (the recording client).
//
// Prints "updates=N rectangles=R bytes=B" when the stream ends, and "moving=P" after it with
// --moving: the percentage of the moving area that the updates after the first changed.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framebuffer/framebuffer.hpp"
#include "rfb_protocol/client.hpp"
#include "rfb_protocol/decoder/decoder.hpp"
#include "rfb_protocol/decoder/framebuffer_sink.hpp"
#include "rfb_protocol/types.hpp"
#include "session_core/buffer.hpp"
#include "wire.hpp"

namespace {

using vnc_compare::fail;
constexpr const char* kTool = "vnc_client_ours";
constexpr std::size_t kReadBuffer = std::size_t{1} << 20;
constexpr std::uint32_t kMaxNameLength = 1 << 16;

struct Options {
  std::uint16_t port = 0;
  std::vector<std::int32_t> encodings{0};
  bool full = false;
  std::uint64_t updates = 0;
  std::string dump;
  bool memcpy_floor = false;
  bool coalescing_sink = false;
  std::optional<framebuffer::Rect> moving;
};

Options parse(int argc, char** argv) {
  Options o;
  auto usage = [] {
    fail(kTool, "usage: vnc_client_ours PORT [--encodings E,E...] [--full] [--updates N] [--dump FILE] [--memcpy]");
  };
  if (argc < 2) usage();
  long port = std::strtol(argv[1], nullptr, 10);
  if (port <= 0 || port > 65535) usage();
  o.port = static_cast<std::uint16_t>(port);
  for (int i = 2; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--encodings" && i + 1 < argc) {
      o.encodings = vnc_compare::parse_encodings(argv[++i]);
    } else if (a == "--full") {
      o.full = true;
    } else if (a == "--updates" && i + 1 < argc) {
      o.updates = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--dump" && i + 1 < argc) {
      o.dump = argv[++i];
    } else if (a == "--memcpy") {
      o.memcpy_floor = true;
    } else if (a == "--coalescing-sink") {
      o.coalescing_sink = true;
    } else if (a == "--moving" && i + 1 < argc) {
      framebuffer::Rect r;
      if (std::sscanf(argv[++i], "%u,%u,%u,%u", &r.x, &r.y, &r.width, &r.height) != 4 || r.is_empty()) usage();
      o.moving = r;
    } else {
      usage();
    }
  }
  return o;
}

struct Session {
  int fd = -1;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

Session handshake(const Options& o) {
  Session s;
  s.fd = vnc_compare::connect_loopback(o.port);
  if (s.fd < 0) fail(kTool, "cannot connect");
  std::uint8_t banner[12];
  if (!vnc_compare::read_exact(s.fd, banner, sizeof banner) || std::memcmp(banner, "RFB 003.008\n", 12) != 0)
    fail(kTool, "not an RFB 3.8 server");
  static constexpr std::uint8_t kVersion[] = {'R', 'F', 'B', ' ', '0', '0', '3', '.', '0', '0', '8', '\n'};
  if (!vnc_compare::write_all(s.fd, kVersion)) fail(kTool, "write failed");
  std::uint8_t count = 0;
  if (!vnc_compare::read_exact(s.fd, &count, 1) || count == 0) fail(kTool, "server refused the connection");
  std::array<std::uint8_t, 255> types{};
  if (!vnc_compare::read_exact(s.fd, types.data(), count)) fail(kTool, "connection closed");
  bool none = false;
  for (std::size_t i = 0; i < count; ++i) none |= types[i] == 1;
  if (!none) fail(kTool, "server does not offer security None");
  static constexpr std::uint8_t kNone[] = {1};
  std::uint8_t result[4];
  if (!vnc_compare::write_all(s.fd, kNone) || !vnc_compare::read_exact(s.fd, result, 4) || vnc_compare::be32(result) != 0)
    fail(kTool, "security handshake failed");
  static constexpr std::uint8_t kShared[] = {1};
  std::uint8_t init[24];
  if (!vnc_compare::write_all(s.fd, kShared) || !vnc_compare::read_exact(s.fd, init, sizeof init))
    fail(kTool, "no ServerInit");
  s.width = vnc_compare::be16(init);
  s.height = vnc_compare::be16(init + 2);
  const std::uint32_t name_length = vnc_compare::be32(init + 20);
  if (name_length > kMaxNameLength) fail(kTool, "desktop name too long");
  std::vector<std::uint8_t> name(name_length);
  if (!vnc_compare::read_exact(s.fd, name.data(), name.size())) fail(kTool, "no desktop name");

  std::vector<std::uint8_t> request;
  const auto format = rfb_protocol::client::set_pixel_format(rfb_protocol::types::PixelFormat{});
  request.insert(request.end(), format.begin(), format.end());
  std::vector<std::uint8_t> encodings(4 + 4 * o.encodings.size());
  if (!rfb_protocol::client::set_encodings(o.encodings, encodings)) fail(kTool, "bad encoding list");
  request.insert(request.end(), encodings.begin(), encodings.end());
  const auto first = rfb_protocol::client::framebuffer_update_request(false, 0, 0, s.width, s.height);
  request.insert(request.end(), first.begin(), first.end());
  if (!vnc_compare::write_all(s.fd, request)) fail(kTool, "write failed");
  return s;
}

void request_next(const Session& s, bool full) {
  const auto next = rfb_protocol::client::framebuffer_update_request(!full, 0, 0, s.width, s.height);
  if (!vnc_compare::write_all(s.fd, next)) fail(kTool, "write failed");
}

// Reads into the free tail of `buffer`; false at the end of the stream.
bool fill(int fd, session_core::buffer::FixedBuffer& buffer, std::size_t wanted, std::uint64_t& received) {
  auto tail = buffer.writable(wanted);
  if (tail.size() < wanted) fail(kTool, "message part larger than the read buffer");
  for (;;) {
    ssize_t n = ::recv(fd, tail.data(), tail.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(kTool, "read failed");
    if (n == 0) return false;
    if (!buffer.commit(static_cast<std::size_t>(n))) fail(kTool, "buffer commit");
    received += static_cast<std::uint64_t>(n);
    return true;
  }
}

// FramebufferSink with one change: a write inside the last damaged rectangle, or the row right
// below it at the same columns, grows that rectangle locally instead of going through the
// damage list, which scans and merges up to 32 entries on every call.
class CoalescingSink final : public rfb_protocol::decoder::DecodeSink {
 public:
  using Rect = framebuffer::Rect;
  using SinkResult = rfb_protocol::decoder::SinkResult;

  explicit CoalescingSink(framebuffer::Framebuffer& fb) : inner_(fb), fb_(&fb) {}

  SinkResult write_pixels(const Rect& rect, std::span<const std::uint8_t> pixels, std::size_t stride) override {
    if (auto r = fb_->write_rect(rect, pixels, stride); !r)
      return std::unexpected(rfb_protocol::decoder::from_framebuffer_error(r.error()));
    return damage(rect);
  }
  SinkResult fill(const Rect& rect, std::uint32_t pixel) override {
    if (auto r = fb_->fill_rect(rect, pixel); !r)
      return std::unexpected(rfb_protocol::decoder::from_framebuffer_error(r.error()));
    return damage(rect);
  }
  SinkResult copy(const Rect& rect, std::uint32_t sx, std::uint32_t sy) override {
    if (auto r = fb_->copy_rect(rect, sx, sy); !r)
      return std::unexpected(rfb_protocol::decoder::from_framebuffer_error(r.error()));
    return damage(rect);
  }
  SinkResult resize(std::uint16_t w, std::uint16_t h) override {
    pending_.reset();
    return inner_.resize(w, h);
  }
  void set_cursor(std::optional<rfb_protocol::decoder::CursorImage> c) override { inner_.set_cursor(std::move(c)); }
  void set_user_info(rfb_protocol::decoder::UserInfo i) override { inner_.set_user_info(std::move(i)); }
  void apply_display_layout(rfb_protocol::decoder::DisplayLayout l) override { inner_.apply_display_layout(std::move(l)); }
  void set_pointer_position(std::uint16_t x, std::uint16_t y) override { inner_.set_pointer_position(x, y); }
  void count_rectangle(std::int32_t e, std::uint16_t w, std::uint16_t h) override { inner_.count_rectangle(e, w, h); }

  // Hands the pending rectangle to the damage list; called at the end of each update.
  SinkResult flush() {
    if (!pending_) return {};
    auto r = inner_.damage().add(*pending_);
    pending_.reset();
    if (!r) return std::unexpected(rfb_protocol::decoder::from_framebuffer_error(r.error()));
    return {};
  }
  framebuffer::DamageList& damage() { return inner_.damage(); }
  const rfb_protocol::decoder::DecodeStatistics& statistics() const { return inner_.statistics; }

 private:
  SinkResult damage(const Rect& r) {
    if (pending_) {
      Rect& p = *pending_;
      if (r.x >= p.x && r.x + r.width <= p.x + p.width && r.y >= p.y && r.y + r.height <= p.y + p.height) return {};
      if (r.x == p.x && r.width == p.width && r.y == p.y + p.height) {
        p.height += r.height;
        return {};
      }
      if (auto f = flush(); !f) return f;
    }
    pending_ = r;
    return {};
  }

  rfb_protocol::decoder::FramebufferSink inner_;
  framebuffer::Framebuffer* fb_;
  std::optional<Rect> pending_;
};

framebuffer::Framebuffer make_framebuffer(const Session& s) {
  auto fb = framebuffer::Framebuffer::create(std::make_shared<framebuffer::HeapStorageProvider>(), s.width, s.height);
  if (!fb) fail(kTool, "cannot allocate the framebuffer");
  return std::move(*fb);
}

// Which pixels of an area updates have changed.
class Coverage {
 public:
  explicit Coverage(const framebuffer::Rect& area)
      : area_(area), marked_(std::size_t{area.width} * area.height, 0) {}

  void mark(const framebuffer::DamageList& damage) {
    for (const auto& r : damage.rects()) {
      const std::uint64_t left = std::max(r.x, area_.x), top = std::max(r.y, area_.y);
      const std::uint64_t right = std::min<std::uint64_t>(std::uint64_t{r.x} + r.width, std::uint64_t{area_.x} + area_.width);
      const std::uint64_t bottom =
          std::min<std::uint64_t>(std::uint64_t{r.y} + r.height, std::uint64_t{area_.y} + area_.height);
      for (std::uint64_t y = top; y < bottom; ++y) {
        auto* row = marked_.data() + (y - area_.y) * area_.width;
        std::fill(row + (left - area_.x), row + (std::max(left, right) - area_.x), 1);
      }
    }
  }
  unsigned percent() const {
    const auto changed = static_cast<std::uint64_t>(std::count(marked_.begin(), marked_.end(), 1));
    return marked_.empty() ? 0 : static_cast<unsigned>(changed * 100 / marked_.size());
  }

 private:
  framebuffer::Rect area_;
  std::vector<std::uint8_t> marked_;
};

std::uint64_t rectangles_of(const rfb_protocol::decoder::FramebufferSink& sink) { return sink.statistics.rectangles; }
std::uint64_t rectangles_of(const CoalescingSink& sink) { return sink.statistics().rectangles; }

template <class Sink>
std::uint64_t run_decoder(const Options& o, const Session& s, framebuffer::Framebuffer& fb, std::uint64_t& received,
                          std::uint64_t& rectangles, std::optional<Coverage>& moving) {
  namespace dec = rfb_protocol::decoder;
  auto decoder = dec::Decoder::create(rfb_protocol::types::PixelFormat{}, s.width, s.height, dec::DecoderLimits{});
  if (!decoder) fail(kTool, "decoder: " + rfb_protocol::to_string(decoder.error()));
  Sink sink(fb);
  dec::DecodeWorkspace workspace(s.width);
  session_core::buffer::FixedBuffer buffer(kReadBuffer);
  std::uint64_t updates = 0;
  std::size_t wanted = 1;
  for (;;) {
    if (!fill(s.fd, buffer, wanted, received)) break;
    for (;;) {
      dec::DecodeBudget budget;
      auto step = decoder->next(buffer.readable(), sink, workspace, budget);
      if (!step) fail(kTool, "decoder: " + rfb_protocol::to_string(step.error()));
      if (auto* more = std::get_if<dec::DecodeStep::NeedMoreInput>(&step->value)) {
        wanted = static_cast<std::size_t>(more->count);
        break;
      }
      if (!buffer.consume(static_cast<std::size_t>(step->consumed()))) fail(kTool, "buffer consume");
      if (auto* item = std::get_if<dec::DecodeStep::Item>(&step->value)) {
        if (std::holds_alternative<dec::DecodedItem::UpdateComplete>(item->item.value)) {
          ++updates;
          if constexpr (requires { sink.flush(); }) {
            if (!sink.flush()) fail(kTool, "damage");
          }
          // A list collapsed into its bounding rectangle counts as that rectangle: only updates of
          // more than 32 separate pieces collapse, and a blip of the cursor is not one.
          if (moving && updates > 1) moving->mark(sink.damage());
          // The damage list is the viewer's to drain; nothing else reads it here.
          sink.damage().clear();
          if (o.updates != 0 && updates == o.updates) {
            rectangles = rectangles_of(sink);
            return updates;
          }
          request_next(s, o.full);
        }
      }
    }
  }
  if (!buffer.empty()) fail(kTool, "the stream ended inside a message");
  rectangles = rectangles_of(sink);
  return updates;
}

// The same reads with no decoding: rectangles must be Raw.
std::uint64_t run_memcpy(const Options& o, const Session& s, framebuffer::Framebuffer& fb, std::uint64_t& received,
                         std::uint64_t& rectangles) {
  session_core::buffer::FixedBuffer buffer(kReadBuffer);
  auto pixels = fb.storage().as_mut_slice();
  const std::size_t stride = fb.stride();
  std::uint64_t updates = 0;
  std::uint32_t rects_left = 0;
  // The rectangle being copied, and how far.
  std::uint32_t x = 0, y = 0, w = 0, h = 0, row = 0;
  std::size_t row_done = 0;
  std::size_t wanted = 1;
  for (;;) {
    if (!fill(s.fd, buffer, wanted, received)) break;
    for (;;) {
      auto in = buffer.readable();
      if (row < h) {
        const std::size_t row_bytes = std::size_t{w} * 4;
        const std::size_t n = std::min(row_bytes - row_done, in.size());
        if (n == 0) {
          wanted = 1;
          break;
        }
        std::memcpy(pixels.data() + (y + row) * stride + x * 4 + row_done, in.data(), n);
        (void)buffer.consume(n);
        row_done += n;
        if (row_done == row_bytes) {
          row_done = 0;
          ++row;
        }
        continue;
      }
      if (rects_left == 0) {
        if (in.size() < 4) {
          wanted = 4 - in.size();
          break;
        }
        if (in[0] != 0) fail(kTool, "--memcpy takes framebuffer updates only");
        rects_left = vnc_compare::be16(in.data() + 2);
        (void)buffer.consume(4);
        if (rects_left == 0) {
          ++updates;
          request_next(s, o.full);
        }
        continue;
      }
      if (in.size() < 12) {
        wanted = 12 - in.size();
        break;
      }
      ++rectangles;
      x = vnc_compare::be16(in.data());
      y = vnc_compare::be16(in.data() + 2);
      w = vnc_compare::be16(in.data() + 4);
      h = vnc_compare::be16(in.data() + 6);
      if (vnc_compare::be32(in.data() + 8) != 0) fail(kTool, "--memcpy takes Raw rectangles only");
      if (std::uint64_t{x} + w > s.width || std::uint64_t{y} + h > s.height) fail(kTool, "rectangle outside");
      row = 0;
      row_done = 0;
      (void)buffer.consume(12);
      if (--rects_left == 0) {
        ++updates;
        request_next(s, o.full);
      }
    }
  }
  if (!buffer.empty() || row < h) fail(kTool, "the stream ended inside a message");
  return updates;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  const Session s = handshake(o);
  framebuffer::Framebuffer fb = make_framebuffer(s);
  std::uint64_t received = 0, rectangles = 0;
  std::optional<Coverage> moving;
  if (o.moving) moving.emplace(*o.moving);
  const std::uint64_t updates =
      o.memcpy_floor      ? run_memcpy(o, s, fb, received, rectangles)
      : o.coalescing_sink ? run_decoder<CoalescingSink>(o, s, fb, received, rectangles, moving)
                          : run_decoder<rfb_protocol::decoder::FramebufferSink>(o, s, fb, received, rectangles, moving);
  ::close(s.fd);
  if (!o.dump.empty() &&
      !vnc_compare::dump_bgr(o.dump, fb.storage_as_slice().data(), fb.stride(), fb.width(), fb.height()))
    fail(kTool, "cannot write " + o.dump);
  std::printf("updates=%llu rectangles=%llu bytes=%llu\n", static_cast<unsigned long long>(updates),
              static_cast<unsigned long long>(rectangles), static_cast<unsigned long long>(received));
  if (moving) std::printf("moving=%u\n", moving->percent());
  return 0;
}
