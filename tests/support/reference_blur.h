// Plain references of the blur's closed forms, written for clarity, not speed.
#pragma once

#include <cstdint>
#include <vector>

namespace ref {

// Radius 2..50 from a 16.16 blur size; gain 16.16 from a 16.16 Intensity.
int32_t BlurRadius(int32_t blurValue);
int32_t BlurGain(int32_t intensityValue);
int32_t Normaliser(int32_t gain, int32_t r);

// F(p) = sum_j max(0, r - |j - p|) * s[j], samples outside the span counting as 0.
int64_t TentSum(const int64_t* s, int32_t m, int32_t stride, int32_t p, int32_t r);

// The row pass's value: min(65280, floor(256 * F(p) / r^2)), for a whole row.
std::vector<uint16_t> RowPass(const uint8_t* row, int32_t m, int32_t r);

// The column pass alone over a packed w x h intermediate plane: per column
// min(255, floor((floor(Fcol / 256) * N + 2^19) / 2^20)), N = Normaliser(gain, r); gain >= 0.
std::vector<uint8_t> ColumnPass(const std::vector<uint16_t>& inter, int32_t w, int32_t h,
                                int32_t r, int32_t gain);

// The whole blur of a packed w x h alpha plane: row pass, then per column
// min(255, floor((floor(Fcol / 256) * N + 2^19) / 2^20)).
std::vector<uint8_t> Blur(const std::vector<uint8_t>& alpha, int32_t w, int32_t h, int32_t r,
                          int32_t gain);

}  // namespace ref
