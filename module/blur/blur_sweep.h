// The whole blur of the alpha of an 8-bit world in one sweep down it, on the vector
// kernels: each strip of sixteen rows goes through the row pass straight from the pixels,
// and the column pass follows as soon as the rows it reads are ready, writing the alpha
// bytes back in place. The world is read and written once, and the intermediate rows in
// flight stay in the cache.
#pragma once

#include <cstdint>

#include "module/blur/blur_plane.h"
#include "module/host/types.h"

// The bytes BlurPlane gives over the world's alpha, written as its alpha bytes; colour
// bytes and row padding are kept. The buffers are those BlurPlane takes: alphaPlane width
// x height bytes (only scratch here), interPlane 2 x width x height (the sweep uses a ring
// of its rows), columnSums 8 x width. false, with the world untouched, when no vector
// kernel runs.
bool BlurAlphaInPlace(Fixed blurValue, Fixed intensityValue, PixelWorld* world, PlaneRef alphaPlane,
                      PlaneRef interPlane, int32_t* columnSums);
