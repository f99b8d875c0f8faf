// The fic command line: usage, exit statuses and what each command writes.
#include <gtest/gtest.h>

#include "commands/messages.h"
#include "support/test_support.h"

namespace fic {
namespace {

using test::ShellQuote;

using test::RunFic;

// These tests start the fic program and judge each run by its exit status, its two output streams
// and the files it leaves. A command line that cannot be understood ends with 2, a well-formed
// command that fails ends with 1, and success or help ends with 0. The FicRun tests work in a
// scratch folder, where later runs read what earlier ones wrote, so the order of the runs within a
// test matters.
TEST(FicUsage, BadUsageExitsWithTwo) {
  // The names a and b stand for no real files: a missing input would give 1, so 2 shows that the
  // arguments are checked before files are opened. Several values sit just outside a limit, such
  // as 101 for --max-level and --iterations.
  for (const char* args : {"", "frobnicate", "compress", "compress a.bmp", "compress a b c",
                           "compress a b --epsilon 100.5", "compress a b --epsilon -1", "compress a b --epsilon x",
                           "compress a b --min-level 0", "compress a b --max-level 101", "compress a b --domain-scheme 4",
                           "compress a b --spacing 0", "compress a b --threads 0", "compress a b --bogus",
                           "compress a b --spacing", "decompress a b --zoom 0", "decompress a b --iterations 101",
                           "decompress a b --zoom 1.5", "decompress a b --threads 0", "compare a"}) {
    const auto r = RunFic(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_FALSE(r.err.empty()) << args;
  }
}

TEST(FicUsage, HelpNamesEveryOptionWithItsDefault) {
  const auto r = RunFic("--help");
  EXPECT_EQ(r.status, 0);
  for (const char* word : {"--epsilon", "default 2.00", "--min-level", "--max-level", "--domain-scheme", "default 3",
                           "--spacing", "default 4", "--threads", "--iterations", "default 10", "--zoom", "16384",
                           "--quiet", "compare"}) {
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  }
  // Without --help a bare "compress" is bad usage and ends with 2, so the help request must win
  // over the missing file names.
  EXPECT_EQ(RunFic("compress --help").status, 0);
}

class FicRun : public ::testing::Test {
 protected:
  // Quoted for use in a command line; checks on the file itself take dir.Path, without the quotes.
  std::string P(const std::string& name) { return ShellQuote(dir.Path(name)); }
  test::ScratchDir dir;
};

TEST_F(FicRun, CompressDecompressCompare) {
  const std::string in = ShellQuote(test::DataPath("pictures/camera-64.bmp"));
  auto r = RunFic("compress " + in + " " + P("c.dat") + " --min-level 1 --max-level 4");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(msg::kCompressed) + "\n");
  // The hash pins the compressed file byte for byte, so any change to the format or to the
  // encoder's choices shows up here.
  EXPECT_EQ(test::Sha256Hex(test::ReadBytes(dir.Path("c.dat"))),
            "6e57d0627e2dbb2918dc9e8bb84a1ef9018b04f3f4aa0364209c0952c3d09e4c");
  EXPECT_TRUE(std::filesystem::exists(dir.Path("c.dat.log")));

  r = RunFic("decompress " + P("c.dat") + " " + P("d.bmp") + " --zoom 2 --iterations 12");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(msg::kDecompressed) + "\n");
  r = RunFic("decompress " + P("c.dat") + " " + P("d1.bmp") + " --quiet");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  // The number of threads must not alter the picture: both runs have to equal d.bmp, which was
  // made without --threads.
  for (const char* threads : {"1", "3"}) {
    r = RunFic("decompress " + P("c.dat") + " " + P("t.bmp") + " --zoom 2 --iterations 12 --threads " + threads);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::ReadBytes(dir.Path("t.bmp")), test::ReadBytes(dir.Path("d.bmp"))) << threads;
  }

  r = RunFic("compare " + in + " " + P("d1.bmp"));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("PSNR overall: "), std::string::npos);
  EXPECT_NE(r.out.find("largest difference: "), std::string::npos);
  // A picture compared with itself has no error at all, which makes the PSNR infinite.
  r = RunFic("compare " + in + " " + in);
  EXPECT_NE(r.out.find("PSNR overall: inf dB"), std::string::npos);
  EXPECT_NE(r.out.find("largest difference: 0"), std::string::npos);

  // d.bmp was decoded with --zoom 2, so it no longer has the original's size. That is a failed
  // comparison with status 1, not bad usage.
  r = RunFic("compare " + in + " " + P("d.bmp"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("differ in size"), std::string::npos);
}

TEST_F(FicRun, RefusalExitsWithOneAndWritesNothing) {
  const auto r = RunFic("compress " + ShellQuote(test::DataPath("pictures/camera-64.bmp")) + " " + P("c.dat") + " --max-level 6");
  EXPECT_EQ(r.status, 1);
  // The message must end in the deepest level this picture allows, 5, one below the 6 asked for.
  EXPECT_NE(r.err.find(std::string(msg::kMaxTooDeep) + "5"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(std::filesystem::exists(dir.Path("c.dat")));
  EXPECT_FALSE(std::filesystem::exists(dir.Path("c.dat.log")));
}

TEST_F(FicRun, ErrorsExitWithOneAndAMessage) {
  auto r = RunFic("compress " + P("missing.bmp") + " " + P("c.dat"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing.bmp"), std::string::npos) << r.err;
  r = RunFic("decompress " + P("missing.dat") + " " + P("d.bmp"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing.dat"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.Path("d.bmp")));
}

}  // namespace
}  // namespace fic
