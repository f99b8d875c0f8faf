// The quadtree encoder: one channel plane into its list of transformations.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "codec/model.h"
#include "codec/search.h"

namespace fic {

// Called once per stored transformation: the list, the index of the new record, CoveredPercent,
// the block's best error and the channel.
using StoreFn = std::function<void(const DKMatrix& list, int index, std::int32_t percent,
                                   float error, std::uint8_t channel)>;

// How one channel is encoded and whom the encode tells; shaped like DecodeOptions.
struct EncodeOptions {
  double Epsilon = 2.0;  // a block is stored once its best error is at most this
  int MinI = 1;          // levels 1..MinI are always split
  int MaxI = 1;          // blocks of level MaxI + 1 are stored whatever their error
  int DomainScheme = 3;
  int Spacing = 4;
  // Worker threads of the fast search; 0 or 1 searches on the calling thread. The bytes are
  // the same for any count.
  int Threads = 1;
  bool ReferenceSearch = false;  // the straightforward search (slow; for checking)
  // Looked at by the searches and after every stored block; when set the encoder throws
  // Cancelled and stores nothing more.
  const std::atomic<bool>* Cancel = nullptr;
  // Work done of the channel's work, counted in searches so that it moves while large blocks
  // are searched and never goes back; done reaches total with the last block. Called on the
  // calling thread only.
  std::function<void(std::int64_t done, std::int64_t total)> OnProgress = {};

  SearchParams Search() const;
};

// Encodes one channel: the header (side and grayMark) followed by the stored transformations
// in quadtree order. onStore may be empty.
DKMatrix EncodeChannel(const DIMatrix& plane, const EncodeOptions& options, float grayMark,
                       std::uint8_t channel, const StoreFn& onStore = {});

// The same with a searcher the caller made for this plane (a chosen kernel, a test double);
// the options' search fields are then the searcher's business, but its Epsilon must be the
// options' one: above the finest level the encoder asks it only for a match within Epsilon.
DKMatrix EncodeChannel(const DIMatrix& plane, BlockSearcher& searcher, const EncodeOptions& options,
                       float grayMark, std::uint8_t channel, const StoreFn& onStore = {});

struct EncoderContext {
  double Epsilon;
  BlockSearcher& Searcher;
  StoreFn OnStore;  // may be empty
  // Called once a searched block of side R is known to be stored (may be empty).
  std::function<void(int R)> OnDecided = {};
  std::int64_t CoveredPixels = 0;
  std::int32_t CoveredPercent = 0;
};

// Codes the block of level Level at (X, Y): splits it, or searches it and stores the best
// transformation or splits it, recursively. Level 1 is the whole plane. The searches of a
// searched block's subtree go level by level, each level's in one call of the searcher; the
// records come in the same depth-first order.
void CompressBlock(EncoderContext& ctx, const DIMatrix& Plane, DKMatrix& List, std::uint16_t Level,
                   std::uint16_t MinI, std::uint16_t MaxI, std::uint16_t X, std::uint16_t Y,
                   std::uint8_t Channel);

// 100 * covered / total rounded to the nearest integer, an exact half to the even neighbour.
std::int32_t RoundedPercent(std::int64_t covered, std::int64_t total);

// The fit stored for a block where no candidate was accepted: s = 0 and the range's mean as
// offset, with the error of that fit. It keeps Transform 0 out of every list.
BlockMatch FlatFit(const DIMatrix& plane, int X, int Y, int R);

}  // namespace fic
