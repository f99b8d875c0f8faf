// The iterative decoder: a channel's transformations applied to a plane, pass after pass.
//
// A pass is cut into chunks of about the same number of pixels (whole small records, or a band
// of columns of a large one); threads take chunks in turn. When the records of the list cover
// every pixel exactly once, a pass writes every pixel of the other plane and reads only this
// one, so the two planes simply swap roles and chunks never share a pixel: the bytes are those
// of the reference decoder for any thread count. Lists that leave pixels uncovered get the
// reference's copy before each pass; lists whose records overlap are decoded on one thread in
// list order, so that the later record wins as it does in the reference.
#include "codec/decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <numeric>
#include <thread>
#include <vector>

#include "codec/decode_kernel.h"
#include "codec/cancelled.h"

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

bool RecordFitsPicture(const KRecord& r, std::int64_t side) {
  const std::int64_t n = r.RangeSize;
  return r.Transform >= 1 && r.Transform <= 8 && n >= 1 && r.RangeX + n <= side &&
         r.RangeY + n <= side && r.DomainX + 2 * n <= side && r.DomainY + 2 * n <= side;
}

namespace {

// About a tenth of a millisecond of work: small enough for the cancel flag and the progress to
// be seen often at any zoom, large enough that taking a chunk costs nothing.
constexpr std::int64_t kChunkPixels = std::int64_t{1} << 17;
// The grey tables kept for the whole decode; blocks beyond them build theirs when used.
constexpr std::size_t kTableBytesKept = std::size_t{64} << 20;
// Coverage is checked on the grid of the largest common block step; a finer grid than this
// (only hostile lists have one) is not checked and gets the safe order.
constexpr std::int64_t kMaxCoverageCells = std::int64_t{1} << 27;

enum class Coverage {
  Partition,  // every pixel exactly once
  Disjoint,   // no pixel twice, some not at all
  Overlaps,   // some pixel twice, or not known
};

Coverage CoverageOf(const DKMatrix& list, std::int64_t side) {
  std::int64_t step = side;
  for (std::size_t i = 1; i < list.size(); ++i) {
    const KRecord& r = list[i];
    if (!RecordFitsPicture(r, side)) continue;
    step = std::gcd(step, std::gcd(std::int64_t{r.RangeSize}, std::gcd(std::int64_t{r.RangeX}, std::int64_t{r.RangeY})));
  }
  const std::int64_t cells = side / step;
  if (cells * cells > kMaxCoverageCells) return Coverage::Overlaps;
  std::vector<bool> covered(static_cast<std::size_t>(cells * cells), false);
  std::int64_t count = 0;
  for (std::size_t i = 1; i < list.size(); ++i) {
    const KRecord& r = list[i];
    if (!RecordFitsPicture(r, side)) continue;
    const std::int64_t n = r.RangeSize / step;
    for (std::int64_t x = r.RangeX / step; x < r.RangeX / step + n; ++x) {
      for (std::int64_t y = r.RangeY / step; y < r.RangeY / step + n; ++y) {
        const auto at = static_cast<std::size_t>(x * cells + y);
        if (covered[at]) return Coverage::Overlaps;
        covered[at] = true;
        ++count;
      }
    }
  }
  return count == cells * cells ? Coverage::Partition : Coverage::Disjoint;
}

// Records [First, Last) of the block list; of the first only columns from ColumnBegin, of the
// last only those before ColumnEnd.
struct Chunk {
  std::size_t First = 0;
  std::size_t Last = 0;
  int ColumnBegin = 0;
  int ColumnEnd = 0;
  std::int64_t Pixels = 0;
};

std::vector<Chunk> MakeChunks(const std::vector<DecodeBlock>& blocks) {
  std::vector<Chunk> chunks;
  Chunk pending;
  bool open = false;
  auto flush = [&] {
    if (open) chunks.push_back(pending);
    open = false;
  };
  for (std::size_t r = 0; r < blocks.size(); ++r) {
    const int n = blocks[r].Side;
    const std::int64_t area = std::int64_t{n} * n;
    if (area >= kChunkPixels) {
      flush();
      const std::int64_t wanted = (kChunkPixels + n - 1) / n;
      const int columns = static_cast<int>(std::min<std::int64_t>(
          n, (wanted + kDecodeTile - 1) / kDecodeTile * kDecodeTile));
      for (int c = 0; c < n; c += columns) {
        const int end = std::min(n, c + columns);
        chunks.push_back({r, r + 1, c, end, std::int64_t{end - c} * n});
      }
      continue;
    }
    if (!open) pending = {r, r, 0, 0, 0};
    open = true;
    pending.Last = r + 1;
    pending.ColumnEnd = n;
    pending.Pixels += area;
    if (pending.Pixels >= kChunkPixels) flush();
  }
  flush();
  return chunks;
}

}  // namespace

void DecompressChannel(const DKMatrix& list, DIMatrix& plane, std::int32_t zoom,
                       std::int32_t iterations, const DecodeOptions& options) {
  const std::atomic<bool>* cancel = options.Cancel;
  if (list.empty() || zoom < 1 || iterations < 0) return;
  const std::int64_t side = list[0].DomainX;
  if (side * zoom != plane.Side()) return;
  const int N = plane.Side();
  const int passes = iterations + 1;

  std::vector<DecodeBlock> blocks;
  for (std::size_t i = 1; i < list.size(); ++i) {
    const KRecord& r = list[i];
    if (!RecordFitsPicture(r, side)) continue;
    blocks.push_back({r.RangeX * zoom, r.RangeY * zoom, r.DomainX * zoom, r.DomainY * zoom,
                      r.RangeSize * zoom, r.Transform, r.S, r.O, nullptr});
  }
  // One table per block for the whole decode, where the block's pixels over all passes
  // outnumber the table's 256 entries.
  std::vector<std::uint8_t> tables;
  tables.reserve(std::min(kTableBytesKept, blocks.size() * 256));
  for (DecodeBlock& b : blocks) {
    if (std::int64_t{b.Side} * b.Side * passes < 256 || tables.size() + 256 > kTableBytesKept) continue;
    tables.resize(tables.size() + 256);
    BuildGreyTable(b.S, b.O, tables.data() + tables.size() - 256);
  }
  for (std::size_t at = 0, i = 0; i < blocks.size() && at < tables.size(); ++i) {
    DecodeBlock& b = blocks[i];
    if (std::int64_t{b.Side} * b.Side * passes < 256) continue;
    b.Table = tables.data() + at;
    at += 256;
  }

  const Coverage coverage = CoverageOf(list, side);
  const std::vector<Chunk> chunks = MakeChunks(blocks);
  std::int64_t pixelsPerPass = 0;
  for (const Chunk& c : chunks) pixelsPerPass += c.Pixels;
  const int threads = coverage == Coverage::Overlaps
                          ? 1
                          : std::clamp<int>(options.Threads, 1, static_cast<int>(std::max<std::size_t>(chunks.size(), 1)));

  // Progress counts pixels written; a pass without any still counts as one step.
  const std::int64_t unitsPerPass = std::max<std::int64_t>(pixelsPerPass, 1);
  const std::int64_t totalUnits = unitsPerPass * passes;
  std::int64_t lastMille = -1;
  auto report = [&](std::int64_t done) {
    if (!options.OnProgress) return;
    const std::int64_t mille = done * 1000 / totalUnits;
    if (mille == lastMille) return;
    lastMille = mille;
    options.OnProgress(done, totalUnits);
  };

  if (CancelSet(cancel)) throw Cancelled();
  DIMatrix work(N);
  DIMatrix* current = &plane;
  DIMatrix* next = &work;
  for (int pass = 0; pass < passes; ++pass) {
    if (CancelSet(cancel)) throw Cancelled();
    if (coverage != Coverage::Partition) std::memcpy(next->Data(), current->Data(), current->Size());
    const std::uint8_t* src = current->Data();
    std::uint8_t* dst = next->Data();

    std::atomic<std::size_t> nextChunk{0};
    std::atomic<std::int64_t> donePixels{0};
    std::atomic<bool> stop{false};
    const std::int64_t passStart = unitsPerPass * pass;
    auto run = [&](bool reporting) {
      while (!stop.load(std::memory_order_relaxed) && !CancelSet(cancel)) {
        const std::size_t c = nextChunk.fetch_add(1, std::memory_order_relaxed);
        if (c >= chunks.size()) return;
        const Chunk& chunk = chunks[c];
        for (std::size_t r = chunk.First; r < chunk.Last; ++r) {
          const DecodeBlock& b = blocks[r];
          const int begin = r == chunk.First ? chunk.ColumnBegin : 0;
          const int end = r + 1 == chunk.Last ? chunk.ColumnEnd : b.Side;
          DecodeBlockColumns(b, begin, end, src, dst, N);
        }
        const std::int64_t done = donePixels.fetch_add(chunk.Pixels, std::memory_order_relaxed) + chunk.Pixels;
        if (reporting) report(passStart + done);
      }
    };
    {
      std::vector<std::jthread> helpers;
      try {
        for (int t = 1; t < threads; ++t) helpers.emplace_back(run, false);
        run(true);
      } catch (...) {
        stop.store(true);
        throw;  // the helpers are joined on the way out
      }
    }
    if (CancelSet(cancel)) throw Cancelled();
    std::swap(current, next);
    report(passStart + unitsPerPass);
    if (options.AfterPass) options.AfterPass(pass + 1, *current);
    if (options.OnPass) options.OnPass(pass + 1, passes);
  }
  if (current != &plane) std::swap(plane, work);
}

}  // namespace fic
