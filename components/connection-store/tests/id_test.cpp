/*
 * Checks how bookmark ids are generated, parsed and read from JSON. Generation is tested twice:
 * with a fixed random source and a fixed time, where the whole text is predictable, and with the
 * real clock, where only bounds and ordering can be checked. Parsing tests then pin down the
 * single accepted spelling. The random source is shared beyond one test, so the tests that replace
 * it use a fixture that resets it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>

#include "connection_store/id.hpp"
#include "secure/random.hpp"

namespace connection_store::id {
namespace id_test {

// Fills any request with one repeated byte, so each random digit of an id is known in advance and
// the fixed bits stand out.
class FixedRandom : public secure::RandomSource {
 public:
  explicit FixedRandom(std::uint8_t byte) : byte_(byte) {}
  bool fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = byte_;
    return true;
  }

 private:
  std::uint8_t byte_;
};

class FixedRandomTest : public ::testing::Test {
 protected:
  // Without this reset the fixed source would outlive the test, and the later check that two ids
  // from the same instant differ would fail.
  void TearDown() override { secure::set_random_source(nullptr); }
};

TEST_F(FixedRandomTest, LaysOutTimeVersionAndVariant) {
  using namespace std::chrono;
  const auto when = system_clock::time_point{milliseconds{0x0190'A1B2'C3D4}};
  // The version digit replaces the top four bits of its group and the variant replaces the top two
  // bits of the next. With 0x5A, 5a5a becomes 7a5a, and 0x5A (01011010) becomes 0x9A (10011010).
  struct Case {
    std::uint8_t random;
    const char* expected;
  } cases[] = {
      {0x00, "0190a1b2-c3d4-7000-8000-000000000000"},
      {0xFF, "0190a1b2-c3d4-7fff-bfff-ffffffffffff"},
      {0x5A, "0190a1b2-c3d4-7a5a-9a5a-5a5a5a5a5a5a"},
  };
  for (const auto& c : cases) {
    secure::set_random_source(std::make_shared<FixedRandom>(c.random));
    EXPECT_EQ(ProfileId::generate_at(when).text(), c.expected);
  }
  // A clock before 1970 gives a zero timestamp.
  secure::set_random_source(std::make_shared<FixedRandom>(0x00));
  EXPECT_EQ(ProfileId::generate_at(system_clock::time_point{-seconds{5}}).text(),
            "00000000-0000-7000-8000-000000000000");
}

TEST(ProfileIdGenerate, StartsWithTheCurrentMillisecondsAndSortsByTime) {
  using namespace std::chrono;
  const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const ProfileId a = ProfileId::generate();
  const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const std::string& text = a.text();
  ASSERT_EQ(text.size(), 36u);
  EXPECT_TRUE(is_canonical(text));
  EXPECT_EQ(text[14], '7');
  // Variant bits 10 followed by two free bits leave only the digits 8, 9, a and b.
  EXPECT_NE(std::string_view("89ab").find(text[19]), std::string_view::npos);
  // The first 12 hex digits are the 48-bit millisecond time; starting the second piece at 9 skips
  // the hyphen at index 8.
  std::string hex = text.substr(0, 8) + text.substr(9, 4);
  const auto ms = static_cast<std::int64_t>(std::stoull(hex, nullptr, 16));
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, after);

  const auto t = system_clock::now();
  // The time leads the id, so one millisecond decides the order whatever the random bits are. At
  // the same instant only those random bits tell two ids apart.
  EXPECT_LT(ProfileId::generate_at(t), ProfileId::generate_at(t + milliseconds{1}));
  EXPECT_NE(ProfileId::generate_at(t), ProfileId::generate_at(t));
}

TEST(ParseBookmarkId, AcceptsOnlyCanonicalLowercaseText) {
  // Only the shape counts: the all-zero id passes although it has no version or variant. The path
  // case is exactly 36 characters long, so its characters must be what rejects it, not its length.
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"00000000-0000-0000-0000-000000000000", true},
      {"9b2f6c1e-3d4a-4b5c-8d6e-7f8091a2b3c4", true},
      {"9B2F6C1E-3D4A-4B5C-8D6E-7F8091A2B3C4", false},
      {"9b2f6c1e3d4a4b5c8d6e7f8091a2b3c4", false},
      {"{9b2f6c1e-3d4a-4b5c-8d6e-7f8091a2b3c4}", false},
      {" 9b2f6c1e-3d4a-4b5c-8d6e-7f8091a2b3c4", false},
      {"9b2f6c1e-3d4a-4b5c-8d6e-7f8091a2b3c", false},
      {"9b2f6c1e-3d4a-4b5c-8d6e-7f8091a2b3c4a", false},
      {"9b2f6c1e-3d4a-4b5c-8d6e+7f8091a2b3c4", false},
      {"../../../../../../../../etc/passwd.x", false},
  };
  for (const auto& c : cases) {
    auto id = parse_bookmark_id(c.text);
    EXPECT_EQ(id.has_value(), c.valid) << c.text;
    if (id) {
      EXPECT_EQ(fmt::format("{}", *id), c.text);
    }
  }
}

TEST(ProfileIdJson, ReadsStringsAndNamesTheProblem) {
  EXPECT_EQ(ProfileId::read_json("00000000-0000-0000-0000-000000000000")->text(),
            "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(ProfileId::read_json("ABC").error(), "bookmark id must be a canonical lowercase UUID");
  EXPECT_EQ(ProfileId::read_json(5).error(), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(ProfileId::read_json(nullptr).error(), "invalid type: null, expected a string");
}

}  // namespace id_test
}  // namespace connection_store::id
