// The iterative decoder: a channel's transformations applied to a plane, pass after pass.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "codec/model.h"

namespace fic {

// Called after every pass with the passes done and the passes in all.
using PassFn = std::function<void(int done, int total)>;

// Applies every transformation of list to plane (side = header side x zoom) iterations + 1
// times, each pass reading the plane as the previous pass left it. Records whose blocks do not
// lie inside the plane, or whose isometry is not 1..8, are skipped: the decoder never reads or
// writes outside its planes, whatever the list holds. Throws Cancelled when cancel is set.
void DecompressChannel(const DKMatrix& list, DIMatrix& plane, std::int32_t zoom,
                       std::int32_t iterations, const PassFn& onPass = {},
                       const std::atomic<bool>* cancel = nullptr);

// d * S + O in extended precision, rounded half to even, clamped to 0..255.
std::uint8_t DecodedPixel(std::uint8_t d, float S, float O);

}  // namespace fic
