// What the digest programs share, which are built for both systems and whose outputs are
// compared: numbers that come out the same on both whatever their libraries, and the hash
// of the bytes a render gave.
#pragma once

#include <cstddef>
#include <cstdint>

namespace shadowfx_test {

// SplitMix64: the next number from *state.
inline uint64_t NextRandom(uint64_t* state) {
  uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

inline constexpr uint64_t kFnvStart = 0xcbf29ce484222325ull;

// FNV-1a 64 of n bytes, going on from hash.
inline uint64_t Fnv1a64(const void* bytes, size_t n, uint64_t hash = kFnvStart) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < n; ++i) hash = (hash ^ p[i]) * 0x100000001b3ull;
  return hash;
}

}  // namespace shadowfx_test
