// Times the decoder as its description reads it, the straightforward reference and the fast
// decoder side by side on camera-512's file, and the whole `fic decompress` at large zooms with
// its peak memory.
//
//   fic_decoder_bench [--images DIR] [--threads N] [--fic PATH] [--keep DIR]
//
// The list is coded in process the way `fic compress --min-level 2 --max-level 6` codes it.
// Zoom 1, 4 and 8 run the three decoders in this process (same start, same bytes checked); zoom 16
// and 32 run the fast decoder in a child process each, so that its peak memory is its own,
// and then `fic decompress` itself (the whole program: loading, decoding, writing the BMP).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "bench/literal_decoder.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "storage/compressed_file.h"
#include "support/bmp.h"

namespace {

using namespace fic;

struct Cost {
  double Wall = 0;
  double Processor = 0;  // user + system of this process, all threads
  double PeakMb = 0;     // of the process that ran it
};

double ProcessorSeconds(const rusage& u) {
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6;
}

Cost Measure(const std::function<void()>& work) {
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  work();
  Cost c;
  c.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  getrusage(RUSAGE_SELF, &after);
  c.Processor = ProcessorSeconds(after) - ProcessorSeconds(before);
  c.PeakMb = after.ru_maxrss / 1024.0;
  return c;
}

// Runs work in a child process; its wall time, processor time and peak memory.
Cost MeasureInChild(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    work();
    _exit(0);
  }
  int status = 0;
  rusage u{};
  wait4(pid, &status, 0, &u);
  Cost c;
  c.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  c.Processor = ProcessorSeconds(u);
  c.PeakMb = u.ru_maxrss / 1024.0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) c.Wall = -1;
  return c;
}

Cost RunProgram(const std::vector<std::string>& args) {
  return MeasureInChild([&] {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::string images = FIC_BENCH_IMAGES_DIR;
  std::string fic = FIC_BENCH_FIC;
  std::string keep = std::filesystem::temp_directory_path().string();
  int threads = static_cast<int>(std::thread::hardware_concurrency());
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--images")) images = argv[i + 1];
    if (!std::strcmp(argv[i], "--threads")) threads = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--fic")) fic = argv[i + 1];
    if (!std::strcmp(argv[i], "--keep")) keep = argv[i + 1];
  }
  const test::BmpPicture picture = test::ReadBmp(images + "/camera-512.bmp");
  if (picture.Planes[0].Empty()) {
    std::fprintf(stderr, "cannot read %s/camera-512.bmp\n", images.c_str());
    return 1;
  }

  // The list `fic compress --min-level 2 --max-level 6` writes (window defaults otherwise).
  CodecState state;
  const DKMatrix list =
      EncodeChannel(picture.Planes[0], {.MinI = 2, .MaxI = 6, .Threads = threads}, 1.0f, kRed);
  std::printf("camera-512, --min-level 2 --max-level 6: %zu records; 10 iterations (11 passes); "
              "fast decoder on %d threads\n\n", list.size() - 1, threads);

  DecodeOptions fast;
  fast.Threads = threads;
  std::printf("wall / processor seconds; ratios of the fast decoder's processor time\n");
  std::printf("%5s %6s | %-19s | %-19s | %-19s | %-17s | %s\n", "zoom", "side", "literal", "reference", "fast",
              "vs literal / ref.", "fast wall vs literal / ref.");
  for (int zoom : {1, 4, 8}) {
    DIMatrix reference(512 * zoom), quick(512 * zoom);
    bench::Columns columns = bench::ToColumns(DIMatrix(512 * zoom));
    const Cost l = Measure([&] { bench::DecompressChannelLiteral(list, columns, zoom, 10); });
    const Cost r = Measure([&] { DecompressChannelReference(list, reference, zoom, 10); });
    const Cost f = Measure([&] { DecompressChannel(list, quick, zoom, 10, fast); });
    const bool same = reference == quick && bench::FromColumns(columns) == quick;
    std::printf("%5d %6d | %7.3f / %7.3f s | %7.3f / %7.3f s | %7.4f / %7.4f s | %6.0f x / %5.0f x | %6.0f x / %5.0f x %s\n",
                zoom, 512 * zoom, l.Wall, l.Processor, r.Wall, r.Processor, f.Wall, f.Processor,
                l.Processor / f.Processor, r.Processor / f.Processor, l.Wall / f.Wall, r.Wall / f.Wall,
                same ? "same bytes" : "BYTES DIFFER");
    if (!same) return 1;
  }

  std::printf("\n%5s %6s | %-40s | %s\n", "zoom", "side", "fast decoder alone (child process)",
              "fic decompress to BMP (whole program)");
  state.Transforms = {list, {}, {}};
  state.GrayImage = true;
  state.CompressOutput = keep + "/fic-decoder-bench.dat";
  SaveCompressed(state);
  const bool haveFic = std::filesystem::exists(fic);
  for (int zoom : {16, 32}) {
    const Cost f = MeasureInChild([&] {
      DIMatrix plane(512 * zoom);
      DecompressChannel(list, plane, zoom, 10, fast);
    });
    std::printf("%5d %6d | %6.2f s wall, %6.2f s processor, %5.0f MB | ", zoom, 512 * zoom, f.Wall,
                f.Processor, f.PeakMb);
    if (haveFic) {
      const std::string out = keep + "/fic-decoder-bench.bmp";
      const Cost p = RunProgram({fic, "decompress", state.CompressOutput, out, "--zoom", std::to_string(zoom),
                                 "--threads", std::to_string(threads), "--quiet"});
      std::printf("%6.2f s wall, %6.2f s processor, %5.0f MB%s\n", p.Wall, p.Processor, p.PeakMb,
                  p.Wall < 0 ? " (FAILED)" : "");
      std::filesystem::remove(out);
    } else {
      std::printf("(no fic at %s)\n", fic.c_str());
    }
  }
  std::filesystem::remove(state.CompressOutput);
  return 0;
}
