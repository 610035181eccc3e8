// Opaque per-process ids of file-system paths, written into journal records
// instead of the paths themselves.

#include <cstring>

#include "operation_diagnostics_state.h"

namespace rix::utils::operation_diagnostics {
namespace {

// SipHash-1-3 (one compression round, three finalisation rounds), fed
// incrementally.
class SipHasher13 {
 public:
  SipHasher13(std::uint64_t k0, std::uint64_t k1)
      : v0_(k0 ^ 0x736f6d6570736575ULL),
        v1_(k1 ^ 0x646f72616e646f6dULL),
        v2_(k0 ^ 0x6c7967656e657261ULL),
        v3_(k1 ^ 0x7465646279746573ULL) {}

  void write(std::string_view bytes) {
    for (const char ch : bytes) {
      tail_ |= std::uint64_t{static_cast<unsigned char>(ch)} << (8 * (length_ % 8));
      ++length_;
      if (length_ % 8 == 0) {
        compress(tail_);
        tail_ = 0;
      }
    }
  }

  std::uint64_t finish() {
    compress(tail_ | (std::uint64_t{length_ & 0xFF} << 56));
    v2_ ^= 0xFF;
    for (int i = 0; i < 3; ++i) round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  void round() {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }
  void compress(std::uint64_t m) {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  std::uint64_t length_ = 0;
};

const std::array<std::uint64_t, 2>& hash_keys() {
  auto& once = detail::values().resource_hash;
  if (once.get() == nullptr) {
    const auto keys = fresh_resource_hash_keys();
    once.set(keys);  // another thread may win: use its keys
  }
  return *once.get();
}

}  // namespace

std::uint64_t resource_id(std::string_view path) {
  const auto& keys = hash_keys();
  SipHasher13 h(keys[0], keys[1]);
  // The root of an absolute path, then each component followed by a byte no
  // component can hold; empty and "." components are skipped.
  if (path.starts_with('/')) h.write("/");
  while (!path.empty()) {
    const auto cut = path.find('/');
    const auto part = path.substr(0, cut);
    path = cut == std::string_view::npos ? std::string_view{} : path.substr(cut + 1);
    if (part.empty() || part == ".") continue;
    h.write(part);
    h.write(std::string_view("\0", 1));
  }
  return h.finish();
}

}  // namespace rix::utils::operation_diagnostics
