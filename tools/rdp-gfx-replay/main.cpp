// rdp-gfx-replay RECORDING OUTPUT.ppm: draws a graphics pipeline recording and writes the
// composed picture.
#include <cstdio>
#include <fstream>

#include "logging/log.hpp"
#include "replay.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: rdp-gfx-replay RECORDING OUTPUT.ppm\n");
    return 2;
  }
  logging::init_from_environment();
  auto replayed = rdp_gfx_replay::replay(argv[1]);
  if (!replayed) {
    std::fprintf(stderr, "rdp-gfx-replay: %s\n", replayed.error().c_str());
    return 1;
  }
  const auto& image = replayed->output;
  std::ofstream out(argv[2], std::ios::binary);
  out << "P6\n" << image.width << ' ' << image.height << "\n255\n";
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    const char rgb[] = {static_cast<char>(image.pixels[i + 2]), static_cast<char>(image.pixels[i + 1]),
                        static_cast<char>(image.pixels[i])};
    out.write(rgb, 3);
  }
  if (!out) {
    std::fprintf(stderr, "rdp-gfx-replay: %s could not be written\n", argv[2]);
    return 1;
  }
  std::printf("messages=%llu frames=%llu refused=%llu size=%ux%u\n",
              static_cast<unsigned long long>(replayed->messages), static_cast<unsigned long long>(replayed->frames),
              static_cast<unsigned long long>(replayed->refused), image.width, image.height);
  return 0;
}
