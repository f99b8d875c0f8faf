// The fast decoder against the straightforward one: same bytes on pictures, on every isometry,
// on random and on broken lists, for any thread count; cancel and progress within a pass.
#include <gtest/gtest.h>

#include <random>

#include "codec/cancelled.h"
#include "codec/decode_kernel.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "support/bmp.h"
#include "support/records.h"
#include "support/test_support.h"

namespace fic {
namespace {

using test::Rec;

// Decodes with both decoders from the same start and expects the same plane for every
// thread count.
void ExpectSameAsReference(const DKMatrix& list, const DIMatrix& start, int zoom, int iterations,
                           const std::string& what) {
  DIMatrix expected = start;
  DecompressChannelReference(list, expected, zoom, iterations);
  for (int threads : {1, 2, 5}) {
    DIMatrix plane = start;
    DecodeOptions options;
    options.Threads = threads;
    DecompressChannel(list, plane, zoom, iterations, options);
    ASSERT_TRUE(plane == expected) << what << " zoom " << zoom << " iterations " << iterations
                                   << " threads " << threads;
  }
}

DKMatrix Encoded(const DIMatrix& plane, int minI, int maxI, double epsilon) {
  // Few domains: a quick encode, and the decoder sees every kind of block.
  return EncodeChannel(plane,
                       {.Epsilon = epsilon, .MinI = minI, .MaxI = maxI, .Spacing = 16, .Threads = 2},
                       0.0f, kRed);
}

// Pixels times passes of one reference decode in the picture test.
constexpr std::int64_t kMostReferencePixels = std::int64_t{1} << 22;

TEST(FastDecoder, MatchesTheReferenceOnEveryTestPicture) {
  for (const std::string& name : test::TestPictures()) {
    const test::BmpPicture picture = test::ReadBmp(test::TestPicture(name));
    if (picture.Width != picture.Height || picture.Planes[0].Empty()) continue;  // not square
    const int side = picture.Width;
    const int channels = picture.Gray ? 1 : 3;
    for (int c = 0; c < channels; ++c) {
      const DKMatrix list = Encoded(picture.Planes[c], side >= 512 ? 4 : 2, 5, 10.0);
      for (int zoom = 1; zoom <= 7; ++zoom) {
        // The reference is slow: the 512 pictures stop at zoom 4, and the long runs are kept
        // for the smaller decoded sides.
        const std::int64_t pixels = std::int64_t{side} * zoom * side * zoom;
        if (pixels > kMostReferencePixels) continue;
        for (int iterations : {0, 1, 10}) {
          if (iterations > 0 && pixels * (iterations + 1) > kMostReferencePixels) continue;
          ExpectSameAsReference(list, DIMatrix(side * zoom), zoom, iterations,
                                name + " channel " + std::to_string(c));
        }
      }
    }
  }
}

TEST(FastDecoder, MatchesTheReferenceForEveryIsometryAndBlockSize) {
  // Side 128 in four quadrants; each quadrant holds blocks of one size, all isometries in turn,
  // so that tiles, partial tiles and the per-pixel path all meet every isometry.
  DKMatrix list = {ChannelHeader(128, 0.0f)};
  std::mt19937 rng(7);
  int k = 0;
  auto add = [&](int size, int x0, int y0) {
    for (int x = x0; x < x0 + 64; x += size) {
      for (int y = y0; y < y0 + 64; y += size) {
        std::uniform_int_distribution<int> at(0, 128 - 2 * size);
        const float s = std::uniform_real_distribution<float>(-1.2f, 1.2f)(rng);
        const float o = std::round(std::uniform_real_distribution<float>(-100, 300)(rng) * 2) / 2;
        list.push_back(Rec(size, x, y, at(rng), at(rng), k % 8 + 1, s, o));
        ++k;
      }
    }
  };
  add(64, 0, 0);
  add(8, 64, 0);
  add(2, 0, 64);
  add(16, 64, 64);
  for (int zoom : {1, 2, 3}) {
    for (int iterations : {0, 1, 10}) {
      ExpectSameAsReference(list, test::RandomPlane(128 * zoom, 3), zoom, iterations, "quadrants");
    }
  }
}

// A random quadtree over side, with domains, isometries and grey maps anywhere valid.
void RandomQuadtree(std::mt19937& rng, DKMatrix& list, int side, int x, int y, int size) {
  if (size > 1 && (size > side / 2 || std::uniform_int_distribution<int>(0, 2)(rng) != 0)) {
    const int h = size / 2;
    for (auto [dx, dy] : {std::pair{0, 0}, {h, 0}, {0, h}, {h, h}}) RandomQuadtree(rng, list, side, x + dx, y + dy, h);
    return;
  }
  std::uniform_int_distribution<int> at(0, side - 2 * size);
  std::uniform_int_distribution<int> k(1, 8);
  const float s = std::uniform_real_distribution<float>(-1.5f, 1.5f)(rng);
  // Offsets on halves too, so that the rounding of ties is exercised.
  const float o = std::round(std::uniform_real_distribution<float>(-300, 400)(rng) * 2) / 2;
  list.push_back(Rec(size, x, y, at(rng), at(rng), k(rng), s, o));
}

TEST(FastDecoder, MatchesTheReferenceOnRandomValidLists) {
  std::mt19937 rng(2024);
  for (int trial = 0; trial < 12; ++trial) {
    const int side = 16 << (trial % 3);
    DKMatrix list = {ChannelHeader(side, 0.0f)};
    RandomQuadtree(rng, list, side, 0, 0, side);
    std::shuffle(list.begin() + 1, list.end(), rng);
    const int zoom = 1 + trial % 4;
    for (int iterations : {0, 1, 10}) {
      ExpectSameAsReference(list, test::RandomPlane(side * zoom, trial), zoom, iterations,
                            "trial " + std::to_string(trial));
    }
  }
}

TEST(FastDecoder, MatchesTheReferenceOnListsThatDoNotPartitionThePicture) {
  const DKMatrix base = {ChannelHeader(32, 0.0f), Rec(16, 0, 0, 0, 0, 5, 0.5f, 20.5f),
                         Rec(16, 16, 0, 0, 0, 2, -0.75f, 200.0f), Rec(16, 0, 16, 0, 0, 8, 1.0f, -3.0f),
                         Rec(16, 16, 16, 0, 0, 3, 0.3f, 90.0f)};
  struct Case { const char* what; DKMatrix list; };
  std::vector<Case> cases;
  {
    DKMatrix holes = base;
    holes.erase(holes.begin() + 2);  // a quadrant nobody writes
    cases.push_back({"uncovered quadrant", holes});
  }
  {
    DKMatrix overlapping = base;
    overlapping.push_back(Rec(8, 4, 4, 9, 3, 6, 0.9f, 7.5f));  // written twice: the later wins
    overlapping.push_back(Rec(32, 0, 0, 0, 0, 1, 1.0f, 0.0f));  // domain outside: skipped
    overlapping.push_back(Rec(4, 28, 28, 3, 3, 9, 1.0f, 0.0f));  // isometry 9: skipped
    cases.push_back({"overlapping and broken records", overlapping});
  }
  {
    DKMatrix odd = {ChannelHeader(30, 0.0f)};  // sides and steps with no power of two
    for (int x = 0; x < 30; x += 5)
      for (int y = 0; y < 30; y += 5) odd.push_back(Rec(5, x, y, (x * 3) % 20, y % 20, (x + y) % 8 + 1, 0.6f, 40.0f));
    cases.push_back({"blocks of side 5", odd});
  }
  for (const Case& c : cases) {
    const int side = c.list[0].DomainX;
    for (int zoom : {1, 3}) {
      for (int iterations : {0, 1, 10}) {
        ExpectSameAsReference(c.list, test::RandomPlane(side * zoom, 5), zoom, iterations, c.what);
      }
    }
  }
}

DKMatrix FourQuadrants(int side) {
  const int h = side / 2;
  return {ChannelHeader(side, 0.0f), Rec(h, 0, 0, 0, 0, 4, 0.5f, 20.0f), Rec(h, h, 0, 0, 0, 1, 0.9f, 3.0f),
          Rec(h, 0, h, 0, 0, 7, 0.4f, 100.0f), Rec(h, h, h, 0, 0, 2, 0.8f, 10.0f)};
}

TEST(FastDecoder, ProgressMovesAndCancelIsSeenWithinAPass) {
  const DKMatrix list = FourQuadrants(64);
  const int zoom = 16;  // 1024 x 1024: many chunks per pass
  const std::int64_t pixelsPerPass = 1024 * 1024;
  {
    DIMatrix plane(1024);
    std::vector<std::int64_t> seen;
    int passes = 0;
    DecodeOptions options;
    options.OnProgress = [&](std::int64_t done, std::int64_t total) {
      EXPECT_EQ(total, 3 * pixelsPerPass);
      if (passes == 0) seen.push_back(done);
    };
    options.OnPass = [&](int, int) { ++passes; };
    DecompressChannel(list, plane, zoom, 2, options);
    EXPECT_EQ(passes, 3);
    ASSERT_GE(seen.size(), 4u);  // within the first pass, not only at its end
    EXPECT_LT(seen.front(), pixelsPerPass);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  }
  for (int threads : {1, 2}) {
    std::atomic<bool> cancel{false};
    DIMatrix plane(1024);
    std::int64_t lastDone = 0;
    int passes = 0;
    DecodeOptions options;
    options.Threads = threads;
    options.Cancel = &cancel;
    options.OnProgress = [&](std::int64_t done, std::int64_t) {
      lastDone = done;
      if (done >= pixelsPerPass / 4) cancel = true;
    };
    options.OnPass = [&](int, int) { ++passes; };
    EXPECT_THROW(DecompressChannel(list, plane, zoom, 10, options), Cancelled);
    // Alone, the calling thread sees its own chunks and stops inside the first pass; with a
    // helper that took the whole pass while it waited, the next pass is the one to stop.
    EXPECT_LE(passes, threads - 1) << threads;
    if (threads == 1) {
      EXPECT_LT(lastDone, pixelsPerPass);
    }
  }
}

TEST(FastDecoder, AfterPassSeesThePlaneOfEveryPass) {
  const DKMatrix list = FourQuadrants(32);
  const DIMatrix start = test::RandomPlane(64, 9);
  std::vector<DIMatrix> seen;
  DIMatrix plane = start;
  DecodeOptions options;
  options.Threads = 2;
  options.AfterPass = [&](int pass, const DIMatrix& p) {
    EXPECT_EQ(pass, static_cast<int>(seen.size()) + 1);
    seen.push_back(p);
  };
  DecompressChannel(list, plane, 2, 3, options);
  ASSERT_EQ(seen.size(), 4u);
  for (int pass = 1; pass <= 4; ++pass) {
    DIMatrix expected = start;
    DecompressChannelReference(list, expected, 2, pass - 1);
    EXPECT_TRUE(seen[pass - 1] == expected) << pass;
  }
  EXPECT_TRUE(plane == seen.back());
}

TEST(DecodeKernel, TableLookupAndShrinkMatchTheirPlainForms) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uint8_t table[256];
  for (std::uint8_t& t : table) t = static_cast<std::uint8_t>(byte(rng));
  for (int count : {0, 1, 15, 16, 17, 63, 64, 65, 130}) {
    std::vector<std::uint8_t> values(count + 1), plain;
    for (std::uint8_t& v : values) v = static_cast<std::uint8_t>(byte(rng));
    values[0] = 255;
    plain = values;
    MapThroughTable(table, values.data(), count);
    MapThroughTablePlain(table, plain.data(), count);
    EXPECT_EQ(values, plain) << count;  // the byte after count untouched too

    std::vector<std::uint8_t> c0(2 * count + 2), c1(2 * count + 2), out(count + 1, 7);
    for (std::size_t i = 0; i < c0.size(); ++i) {
      c0[i] = static_cast<std::uint8_t>(byte(rng) | (i % 3 == 0 ? 0xF0 : 0));
      c1[i] = static_cast<std::uint8_t>(byte(rng));
    }
    ShrinkColumnPair(c0.data(), c1.data(), count, out.data());
    for (int j = 0; j < count; ++j) {
      ASSERT_EQ(out[j], (c0[2 * j] + c0[2 * j + 1] + c1[2 * j] + c1[2 * j + 1]) / 4) << count << " " << j;
    }
    EXPECT_EQ(out[count], 7);
  }
}

}  // namespace
}  // namespace fic
