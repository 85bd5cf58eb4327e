/*
 * Encodes and decodes lists of named flavors, each with tags and data, and wraps them in
 * compressed clipboard and drop messages. On the way out, encode_scrap builds a body that
 * encode_clipboard or encode_drop can compress and put behind a header. On the way in,
 * inflate_exact restores a body of a declared size, parse_scrap splits it into flavors, and the
 * lookup functions pick out text, data or file paths. Callers chain these steps themselves, and no
 * state is kept between calls. File URLs are built and taken apart here as well.
 */
#include "rfb_protocol/scrap.hpp"

#include <zlib.h>

#include <array>
#include <limits>
#include <utility>

#include "logging/log.hpp"
#include "rfb_protocol/utf8.hpp"
#include "wire.hpp"

namespace rfb_protocol::scrap {

namespace {

// The first size that a 32-bit length field cannot hold; cast to 32 bits it would become 0.
constexpr std::uint64_t kFourGiB = std::uint64_t{1} << 32;

using TagPair = std::pair<std::string_view, std::string_view>;

// Both members are views of static data, so looking up tags copies nothing.
struct KnownTags {
  std::string_view flavor;
  std::span<const TagPair> tags;
};

constexpr TagPair kTextTags[] = {{"com.apple.ostype", "utf8"}, {"com.apple.nspboard-type", "NSStringPboardType"}};
constexpr TagPair kRtfTags[] = {{"com.apple.ostype", "RTF "},
                                {"com.apple.nspboard-type", "NeXT Rich Text Format v1.0 pasteboard type"},
                                {"public.filename-extension", "rtf"},
                                {"public.mime-type", "text/rtf"}};
constexpr TagPair kTiffTags[] = {{"com.apple.ostype", "TIFF"},
                                 {"com.apple.nspboard-type", "NeXT TIFF v4.0 pasteboard type"},
                                 {"public.filename-extension", "tif"},
                                 {"public.mime-type", "image/tiff"}};
constexpr TagPair kPngTags[] = {{"com.apple.ostype", "PNGf"},
                                {"com.apple.nspboard-type", "Apple PNG pasteboard type"},
                                {"public.filename-extension", "png"},
                                {"public.mime-type", "image/png"}};
constexpr TagPair kFileUrlTags[] = {{"com.apple.ostype", "furl"}};

constexpr KnownTags kKnownTags[] = {
    {kTextFlavor, kTextTags}, {"public.rtf", kRtfTags}, {"public.tiff", kTiffTags},
    {"public.png", kPngTags}, {kFileUrlFlavor, kFileUrlTags},
};

// The match is exact and case-sensitive. A flavor missing from the table gets an empty span, which
// encode_scrap writes as a tag count of 0.
std::span<const TagPair> tags_for(std::string_view flavor) {
  for (const auto& known : kKnownTags) {
    if (known.flavor == flavor) return known.tags;
  }
  return {};
}

// Panics because encode_scrap has no error result to return. A length cut down by the cast would
// make the reader take the rest of the data at wrong offsets.
std::uint32_t checked_length(std::size_t size) {
  if (size >= kFourGiB) logging::panic("scrap field of 4 GiB or more reached the encoder");
  return static_cast<std::uint32_t>(size);
}

// Writes a length prefix and no terminator: "rtf" takes 7 bytes, 00 00 00 03 and then the three
// letters.
void put_string(wire::Writer& w, std::string_view s) {
  w.u32(checked_length(s.size()));
  w.bytes(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

std::unexpected<ProtocolError> truncated() { return std::unexpected(ProtocolError::malformed(MalformedElement::Scrap)); }

// Reads a received scrap; every read is checked against what is left of the body.
class Cursor {
 public:
  // Keeps a view, so the body must outlive the cursor and the spans that bytes() hands out.
  explicit Cursor(std::span<const std::uint8_t> body) : body_(body) {}

  bool done() const { return at_ == body_.size(); }

  std::expected<std::uint32_t, ProtocolError> u32() {
    // The subtraction cannot wrap because at_ never passes the end. The position moves only after
    // a successful check.
    if (body_.size() - at_ < 4) return truncated();
    const auto v = wire::read_u32(body_, at_);
    at_ += 4;
    return v;
  }

  std::expected<std::span<const std::uint8_t>, ProtocolError> bytes(std::uint32_t n) {
    // Since n comes from the wire and may be close to 4 GiB, at_ + n could wrap where size_t has
    // 32 bits; comparing with the remainder avoids that.
    if (body_.size() - at_ < n) return truncated();
    const auto out = body_.subspan(at_, n);
    at_ += n;
    return out;
  }

  // A zero length yields nullopt, not an empty string. The limit is tested before the bytes are
  // taken, so an oversized length reports ScrapString even when the body is also too short.
  std::expected<std::optional<std::string>, ProtocolError> string() {
    const auto length = u32();
    if (!length) return std::unexpected(length.error());
    if (*length == 0) return std::optional<std::string>{};
    if (*length > kMaxString) return std::unexpected(ProtocolError::limit_exceeded(ProtocolLimit::ScrapString));
    const auto raw = bytes(*length);
    if (!raw) return std::unexpected(raw.error());
    if (!utf8::is_valid(*raw)) return std::unexpected(ProtocolError::invalid_utf8());
    return std::optional<std::string>{std::string(raw->begin(), raw->end())};
  }

 private:
  std::span<const std::uint8_t> body_;
  std::size_t at_ = 0;
};

// Reads the fields in the order encode_scrap writes them: name, one extra word, tag count, key and
// value pairs, data length, data. The first failure drops the whole flavor.
std::expected<Flavor, ProtocolError> read_flavor(Cursor& c) {
  Flavor flavor;
  auto name = c.string();
  if (!name) return std::unexpected(name.error());
  flavor.name = std::move(*name);
  // Read only to move past it. encode_scrap writes 0 here, but other values are accepted.
  if (auto reserved = c.u32(); !reserved) return std::unexpected(reserved.error());
  const auto tag_count = c.u32();
  if (!tag_count) return std::unexpected(tag_count.error());
  if (*tag_count > kMaxTags) return std::unexpected(ProtocolError::limit_exceeded(ProtocolLimit::ScrapTags));
  for (std::uint32_t i = 0; i < *tag_count; ++i) {
    auto key = c.string();
    if (!key) return std::unexpected(key.error());
    auto value = c.string();
    if (!value) return std::unexpected(value.error());
    // Tags turn a missing string into "", whereas the flavor's name stays nullopt.
    flavor.tags.push_back(Tag{std::move(*key).value_or(""), std::move(*value).value_or("")});
  }
  const auto data_length = c.u32();
  if (!data_length) return std::unexpected(data_length.error());
  // A length of 0 leaves data unset, so empty and absent data look the same to find_flavor and its
  // callers.
  if (*data_length != 0) {
    const auto data = c.bytes(*data_length);
    if (!data) return std::unexpected(data.error());
    // Copies the bytes, so the flavor stays valid after the received body is gone.
    flavor.data.emplace(data->begin(), data->end());
  }
  return flavor;
}

// A slash passes unescaped to keep path separators. '%' is not in the set and so is escaped
// itself, without which path_from_file_url would read a literal '%' as the start of an escape.
bool url_safe(std::uint8_t b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
         b == '/' || b == '_' || b == '~';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Writes one group: the flavor count, then for each flavor its name, a zero word, the tags and the
// data. A flavor "x" with no known tags and 2 data bytes gives 4 + 5 + 4 + 4 + 4 + 2 = 23 bytes;
// an empty list gives four zero bytes.
std::vector<std::uint8_t> encode_scrap(std::span<const FlavorData> flavors) {
  std::vector<std::uint8_t> out;
  wire::Writer w(out);
  w.u32(checked_length(flavors.size()));
  for (const auto& flavor : flavors) {
    put_string(w, flavor.name);
    w.u32(0);
    const auto tags = tags_for(flavor.name);
    w.u32(static_cast<std::uint32_t>(tags.size()));
    for (const auto& [key, value] : tags) {
      put_string(w, key);
      put_string(w, value);
    }
    w.u32(checked_length(flavor.data.size()));
    w.bytes(flavor.data);
  }
  return out;
}

// Z_SYNC_FLUSH pushes out all pending data on a byte boundary but does not finish the zlib stream.
// inflate_exact therefore has to accept a stream that stops without an end marker.
std::expected<std::vector<std::uint8_t>, ProtocolError> compress(std::span<const std::uint8_t> bytes) {
  const auto failed = [] { return std::unexpected(ProtocolError::malformed(MalformedElement::ClipboardZlib)); };
  if (bytes.size() > std::numeric_limits<uInt>::max()) return failed();
  z_stream zs{};
  if (deflateInit(&zs, 6) != Z_OK) return failed();
  // A first guess that the loop can enlarge: 100 input bytes get 100 + 50 + 64 = 214. The 64 also
  // keeps the size above zero for empty input, so that doubling works.
  std::vector<std::uint8_t> out(bytes.size() + bytes.size() / 2 + 64);
  zs.next_in = const_cast<Bytef*>(bytes.data());
  zs.avail_in = static_cast<uInt>(bytes.size());
  std::size_t out_at = 0;
  for (;;) {
    // avail_out is a uInt, which may be narrower than size_t, so one round offers no more than it
    // can hold. The pointer is set again each round because a resize may move the buffer.
    const std::size_t room = std::min<std::size_t>(out.size() - out_at, std::numeric_limits<uInt>::max());
    zs.next_out = out.data() + out_at;
    zs.avail_out = static_cast<uInt>(room);
    const int ret = deflate(&zs, Z_SYNC_FLUSH);
    out_at += room - zs.avail_out;
    // Z_BUF_ERROR only says that no progress was possible, so it goes on to the checks below
    // instead of failing.
    if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR) {
      deflateEnd(&zs);
      return failed();
    }
    // A completely full buffer may mean that zlib still holds output, so used-up input alone does
    // not end the loop; there must be space left over too.
    const bool filled = zs.avail_out == 0;
    if (zs.avail_in == 0 && (ret == Z_STREAM_END || !filled)) break;
    if (filled) out.resize(out.size() * 2);
  }
  deflateEnd(&zs);
  out.resize(out_at);
  return out;
}

// Inflates in a single call and succeeds only if the output has exactly the expected size. The
// label chooses which element the error names.
std::expected<std::vector<std::uint8_t>, ProtocolError> inflate_exact(std::span<const std::uint8_t> compressed,
                                                                      std::uint64_t expected_size,
                                                                      MalformedName label) {
  const auto failed = [&] { return std::unexpected(ProtocolError::malformed(label.value)); };
  // Deflate expands at most about 1032:1, so a larger claim cannot succeed; refusing it here
  // keeps a hostile size from reaching the allocator.
  constexpr std::uint64_t kMaxRatio = 1032;
  // The size test uses >= because one byte is added to the buffer below and the sum must still fit
  // a uInt. By the ratio, 10 compressed bytes allow a claim of up to 11 * 1032 = 11352.
  if (compressed.size() > std::numeric_limits<uInt>::max() || expected_size >= std::numeric_limits<uInt>::max() ||
      expected_size > (compressed.size() + 1) * kMaxRatio) {
    return failed();
  }
  // The spare byte exposes output longer than claimed: produced then becomes expected_size + 1 and
  // the final comparison fails. An exact-size buffer would hide the excess.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(expected_size) + 1);
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return failed();
  zs.next_in = const_cast<Bytef*>(compressed.data());
  zs.avail_in = static_cast<uInt>(compressed.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const int ret = inflate(&zs, Z_SYNC_FLUSH);
  const std::size_t produced = out.size() - zs.avail_out;
  inflateEnd(&zs);
  // Z_OK is a normal result here, since data from compress() ends at a flush and never reaches
  // Z_STREAM_END.
  if ((ret != Z_OK && ret != Z_STREAM_END) || produced != expected_size) return failed();
  out.resize(produced);
  return out;
}

// Builds a 16-byte header, then the payload: type 31, a zero, the offer byte, five zeros, the
// uncompressed size and the compressed size.
std::expected<std::vector<std::uint8_t>, ProtocolError> encode_clipboard(std::span<const std::uint8_t> body,
                                                                         std::uint8_t offer) {
  const auto too_big = [] { return std::unexpected(ProtocolError::limit_exceeded(ProtocolLimit::ClipboardBytes)); };
  if (body.size() >= kFourGiB) return too_big();
  auto payload = compress(body);
  if (!payload) return std::unexpected(payload.error());
  // Checked again after compression because data that does not compress grows slightly, so a body
  // just under the limit can end up above it.
  if (payload->size() >= kFourGiB) return too_big();
  std::vector<std::uint8_t> out;
  out.reserve(16 + payload->size());
  wire::Writer w(out);
  w.u8(31);
  w.u8(0);
  w.u8(offer);
  w.zeros(5);
  w.u32(static_cast<std::uint32_t>(body.size()));
  w.u32(static_cast<std::uint32_t>(payload->size()));
  w.bytes(*payload);
  return out;
}

// Uses a 16-byte header as well: type 32, three zeros, the drag id and the two sizes.
std::expected<std::vector<std::uint8_t>, ProtocolError> encode_drop(std::uint32_t drag_id,
                                                                    std::span<const std::uint8_t> body) {
  std::vector<std::uint8_t> out;
  wire::Writer w(out);
  w.u8(32);
  w.zeros(3);
  w.u32(drag_id);
  // An empty body is sent as two zero sizes with no payload. compress() would produce a few bytes
  // even for no input.
  if (body.empty()) {
    w.zeros(8);
    return out;
  }
  const auto too_big = [] { return std::unexpected(ProtocolError::limit_exceeded(ProtocolLimit::DropBytes)); };
  if (body.size() >= kFourGiB) return too_big();
  auto payload = compress(body);
  if (!payload) return std::unexpected(payload.error());
  if (payload->size() >= kFourGiB) return too_big();
  w.u32(static_cast<std::uint32_t>(body.size()));
  w.u32(static_cast<std::uint32_t>(payload->size()));
  w.bytes(*payload);
  return out;
}

// A body may hold several groups in a row, each with its own count, and their flavors are joined
// into one list. An empty body gives an empty list, and an error anywhere discards what was read
// before it.
std::expected<std::vector<Flavor>, ProtocolError> parse_scrap(std::span<const std::uint8_t> body) {
  Cursor c(body);
  std::vector<Flavor> flavors;
  while (!c.done()) {
    const auto count = c.u32();
    if (!count) return std::unexpected(count.error());
    // The first test bounds count before the addition, so the sum cannot wrap; the second applies
    // the limit to the total over all groups.
    if (*count > kMaxFlavors || flavors.size() + *count > kMaxFlavors) {
      return std::unexpected(ProtocolError::limit_exceeded(ProtocolLimit::ScrapFlavors));
    }
    for (std::uint32_t i = 0; i < *count; ++i) {
      auto flavor = read_flavor(c);
      if (!flavor) return std::unexpected(flavor.error());
      flavors.push_back(std::move(*flavor));
    }
  }
  return flavors;
}

// The first flavor with this name decides: if it has no data the result is nullopt, even if a
// later one of the same name has some. The span points into that flavor and lasts only as long as
// its data.
std::optional<std::span<const std::uint8_t>> find_flavor(std::span<const Flavor> flavors, std::string_view name) {
  for (const auto& flavor : flavors) {
    if (flavor.name && *flavor.name == name) {
      if (!flavor.data) return std::nullopt;
      return std::span<const std::uint8_t>(*flavor.data);
    }
  }
  return std::nullopt;
}

// Missing text, empty text and invalid UTF-8 all come back as nullopt.
std::optional<std::string> scrap_text(std::span<const Flavor> flavors) {
  const auto data = find_flavor(flavors, kTextFlavor);
  if (!data || !utf8::is_valid(*data)) return std::nullopt;
  return std::string(data->begin(), data->end());
}

// Entries that cannot be turned into a path are skipped, so the result may be shorter than the
// number of file flavors. The order is kept.
std::vector<std::string> file_paths(std::span<const Flavor> flavors) {
  std::vector<std::string> paths;
  for (const auto& flavor : flavors) {
    if (!flavor.name || *flavor.name != kFileUrlFlavor || !flavor.data || !utf8::is_valid(*flavor.data)) continue;
    const std::string_view url(reinterpret_cast<const char*>(flavor.data->data()), flavor.data->size());
    if (auto path = path_from_file_url(url)) paths.push_back(std::move(*path));
  }
  return paths;
}

std::string file_url(std::span<const std::uint8_t> path) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://localhost";
  const bool slash_path = !path.empty() && path[0] == '/';
  // A leading backslash becomes the slash in the loop, so adding one here would double it. An
  // empty path still gets its slash.
  if (!slash_path && (path.empty() || path[0] != '\\')) url += '/';
  for (std::uint8_t b : path) {
    if (!slash_path && b == '\\') b = '/';
    if (url_safe(b)) {
      url += static_cast<char>(b);
    } else {
      url += '%';
      url += kHex[b >> 4];
      url += kHex[b & 0xF];
    }
  }
  return url;
}

std::optional<std::string> path_from_file_url(std::string_view url) {
  constexpr std::string_view kScheme = "file://";
  if (!url.starts_with(kScheme)) return std::nullopt;
  const auto slash = url.find('/', kScheme.size());
  if (slash == std::string_view::npos) return std::nullopt;
  const auto encoded = url.substr(slash);
  std::string path;
  path.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      path += encoded[i];
      continue;
    }
    // Both digits must exist: with "%4" at the end, i + 2 equals the size and the URL is refused.
    if (i + 2 >= encoded.size()) return std::nullopt;
    const int hi = hex_value(encoded[i + 1]);
    const int lo = hex_value(encoded[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    path += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // Has to follow the unescaping, since "%FF" is plain ASCII in the URL but decodes to a byte that
  // UTF-8 does not allow.
  if (!utf8::is_valid(path)) return std::nullopt;
  return path;
}

}  // namespace rfb_protocol::scrap
