// FreeRDP picks its primitives once per process, when its first codec context is made, and a
// hint given later is ignored. Every comparison with its decoders is against the plain ones, so
// they are asked for here, before any test runs, whatever order the tests run in.
#include <freerdp/primitives.h>
#include <gtest/gtest.h>

namespace {

class PlainFreeRdpPrimitives final : public ::testing::Environment {
 public:
  void SetUp() override { primitives_set_hints(PRIMITIVES_PURE_SOFT); }
};

[[maybe_unused]] ::testing::Environment* const plain_primitives =
    ::testing::AddGlobalTestEnvironment(new PlainFreeRdpPrimitives);

}  // namespace
