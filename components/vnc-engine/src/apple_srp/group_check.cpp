// Whether the host's SRP group is one a fake host cannot have weakened: a published group of
// 1024 to 4096 bits, or else a safe prime. A weak group would let such a host guess the password
// offline from the client's evidence.
#include "group_check.hpp"

#include <array>

namespace vnc_engine::apple_srp::detail {

namespace {

// The SRP groups of 1024, 1536 and 2048 bits; the 3072- and 4096-bit ones are the IKE groups
// the crypto library carries.
constexpr std::array<const char*, 3> kSrpGroups = {
    // 1024 bits
    "EEAF0AB9ADB38DD69C33F80AFA8FC5E86072618775FF3C0B9EA2314C9C256576D674DF7496EA81D3383B4813D692C6E0"
    "E0D5D8E250B98BE48E495C1D6089DAD15DC7D7B46154D6B6CE8EF4AD69B15D4982559B297BCF1885C529F566660E57EC"
    "68EDBC3C05726CC02FD4CBF4976EAA9AFD5138FE8376435B9FC61D2FC0EB06E3",
    // 1536 bits
    "9DEF3CAFB939277AB1F12A8617A47BBBDBA51DF499AC4C80BEEEA9614B19CC4D5F4F5F556E27CBDE51C6A94BE4607A29"
    "1558903BA0D0F84380B655BB9A22E8DCDF028A7CEC67F0D08134B1C8B97989149B609E0BE3BAB63D47548381DBC5B1FC"
    "764E3F4B53DD9DA1158BFD3E2B9C8CF56EDF019539349627DB2FD53D24B7C48665772E437D6C7F8CE442734AF7CCB7AE"
    "837C264AE3A9BEB87F8A2FE9B8B5292E5A021FFF5E91479E8CE7A28C2442C6F315180F93499A234DCF76E3FED135F9BB",
    // 2048 bits
    "AC6BDB41324A9A9BF166DE5E1389582FAF72B6651987EE07FC3192943DB56050A37329CBB4A099ED8193E0757767A13D"
    "D52312AB4B03310DCD7F48A9DA04FD50E8083969EDB767B0CF6095179A163AB3661A05FBD5FAAAE82918A9962F0B93B8"
    "55F97993EC975EEAA80D740ADBF4FF747359D041D5C33EA71D281E446B14773BCA97B43A23FB801676BD207A436C6481"
    "F1D2B9078717461A5B9D32E688F87748544523B524B0D57D5EA77A2775D2ECFA032CFBDBF52FB3786160279004E57AE6"
    "AF874E7303CE53299CCC041C7BC308D82A5698F3A8D0C38271AE35F8E9DBFBB694B5C803D89F7AE435DE236D525F5475"
    "9B65E372FCD68EF20FA7111F9E4AFF73",
};

Bn hex_bn(const char* hex) {
  BIGNUM* b = nullptr;
  if (BN_hex2bn(&b, hex) == 0) logging::panic("a built-in SRP group does not parse");
  return Bn(b);
}

bool is_published_group(const BIGNUM* n) {
  for (const char* hex : kSrpGroups) {
    if (BN_cmp(hex_bn(hex).get(), n) == 0) return true;
  }
  for (auto* get : {BN_get_rfc3526_prime_3072, BN_get_rfc3526_prime_4096}) {
    if (BN_cmp(checked(get(nullptr)).get(), n) == 0) return true;
  }
  return false;
}

int keep_going(int, int, BN_GENCB* callback) {
  const auto* control = static_cast<const WorkControl*>(BN_GENCB_get_arg(callback));
  return control->stop.load(std::memory_order_relaxed) ? 0 : 1;
}

}  // namespace

GroupVerdict check_group(const BIGNUM* n, WorkControl& control) {
  if (is_published_group(n)) return GroupVerdict::Accepted;
  std::unique_ptr<BN_GENCB, decltype(&BN_GENCB_free)> callback(BN_GENCB_new(), &BN_GENCB_free);
  if (!callback) logging::panic("out of memory for a prime-test callback");
  BN_GENCB_set(callback.get(), keep_going, &control);
  auto ctx = new_ctx();
  auto half = new_bn();
  ensure(BN_rshift1(half.get(), n));
  for (const BIGNUM* candidate : {n, static_cast<const BIGNUM*>(half.get())}) {
    const int prime = BN_check_prime(candidate, ctx.get(), callback.get());
    if (control.stop.load(std::memory_order_relaxed)) return GroupVerdict::Stopped;
    if (prime != 1) return GroupVerdict::NotSafePrime;
  }
  return GroupVerdict::Accepted;
}

}  // namespace vnc_engine::apple_srp::detail
