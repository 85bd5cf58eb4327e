// The main of a benchmark that needs a sound server: without one it runs itself again under
// the integration tests' PulseAudio wrapper (WITH_PULSE, set by its CMakeLists).
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace bench_support {

// Returns only where a sound server is named; otherwise the process becomes the wrapper.
inline void run_under_pulse(int argc, char** argv) {
  if (std::getenv("PULSE_SERVER") != nullptr) return;
  std::vector<char*> args{const_cast<char*>(WITH_PULSE), argv[0]};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  ::execv(WITH_PULSE, args.data());
  std::exit(1);
}

inline int run_with_pulse(int argc, char** argv) {
  run_under_pulse(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench_support
