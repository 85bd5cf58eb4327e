/*
 * Picks the widest instruction set the processor can run and hands callers its table of
 * conversion, wavelet and shift functions. The choice is made on first use and kept in one
 * process-wide pair of atomics, which active() and active_isa() read and use() replaces. Scalar
 * code is supported everywhere, so there is always a table to return.
 */
#include <atomic>

#include "forms.hpp"

namespace rdp_engine::primitives {
namespace {

bool runs(Isa isa) {
  switch (isa) {
    case Isa::Scalar:
      return true;
#if defined(__x86_64__)
    case Isa::Sse2:
      return true;
    case Isa::Avx2:
      // The processor's features are read by a constructor that may not have run yet when a
      // static initialiser elsewhere decodes first.
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2");
#else
    case Isa::Sse2:
    case Isa::Avx2:
      return false;
#endif
  }
  return false;
}

const Primitives* table_of(Isa isa) {
  switch (isa) {
    case Isa::Scalar:
      return &scalar_forms;
#if defined(__x86_64__)
    case Isa::Sse2:
      return &sse2_forms;
    case Isa::Avx2:
      return &avx2_forms;
#else
    case Isa::Sse2:
    case Isa::Avx2:
      return nullptr;
#endif
  }
  return nullptr;
}

struct Choice {
  std::atomic<const Primitives*> table;
  std::atomic<Isa> isa;
};

Choice& choice() {
  static Choice chosen = [] {
    // supported() lists the sets from narrowest to widest and always includes Scalar, so back() is
    // valid and is the widest.
    const Isa widest = supported().back();
    return Choice{table_of(widest), widest};
  }();
  return chosen;
}

}  // namespace

std::string_view name(Isa isa) {
  switch (isa) {
    case Isa::Scalar:
      return "scalar";
    case Isa::Sse2:
      return "sse2";
    case Isa::Avx2:
      return "avx2";
  }
  return "unknown";
}

std::vector<Isa> supported() {
  std::vector<Isa> forms;
  for (const Isa isa : {Isa::Scalar, Isa::Sse2, Isa::Avx2}) {
    if (runs(isa)) forms.push_back(isa);
  }
  return forms;
}

// The processor is asked first, because table_of would return the AVX2 table even where its
// instructions cannot run.
const Primitives* primitives_for(Isa isa) { return runs(isa) ? table_of(isa) : nullptr; }

const Primitives& active() { return *choice().table.load(std::memory_order_acquire); }

Isa active_isa() { return choice().isa.load(std::memory_order_acquire); }

bool use(Isa isa) {
  const Primitives* table = primitives_for(isa);
  if (!table) return false;
  choice().isa.store(isa, std::memory_order_release);
  choice().table.store(table, std::memory_order_release);
  return true;
}

}  // namespace rdp_engine::primitives
