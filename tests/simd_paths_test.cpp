// Every instruction set the raster kernels can run on, forced in turn, against the plain
// closed forms: the row and column passes, the alpha plane, the blend of the shift, the
// shift's phases and whole renders. Shapes are chosen where the vector paths have their
// seams: fewer than 16 rows or columns, counts that are no multiple of 16, radii at least
// as long as the span, saturated planes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "module/blur/alpha_plane.h"
#include "module/blur/blur_columns.h"
#include "module/blur/blur_plan.h"
#include "module/blur/blur_rows.h"
#include "module/blur/blur_sweep.h"
#include "module/host/commands.h"
#include "hostsim/host.h"
#include "hostsim/module.h"
#include "module/shift/blend_bytes.h"
#include "module/shift/shift_sub_pixel.h"
#include "module/simd/simd_dispatch.h"
#include "module/simd/simd_kernels.h"
#include "tests/support/reference_blur.h"
#include "tests/support/reference_render.h"
#include "tests/support/render_case.h"
#include "tests/support/simd_levels.h"
#include "tests/support/test_host.h"

namespace {

using testhost::CaseOf;
using testhost::OnEveryLevel;
using testhost::ReadWorld;
using testhost::SameImage;
using testhost::WriteWorld;

// Forcing a level must succeed exactly when the machine offers it, and a refused force must leave
// the active level as it was. The first check on the active level expects the best one, so it
// holds only while no earlier test in the process has left another level forced.
TEST(SimdDispatch, ChoosesTheBestLevelAndRefusesWhatIsMissing) {
  EXPECT_TRUE(SimdLevelAvailable(SimdLevel::Scalar));
#if SHADOWFX_X86_KERNELS
  EXPECT_TRUE(SimdLevelAvailable(SimdLevel::Sse2));
#endif
  EXPECT_EQ(ActiveSimdLevel(), BestSimdLevel());
  EXPECT_TRUE(SimdLevelAvailable(BestSimdLevel()));
  for (const SimdLevel level : kAllSimdLevels) {
    // Read afresh in each round, because an accepted force in the round before has already changed
    // the active level.
    const SimdLevel before = ActiveSimdLevel();
    const bool forced = ForceSimdLevel(level);
    EXPECT_EQ(forced, SimdLevelAvailable(level)) << SimdLevelName(level);
    EXPECT_EQ(ActiveSimdLevel(), forced ? level : before);
  }
  // The loop ends on whichever level was accepted last, and that choice outlives the test, so the
  // best level is put back for the tests that follow.
  ForceSimdLevel(BestSimdLevel());
}

// The vector row pass divides by multiply and shift; every second sum a row of bytes can
// give (0 to 255 r^2) is checked against the plain division.
TEST(SimdRowDivisor, ExactForEverySumOfBytes) {
  // The divisor is r squared, the total weight of the triangular kernel. For r = 2 that makes d =
  // 4 and sums from 0 to 1020.
  for (int32_t r = kBlurMinRadius; r <= kBlurMaxRadius; ++r) {
    const int32_t d = r * r;
    const RowDivisor div = MakeRowDivisor(d);
    // The vector lanes hold the shifted sum in 32 bits.
    ASSERT_LT((255 * uint64_t{static_cast<uint32_t>(d)}) << div.preShift, uint64_t{1} << 32) << r;
    // At the upper end the result is 256 * 255 = 65280 whatever the radius, the largest sample the
    // row pass can hand on to the column pass.
    for (int64_t s = 0; s <= 255 * int64_t{d}; ++s) {
      // The quotient is the high half of a 32 by 32 bit product and carries eight fraction bits:
      // with d = 4, a sum of 6 must give 384, which is 1.5 times 256. It has to equal the
      // truncated division exactly, as no rounding tolerance is allowed.
      const int64_t q = static_cast<int64_t>(((static_cast<uint64_t>(s) << div.preShift) * div.magic) >> 32);
      if (q != 256 * s / d) FAIL() << "r " << r << " sum " << s;
    }
  }
}

// Saturated planes draw nothing from the generator, so adding or removing a random case shifts the
// bytes of every case after it. The generator comes in by reference for the same reason:
// successive calls must continue one sequence, not repeat it.
std::vector<uint8_t> RandomBytes(size_t n, bool saturated, std::mt19937& rng) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = saturated ? 255 : static_cast<uint8_t>(rng());
  return v;
}

TEST(SimdPaths, RowPassMatchesDirectSums) {
  // The generator lives outside the lambda, so its state carries over from one level to the next.
  // The levels therefore see different bytes, and a failure on a later level is reproduced only by
  // running the earlier ones first.
  std::mt19937 rng(91);
  const int32_t radii[] = {2, 3, 7, 16, 33, 50};
  const int32_t widths[] = {1, 2, 5, 15, 16, 17, 31, 33, 101, 257};
  const int32_t heights[] = {1, 5, 15, 16, 17, 35};
  // The body must stay a lambda returning void, since a failing ASSERT returns from it. That
  // leaves the current level's run at once but does not by itself leave the enclosing test.
  OnEveryLevel([&] {
    for (const int32_t r : radii) {
      for (const int32_t m : widths) {
        for (const int32_t rows : heights) {
          for (const bool saturated : {false, true}) {
            // Between 0 and 4 spare bytes follow each source row, so a kernel that steps by the
            // width instead of the row bytes reads the wrong samples. With m = 15 and 1 row the
            // stride is 16.
            const int32_t srcRowBytes = m + (m + rows) % 5;
            // Counted in bytes although the samples are 16 bits wide: two per sample, plus 0 to 2
            // padding samples. That is why it is halved wherever it indexes dst.
            const int32_t dstRowBytes = 2 * m + 2 * (rows % 3);
            const std::vector<uint8_t> src = RandomBytes(static_cast<size_t>(srcRowBytes) * rows, saturated, rng);
            std::vector<uint16_t> dst(static_cast<size_t>(dstRowBytes / 2) * rows + 5, 0xBEEF);
            BlurPlan plan;
            // The gain 65536 is 1.0 in 16.16. The plan also decides between the wide and the
            // narrow kernel for this span and radius, so the test follows that choice and does not
            // make its own.
            MakeBlurPlan(0, m, r, 65536, &plan);
            (plan.wideKernel ? BlurRowsWide : BlurRowsNarrow)(src.data(), dst.data(), rows, srcRowBytes, dstRowBytes,
                                                             plan, r * r);
            SCOPED_TRACE(testing::Message() << "r " << r << " m " << m << " rows " << rows
                                            << (saturated ? " saturated" : ""));
            for (int32_t y = 0; y < rows; ++y) {
              const std::vector<uint16_t> want = ref::RowPass(src.data() + static_cast<size_t>(y) * srcRowBytes, m, r);
              const uint16_t* got = dst.data() + static_cast<size_t>(y) * (dstRowBytes / 2);
              ASSERT_EQ(std::vector<uint16_t>(got, got + m), want) << "row " << y;
              // Padding samples keep their fill value only if a vector store at the end of a row
              // never spills past m.
              for (int32_t i = m; i < dstRowBytes / 2; ++i) ASSERT_EQ(got[i], 0xBEEF) << "padding of row " << y;
            }
            // Five guard samples after the last row, where a spill would have no next row to
            // overwrite and would go unnoticed.
            for (size_t i = static_cast<size_t>(dstRowBytes / 2) * rows; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0xBEEF);
          }
        }
      }
    }
  });
}

TEST(SimdPaths, ColumnPassMatchesDirectSums) {
  std::mt19937 rng(92);
  // The upper bound is 255 * 256, the largest sample the row pass produces, so the column sums are
  // tested on the range they meet in a render.
  std::uniform_int_distribution<int> sample(0, 65280);
  const int32_t radii[] = {2, 3, 9, 16, 50};
  const int32_t widths[] = {1, 3, 7, 8, 9, 15, 16, 17, 31, 33, 71};
  OnEveryLevel([&] {
    for (const int32_t r : radii) {
      // Heights are tied to the radius to cover columns shorter than the kernel's reach, just at
      // it, and long enough for the full window to slide. For r = 9 they run from 1 and 2 through
      // 8, 9, 10, 18 and 19 to 31.
      const int32_t heights[] = {1, 2, r - 1, r, r + 1, 2 * r, 2 * r + 1, 3 * r + 4};
      for (const int32_t h : heights) {
        if (h < 1) continue;
        for (const int32_t w : widths) {
          // Gains of 1, 2 and 7 in 16.16. Above 1, bright samples go beyond what an output byte
          // can hold.
          for (const int32_t gain : {65536, 131072, 458752}) {
            // The three gains leave remainders 1, 2 and 3 modulo 4, so a given size is saturated
            // for at most one of them, and for none when w + h is a multiple of 4. For w = 1 and h
            // = 1 it is the gain of 2.
            const bool saturated = (w + h + gain / 65536) % 4 == 0;
            const int32_t srcStride = w + h % 3;
            const int32_t dstRowBytes = w + (w + h) % 4;
            std::vector<uint16_t> src(static_cast<size_t>(srcStride) * h);
            // The same samples without row padding, since the reference takes no stride.
            std::vector<uint16_t> packed(static_cast<size_t>(w) * h);
            for (int32_t y = 0; y < h; ++y) {
              for (int32_t x = 0; x < w; ++x) {
                const uint16_t v = saturated ? 65280 : static_cast<uint16_t>(sample(rng));
                src[static_cast<size_t>(y) * srcStride + x] = v;
                packed[static_cast<size_t>(y) * w + x] = v;
              }
            }
            std::vector<uint8_t> dst(static_cast<size_t>(dstRowBytes) * h + 3, 0xEE);
            // The kernel may use 2 * w entries of the scratch; the last five are guards that must
            // still read -7 afterwards.
            std::vector<int32_t> sums(2 * w + 5, -7);
            BlurPlan plan;
            // The plan spans the height here, because this pass runs along the columns. The kernel
            // takes its source stride in bytes, hence the doubling of srcStride in the call.
            MakeBlurPlan(0, h, r, gain, &plan);
            (plan.wideKernel ? BlurColumnsWide : BlurColumnsNarrow)(src.data(), dst.data(), w, 2 * srcStride,
                                                                   dstRowBytes, plan, plan.normaliser, sums.data());
            const std::vector<uint8_t> want = ref::ColumnPass(packed, w, h, r, gain);
            SCOPED_TRACE(testing::Message() << "r " << r << " h " << h << " w " << w << " gain " << gain
                                            << (saturated ? " saturated" : ""));
            for (int32_t y = 0; y < h; ++y) {
              for (int32_t x = 0; x < dstRowBytes; ++x) {
                // One loop covers pixels and padding: past w the fill value has to be intact.
                ASSERT_EQ(dst[static_cast<size_t>(y) * dstRowBytes + x],
                          x < w ? want[static_cast<size_t>(y) * w + x] : 0xEE)
                    << "x " << x << " y " << y;
              }
            }
            for (size_t i = static_cast<size_t>(dstRowBytes) * h; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0xEE);
            for (size_t i = 2 * static_cast<size_t>(w); i < sums.size(); ++i) ASSERT_EQ(sums[i], -7);
          }
        }
      }
    }
  });
}

TEST(SimdPaths, AlphaPlaneRoundTripTouchesOnlyAlpha) {
  std::mt19937 rng(93);
  const int32_t widths[] = {1, 3, 15, 16, 17, 33, 70};
  OnEveryLevel([&] {
    for (const int32_t w : widths) {
      for (const int32_t h : {1, 4}) {
        const int32_t rowBytes = 4 * w + 4 * (w % 3) + (w % 2);  // padding, odd row bytes too
        const std::vector<uint8_t> pixels = RandomBytes(static_cast<size_t>(rowBytes) * h, false, rng);
        const int32_t planeRowBytes = w + 3;
        std::vector<uint8_t> plane(static_cast<size_t>(planeRowBytes) * h, 0x11);
        ExtractAlpha(pixels.data(), rowBytes, w, h, plane.data(), planeRowBytes);
        // An independent random plane is written back, not the extracted one. Writing the
        // extracted alpha back would change nothing, so a WriteBackAlpha that did nothing would
        // pass.
        const std::vector<uint8_t> blurred = RandomBytes(plane.size(), false, rng);
        std::vector<uint8_t> after = pixels;
        WriteBackAlpha(blurred.data(), planeRowBytes, w, h, after.data(), rowBytes);
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        for (int32_t y = 0; y < h; ++y) {
          for (int32_t x = 0; x < planeRowBytes; ++x) {
            const size_t at = static_cast<size_t>(y) * planeRowBytes + x;
            ASSERT_EQ(plane[at], x < w ? pixels[static_cast<size_t>(y) * rowBytes + 4 * x] : 0x11) << x << "," << y;
          }
          for (int32_t i = 0; i < rowBytes; ++i) {
            const size_t at = static_cast<size_t>(y) * rowBytes + i;
            // Alpha is the first of a pixel's four bytes. With w = 3, byte 8 takes the plane's
            // column 2, while byte 12 is already padding and must keep its value.
            const bool alpha = i < 4 * w && i % 4 == 0;
            ASSERT_EQ(after[at], alpha ? blurred[static_cast<size_t>(y) * planeRowBytes + i / 4] : pixels[at])
                << "byte " << i << " of row " << y;
          }
        }
      }
    }
  });
}

// The one-sweep blur of a world's alpha: heights past the ring of intermediate rows it
// keeps (2r + 16 rounded up to 16), padded rows, every Intensity class.
TEST(SimdPaths, SweepBlursTheAlphaBytesOnly) {
  std::mt19937 rng(97);
  // Heights sit on both sides of the ring's size. For r = 50 it is 116 rounded up to 128 rows, so
  // 129 is one row past it and 127 one short; for r = 16 it is 48, which a height of 49 just
  // exceeds.
  struct Case {
    int32_t w, h, r;
    Fixed intensity;
  } cases[] = {{1, 1, 2, 0},        {17, 5, 3, 100 << 16}, {5, 40, 2, 0},        {33, 70, 7, 600 << 16},
               {20, 150, 50, 0},    {40, 129, 50, 250 << 16}, {3, 127, 50, 0},   {300, 20, 50, 100 << 16},
               {16, 16, 16, 0},     {31, 49, 16, 100 << 16},
               // Planes large enough to hold the row kernel's ring, at an odd address.
               {130, 140, 50, 100 << 16}, {129, 131, 5, 0}};
  OnEveryLevel([&] {
    for (const Case& c : cases) {
      for (const bool saturated : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " r " << c.r << (saturated ? " saturated" : ""));
        const int32_t rowBytes = 4 * c.w + 4 * (c.h % 3);
        const std::vector<uint8_t> before = RandomBytes(static_cast<size_t>(rowBytes) * c.h, false, rng);
        std::vector<uint8_t> mem = before;
        std::vector<uint8_t> alpha(static_cast<size_t>(c.w) * c.h);
        for (int32_t y = 0; y < c.h; ++y) {
          for (int32_t x = 0; x < c.w; ++x) {
            uint8_t& a = mem[static_cast<size_t>(y) * rowBytes + 4 * x];
            // Only the alpha is saturated. The colour bytes stay random, so a write that strays
            // into them still shows.
            if (saturated) a = 255;
            alpha[static_cast<size_t>(y) * c.w + x] = a;
          }
        }
        // Taken after the alpha has been saturated, so it is the exact state the sweep starts from
        // and the one the untouched bytes are compared with.
        const std::vector<uint8_t> start = mem;
        PixelWorld world{0, mem.data(), rowBytes, c.w, c.h, {0, 0, c.w, c.h}};
        // One guard byte on each side. Starting the plane at the second byte is also what gives it
        // the odd address.
        std::vector<uint8_t> plane(static_cast<size_t>(c.w) * c.h + 2, 0x5C);
        std::vector<uint16_t> inter(static_cast<size_t>(c.w) * c.h, 0xABCD);
        // Two entries per pixel of the longer side, so the scratch suffices for a pass in either
        // direction.
        std::vector<int32_t> sums(2 * static_cast<size_t>(std::max(c.w, c.h)), 5);
        const bool swept = BlurAlphaInPlace(c.r << 16, c.intensity, &world, PlaneRef{plane.data() + 1, c.w},
                                            PlaneRef{inter.data(), 2 * c.w}, sums.data());
        ASSERT_EQ(plane.front(), 0x5C);
        ASSERT_EQ(plane.back(), 0x5C);
        // The scalar level has no sweep: the call must report false and leave every byte of the
        // world alone. The loop then continues instead of returning, so the remaining cases are
        // checked for the refusal too.
        if (ActiveSimdLevel() == SimdLevel::Scalar) {
          ASSERT_FALSE(swept);
          ASSERT_EQ(mem, start);
          continue;
        }
        ASSERT_TRUE(swept);
        const std::vector<uint8_t> want = ref::Blur(alpha, c.w, c.h, c.r, ref::BlurGain(c.intensity));
        for (int32_t y = 0; y < c.h; ++y) {
          for (int32_t i = 0; i < rowBytes; ++i) {
            const size_t at = static_cast<size_t>(y) * rowBytes + i;
            const bool isAlpha = i < 4 * c.w && i % 4 == 0;
            ASSERT_EQ(mem[at], isAlpha ? want[static_cast<size_t>(y) * c.w + i / 4] : start[at])
                << "byte " << i << " of row " << y;
          }
        }
      }
    }
  });
}

// Weight f out of 65536 goes to a and the rest to b, rounded half up: a = 1, b = 0 and f = 32768
// give 65536 >> 16 = 1. A weight of 0 returns b unchanged. f must not exceed 65536, or the
// unsigned subtraction wraps.
uint8_t Blend(uint8_t a, uint8_t b, uint32_t f) {
  return static_cast<uint8_t>((uint64_t{a} * f + uint64_t{b} * (65536 - f) + 32768) >> 16);
}

// Every weight that has a path of its own, missing sources, lengths around the register
// widths, and runs overlapping their output as the in-place shift uses them.
TEST(SimdPaths, BlendMatchesTheFormulaForEveryWeightAndOverlap) {
  std::mt19937 rng(94);
  const uint32_t weights[] = {0, 1, 2, 255, 16384, 32767, 32768, 32769, 45875, 49152, 65534, 65535};
  const ptrdiff_t counts[] = {1, 15, 16, 17, 31, 32, 33, 64, 100};
  OnEveryLevel([&] {
    for (int trial = 0; trial < 40; ++trial) {
      // The first 12 trials walk the table, the other 28 draw a weight at random. Adding a table
      // entry means raising the 12 as well.
      const uint32_t f = trial < 12 ? weights[trial] : static_cast<uint32_t>(rng() % 65536);
      for (const ptrdiff_t count : counts) {
        for (const bool saturated : {false, true}) {
          const std::vector<uint8_t> a = RandomBytes(static_cast<size_t>(count), saturated, rng);
          const std::vector<uint8_t> b = RandomBytes(static_cast<size_t>(count), false, rng);
          SCOPED_TRACE(testing::Message() << "f " << f << " count " << count);
          // The two bits select which sources are present, from none to both. A null source counts
          // as a run of zeros.
          for (int sources = 0; sources < 4; ++sources) {
            const bool hasA = (sources & 1) != 0, hasB = (sources & 2) != 0;
            std::vector<uint8_t> out(static_cast<size_t>(count) + 1, 0x77);
            BlendBytes(hasA ? a.data() : nullptr, hasB ? b.data() : nullptr, out.data(), count, f);
            for (ptrdiff_t k = 0; k < count; ++k) {
              ASSERT_EQ(out[k], Blend(hasA ? a[k] : 0, hasB ? b[k] : 0, f)) << "byte " << k << " sources " << sources;
            }
            ASSERT_EQ(out[count], 0x77);
          }
          // Each byte with the one a pixel before it, in place.
          std::vector<uint8_t> lagged = a;
          // The first four bytes have no pixel before them and blend with 0. Byte 4 needs the
          // original byte 0, which the same call overwrites, so the kernel must not pick up its
          // own output.
          BlendLagged(lagged.data(), count, f);
          for (ptrdiff_t k = 0; k < count; ++k) {
            ASSERT_EQ(lagged[k], Blend(k >= 4 ? a[k - 4] : 0, a[k], f)) << "lagged byte " << k;
          }
          // In place: out is a or b, or both sources lie 4 or 8 bytes to one side.
          const std::vector<uint8_t> line = RandomBytes(static_cast<size_t>(count) + 16, saturated, rng);
          struct Overlap {
            ptrdiff_t a, b;
          };
          // Negative offsets place the sources before the output, positive ones after it, so
          // neither reading direction can get by with overwritten bytes.
          for (const Overlap o : {Overlap{-4, 0}, Overlap{-8, -4}, Overlap{0, 4}, Overlap{4, 8}}) {
            std::vector<uint8_t> buf = line;
            // Eight spare bytes lie on each side of the output, just enough for the offsets of -8
            // and +8. The expected values come from line, the copy that is never written.
            uint8_t* out = buf.data() + 8;
            BlendBytes(out + o.a, out + o.b, out, count, f);
            for (ptrdiff_t k = 0; k < count; ++k) {
              ASSERT_EQ(out[k], Blend(line[8 + k + o.a], line[8 + k + o.b], f)) << "byte " << k << " offsets " << o.a;
            }
          }
        }
      }
    }
  });
}

// Makes a world and the image that mirrors it. Saturation is applied to the image before it is
// written out, so the two agree. The caller owns the world and must hand it to the host's
// FreeWorld.
PixelWorld* RandomWorld(hostsim::Host& host, int32_t w, int32_t h, int32_t padding, bool saturated, std::mt19937& rng,
                        ref::Image* img) {
  PixelWorld* world = host.MakeWorld(w, h, false, w * 4 + padding);
  *img = testhost::RandomImage(w, h, false, rng);
  if (saturated) std::fill(img->px.begin(), img->px.end(), 255u);
  WriteWorld(*world, *img);
  return world;
}

// The whole shift, and its stops, on worlds around the register widths.
TEST(SimdPaths, ShiftMatchesTheClosedFormAndHonoursStops) {
  std::mt19937 rng(95);
  const int32_t sides[] = {1, 3, 8, 15, 17, 33};
  // Shifts in 16.16: halves, about 0.7, the smallest step, the last fraction before a whole pixel,
  // and whole pixels with a small remainder, in both directions.
  const Fixed amounts[] = {32768, -32768, 45875, -45875, 1, 65535, -65535, 65536 + 300, -2 * 65536 - 9};
  OnEveryLevel([&] {
    hostsim::Host host;
    int round = 0;
    for (const int32_t w : sides) {
      for (const int32_t h : sides) {
        ++round;
        // Both indices run through all nine amounts, the vertical one in steps of five, so the 36
        // sizes meet varied pairs. Round 1 pairs -32768 with 65836.
        const Fixed horizontal = amounts[round % 9], vertical = amounts[(round * 5 + 2) % 9];
        SCOPED_TRACE(testing::Message() << w << "x" << h << " by " << horizontal << ", " << vertical);
        ref::Image img;
        PixelWorld* world = RandomWorld(host, w, h, 4 * (round % 3), round % 5 == 0, rng, &img);
        ASSERT_EQ(ShiftSubPixel(&host.in, horizontal, vertical, 0, w + h, world), 0);
        // The last two arguments of the reference are the rows and columns already shifted; h and
        // w stand for the complete shift.
        ASSERT_TRUE(SameImage(ReadWorld(*world), ref::ShiftImage(img, horizontal, vertical, h, w)));
        ASSERT_TRUE(host.PaddingIntact(world));
        host.FreeWorld(world);

        // A stop at a row, then at a column: what was shifted stays shifted, nothing else moves.
        const int stopRow = 1 + static_cast<int>(rng() % static_cast<uint32_t>(h));
        const int stopColumn = 1 + static_cast<int>(rng() % static_cast<uint32_t>(w));
        struct Stop {
          int at, rows, columns;
        };
        // Progress is reported once per row and then once per column. Call stopRow therefore comes
        // with that many rows done and no column, and call h + stopColumn with all rows and that
        // many columns.
        for (const Stop s : {Stop{stopRow, stopRow, 0}, Stop{h + stopColumn, h, stopColumn}}) {
          world = RandomWorld(host, w, h, 4, false, rng, &img);
          // The value planted here has to come back unchanged as the result of the shift.
          host.StopAtProgress(s.at, 77);
          ASSERT_EQ(ShiftSubPixel(&host.in, horizontal, vertical, 0, w + h, world), 77);
          ASSERT_TRUE(SameImage(ReadWorld(*world), ref::ShiftImage(img, horizontal, vertical, s.rows, s.columns)))
              << "stop at call " << s.at;
          // The world under test is still held at this point, so the zero concerns worlds the
          // shift took for itself: a stop must not leak them.
          ASSERT_EQ(host.LiveWorlds(), 0);
          // The stop has to be disarmed before the next round, whose shift would otherwise run
          // with it still set.
          host.ClearFaults();
          host.FreeWorld(world);
        }
      }
    }
  });
}

// hostsim's Fill and Copy write worlds past a few megabytes with stores that bypass the
// cache: the same pixels, on rows of any alignment, and never the padding.
TEST(HostStreaming, FillAndCopyOfLargeWorldsAreExact) {
  hostsim::Host host;
  std::mt19937 rng(98);
  const UtilCallbacks& u = *host.in.utils;
  EffectRef ref = host.in.effectRef;
  // The two paddings swap the alignment pattern. Without padding a row of the first world is 4404
  // bytes, so each row starts 4 bytes further along modulo 16, while the second world's 4416 keep
  // every row alike. With 12 bytes it is the other way round.
  for (const int32_t padding : {0, 12}) {
    SCOPED_TRACE(testing::Message() << "padding " << padding);
    const int32_t w = 1101, h = 1003;  // the copy and the fills over 4 MB
    PixelWorld* a = host.MakeWorld(w, h, false, 4 * w + padding);
    PixelWorld* b = host.MakeWorld(w + 3, h + 2, false, 4 * (w + 3) + padding);
    ref::Image img = testhost::RandomImage(w, h, false, rng);
    WriteWorld(*a, img);
    WriteWorld(*b, testhost::RandomImage(w + 3, h + 2, false, rng));
    // Rows that start off any 16-byte boundary.
    const Rect from{1, 2, w - 2, h - 1}, to{4, 1, w + 1, h - 2};
    ASSERT_EQ(u.Copy(ref, a, b, &from, &to), 0);
    const ref::Image got = ReadWorld(*b);
    for (int32_t y = 0; y < to.bottom - to.top; ++y) {
      for (int32_t x = 0; x < to.right - to.left; ++x) {
        for (int c = 0; c < 4; ++c) {
          ASSERT_EQ(got.at(to.left + x, to.top + y, c), img.at(from.left + x, from.top + y, c)) << x << "," << y;
        }
      }
    }
    ASSERT_TRUE(host.PaddingIntact(b));

    const Pixel8 grey{9, 9, 9, 9};
    const Rect band{3, 5, w - 1, h};
    ASSERT_EQ(u.Fill(ref, &grey, &band, a), 0);
    // Built from the original image, so it also shows that the copy left its source alone.
    ref::Image want = img;
    for (int32_t y = band.top; y < band.bottom; ++y) {
      for (int32_t x = band.left; x < band.right; ++x) {
        for (int c = 0; c < 4; ++c) want.at(x, y, c) = 9;
      }
    }
    ASSERT_TRUE(SameImage(ReadWorld(*a), want));
    ASSERT_TRUE(host.PaddingIntact(a));
    // A null colour with a null rectangle applies to the whole world and must leave what a freshly
    // built Image holds.
    ASSERT_EQ(u.Fill(ref, nullptr, nullptr, a), 0);
    ASSERT_TRUE(SameImage(ReadWorld(*a), ref::Image(w, h)));
    ASSERT_TRUE(host.PaddingIntact(a));
    host.FreeWorld(a);
    host.FreeWorld(b);
  }
}

// Whole renders through hostsim at the render's own offsets, every blur size class.
TEST(SimdPaths, RendersMatchTheReference) {
  std::mt19937 rng(96);
  OnEveryLevel([&] {
    hostsim::Host host;
    auto module = hostsim::Module::Linked(FilterMain, PluginDataEntryFunction);
    hostsim::Session session(host, *module);
    ASSERT_EQ(session.GlobalSetup(), 0);
    // Radii of 0, 2, about 5.46 and 50, so one of them has a fraction.
    const Fixed blurs[] = {0, 2 << 16, (5 << 16) + 30000, 50 << 16};
    const int32_t sides[] = {1, 14, 19, 40};
    int round = 0;
    for (const Fixed blur : blurs) {
      for (const int32_t w : sides) {
        ++round;
        hostsim::Controls c;
        // The angle grows past a full turn and reaches 1672 degrees in round 16, which still fits
        // 16.16.
        c.angle = (120 + 97 * round) << 16;
        c.distance = static_cast<Fixed>(5.4 * 65536);
        c.blur = blur;
        c.intensity = (round % 3) * (100 << 16);
        hostsim::RenderSettings s;
        // Each blur takes four rounds, and the index runs 3, 2, 1, 0 over them, so the sizes are
        // 1x40, 14x19, 19x14 and 40x1 every time.
        const int32_t h = sides[(round * 3) % 4];
        SCOPED_TRACE(testing::Message() << w << "x" << h << " blur " << blur << " angle " << (c.angle >> 16));
        ref::Image img;
        PixelWorld* layer = RandomWorld(host, w, h, 0, round % 4 == 1, rng, &img);
        // Starts as a failure, so a render that never sets it cannot pass.
        ErrCode err = -1;
        hostsim::FrameSize frame;
        PixelWorld* output = session.RenderFrame(layer, c, s, &err, &frame);
        ASSERT_EQ(err, 0);
        // The reference needs the frame that RenderFrame filled in, so it can be computed only
        // after the render.
        ASSERT_TRUE(SameImage(ReadWorld(*output), ref::Render(CaseOf(img, c, s, frame))));
        host.FreeWorld(output);
        host.FreeWorld(layer);
      }
    }
  });
}

}  // namespace
