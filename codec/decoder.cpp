// The iterative decoder: a channel's transformations applied to a plane, pass after pass.
#include "codec/decoder.h"

#include <array>
#include <cmath>
#include <cstring>

#include "codec/block_ops.h"
#include "codec/search.h"

namespace fic {

std::uint8_t DecodedPixel(std::uint8_t d, float S, float O) {
  const long double t = static_cast<long double>(d) * S + O;
  // Clamp before converting so that no value, however large, or NaN reaches llrintl.
  if (!(t > -1.0L)) return 0;
  if (t >= 256.0L) return 255;
  const long long v = std::llrintl(t);  // the default rounding mode: nearest, ties to even
  if (v < 0) return 0;
  if (v >= 255) return 255;
  return static_cast<std::uint8_t>(v);
}

namespace {

bool FitsInPlane(const KRecord& r, std::int64_t side) {
  const std::int64_t n = r.RangeSize;
  return r.Transform >= 1 && r.Transform <= 8 && n >= 1 && r.RangeX + n <= side &&
         r.RangeY + n <= side && r.DomainX + 2 * n <= side && r.DomainY + 2 * n <= side;
}

}  // namespace

void DecompressChannel(const DKMatrix& list, DIMatrix& plane, std::int32_t zoom,
                       std::int32_t iterations, const DecodeOptions& options) {
  const std::atomic<bool>* cancel = options.Cancel;
  if (list.empty() || zoom < 1) return;
  const std::int64_t side = list[0].DomainX;
  if (side * zoom != plane.Side()) return;

  DIMatrix work(plane.Side());
  const int passes = iterations + 1;
  for (int pass = 0; pass < passes; ++pass) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) throw Cancelled();
    std::memcpy(work.Data(), plane.Data(), plane.Size());
    for (std::size_t i = 1; i < list.size(); ++i) {
      const KRecord& r = list[i];
      if (!FitsInPlane(r, side)) continue;
      const int n = r.RangeSize * zoom;
      const DIMatrix d = TransformBlock(ShrinkDomain(r.DomainX * zoom, r.DomainY * zoom, n, plane),
                                        r.Transform);
      const int x0 = r.RangeX * zoom;
      const int y0 = r.RangeY * zoom;
      // A large block pays for a table of the 256 possible values; a small one does not.
      std::array<std::uint8_t, 256> table;
      const bool useTable = n * n > 256;
      if (useTable) {
        for (int v = 0; v < 256; ++v) table[v] = DecodedPixel(static_cast<std::uint8_t>(v), r.S, r.O);
      }
      for (int u = 0; u < n; ++u) {
        const std::uint8_t* src = d[u];
        std::uint8_t* dst = work[x0 + u] + y0;
        if (useTable) {
          for (int v = 0; v < n; ++v) dst[v] = table[src[v]];
        } else {
          for (int v = 0; v < n; ++v) dst[v] = DecodedPixel(src[v], r.S, r.O);
        }
      }
    }
    std::memcpy(plane.Data(), work.Data(), plane.Size());
    if (options.AfterPass) options.AfterPass(pass + 1, plane);
    if (options.OnPass) options.OnPass(pass + 1, passes);
  }
}

}  // namespace fic
