// Hostile input through the real fic binary: damaged compressed files, outputs that cannot be
// written, odd file names and pictures larger than a compressed file can describe.
// A refusal must exit with 1, name the fault on stderr and leave no file behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "commands/messages.h"
#include "support/compressed_bytes.h"
#include "support/test_support.h"

namespace fic {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using test::ShellQuote;
using namespace test::compressed;


using test::RunFic;

std::set<std::string> Entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// The side of a written BMP, from its info header.
int BmpWidth(const Bytes& b) {
  if (b.size() < 26 || b[0] != 'B' || b[1] != 'M') return -1;
  return b[18] | b[19] << 8 | b[20] << 16 | b[21] << 24;
}

class DamagedFile : public ::testing::TestWithParam<test::DamagedCase> {
 protected:
  test::ScratchDir dir;
};

TEST_P(DamagedFile, IsRefusedNamingTheFaultAndWritesNothing) {
  const test::DamagedCase& c = GetParam();
  test::WriteBytes(dir.Path("in.dat"), c.File);
  const std::string args = "decompress " + ShellQuote(dir.Path("in.dat")) + " " +
                           ShellQuote(dir.Path("out.bmp")) + " --iterations 1 " + c.Options;

  auto r = RunFic(args);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find(c.Fault), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Entries(dir.Root()), std::set<std::string>{"in.dat"});

  // An earlier picture of that name survives untouched.
  const Bytes earlier = {'k', 'e', 'e', 'p', ' ', 'm', 'e'};
  test::WriteBytes(dir.Path("out.bmp"), earlier);
  r = RunFic(args);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(test::ReadBytes(dir.Path("out.bmp")), earlier);
  EXPECT_EQ(Entries(dir.Root()), (std::set<std::string>{"in.dat", "out.bmp"}));
}

INSTANTIATE_TEST_SUITE_P(Hostile, DamagedFile, ::testing::ValuesIn(test::DamagedCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

struct AcceptedCase {
  const char* Name;
  Bytes File;
  int Side;
};
void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << c.Name; }

std::vector<AcceptedCase> AcceptedCases() {
  Bytes junk;
  Put(junk, 7, 900, 900, 9, kNaN, kInf);
  Put(junk, 3, 1, 1, 255, -kInf, 0.0f);
  Bytes trailing = Grey4();
  for (int i = 0; i < 7; ++i) trailing.push_back(0xAB);
  Bytes negativeZeroMark = Cat({Quarters(4, -0.0f), Quarters(4, 0.0f), Quarters(4, 0.0f)});
  return {
      {"TrailingFragmentOf7Bytes", trailing, 4},
      {"RecordsAheadOfTheFirstHeader", Cat({junk, Grey4()}), 4},
      {"FourthHeaderAndAllAfterIt", Cat({Colour4(), Header(16, 0.0f), junk}), 4},
      // A grey file's further channels are read but never walked.
      {"GreyWithFurtherChannels", Cat({Grey4(), Header(8, 0.0f), junk}), 4},
      {"NegativeZeroColourMark", negativeZeroMark, 4},
      {"DomainsAtTheLastFittingPlace", Quarters(32, 1.0f), 32},
  };
}

class AcceptedFile : public ::testing::TestWithParam<AcceptedCase> {
 protected:
  test::ScratchDir dir;
};

TEST_P(AcceptedFile, IsDecoded) {
  const AcceptedCase& c = GetParam();
  test::WriteBytes(dir.Path("in.dat"), c.File);
  const auto r = RunFic("decompress " + ShellQuote(dir.Path("in.dat")) + " " +
                     ShellQuote(dir.Path("out.bmp")) + " --quiet");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(fs::exists(dir.Path("out.bmp")));
  EXPECT_EQ(BmpWidth(test::ReadBytes(dir.Path("out.bmp"))), c.Side);
}

INSTANTIATE_TEST_SUITE_P(Hostile, AcceptedFile, ::testing::ValuesIn(AcceptedCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

class HostileOutput : public ::testing::Test {
 protected:
  HostileOutput() { test::WriteBytes(dir.Path("in.dat"), Grey4()); }
  test::CommandResult Decompress(const std::string& output, const std::string& prefix = "") {
    return test::RunCommand(prefix + ShellQuote(test::BinPath("fic")) + " decompress " +
                            ShellQuote(dir.Path("in.dat")) + " " + ShellQuote(output));
  }
  // A character device like /dev/full, made here: the real one must not be put at risk by a
  // program that would replace it.
  bool MakeFullDevice(const std::string& path) {
    return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
  }
  test::ScratchDir dir;
};

TEST_F(HostileOutput, FolderThatDoesNotExist) {
  const auto r = Decompress(dir.Path("nowhere/out.bmp"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(msg::kNoOutputFolder + dir.Path("nowhere")), std::string::npos) << r.err;
  EXPECT_EQ(Entries(dir.Root()), std::set<std::string>{"in.dat"});
}

// Read-only folders are writable for root, which the tests may be; a path through a regular
// file fails for everyone.
TEST_F(HostileOutput, FolderThatIsAFile) {
  const Bytes file = {'x'};
  test::WriteBytes(dir.Path("somefile"), file);
  const auto r = Decompress(dir.Path("somefile/out.bmp"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(msg::kNoOutputFolder + dir.Path("somefile")), std::string::npos) << r.err;
  EXPECT_EQ(test::ReadBytes(dir.Path("somefile")), file);
  EXPECT_EQ(Entries(dir.Root()), (std::set<std::string>{"in.dat", "somefile"}));
}

TEST_F(HostileOutput, OutputThatIsAFolder) {
  fs::create_directory(dir.Path("out.bmp"));
  const auto r = Decompress(dir.Path("out.bmp"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(msg::kOutputIsFolder + dir.Path("out.bmp")), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_directory(dir.Path("out.bmp")));
  EXPECT_TRUE(fs::is_empty(dir.Path("out.bmp")));
}

TEST_F(HostileOutput, NameWithoutAPictureExtension) {
  const auto r = Decompress(dir.Path("out"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(msg::kNoPictureFormat + dir.Path("out")), std::string::npos) << r.err;
  EXPECT_EQ(Entries(dir.Root()), std::set<std::string>{"in.dat"});
}

// A disk that fills up during the write: the file size limit makes every write beyond 512
// bytes fail (with SIGXFSZ ignored, as a full disk fails with ENOSPC). The 32 x 32 picture
// takes 3126 bytes.
TEST_F(HostileOutput, DiskFullWhileWritingThePicture) {
  test::WriteBytes(dir.Path("in.dat"), Quarters(32, 1.0f));
  const auto r = Decompress(dir.Path("out.bmp"), "trap '' XFSZ; ulimit -f 1; ");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.err.find("Error while writing stream"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  // Neither a cut picture nor a temporary file is left.
  EXPECT_EQ(Entries(dir.Root()), std::set<std::string>{"in.dat"});
}

TEST_F(HostileOutput, DiskFullWhileCompressing) {
  test::WriteBmp24(dir.Path("in.bmp"), 16, 16, [](int x, int y) { return (x * 16 + y) * 0x010101u; });
  const auto r = test::RunCommand("trap '' XFSZ; ulimit -f 1; " + ShellQuote(test::BinPath("fic")) +
                                  " compress " + ShellQuote(dir.Path("in.bmp")) + " " +
                                  ShellQuote(dir.Path("out.dat")) + " --max-level 3 --epsilon 0");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir.Path("out.dat")));
}

// A device is not a file to be replaced: writing to it fails as the device fails, and the
// device node stays.
TEST_F(HostileOutput, FullDeviceAsThePicture) {
  const std::string device = dir.Path("full.bmp");
  if (!MakeFullDevice(device)) GTEST_SKIP() << "cannot make a device node here";
  const auto r = Decompress(device);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.err.find("Error while writing stream"), std::string::npos) << r.err;
  struct stat st {};
  ASSERT_EQ(::lstat(device.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device node was replaced by a file";
  EXPECT_EQ(Entries(dir.Root()), (std::set<std::string>{"full.bmp", "in.dat"}));
}

TEST_F(HostileOutput, FullDeviceAsTheCompressedFile) {
  test::WriteBmp24(dir.Path("in.bmp"), 8, 8, [](int x, int y) { return (x * 8 + y) * 0x030303u; });
  const std::string device = dir.Path("full.dat");
  if (!MakeFullDevice(device)) GTEST_SKIP() << "cannot make a device node here";
  const auto r = RunFic("compress " + ShellQuote(dir.Path("in.bmp")) + " " + ShellQuote(device));
  EXPECT_EQ(r.status, 1) << r.out;
  struct stat st {};
  ASSERT_EQ(::lstat(device.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device node was replaced by a file";
}

// The literal /dev/full is only named where a refusal comes before any file is touched.
TEST_F(HostileOutput, DevFullIsRefusedForWantOfAnExtension) {
  struct stat before {};
  if (::lstat("/dev/full", &before) != 0 || !S_ISCHR(before.st_mode)) GTEST_SKIP();
  const auto r = Decompress("/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(msg::kNoPictureFormat), std::string::npos) << r.err;
  struct stat after {};
  ASSERT_EQ(::lstat("/dev/full", &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode));
}

TEST(HostileNames, SpacesAndCzechLettersBothWays) {
  test::ScratchDir dir;
  const std::string picture = dir.Path("obrázek s mezerou.bmp");
  const std::string packed = dir.Path("komprimovaný soubor – č. 1.dat");
  const std::string decoded = dir.Path("výsledek ěščřžýáíé.bmp");
  test::WriteBmp24(picture, 16, 16, [](int x, int y) { return static_cast<std::uint32_t>(x * 0x100800 + y * 0x0f); });

  auto r = RunFic("compress " + ShellQuote(picture) + " " + ShellQuote(packed) + " --max-level 2");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(packed));
  EXPECT_TRUE(fs::exists(packed + ".log"));

  r = RunFic("decompress " + ShellQuote(packed) + " " + ShellQuote(decoded) + " --zoom 2");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(BmpWidth(test::ReadBytes(decoded)), 32);
  EXPECT_EQ(Entries(dir.Root()),
            (std::set<std::string>{"obrázek s mezerou.bmp", "komprimovaný soubor – č. 1.dat",
                                   "komprimovaný soubor – č. 1.dat.log", "výsledek ěščřžýáíé.bmp"}));
}

// A file system takes names of up to 255 bytes; a temporary name built from the target's must
// not make a name that fits fail. The compressed file's name leaves room for ".log".
TEST(HostileNames, LongestNamesThatFit) {
  test::ScratchDir dir;
  const std::string picture = dir.Path("in.bmp");
  const std::string packed = dir.Path(std::string(247, 'c') + ".dat");
  const std::string decoded = dir.Path(std::string(251, 'd') + ".bmp");
  test::WriteBmp24(picture, 8, 8, [](int x, int y) { return static_cast<std::uint32_t>((x + y) * 0x0f0f0f); });

  auto r = RunFic("compress " + ShellQuote(picture) + " " + ShellQuote(packed));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(packed));
  r = RunFic("decompress " + ShellQuote(packed) + " " + ShellQuote(decoded));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(decoded));
}

// A BMP whose header claims far more than its bytes hold.
Bytes BmpHeader(std::int32_t width, std::int32_t height, int bpp, int compression, std::size_t dataBytes) {
  return test::MakeBmp(width, height, bpp, compression, Bytes(dataBytes, 0));
}

struct PictureCase {
  const char* Name;
  Bytes File;
  std::vector<std::string> Faults;  // one of them appears on stderr
};
void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.Name; }

std::vector<PictureCase> PictureCases() {
  Bytes noise(300);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 37 + 11);
  const std::string side = msg::kBadSide;
  return {
      {"LargerThanAHeaderCanDescribe", BmpHeader(65536, 65536, 24, 0, 16),
       {side, "Cannot read the picture"}},
      {"LargestSideWithTinyData", BmpHeader(32768, 32768, 24, 0, 16),
       {"cut short", "Cannot read the picture"}},
      {"NegativeWidth", BmpHeader(-64, 64, 24, 0, 16), {"Cannot read the picture"}},
      {"TopDownCutShort", BmpHeader(64, -64, 24, 0, 100), {"cut short", "Cannot read the picture"}},
      {"CutShort", BmpHeader(64, 64, 24, 0, 64 * 3 * 10), {"cut short"}},
      {"RunLengthStreamEndsAtOnce", test::MakeBmp(128, 128, 8, 1, {0, 1}), {"does not give every pixel"}},
      {"RunLengthStreamJumps", test::MakeBmp(64, 64, 4, 2, {0, 2, 63, 63, 2, 0x11, 0, 1}), {"does not give every pixel"}},
      {"LargestSideRunLength", test::MakeBmp(32768, 32768, 8, 1, {255, 1, 0, 1}),
       {"does not give every pixel", "Cannot read the picture"}},
      {"NotAPicture", noise, {"Cannot read the picture"}},
      {"Empty", {}, {"Cannot read the picture"}},
      {"OnlyTheSignature", {'B', 'M'}, {"Cannot read the picture"}},
  };
}

class HostilePicture : public ::testing::TestWithParam<PictureCase> {
 protected:
  test::ScratchDir dir;
};

TEST_P(HostilePicture, IsRefusedAndNothingIsWritten) {
  const PictureCase& c = GetParam();
  test::WriteBytes(dir.Path("in.bmp"), c.File);
  const auto r = RunFic("compress " + ShellQuote(dir.Path("in.bmp")) + " " + ShellQuote(dir.Path("out.dat")));
  EXPECT_EQ(r.status, 1) << r.err;
  bool named = false;
  for (const std::string& fault : c.Faults) named = named || r.err.find(fault) != std::string::npos;
  EXPECT_TRUE(named) << r.err;
  EXPECT_EQ(Entries(dir.Root()), std::set<std::string>{"in.bmp"});
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostilePicture, ::testing::ValuesIn(PictureCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace fic
