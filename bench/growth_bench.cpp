// How the encoder's time grows with the picture side: grey astronaut and camera resized to each
// side, one channel coded with --min-level 2 --max-level 6 --epsilon 2 (scheme 3, spacing 4).
//
//   fic_growth_bench [--sides 256,512,1024,2048,4096] [--pictures astronaut,camera]
//                    [--threads N] [--before 1024] [--levels]
//
// A picture named with a slash (./photo.png) is read from that path instead.
// Prints processor time (every thread) and wall time per side and the growth exponent between
// neighbouring sides. --before SIDE also runs, at that side, the search as it was before
// correlation (integer lanes for every side up to 256, the reference above) and prints the
// ratio; its lists must equal the new search's. --levels also prints, per range side, the
// blocks searched (for the best match, and within Epsilon) and their processor time.
#include <QImage>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "codec/encoder.h"
#include "codec/search.h"
#include "codec/search_fast.h"

namespace {

using namespace fic;

struct Timing {
  double Processor = 0;
  double Wall = 0;
  DKMatrix List;
};

// Grey plane of the picture scaled to side x side by Qt's smooth scaling.
DIMatrix GreyPlane(const std::string& path, int side) {
  const QImage image = QImage(QString::fromStdString(path))
                           .convertToFormat(QImage::Format_Grayscale8)
                           .scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  DIMatrix plane(image.isNull() ? 0 : side);
  for (int y = 0; y < plane.Side(); ++y) {
    const uchar* row = image.constScanLine(y);
    for (int x = 0; x < plane.Side(); ++x) plane[x][y] = row[x];
  }
  return plane;
}

// The search before correlation: integer lanes only, blocks above 256 to the reference.
class Before final : public BlockSearcher {
 public:
  Before(const DIMatrix& plane, const SearchParams& params, int threads)
      : fast_(MakeFastSearcher(plane, params, threads, FastKernel::Auto, 1 << 30)),
        reference_(MakeReferenceSearcher(plane, params)) {}
  BlockMatch Search(int X, int Y, int R) override {
    return R > 256 ? reference_->Search(X, Y, R) : fast_->Search(X, Y, R);
  }
  void Release(int R) override { fast_->Release(R); }

 private:
  std::unique_ptr<BlockSearcher> fast_, reference_;
};

// Processor time and block count per range side and kind of search.
class LevelTimes final : public BlockSearcher {
 public:
  explicit LevelTimes(BlockSearcher& inner) : inner_(inner) {}
  BlockMatch Search(int X, int Y, int R) override {
    return Timed(R, best_, 1, [&] { return inner_.Search(X, Y, R); });
  }
  BlockMatch SearchWithin(int X, int Y, int R) override {
    return Timed(R, within_, 1, [&] { return inner_.SearchWithin(X, Y, R); });
  }
  void SearchBlocks(const std::vector<BlockAt>& blocks, int R, bool within, BlockMatch* out) override {
    Timed(R, within ? within_ : best_, static_cast<int>(blocks.size()), [&] {
      inner_.SearchBlocks(blocks, R, within, out);
      return BlockMatch{};
    });
  }
  void SetProgress(SearchProgressFn progress) override { inner_.SetProgress(std::move(progress)); }
  void Release(int R) override { inner_.Release(R); }

  void Print() const {
    std::map<int, int> sides;
    for (const auto& [R, t] : best_) sides[R] = 0;
    for (const auto& [R, t] : within_) sides[R] = 0;
    for (auto it = sides.rbegin(); it != sides.rend(); ++it) {
      const Slot w = Get(within_, it->first), b = Get(best_, it->first);
      std::printf("    R %5d: within %5d blocks %8.2f s, best %5d blocks %8.2f s\n", it->first,
                  w.Blocks, w.Seconds, b.Blocks, b.Seconds);
    }
  }

 private:
  struct Slot {
    int Blocks = 0;
    double Seconds = 0;
  };
  template <class F>
  BlockMatch Timed(int R, std::map<int, Slot>& table, int blocks, F&& f) {
    const std::clock_t c0 = std::clock();
    const BlockMatch m = f();
    Slot& slot = table[R];
    slot.Blocks += blocks;
    slot.Seconds += static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
    return m;
  }
  static Slot Get(const std::map<int, Slot>& table, int R) {
    const auto it = table.find(R);
    return it == table.end() ? Slot{} : it->second;
  }

  BlockSearcher& inner_;
  std::map<int, Slot> best_, within_;
};

Timing Encode(const DIMatrix& plane, int threads, bool before, bool levels, int fftFrom) {
  const EncodeOptions options{.Epsilon = 2.0, .MinI = 2, .MaxI = 6};
  const SearchParams params = options.Search();
  const std::clock_t c0 = std::clock();
  const auto w0 = std::chrono::steady_clock::now();
  std::unique_ptr<BlockSearcher> searcher =
      before ? std::make_unique<Before>(plane, params, threads)
             : MakeFastSearcher(plane, params, threads, FastKernel::Auto, fftFrom);
  Timing t;
  if (levels) {
    LevelTimes timed(*searcher);
    t.List = EncodeChannel(plane, timed, options, 1.0f, kRed);
    timed.Print();
  } else {
    t.List = EncodeChannel(plane, *searcher, options, 1.0f, kRed);
  }
  searcher.reset();
  t.Processor = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
  t.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  return t;
}

std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string item; std::getline(in, item, ',');) out.push_back(item);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sides = {256, 512, 1024, 2048, 4096};
  std::vector<std::string> pictures = {"astronaut", "camera"};
  int threads = static_cast<int>(std::thread::hardware_concurrency());
  int beforeSide = 0;
  bool levels = false;
  int fftFrom = 0;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--sides") && i + 1 < argc) {
      sides.clear();
      for (const std::string& s : Split(argv[++i])) sides.push_back(std::atoi(s.c_str()));
    } else if (!std::strcmp(argv[i], "--pictures") && i + 1 < argc) {
      pictures = Split(argv[++i]);
    } else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) {
      threads = std::max(1, std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--before") && i + 1 < argc) {
      beforeSide = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--fft-from") && i + 1 < argc) {
      fftFrom = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--levels")) {
      levels = true;
    } else {
      std::fprintf(stderr, "usage: %s [--sides a,b,...] [--pictures a,b] [--threads N] [--before SIDE] [--levels]\n", argv[0]);
      return 2;
    }
  }
  std::printf("threads %d; --min-level 2 --max-level 6 --epsilon 2 --domain-scheme 3 --spacing 4\n", threads);
  for (const std::string& name : pictures) {
    // A name with a slash is a picture of one's own.
    const std::string path = name.find('/') != std::string::npos ? name : std::string(FIC_BENCH_IMAGES_DIR) + "/" + name + "-512.bmp";
    double lastProcessor = 0;
    int lastSide = 0;
    for (int side : sides) {
      const DIMatrix plane = GreyPlane(path, side);
      if (plane.Empty()) {
        std::printf("%s: cannot read %s\n", name.c_str(), path.c_str());
        break;
      }
      const Timing t = Encode(plane, threads, false, levels, fftFrom);
      std::printf("%-10s %5d: processor %9.2f s, wall %9.2f s, %6zu blocks", name.c_str(), side,
                  t.Processor, t.Wall, t.List.size() - 1);
      if (lastSide != 0) {
        std::printf(", growth N^%.2f", std::log(t.Processor / lastProcessor) / std::log(static_cast<double>(side) / lastSide));
      }
      std::printf("\n");
      std::fflush(stdout);
      if (side == beforeSide) {
        const Timing b = Encode(plane, threads, true, false, 0);
        std::printf("%-10s %5d before: processor %9.2f s, wall %9.2f s; processor ratio %.1fx, lists %s\n",
                    name.c_str(), side, b.Processor, b.Wall, b.Processor / t.Processor,
                    b.List == t.List ? "identical" : "DIFFER");
        std::fflush(stdout);
      }
      lastProcessor = t.Processor;
      lastSide = side;
    }
  }
  return 0;
}
