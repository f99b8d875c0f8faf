// The straightforward decoder, kept as the reference for the fast one.
#include <cstring>

#include "codec/block_ops.h"
#include "codec/decoder.h"

namespace fic {

// Every pass reads domains from plane and writes ranges into work, so no record sees pixels
// changed in the same pass. Where ranges overlap, the later record in the list wins.
void DecompressChannelReference(const DKMatrix& list, DIMatrix& plane, std::int32_t zoom,
                                std::int32_t iterations) {
  if (list.empty() || zoom < 1) return;
  const std::int64_t side = list[0].DomainX;
  if (side * zoom != plane.Side()) return;

  DIMatrix work(plane.Side());
  // The 64-bit counter lets the inclusive bound hold even for the largest 32-bit iterations; a
  // negative count runs no pass.
  for (std::int64_t pass = 0; pass <= std::int64_t{iterations}; ++pass) {
    std::memcpy(work.Data(), plane.Data(), plane.Size());
    for (std::size_t i = 1; i < list.size(); ++i) {
      const KRecord& r = list[i];
      if (!RecordFitsPicture(r, side)) continue;
      const int n = r.RangeSize * zoom;
      const DIMatrix d = TransformBlock(ShrinkDomain(r.DomainX * zoom, r.DomainY * zoom, n, plane),
                                        r.Transform);
      for (int u = 0; u < n; ++u) {
        for (int v = 0; v < n; ++v) {
          work[r.RangeX * zoom + u][r.RangeY * zoom + v] = DecodedPixel(d[u][v], r.S, r.O);
        }
      }
    }
    // Copying back only after the last record makes this pass's result the next one's source.
    std::memcpy(plane.Data(), work.Data(), plane.Size());
  }
}

}  // namespace fic
