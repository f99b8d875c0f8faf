// Times whole-channel encodes with the reference and the fast domain search.
//
//   fic_bench [--images DIR] [--threads N] [--reference-256] [--skip-512] [--only NAME]
//                   [--kernel auto|plain|avx2|vnni|avx512]
//
// --reference-256 adds the reference run on camera-256 (many minutes); --only NAME times that
// picture alone.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "codec/encoder.h"
#include "codec/search.h"
#include "codec/search_fast.h"
#include "support/bmp.h"

namespace {

using namespace fic;

// Encodes pictures channel by channel with the fast block searcher and, where asked, with the
// reference one, then prints the times and whether the record lists agree. main turns the options
// into a Factory, Load fills a Picture, and Compare passes its planes to TimedEncode and adds up
// the results. Because both searchers are built through a Factory inside TimedEncode, they are
// timed over the same steps.
struct Outcome {
  double Seconds = 0;
  DKMatrix List;
};

using Factory = std::function<std::unique_ptr<BlockSearcher>(const DIMatrix&, const SearchParams&)>;

// One channel the way a compression run drives the encoder.
Outcome TimedEncode(const DIMatrix& plane, const EncodeOptions& s, std::uint8_t channel, bool gray,
                    const Factory& make) {
  Outcome out;
  // The clock starts before the searcher is built, so its setup counts towards the time; its
  // destruction, after Seconds is taken, does not.
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<BlockSearcher> searcher = make(plane, s.Search());
  out.List = EncodeChannel(plane, *searcher, s, gray ? 1.0f : 0.0f, channel);
  out.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return out;
}

struct Picture {
  std::string Name;
  test::BmpPicture Bmp;
  // A gray picture is coded once, from plane 0.
  int Channels() const { return Bmp.Gray ? 1 : 3; }
};

// On false, pic has already been overwritten and must not be passed to Compare.
bool Load(const std::string& dir, const std::string& name, Picture& pic) {
  pic.Name = name;
  pic.Bmp = test::ReadBmp(dir + "/" + name);
  if (pic.Bmp.Width == 0 || pic.Bmp.Width != pic.Bmp.Height) {
    std::printf("%-18s missing or not square, skipped\n", name.c_str());
    return false;
  }
  return true;
}

// The fast search runs on every channel of the picture; the reference doubles the encodes and runs
// only when withReference is set.
void Compare(const Picture& pic, const EncodeOptions& s, const Factory& fast, bool withReference) {
  const Factory reference = [](const DIMatrix& p, const SearchParams& q) {
    return MakeReferenceSearcher(p, q);
  };
  double refTotal = 0, fastTotal = 0;
  std::size_t records = 0;
  bool same = true;
  for (int c = 0; c < pic.Channels(); ++c) {
    const DIMatrix& plane = pic.Bmp.Planes[static_cast<std::size_t>(c)];
    // Channel numbers passed to the encoder start at 1, plane indexes at 0.
    const auto ch = static_cast<std::uint8_t>(c + 1);
    const Outcome f = TimedEncode(plane, s, ch, pic.Bmp.Gray, fast);
    fastTotal += f.Seconds;
    records += f.List.size() - 1;
    if (withReference) {
      const Outcome r = TimedEncode(plane, s, ch, pic.Bmp.Gray, reference);
      refTotal += r.Seconds;
      // One differing channel is enough to make the whole picture report DIFFER.
      same = same && r.List == f.List;
    }
    std::printf("%-18s channel %d: fast %8.3f s, %zu blocks\n", pic.Name.c_str(), c + 1, f.Seconds,
                f.List.size() - 1);
  }
  std::printf("%-18s MinI=%d MaxI=%d eps=%g scheme=%d spacing=%d: %zu blocks, fast %.3f s",
              pic.Name.c_str(), s.MinI, s.MaxI, s.Epsilon, s.DomainScheme, s.Spacing, records,
              fastTotal);
  if (withReference) {
    // The ratio is reference time over fast time, summed over the channels: 30 s against 2 s
    // prints 15.0x.
    std::printf(", reference %.3f s, ratio %.1fx, lists %s", refTotal, refTotal / fastTotal,
                same ? "identical" : "DIFFER");
  }
  std::printf("\n");
  // Pushes the line out before the next picture starts, so finished results show during a long run
  // even when output goes to a pipe.
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = FIC_BENCH_IMAGES_DIR;
  int threads = static_cast<int>(std::thread::hardware_concurrency());
  bool reference256 = false;
  bool skip512 = false;
  std::string only;
  FastKernel kernel = FastKernel::Auto;
  // Options with a value consume it through ++i. One given last without its value fails the i + 1
  // < argc test and ends in the usage message with exit code 2.
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--images") && i + 1 < argc) {
      dir = argv[++i];
    } else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--reference-256")) {
      reference256 = true;
    } else if (!std::strcmp(argv[i], "--skip-512")) {
      skip512 = true;
    } else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) {
      only = argv[++i];
    } else if (!std::strcmp(argv[i], "--kernel") && i + 1 < argc) {
      const std::string k = argv[++i];
      // Any name not listed here, "auto" among them, selects Auto.
      kernel = k == "plain" ? FastKernel::Plain
               : k == "avx2" ? FastKernel::Avx2
               : k == "vnni" ? FastKernel::AvxVnni
               : k == "avx512" ? FastKernel::Avx512
                               : FastKernel::Auto;
    } else {
      std::fprintf(stderr, "usage: %s [--images DIR] [--threads N] [--reference-256] [--skip-512] "
                   "[--only NAME] [--kernel auto|plain|avx2|vnni|avx512]\n",
                   argv[0]);
      return 2;
    }
  }
  // hardware_concurrency may return 0, and atoi gives 0 for text that is not a number.
  if (threads < 1) threads = 1;
  std::printf("threads %d, 256-bit loops %s\n", threads, FastSearchUsesAvx2() ? "yes" : "no");
  // threads and kernel are captured by value, after the clamp above, so each searcher built gets
  // the final settings.
  const Factory fast = [threads, kernel](const DIMatrix& p, const SearchParams& q) {
    return MakeFastSearcher(p, q, threads, kernel);
  };

  Picture pic;
  const EncodeOptions small{.Epsilon = 2.0, .MinI = 1, .MaxI = 4};
  const EncodeOptions big{.Epsilon = 2.0, .MinI = 2, .MaxI = 6};
  if (!only.empty()) {
    // --only leaves out the reference and returns before --reference-256 and --skip-512 are looked
    // at; the exit code is 0 even if the picture was skipped.
    if (Load(dir, only, pic)) Compare(pic, only == "camera-64.bmp" ? small : big, fast, false);
    return 0;
  }
  // camera-64 is the one picture always compared with the reference; camera-256 needs
  // --reference-256, and the 512 pictures run the fast search alone.
  if (Load(dir, "camera-64.bmp", pic)) Compare(pic, small, fast, true);
  if (Load(dir, "camera-256.bmp", pic)) Compare(pic, big, fast, reference256);
  if (!skip512) {
    for (const char* name : {"camera-512.bmp", "astronaut-512.bmp"}) {
      if (Load(dir, name, pic)) Compare(pic, big, fast, false);
    }
  }
  return 0;
}
