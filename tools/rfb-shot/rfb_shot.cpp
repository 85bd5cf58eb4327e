// rfb-shot HOST:PORT [--password-file FILE] [--encodings LIST] [--updates N] --out FILE.png
//
// Connects through the session engine exactly as the program does, waits for the first complete
// framebuffer (every pixel covered by updates since the connection) or for N updates, writes the
// framebuffer as PNG and prints the time to that picture and the bytes received.
#include "runtime/runtime.hpp"
#include "session_core/error.hpp"
#include "vnc_engine/session/spawn.hpp"

#include <png.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string endpoint;
  std::optional<std::string> password_file;
  std::vector<std::int32_t> encodings;
  std::optional<unsigned> updates;
  std::string out;
};

int usage() {
  std::cerr << "usage: rfb-shot HOST:PORT [--password-file FILE] [--encodings LIST] [--updates N] --out FILE.png\n"
               "  LIST: comma-separated names (raw, copyrect, hextile, zlib, tight, zrle) or numbers\n";
  return 2;
}

std::optional<std::int32_t> encoding_number(const std::string& name) {
  static const std::map<std::string, std::int32_t> kNames = {
      {"raw", 0}, {"copyrect", 1}, {"hextile", 5}, {"zlib", 6}, {"tight", 7}, {"zrle", 16}};
  if (auto found = kNames.find(name); found != kNames.end()) return found->second;
  try {
    std::size_t used = 0;
    const long value = std::stol(name, &used);
    if (used == name.size()) return static_cast<std::int32_t>(value);
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--password-file") {
      options.password_file = value();
      if (!options.password_file) return std::nullopt;
    } else if (arg == "--encodings") {
      auto list = value();
      if (!list) return std::nullopt;
      std::stringstream items(*list);
      for (std::string item; std::getline(items, item, ',');) {
        auto number = encoding_number(item);
        if (!number) return std::nullopt;
        options.encodings.push_back(*number);
      }
    } else if (arg == "--updates") {
      auto count = value();
      if (!count) return std::nullopt;
      try {
        options.updates = static_cast<unsigned>(std::stoul(*count));
      } catch (const std::exception&) {
        return std::nullopt;
      }
    } else if (arg == "--out") {
      auto out = value();
      if (!out) return std::nullopt;
      options.out = *out;
    } else if (!arg.starts_with("--") && options.endpoint.empty()) {
      options.endpoint = arg;
    } else {
      return std::nullopt;
    }
  }
  if (options.endpoint.empty() || options.out.empty()) return std::nullopt;
  return options;
}

bool write_png(const std::string& path, std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> bgra,
               std::size_t stride) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png != nullptr && info != nullptr;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
  if (ok && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint8_t* src = bgra.data() + y * stride;
      for (std::uint32_t x = 0; x < width; ++x) {
        row[x * 3 + 0] = src[x * 4 + 2];
        row[x * 3 + 1] = src[x * 4 + 1];
        row[x * 3 + 2] = src[x * 4 + 0];
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
  } else {
    ok = false;
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  return std::fclose(file) == 0 && ok;
}

// Which pixels the updates since the last resize have covered.
class Coverage {
 public:
  void reset(std::uint32_t width, std::uint32_t height) {
    width_ = width;
    height_ = height;
    covered_.assign(static_cast<std::size_t>(width) * height, false);
    count_ = 0;
  }
  void add(const framebuffer::Rect& rect) {
    for (std::uint32_t y = rect.y; y < rect.y + rect.height && y < height_; ++y) {
      for (std::uint32_t x = rect.x; x < rect.x + rect.width && x < width_; ++x) {
        auto cell = covered_[static_cast<std::size_t>(y) * width_ + x];
        if (!cell) {
          cell = true;
          ++count_;
        }
      }
    }
  }
  bool complete() const { return width_ > 1 && count_ == covered_.size(); }

 private:
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::vector<bool> covered_;
  std::size_t count_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  auto options = parse(argc, argv);
  if (!options) return usage();

  vnc_engine::session::SessionConfig config;
  config.endpoint = options->endpoint;
  config.allow_no_security = true;
  config.preferred_encodings = options->encodings;
  const bool password_given = options->password_file.has_value();
  if (options->password_file) {
    // The first line of a plain-text file.
    std::ifstream file(*options->password_file);
    std::string line;
    if (!file || !std::getline(file, line)) {
      std::cout << "cannot read the password file " << *options->password_file << "\n";
      return 1;
    }
    config.vnc_password = secure::SecretString(line);
    secure::wipe(line.data(), line.size());
  }

  auto rt = runtime::Runtime::start({.worker_threads = 2, .thread_name = "rfb-shot", .blocking_threads = 1});
  if (!rt) {
    std::cout << "the runtime did not start: " << rt.error() << "\n";
    return 1;
  }
  const auto started = Clock::now();
  auto handle = vnc_engine::session::spawn(std::move(config), **rt);
  if (!handle) {
    std::cout << session_core::error::to_string(handle.error()) << "\n";
    return 1;
  }

  Coverage coverage;
  unsigned updates = 0;
  int status = 1;
  std::optional<std::chrono::milliseconds> picture_after;
  const auto deadline = started + std::chrono::seconds(60);
  for (;;) {
    const auto snapshot = handle->snapshots.borrow();
    if (snapshot.phase == session_core::SessionPhase::Failed || snapshot.phase == session_core::SessionPhase::Closed) {
      const auto& error = snapshot.last_error;
      if (error && error->reason == session_core::error::FailureReason::PasswordRequired && !password_given) {
        std::cout << "the host needs a password: give it with --password-file FILE\n";
      } else {
        std::cout << (error ? session_core::error::to_string(*error) : std::string("the session closed")) << "\n";
      }
      break;
    }
    if (Clock::now() > deadline) {
      std::cout << "no complete picture within 60 seconds\n";
      break;
    }
    auto update = handle->mailbox->take();
    bool done = false;
    if (update && update->generation != 0) {
      if (update->resized) {
        // A new size invalidates the picture, and the damage posted with it says nothing about
        // which pixels arrived: ask for the whole picture again.
        coverage.reset(update->resized->width, update->resized->height);
        handle->commands.try_send(vnc_engine::session::command::RequestFullUpdate{});
      } else if (!update->damage.is_empty()) {
        for (const auto& rect : update->damage.rects()) coverage.add(rect);
        ++updates;
      }
      done = options->updates ? updates >= *options->updates : coverage.complete();
    }
    if (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    bool written = false;
    {
      std::shared_lock lock(handle->framebuffer->lock);
      const auto& fb = handle->framebuffer->framebuffer;
      written = write_png(options->out, fb.width(), fb.height(), fb.storage_as_slice(), fb.stride());
    }
    if (!written) {
      std::cout << "cannot write " << options->out << "\n";
      break;
    }
    picture_after = elapsed;
    status = 0;
    break;
  }
  handle->cancel.cancel();
  for (int i = 0; i < 300; ++i) {
    const auto phase = handle->snapshots.borrow().phase;
    if (phase == session_core::SessionPhase::Closed || phase == session_core::SessionPhase::Failed) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (picture_after) {
    // The final snapshot carries the count of every byte read.
    std::cout << "first picture after " << picture_after->count() << " ms, "
              << handle->snapshots.borrow().bytes_received << " bytes received\n";
    if (std::getenv("RFB_SHOT_DEBUG") != nullptr) {
      const auto last = handle->snapshots.borrow();
      std::cout << "rectangles " << last.rectangles << ", pixels " << last.pixels << ", encodings";
      for (const auto& entry : last.encoding_stats) std::cout << " " << entry.encoding << "x" << entry.count;
      std::cout << "\n";
    }
  }
  (*rt)->shutdown(std::chrono::seconds(2));
  return status;
}
