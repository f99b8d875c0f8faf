// The quadtree encoder: one channel plane into its list of transformations.
#pragma once

#include <cstdint>
#include <functional>

#include "codec/model.h"
#include "codec/search.h"

namespace fic {

// Called once per stored transformation, after the coverage counters were updated: the list,
// the index of the new record, CoveredPercent, the block's best error and the channel.
using StoreFn = std::function<void(const DKMatrix& list, int index, std::int32_t percent,
                                   float error, std::uint8_t channel)>;

struct EncoderContext {
  CodecState& State;  // Epsilon and Spacing are read, CoveredPixels and CoveredPercent updated
  BlockSearcher& Searcher;
  StoreFn OnStore;  // may be empty
};

// Codes the block of level Level at (X, Y): splits it, or searches it and stores the best
// transformation or splits it, recursively. Level 1 is the whole plane.
void CompressBlock(EncoderContext& ctx, const DIMatrix& Plane, DKMatrix& List, std::uint16_t Level,
                   std::uint16_t MinI, std::uint16_t MaxI, std::uint16_t X, std::uint16_t Y,
                   std::uint8_t Channel);

// 100 * covered / total rounded to the nearest integer, an exact half to the even neighbour.
std::int32_t RoundedPercent(std::int64_t covered, std::int64_t total);

// The fit stored for a block where no candidate was accepted: s = 0 and the range's mean as
// offset, with the error of that fit. It keeps Transform 0 out of every list.
BlockMatch FlatFit(const DIMatrix& plane, int X, int Y, int R);

}  // namespace fic
