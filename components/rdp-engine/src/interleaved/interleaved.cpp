/*
 * Expands a run-length coded bitmap of 8, 15, 16 or 24 bits per pixel into tightly packed rows,
 * kept in the order the stream gives them. decode_interleaved chooses the pixel size and white
 * value, sizes the output and hands both buffers to a Decoder built for that pixel size. Its run
 * loop takes one order at a time, moving a read and a write position forward together. Many orders
 * combine the foreground colour with the row above, so they depend on pixels already written and
 * on a colour set by earlier orders.
 */
#include "rdp_engine/interleaved/interleaved.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace rdp_engine::interleaved {
namespace {

// Order codes after the header byte's classification.
enum : std::uint32_t {
  RegularBgRun = 0x00, RegularFgRun = 0x01, RegularFgBgImage = 0x02, RegularColourRun = 0x03,
  RegularColourImage = 0x04, LiteSetFgFgRun = 0x0C, LiteSetFgFgBgImage = 0x0D, LiteDitheredRun = 0x0E,
  MegaBgRun = 0xF0, MegaFgRun = 0xF1, MegaFgBgImage = 0xF2, MegaColourRun = 0xF3, MegaColourImage = 0xF4,
  MegaSetFgRun = 0xF6, MegaSetFgBgImage = 0xF7, MegaDitheredRun = 0xF8, SpecialFgBg1 = 0xF9,
  SpecialFgBg2 = 0xFA, SpecialWhite = 0xFD, SpecialBlack = 0xFE,
};

// The three header layouts give codes that cannot collide: 0x65 becomes 3, 0xC5 becomes 0x0C, and
// 0xF3 stays whole. The bits shifted out are the short length, which run_length reads from the
// header again.
std::uint32_t code_of(std::uint8_t header) {
  if ((header & 0xC0) != 0xC0) return header >> 5;
  if ((header & 0xF0) == 0xF0) return header;
  return header >> 4;
}

// The pixel size a template argument: its byte loops unroll.
template <unsigned pixel_>
class Decoder {
 public:
  Decoder(std::span<const std::uint8_t> src, std::uint8_t* dst, std::size_t dst_size, std::size_t row,
          std::uint32_t white)
      : src_(src), dst_(dst), end_(dst_size), row_(row), white_(white) {}

  // Besides the two positions, fg and insert_fg carry over between orders. On an error the pixels
  // written so far stay and written() still counts them.
  std::expected<void, std::string> run() {
    bool first_line = true;
    bool insert_fg = false;
    std::uint32_t fg = white_;
    while (at_ < src_.size()) {
      // Tested only between orders, so an order that starts in the first row and runs into the
      // second keeps the first-row rules to its end. Clearing insert_fg means a background run
      // opening the later rows gets no foreground pixel.
      if (first_line && out_ >= row_) {
        first_line = false;
        insert_fg = false;
      }
      const std::uint8_t header = src_[at_];
      const std::uint32_t code = code_of(header);
      if (code == RegularBgRun || code == MegaBgRun) {
        auto length = run_length(code, header);
        if (!length) return std::unexpected(length.error());
        std::uint64_t n = *length;
        // Two background runs in a row are parted by one foreground pixel, taken out of the second
        // run's length: a length of 5 gives one foreground pixel and four of background. A mega
        // order can carry length 0, which would wrap at the decrement.
        if (insert_fg) {
          if (n == 0) return std::unexpected(std::string("an empty background run after another"));
          if (!room(1)) return overflow();
          put(first_line ? fg : above() ^ fg);
          --n;
        }
        if (!room(n)) return overflow();
        if (first_line) {
          std::fill_n(dst_ + out_, n * pixel_, std::uint8_t{0});
          out_ += n * pixel_;
        } else if (n * pixel_ <= row_) {
          // The row above, whole: it ends before this run starts.
          std::memcpy(dst_ + out_, dst_ + out_ - row_, n * pixel_);
          out_ += n * pixel_;
        } else {
          // A run longer than a row reads pixels it has itself just written, so it must go one by
          // one. With a width of 4 and a run of 10, pixels 4 to 7 repeat pixels 0 to 3.
          for (; n > 0; --n) put(above());
        }
        insert_fg = true;
        continue;
      }
      insert_fg = false;
      switch (code) {
        case RegularFgRun: case MegaFgRun: case LiteSetFgFgRun: case MegaSetFgRun: {
          auto length = run_length(code, header);
          if (!length) return std::unexpected(length.error());
          if (code == LiteSetFgFgRun || code == MegaSetFgRun) {
            // The new foreground replaces the old one for the orders that follow too, not just for
            // this run.
            if (!read_pixel(fg)) return short_data();
          }
          if (!room(*length)) return overflow();
          for (std::uint32_t n = *length; n > 0; --n) put(first_line ? fg : above() ^ fg);
          break;
        }
        case LiteDitheredRun: case MegaDitheredRun: {
          auto length = run_length(code, header);
          if (!length) return std::unexpected(length.error());
          std::uint32_t a = 0, b = 0;
          if (!read_pixel(a) || !read_pixel(b)) return short_data();
          // The length counts pairs, so 3 fills six pixels: a b a b a b.
          if (!room(std::uint64_t{*length} * 2)) return overflow();
          for (std::uint32_t n = *length; n > 0; --n) {
            put(a);
            put(b);
          }
          break;
        }
        case RegularColourRun: case MegaColourRun: {
          auto length = run_length(code, header);
          if (!length) return std::unexpected(length.error());
          std::uint32_t colour = 0;
          if (!read_pixel(colour)) return short_data();
          if (!room(*length)) return overflow();
          for (std::uint32_t n = *length; n > 0; --n) put(colour);
          break;
        }
        case RegularFgBgImage: case MegaFgBgImage: case LiteSetFgFgBgImage: case MegaSetFgBgImage: {
          auto length = run_length(code, header);
          if (!length) return std::unexpected(length.error());
          if (code == LiteSetFgFgBgImage || code == MegaSetFgBgImage) {
            if (!read_pixel(fg)) return short_data();
          }
          std::uint32_t n = *length;
          // Mask bytes are rounded up: 12 pixels take two bytes, and the second gives only its low
          // four bits.
          if ((n + 7) / 8 > src_.size() - at_) return short_data();
          while (n > 0) {
            const unsigned bits = n > 8 ? 8 : n;
            // Room is tested for each mask byte, so an order that overflows may already have
            // written some groups of eight.
            if (!room(bits)) return overflow();
            mask_bits(src_[at_++], bits, fg, first_line);
            n -= bits;
          }
          break;
        }
        case RegularColourImage: case MegaColourImage: {
          auto length = run_length(code, header);
          if (!length) return std::unexpected(length.error());
          if (!room(*length)) return overflow();
          if (std::uint64_t{*length} * pixel_ > src_.size() - at_) return short_data();
          std::memcpy(dst_ + out_, src_.data() + at_, std::size_t{*length} * pixel_);
          at_ += std::size_t{*length} * pixel_;
          out_ += std::size_t{*length} * pixel_;
          break;
        }
        // These orders are a lone header byte with a fixed mask. 0x03 sets pixels 0 and 1 of the
        // eight, 0x05 sets pixels 0 and 2, using the current foreground.
        case SpecialFgBg1: case SpecialFgBg2:
          ++at_;
          if (!room(8)) return overflow();
          mask_bits(code == SpecialFgBg1 ? 0x03 : 0x05, 8, fg, first_line);
          break;
        case SpecialWhite: case SpecialBlack:
          ++at_;
          if (!room(1)) return overflow();
          put(code == SpecialWhite ? white_ : 0);
          break;
        // Headers 0xA0 to 0xBF, which give code 5, land here, as do 0xF5 and 0xFF. The header is
        // not consumed yet, so at_ names its own byte.
        default:
          return std::unexpected(fmt::format("unknown order 0x{:02x} at byte {}", header, at_));
      }
    }
    return {};
  }

  std::size_t written() const { return out_; }

 private:
  // Consumes the order's header and length bytes.
  std::expected<std::uint32_t, std::string> run_length(std::uint32_t code, std::uint8_t header) {
    // The caller has seen a header at at_, so the subtraction cannot wrap. On failure at_ stays on
    // the header.
    const auto next = [&](std::size_t n) { return n <= src_.size() - at_ - 1; };
    switch (code) {
      case RegularFgBgImage: case LiteSetFgFgBgImage: {
        // The short form counts mask bytes, hence the factor 8: header 0x43 means 24 pixels. When
        // the bits are zero, the next byte plus one is the count in pixels, 1 to 256.
        const std::uint32_t bits = header & (code == RegularFgBgImage ? 0x1F : 0x0F);
        if (bits != 0) {
          ++at_;
          return bits * 8;
        }
        if (!next(1)) return std::unexpected(std::string("an order's length runs past the data"));
        const std::uint32_t length = src_[at_ + 1] + 1u;
        at_ += 2;
        return length;
      }
      case RegularBgRun: case RegularFgRun: case RegularColourRun: case RegularColourImage:
      case LiteSetFgFgRun: case LiteDitheredRun: {
        const bool regular = code <= RegularColourImage;
        const std::uint32_t length = header & (regular ? 0x1F : 0x0F);
        if (length != 0) {
          ++at_;
          return length;
        }
        if (!next(1)) return std::unexpected(std::string("an order's length runs past the data"));
        // The extended form continues where the header bits stop: a next byte of 10 means 42 for a
        // regular order and 26 for a lite one.
        const std::uint32_t extended = src_[at_ + 1] + (regular ? 32u : 16u);
        at_ += 2;
        return extended;
      }
      default: {  // the mega-mega orders
        if (!next(2)) return std::unexpected(std::string("an order's length runs past the data"));
        // Low byte first, and in pixels even for the mask orders: F2 10 01 means 272 pixels. Zero
        // is possible here.
        const std::uint32_t length = src_[at_ + 1] | static_cast<std::uint32_t>(src_[at_ + 2]) << 8;
        at_ += 3;
        return length;
      }
    }
  }

  // Each write follows a successful check, so out_ never passes end_ and the subtraction cannot
  // wrap.
  bool room(std::uint64_t pixels) const { return pixels * pixel_ <= end_ - out_; }
  std::expected<void, std::string> overflow() const {
    return std::unexpected(fmt::format("an order runs past the picture's end at byte {}", at_));
  }
  std::expected<void, std::string> short_data() const {
    return std::unexpected(fmt::format("an order's pixels run past the data at byte {}", at_));
  }
  // Pixels are stored low byte first. When too few bytes are left, neither value nor at_ changes.
  bool read_pixel(std::uint32_t& value) {
    if (pixel_ > src_.size() - at_) return false;
    value = 0;
    for (unsigned i = 0; i < pixel_; ++i) value |= static_cast<std::uint32_t>(src_[at_ + i]) << (8 * i);
    at_ += pixel_;
    return true;
  }
  // Needs a full row behind out_, which run ensures by calling it only once first_line is false.
  std::uint32_t above() const {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < pixel_; ++i) value |= static_cast<std::uint32_t>(dst_[out_ - row_ + i]) << (8 * i);
    return value;
  }
  // Has no bounds check of its own, so callers must ask room() first.
  void put(std::uint32_t value) {
    for (unsigned i = 0; i < pixel_; ++i) dst_[out_ + i] = static_cast<std::uint8_t>(value >> (8 * i));
    out_ += pixel_;
  }
  // The lowest bit belongs to the leftmost pixel. A clear bit copies the pixel above, or writes
  // black in the first row.
  void mask_bits(std::uint8_t mask, unsigned bits, std::uint32_t fg, bool first_line) {
    for (unsigned b = 0; b < bits; ++b) {
      const bool set = mask & (1u << b);
      if (first_line) {
        put(set ? fg : 0);
      } else {
        put(set ? above() ^ fg : above());
      }
    }
  }

  std::span<const std::uint8_t> src_;
  std::uint8_t* dst_;
  std::size_t end_;
  std::size_t row_;
  std::uint32_t white_;
  // Both positions count bytes, not pixels: the next one to read in src_ and the next one to write
  // in dst_.
  std::size_t at_ = 0;
  std::size_t out_ = 0;
};

}  // namespace

std::size_t bytes_per_pixel(SourceFormat format) {
  switch (format) {
    case SourceFormat::Palette8: return 1;
    case SourceFormat::Rgb555: case SourceFormat::Rgb565: return 2;
    case SourceFormat::Bgr24: return 3;
  }
  return 1;
}

std::expected<SourceFormat, InterleavedError> decode_interleaved(std::span<const std::uint8_t> data, std::uint16_t width,
                                                                 std::uint16_t height, std::uint16_t bits_per_pixel,
                                                                 std::vector<std::uint8_t>& out) {
  SourceFormat format{};
  std::uint32_t white = 0;
  switch (bits_per_pixel) {
    case 8: format = SourceFormat::Palette8, white = 0xFF; break;
    case 15: format = SourceFormat::Rgb555, white = 0xFFFF; break;
    case 16: format = SourceFormat::Rgb565, white = 0xFFFF; break;
    case 24: format = SourceFormat::Bgr24, white = 0xFF'FFFF; break;
    default: return std::unexpected(InterleavedError{fmt::format("interleaved bitmaps have no {} bits per pixel", bits_per_pixel)});
  }
  if (width == 0 || height == 0) return std::unexpected(InterleavedError{fmt::format("empty picture {}x{}", width, height)});
  const unsigned pixel = static_cast<unsigned>(bytes_per_pixel(format));
  // Rows carry no padding, so the pixel above is exactly this many bytes back.
  const std::size_t row = std::size_t{width} * pixel;
  // Orders read only what earlier orders wrote, so the buffer is not cleared first.
  out.resize(row * height);
  auto run = [&]<unsigned size>() -> std::expected<void, std::string> {
    Decoder<size> decoder(data, out.data(), out.size(), row, white);
    auto done = decoder.run();
    // Pixels no order reaches are black.
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(decoder.written()), out.end(), std::uint8_t{0});
    // Returned only after the fill, so a failed decode also leaves no stale bytes from the
    // buffer's earlier use.
    return done;
  };
  // Turns the run-time pixel size into a template argument, one Decoder instance for each size.
  const auto done = pixel == 1 ? run.template operator()<1>() : pixel == 2 ? run.template operator()<2>() : run.template operator()<3>();
  if (!done) return std::unexpected(InterleavedError{done.error()});
  return format;
}

}  // namespace rdp_engine::interleaved
