// The iterative decoder: a channel's transformations applied to a plane, pass after pass.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "codec/model.h"

namespace fic {

// How a decode runs and whom it tells. Every member may stay empty.
struct DecodeOptions {
  // Worker threads; 0 or 1 decodes on the calling thread. The bytes are the same for any count.
  int Threads = 1;
  // Looked at often (also inside a pass); when set the decoder throws Cancelled.
  const std::atomic<bool>* Cancel = nullptr;
  // Passes done of passes in all, called after every pass.
  std::function<void(int done, int total)> OnPass;
  // The plane as it stands after pass number pass (1 .. iterations + 1).
  std::function<void(int pass, const DIMatrix& plane)> AfterPass;
  // Work done of the work of all passes, also within a pass (at most about once per mille);
  // done reaches total with the last pass. Called on the calling thread only.
  std::function<void(std::int64_t done, std::int64_t total)> OnProgress;
};

// Applies every transformation of list to plane (side = header side x zoom) iterations + 1
// times, each pass reading the plane as the previous pass left it. Records whose blocks do not
// lie inside the plane, or whose isometry is not 1..8, are skipped: the decoder never reads or
// writes outside its planes, whatever the list holds.
void DecompressChannel(const DKMatrix& list, DIMatrix& plane, std::int32_t zoom,
                       std::int32_t iterations, const DecodeOptions& options = {});

// The same decode done the straightforward way: per pass a copy of the plane, per record a
// shrunk block, its turned copy and the pixel formula for every pixel. Kept as the reference
// the fast decoder must match byte for byte.
void DecompressChannelReference(const DKMatrix& list, DIMatrix& plane, std::int32_t zoom,
                                std::int32_t iterations);

// d * S + O in extended precision, rounded half to even, clamped to 0..255.
std::uint8_t DecodedPixel(std::uint8_t d, float S, float O);

// Whether a record's range and domain lie inside a picture of this side and its isometry is
// one of 1..8; the decoders skip every other record.
bool RecordFitsPicture(const KRecord& r, std::int64_t side);

}  // namespace fic
