// The operating system's cryptographic random source, behind an interface tests can replace.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace secure {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills the buffer; false when the source failed (the caller decides what that means).
  virtual bool fill(std::span<std::uint8_t> out) = 0;
};

// getrandom(2).
std::shared_ptr<RandomSource> system_random();

// The source the program uses; tests may install another one.
RandomSource& random_source();
void set_random_source(std::shared_ptr<RandomSource> source);  // nullptr restores the system one

bool random_bytes(std::span<std::uint8_t> out);

}  // namespace secure
