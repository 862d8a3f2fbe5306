// Conversions between doubles and the 32-bit integers the offsets and sizes travel in.
#pragma once

#include <cstdint>

constexpr double kFixedToDouble = 1.52587890625e-5;  // 1/65536
constexpr double kDegreesToRadians = 0.017453292519943295;

// Toward zero, like a plain conversion; a value out of range saturates and NaN gives 0,
// where the plain conversion would be undefined.
inline int32_t Truncate32(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// To 16.16, rounding half away from zero.
inline int32_t ToFixedRounded(double v) { return Truncate32(v * 65536.0 + (v < 0 ? -0.5 : 0.5)); }

// Low 16 bits as a signed number.
inline int32_t Low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
