/*
 * Prints the usage text when asked, without starting logging or Qt; otherwise runs the
 * application.
 */
#include <cstdio>

#include "startup.hpp"

int main(int argc, char** argv) {
  if (velmarquin::asks_for_usage(argc, argv)) {
    const auto usage = velmarquin::usage_text();
    std::fwrite(usage.data(), 1, usage.size(), stdout);
    return 0;
  }
  return velmarquin::run_main();
}
