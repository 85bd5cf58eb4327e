#include "detached_inflate.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace rfb_protocol::decoder::detail {

namespace {

constexpr unsigned kMaxBits = 15;

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                                         33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Least significant bit first, as deflate packs everything but Huffman codes.
class Bits {
  friend class Inflater;

 public:
  explicit Bits(std::span<const std::uint8_t> in) : in_(in) {}

  void refill() {
    if (pos_ + 8 <= in_.size()) {
      std::uint64_t word;
      std::memcpy(&word, in_.data() + pos_, 8);
      buffer_ |= word << count_;
      pos_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    while (count_ <= 56 && pos_ < in_.size()) {
      buffer_ |= std::uint64_t{in_[pos_++]} << count_;
      count_ += 8;
    }
  }
  bool have(unsigned n) {
    if (count_ < n) refill();
    return count_ >= n;
  }
  std::uint32_t peek(unsigned n) const { return static_cast<std::uint32_t>(buffer_ & ((std::uint64_t{1} << n) - 1)); }
  void drop(unsigned n) {
    buffer_ >>= n;
    count_ -= n;
  }
  std::uint32_t take(unsigned n) {
    const std::uint32_t v = peek(n);
    drop(n);
    return v;
  }
  // To the next whole byte, handing back the whole bytes still in the buffer.
  void align() {
    drop(count_ % 8);
    pos_ -= count_ / 8;
    buffer_ = 0;
    count_ = 0;
  }
  std::size_t byte_position() const { return pos_; }
  void skip_bytes(std::size_t n) { pos_ += n; }
  std::span<const std::uint8_t> input() const { return in_; }
  // Bits not yet taken, the buffer's and the input's.
  std::uint64_t bits_left() const { return count_ + 8 * std::uint64_t{in_.size() - pos_}; }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
  std::uint64_t buffer_ = 0;
  unsigned count_ = 0;
};

// A canonical Huffman code: a table for codes of up to kFast bits, and the counts and sorted
// symbols for the rare longer ones.
template <unsigned kFast, std::size_t kSymbols>
class Code {
 public:
  static constexpr std::uint16_t kLong = 0xFFFF;

  // False for a set of lengths that is over-subscribed, or incomplete beyond the one case deflate
  // allows (a single code); such a block goes to zlib.
  bool build(const std::uint8_t* lengths, std::size_t n, bool single_code_allowed = true) {
    std::array<std::uint16_t, kMaxBits + 1> count{};
    for (std::size_t s = 0; s < n; ++s) ++count[lengths[s]];
    count[0] = 0;
    int left = 1;
    for (unsigned len = 1; len <= kMaxBits; ++len) {
      left = left * 2 - count[len];
      if (left < 0) return false;
    }
    // As zlib: an incomplete set only for no code at all or a single code of one bit.
    const std::size_t used = n - static_cast<std::size_t>(std::count(lengths, lengths + n, 0));
    if (left > 0 && used != 0 && !(single_code_allowed && used == 1 && count[1] == 1)) return false;
    std::array<std::uint16_t, kMaxBits + 2> offset{};
    for (unsigned len = 1; len <= kMaxBits; ++len) offset[len + 1] = offset[len] + count[len];
    count_ = count;
    for (std::size_t s = 0; s < n; ++s)
      if (lengths[s] != 0) sorted_[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
    fast_.fill(0);  // length 0: no code
    std::uint32_t code = 0;
    std::size_t index = 0;
    for (unsigned len = 1; len <= kMaxBits; ++len) {
      for (unsigned k = 0; k < count[len]; ++k, ++code, ++index) {
        std::uint32_t reversed = 0;
        for (unsigned b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
        if (len <= kFast) {
          for (std::uint32_t i = reversed; i < (1u << kFast); i += 1u << len)
            fast_[i] = static_cast<std::uint32_t>(sorted_[index]) | len << 16;
        } else {
          fast_[reversed & ((1u << kFast) - 1)] = kLong | 0xFFu << 16;
        }
      }
      code <<= 1;
    }
    return true;
  }

  // The table entry for the next kFast bits: symbol | length << 16, length 0 for no code, 0xFF
  // for a longer code.
  std::uint32_t fast_entry(std::uint64_t bits) const { return fast_[bits & ((1u << kFast) - 1)]; }

  // The next symbol, or -1 for bits that are no code or that the input does not hold.
  int decode(Bits& bits) const {
    bits.have(kMaxBits);
    const std::uint32_t entry = fast_[bits.peek(kFast)];
    const unsigned len = entry >> 16;
    if (len != 0xFF) {
      if (len == 0 || !bits.have(len)) return -1;
      bits.drop(len);
      return static_cast<int>(entry & 0xFFFF);
    }
    // Bit by bit, most significant first.
    int code = 0, first = 0, index = 0;
    for (unsigned l = 1; l <= kMaxBits; ++l) {
      if (!bits.have(1)) return -1;
      code |= static_cast<int>(bits.take(1));
      const int count = count_[l];
      if (code - count < first) return sorted_[static_cast<std::size_t>(index + (code - first))];
      index += count;
      first += count;
      first <<= 1;
      code <<= 1;
    }
    return -1;
  }

 private:
  std::array<std::uint32_t, std::size_t{1} << kFast> fast_{};
  std::array<std::uint16_t, kMaxBits + 1> count_{};
  std::array<std::uint16_t, kSymbols> sorted_{};
};

// Wide enough that the codes of picture data are nearly all read in one look-up.
constexpr unsigned kLiteralFast = 12;
constexpr unsigned kDistanceFast = 10;
using LiteralCode = Code<kLiteralFast, 288>;
using DistanceCode = Code<kDistanceFast, 32>;

// Output positions written by reaches, one bit each; a copy from them is a reach too.
class Holes {
 public:
  explicit Holes(std::vector<std::uint64_t>& bits, std::size_t size) : bits_(bits) {
    bits_.assign((size + 63) / 64 + 1, 0);
  }
  std::uint32_t end() const { return end_; }
  bool touches(std::uint32_t from, std::uint32_t to) const {
    for (std::uint32_t word = from / 64; word * 64 < to; ++word) {
      std::uint64_t mask = ~std::uint64_t{0};
      if (word == from / 64) mask &= ~std::uint64_t{0} << (from % 64);
      if ((word + 1) * 64 > to) mask &= ~std::uint64_t{0} >> (64 - (to - word * 64));
      if (bits_[word] & mask) return true;
    }
    return false;
  }
  void add(std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t word = from / 64; word * 64 < to; ++word) {
      std::uint64_t mask = ~std::uint64_t{0};
      if (word == from / 64) mask &= ~std::uint64_t{0} << (from % 64);
      if ((word + 1) * 64 > to) mask &= ~std::uint64_t{0} >> (64 - (to - word * 64));
      bits_[word] |= mask;
    }
    end_ = std::max(end_, to);
  }

 private:
  std::vector<std::uint64_t>& bits_;
  std::uint32_t end_ = 0;
};

class Inflater {
 public:
  Inflater(std::span<const std::uint8_t> input, DetachedPiece& piece)
      : bits_(input), piece_(piece), holes_(piece.holes, piece.size) {}

  // True when the input ended on a block boundary on a whole byte with every byte produced.
  bool run() {
    for (;;) {
      if (bits_.bits_left() == 0) return out_ == piece_.size;
      if (!bits_.have(3)) return false;
      const std::uint32_t header = bits_.take(3);
      if (header & 1) return false;  // the stream's last block: zlib ends it
      bool ok = false;
      switch (header >> 1) {
        case 0: ok = stored(); break;
        case 1: ok = fixed() && codes(); break;
        case 2: ok = dynamic() && codes(); break;
        default: return false;
      }
      if (!ok) return false;
    }
  }

 private:
  bool stored() {
    bits_.align();
    const auto in = bits_.input();
    const std::size_t at = bits_.byte_position();
    if (in.size() - at < 4) return false;
    const std::uint16_t len = static_cast<std::uint16_t>(in[at] | in[at + 1] << 8);
    const std::uint16_t nlen = static_cast<std::uint16_t>(in[at + 2] | in[at + 3] << 8);
    if (len != static_cast<std::uint16_t>(~nlen) || in.size() - at - 4 < len) return false;
    if (piece_.size - out_ < len) return false;
    std::memcpy(piece_.output.get() + out_, in.data() + at + 4, len);
    out_ += len;
    bits_.skip_bytes(4 + std::size_t{len});
    return true;
  }

  bool fixed() {
    std::array<std::uint8_t, 320> lengths{};
    std::fill(lengths.begin(), lengths.begin() + 144, 8);
    std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
    std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
    std::fill(lengths.begin() + 280, lengths.begin() + 288, 8);
    std::fill(lengths.begin() + 288, lengths.begin() + 320, 5);
    return literals_.build(lengths.data(), 288) && distances_.build(lengths.data() + 288, 32);
  }

  bool dynamic() {
    if (!bits_.have(14)) return false;
    const unsigned nlen = bits_.take(5) + 257, ndist = bits_.take(5) + 1, ncode = bits_.take(4) + 4;
    if (nlen > 286 || ndist > 30) return false;
    static constexpr std::array<std::uint8_t, 19> kOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::array<std::uint8_t, 19> code_lengths{};
    for (unsigned i = 0; i < ncode; ++i) {
      if (!bits_.have(3)) return false;
      code_lengths[kOrder[i]] = static_cast<std::uint8_t>(bits_.take(3));
    }
    Code<7, 19> lengths_code;
    if (!lengths_code.build(code_lengths.data(), 19, false)) return false;
    std::array<std::uint8_t, 320> lengths{};
    for (unsigned i = 0; i < nlen + ndist;) {
      const int symbol = lengths_code.decode(bits_);
      if (symbol < 0) return false;
      if (symbol < 16) {
        lengths[i++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      std::uint8_t value = 0;
      unsigned repeat = 0;
      if (symbol == 16) {
        if (i == 0 || !bits_.have(2)) return false;
        value = lengths[i - 1];
        repeat = 3 + bits_.take(2);
      } else if (symbol == 17) {
        if (!bits_.have(3)) return false;
        repeat = 3 + bits_.take(3);
      } else {
        if (!bits_.have(7)) return false;
        repeat = 11 + bits_.take(7);
      }
      if (i + repeat > nlen + ndist) return false;
      std::fill(lengths.begin() + i, lengths.begin() + i + repeat, value);
      i += repeat;
    }
    if (lengths[256] == 0) return false;
    return literals_.build(lengths.data(), nlen) && distances_.build(lengths.data() + nlen, ndist);
  }

  // While at least 16 input bytes and a longest match with room for whole-word copies remain:
  // one refill per symbol, short codes from the tables, matches copied eight bytes at a time.
  // False to finish the block in `codes`, true at its end; `failed` on a code that is none.
  bool fast_codes(bool& failed) {
    std::uint8_t* out = piece_.output.get();
    const std::size_t size = piece_.size;
    const std::uint8_t* in = bits_.in_.data();
    const std::size_t input_size = bits_.in_.size();
    // The reader's state in registers, handed back at every way out.
    std::uint64_t buffer = bits_.buffer_;
    unsigned count = bits_.count_;
    std::size_t pos = bits_.pos_;
    std::size_t at = out_;
    auto hand_back = [&] {
      bits_.buffer_ = buffer;
      bits_.count_ = count;
      bits_.pos_ = pos;
      out_ = at;
    };
    while (pos + 16 <= input_size && size - at >= 258 + 8) {
      std::uint64_t word;
      std::memcpy(&word, in + pos, 8);
      buffer |= word << count;
      pos += (63 - count) >> 3;
      count |= 56;
      std::uint32_t entry = literals_.fast_entry(buffer);
      unsigned len = entry >> 16;
      if (len - 1 >= kLiteralFast) break;  // no code, or a long one: the careful way
      unsigned symbol = entry & 0xFFFF;
      if (symbol < 256) {
        // Literals, as many as the bits at hand hold.
        do {
          buffer >>= len;
          count -= len;
          out[at++] = static_cast<std::uint8_t>(symbol);
          if (count < kLiteralFast) break;
          entry = literals_.fast_entry(buffer);
          len = entry >> 16;
          symbol = entry & 0xFFFF;
        } while (len - 1 < kLiteralFast && symbol < 256);
        continue;
      }
      if (symbol == 256) {
        buffer >>= len;
        count -= len;
        hand_back();
        return true;
      }
      const unsigned l = symbol - 257;
      if (l >= 29) {
        failed = true;
        break;
      }
      std::uint64_t bits = buffer >> len;
      unsigned left = count - len;
      const unsigned length_extra = kLengthExtra[l];
      const std::uint32_t length = kLengthBase[l] + static_cast<std::uint32_t>(bits & ((1u << length_extra) - 1));
      bits >>= length_extra;
      left -= length_extra;
      entry = distances_.fast_entry(bits);
      len = entry >> 16;
      if (len - 1 >= kDistanceFast || (entry & 0xFFFF) >= 30) break;  // the careful way decodes it again
      bits >>= len;
      left -= len;
      const unsigned d = entry & 0xFFFF;
      const unsigned distance_extra = kDistanceExtra[d];
      const std::uint32_t distance =
          kDistanceBase[d] + static_cast<std::uint32_t>(bits & ((std::uint64_t{1} << distance_extra) - 1));
      bits >>= distance_extra;
      left -= distance_extra;
      const auto here = static_cast<std::uint32_t>(at);
      if (distance > here + kDeflateWindow) break;  // the careful way finds what is wrong with it
      buffer = bits;
      count = left;
      if (distance > here) {
        copy_reaching(out, here, distance, length);
        at += length;
        continue;
      }
      const std::uint32_t from = here - distance;
      if (from < holes_.end() && holes_.touches(from, std::min(from + length, here))) {
        piece_.reaches.push_back({here, distance, length});
        holes_.add(here, here + length);
      }
      std::uint8_t* to = out + at;
      const std::uint8_t* source = to - distance;
      if (distance >= 8) {
        std::uint8_t* const end = to + length;
        do {
          std::memcpy(to, source, 8);
          to += 8;
          source += 8;
        } while (to < end);
      } else {
        for (std::uint32_t k = 0; k < length; ++k) to[k] = source[k];
      }
      at += length;
    }
    hand_back();
    return false;
  }

  // A copy from before the piece: recorded, its window bytes left as zeros until resolved.
  void copy_reaching(std::uint8_t* out, std::uint32_t at, std::uint32_t distance, std::uint32_t length) {
    piece_.reaches.push_back({at, distance, length});
    holes_.add(at, at + length);
    const std::uint32_t before = std::min(length, distance - at);
    std::memset(out + at, 0, before);
    for (std::uint32_t k = before; k < length; ++k) out[at + k] = out[at + k - distance];
  }

  bool codes() {
    std::uint8_t* out = piece_.output.get();
    const std::size_t size = piece_.size;
    for (;;) {
      bool failed = false;
      if (fast_codes(failed)) return true;
      if (failed) return false;
      const int symbol = literals_.decode(bits_);
      if (symbol < 0) return false;
      if (symbol < 256) {
        if (out_ == size) return false;
        out[out_++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      if (symbol == 256) return true;
      const unsigned l = static_cast<unsigned>(symbol) - 257;
      if (l >= 29 || !bits_.have(kLengthExtra[l])) return false;
      const std::uint32_t length = kLengthBase[l] + bits_.take(kLengthExtra[l]);
      const int d = distances_.decode(bits_);
      if (d < 0 || d >= 30 || !bits_.have(kDistanceExtra[static_cast<std::size_t>(d)])) return false;
      const std::uint32_t distance =
          kDistanceBase[static_cast<std::size_t>(d)] + bits_.take(kDistanceExtra[static_cast<std::size_t>(d)]);
      if (size - out_ < length || distance > out_ + kDeflateWindow) return false;
      const auto at = static_cast<std::uint32_t>(out_);
      if (distance > at) {
        copy_reaching(out, at, distance, length);
      } else {
        const std::uint32_t from = at - distance;
        if (from < holes_.end() && holes_.touches(from, std::min(from + length, at))) {
          piece_.reaches.push_back({at, distance, length});
          holes_.add(at, at + length);
        }
        if (distance >= length) {
          std::memcpy(out + at, out + from, length);
        } else {
          for (std::uint32_t k = 0; k < length; ++k) out[at + k] = out[from + k];
        }
      }
      out_ += length;
    }
  }

  Bits bits_;
  DetachedPiece& piece_;
  std::size_t out_ = 0;
  LiteralCode literals_;
  DistanceCode distances_;
  Holes holes_;
};

}  // namespace

void inflate_detached(std::span<const std::uint8_t> input, std::size_t expected, DetachedPiece& piece) {
  if (piece.size != expected || !piece.output) {
    // Room past the end for the last whole-word copy of a match.
    piece.output.reset(new std::uint8_t[expected + 16]);
    piece.size = expected;
  }
  piece.reaches.clear();
  piece.usable = false;
  Inflater inflater(input, piece);
  piece.usable = inflater.run();
}

bool resolve_detached(const DetachedPiece& piece, std::span<const std::uint8_t> window, std::uint8_t* out) {
  std::memcpy(out, piece.output.get(), piece.size);
  for (const auto& reach : piece.reaches) {
    for (std::uint32_t k = 0; k < reach.length; ++k) {
      const std::int64_t from = std::int64_t{reach.at} + k - reach.distance;
      if (from >= 0) {
        out[reach.at + k] = out[from];
      } else {
        if (-from > static_cast<std::int64_t>(window.size())) return false;
        out[reach.at + k] = window[static_cast<std::size_t>(static_cast<std::int64_t>(window.size()) + from)];
      }
    }
  }
  return true;
}

}  // namespace rfb_protocol::decoder::detail
