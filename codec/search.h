// The domain search of one range block: which domain start, isometry and grey map fit it best.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "codec/cancelled.h"
#include "codec/model.h"

namespace fic {

struct SearchParams {
  int DomainScheme = 3;  // 1, 2 or 3
  int Spacing = 4;       // l >= 1
  double Epsilon = 2.0;  // the search ends at the first candidate within it
  const std::atomic<bool>* Cancel = nullptr;
};

// Progress inside one long search: the range side and the share of that call's searches done
// (0..1).
using SearchProgressFn = std::function<void(int R, double done)>;

// Best error before any candidate is accepted; far above any error of 8-bit grey levels.
constexpr float kNoMatchError = 30000.0f;

// Result of one block's search. Transform 0 means that no candidate was accepted (every
// candidate had a negative scale).
struct BlockMatch {
  float Error = kNoMatchError;
  float S = 0.0f;
  float O = 0.0f;
  std::uint16_t DomainX = 0;
  std::uint16_t DomainY = 0;
  std::uint8_t Transform = 0;

  friend bool operator==(const BlockMatch&, const BlockMatch&) = default;
};

// Where a block to search lies: its top-left pixel.
struct BlockAt {
  int X = 0;
  int Y = 0;
};

// Step between domain starts for range side R (never 0).
std::uint16_t DomainStep(int domainScheme, int spacing, int R);

// Domain starts tried per axis for a plane of side N: 0, step, 2*step, ... while
// start + step <= N - 2R + 1, and always start 0.
int DomainStartCount(int N, int R, int step);

inline bool CancelRequested(const SearchParams& params) {
  return CancelSet(params.Cancel);
}

// The search of every range block of one channel. The scan order (domain x, then y, then
// isometry 1..8), the acceptance rule (s >= 0 and a strictly smaller error) and the early end
// (best error <= Epsilon) fix the result; every searcher returns the same bytes.
class BlockSearcher {
 public:
  virtual ~BlockSearcher() = default;
  virtual BlockMatch Search(int X, int Y, int R) = 0;
  // For a caller that splits the block unless a candidate is within Epsilon: the same result as
  // Search when one is, otherwise any match whose error is above Epsilon. Searchers may then
  // drop every candidate above Epsilon from the start.
  virtual BlockMatch SearchWithin(int X, int Y, int R) { return Search(X, Y, R); }
  // Several blocks of side R at once, all searched as Search (within false) or SearchWithin
  // does: out[i] is that search's result for blocks[i]. A searcher may interleave them, so that
  // what they read in common is read once.
  virtual void SearchBlocks(const std::vector<BlockAt>& blocks, int R, bool within, BlockMatch* out) {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      out[i] = within ? SearchWithin(blocks[i].X, blocks[i].Y, R) : Search(blocks[i].X, blocks[i].Y, R);
    }
  }
  // The caller searches no more blocks of side R: a searcher may let go of what it keeps for that
  // side (a later search of it only costs its tables again).
  virtual void Release(int R) { (void)R; }
  // Called on the thread that calls the searches, in steps of at least a thousandth of a call,
  // by searchers whose single calls take long; the others ignore it.
  virtual void SetProgress(SearchProgressFn progress) { (void)progress; }
};

// The straightforward exhaustive search, kept as the reference for faster ones.
std::unique_ptr<BlockSearcher> MakeReferenceSearcher(const DIMatrix& plane,
                                                     const SearchParams& params);

// One domain start as the reference search takes it: the shrunk domain at (X, Y) with its float
// sums and fit denominator.
struct StartDomain {
  std::uint16_t X = 0, Y = 0;
  DIMatrix Domain;
  float SumD = 0.0f, SumD2 = 0.0f, Den = 0.0f;
};

// The reference's candidate of isometry k on that start for a range block with sums sumR and
// sumR2; turned is room for the turned domain, kept between calls.
BlockMatch ReferenceCandidate(const DIMatrix& range, float sumR, float sumR2, const StartDomain& start, std::uint8_t k,
                              DIMatrix& turned);

// The scan's rule for the next candidate in scan order: it replaces best when its error is
// strictly smaller and its s not negative. True once best is within epsilon: the scan ends there.
inline bool TakeCandidate(BlockMatch& best, const BlockMatch& candidate, double epsilon) {
  if (candidate.Error < best.Error && candidate.S >= 0.0f) best = candidate;
  return best.Error <= epsilon;
}

}  // namespace fic
