// The blend of the shift in 16-bit lanes, shared by the SSE2 and AVX2 kernels through a
// small traits type per register width.
//
// With d = a - b, (a f + b (65536 - f) + 32768) >> 16 = b + ((d f + 32768) >> 16). For
// f < 32768 the product is formed from the signed high and low halves, the rounding bit
// being the top bit of the low half. Above 32768 the roles swap: a + (((b - a) g + 32768)
// >> 16) with g = 65536 - f < 32768. At exactly 32768 it is the rounded-up average.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "module/simd/simd_kernels.h"

namespace {

enum class BlendKind { Lerp, Average };

// V supplies: type R; Zero(); Load(p); Store(p, v); Set16(w); and the lane operations
// Unpack{Lo,Hi}8, Sub16, Add16, MulHi16, MulLo16, Srl16_15, PackUs16, Avg8, and Lag4(prev,
// cur): the last four bytes of prev followed by all but the last four of cur.
template <typename V, BlendKind kKind, bool kSwap>
inline typename V::R Mix(typename V::R va, typename V::R vb, typename V::R w) {
  using R = typename V::R;
  if constexpr (kKind == BlendKind::Average) {
    return V::Avg8(va, vb);
  } else {
    // Interpolate from `from` towards `to` by w / 65536.
    const R zero = V::Zero();
    const R to = kSwap ? vb : va;
    const R from = kSwap ? va : vb;
    R half[2];
    for (int h = 0; h < 2; ++h) {
      const R t = h == 0 ? V::UnpackLo8(to, zero) : V::UnpackHi8(to, zero);
      const R s = h == 0 ? V::UnpackLo8(from, zero) : V::UnpackHi8(from, zero);
      const R d = V::Sub16(t, s);
      const R rounding = V::Srl16_15(V::MulLo16(d, w));
      half[h] = V::Add16(s, V::Add16(V::MulHi16(d, w), rounding));
    }
    return V::PackUs16(half[0], half[1]);
  }
}

template <typename V, BlendKind kKind, bool kHasA, bool kHasB, bool kSwap>
void BlendRun(const uint8_t* a, const uint8_t* b, uint8_t* out, ptrdiff_t count, uint32_t f,
              void (*tail)(const uint8_t*, const uint8_t*, uint8_t*, ptrdiff_t, uint32_t)) {
  using R = typename V::R;
  constexpr ptrdiff_t kStep = static_cast<ptrdiff_t>(sizeof(R));
  const R w = V::Set16(static_cast<int16_t>(kSwap ? 65536u - f : f));
  const R zero = V::Zero();
  // Sources before the output are read ahead of the writes by going backwards.
  const bool backwards = BlendBackwards(kHasA ? a : nullptr, kHasB ? b : nullptr, out);
  const ptrdiff_t whole = count - count % kStep;
  const ptrdiff_t rest = count - whole;
  const ptrdiff_t first = backwards ? rest : 0;  // the chunks cover [first, first + whole)
  for (ptrdiff_t i = 0; i < whole; i += kStep) {
    const ptrdiff_t k = backwards ? first + whole - kStep - i : i;
    const R va = kHasA ? V::Load(a + k) : zero;
    const R vb = kHasB ? V::Load(b + k) : zero;
    V::Store(out + k, Mix<V, kKind, kSwap>(va, vb, w));
  }
  if (rest > 0) {
    const ptrdiff_t k = backwards ? 0 : whole;
    tail(kHasA ? a + k : nullptr, kHasB ? b + k : nullptr, out + k, rest, f);
  }
}

template <typename V>
void BlendAll(const uint8_t* a, const uint8_t* b, uint8_t* out, ptrdiff_t count, uint32_t f,
              void (*tail)(const uint8_t*, const uint8_t*, uint8_t*, ptrdiff_t, uint32_t)) {
  if (f == 0 || (a == nullptr && b == nullptr)) {
    // A whole-pixel move, or nothing inside: (b 65536 + 32768) >> 16 = b.
    if (b == nullptr) {
      std::memset(out, 0, static_cast<size_t>(count));
    } else if (out != b) {
      std::memmove(out, b, static_cast<size_t>(count));
    }
    return;
  }
  const bool swap = f > 32768u;
  if (f == 32768u) {
    if (a == nullptr) return BlendRun<V, BlendKind::Average, false, true, false>(a, b, out, count, f, tail);
    if (b == nullptr) return BlendRun<V, BlendKind::Average, true, false, false>(a, b, out, count, f, tail);
    return BlendRun<V, BlendKind::Average, true, true, false>(a, b, out, count, f, tail);
  }
  if (a == nullptr) {
    return swap ? BlendRun<V, BlendKind::Lerp, false, true, true>(a, b, out, count, f, tail)
                : BlendRun<V, BlendKind::Lerp, false, true, false>(a, b, out, count, f, tail);
  }
  if (b == nullptr) {
    return swap ? BlendRun<V, BlendKind::Lerp, true, false, true>(a, b, out, count, f, tail)
                : BlendRun<V, BlendKind::Lerp, true, false, false>(a, b, out, count, f, tail);
  }
  return swap ? BlendRun<V, BlendKind::Lerp, true, true, true>(a, b, out, count, f, tail)
              : BlendRun<V, BlendKind::Lerp, true, true, false>(a, b, out, count, f, tail);
}

// line[k] = (line[k - 4] f + line[k] (65536 - f) + 32768) >> 16 in place, the four bytes
// before the line reading as 0: each register's lagging bytes come from the one before it,
// kept from before it was overwritten, so the line is done from its start.
template <typename V, BlendKind kKind, bool kSwap>
void LaggedRun(uint8_t* line, ptrdiff_t count, uint32_t f) {
  using R = typename V::R;
  constexpr ptrdiff_t kStep = static_cast<ptrdiff_t>(sizeof(R));
  const R w = V::Set16(static_cast<int16_t>(kSwap ? 65536u - f : f));
  R carry = V::Zero();
  ptrdiff_t k = 0;
  for (; k + kStep <= count; k += kStep) {
    const R cur = V::Load(line + k);
    V::Store(line + k, Mix<V, kKind, kSwap>(V::Lag4(carry, cur), cur, w));
    carry = cur;
  }
  // The rest one by one, the four bytes before each as they were.
  uint8_t before[sizeof(R)];
  std::memcpy(before, &carry, sizeof before);
  uint8_t lag[4];
  std::memcpy(lag, before + sizeof before - 4, 4);
  const uint32_t g = 65536u - f;
  for (; k < count; ++k) {
    const uint8_t cur = line[k];
    line[k] = static_cast<uint8_t>((uint32_t{lag[k % 4]} * f + uint32_t{cur} * g + 32768u) >> 16);
    lag[k % 4] = cur;
  }
}

template <typename V>
void LaggedAll(uint8_t* line, ptrdiff_t count, uint32_t f) {
  if (f == 0) return;  // each byte is itself
  if (f == 32768u) return LaggedRun<V, BlendKind::Average, false>(line, count, f);
  return f > 32768u ? LaggedRun<V, BlendKind::Lerp, true>(line, count, f)
                    : LaggedRun<V, BlendKind::Lerp, false>(line, count, f);
}

}  // namespace
