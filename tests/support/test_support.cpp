// Helpers shared by the tests: fixture paths, scratch folders and small generated pictures.
#include "support/test_support.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "support/bmp.h"

namespace fic::test {

// Supplies the tests with inputs and collects what comes back from the programs they run. Fixture
// and binary paths are built from folder macros fixed at compile time. RunFic goes through
// RunCommand, which captures both streams in files of a ScratchDir that lives only for that call.
// Generated planes are filled by MakePlane, and generated pictures are laid out in a BmpFile, to
// be written through WriteBytes or returned as bytes.
std::string DataPath(const std::string& name) { return std::string(FIC_TEST_DATA_DIR) + "/" + name; }

std::string TestPicture(const std::string& name) {
  const std::string path = std::string(FIC_PICTURES_DIR) + "/" + name;
  return std::filesystem::exists(path) ? path : std::string();
}

namespace {

// A folder that cannot be opened gives an empty list, because the error goes to ec instead of
// being thrown. The extension includes the dot and is compared exactly, so ".BMP" does not match
// ".bmp".
std::vector<std::filesystem::path> FilesIn(const char* folder, const std::string& extension) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().extension() == extension) files.push_back(entry.path());
  }
  // Directory iteration has no defined order; sorting keeps the lists the same from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

std::vector<std::string> TestPictures() {
  std::vector<std::string> names;
  for (const auto& path : FilesIn(FIC_PICTURES_DIR, ".bmp")) names.push_back(path.filename().string());
  return names;
}

std::vector<std::string> CorruptFiles(const std::string& extension) {
  std::vector<std::string> paths;
  for (const auto& path : FilesIn(FIC_CORRUPT_DIR, extension)) paths.push_back(path.string());
  return paths;
}

std::string BinPath(const std::string& name) { return std::string(FIC_BIN_DIR) + "/" + name; }

ScratchDir::ScratchDir() {
  // mkdtemp overwrites the six X characters in place, so it needs this writable string, which
  // afterwards holds the real folder name.
  std::string templ = (std::filesystem::temp_directory_path() / "fic-test-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = templ;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // A test may have taken rights away from the root folder; without them its entries could not be
  // deleted. The error codes keep the destructor from throwing.
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(root_, ec);
}

std::string ScratchDir::Path(const std::string& name) const { return (root_ / name).string(); }

std::string ShellQuote(const std::string& word) {
  std::string quoted = "'";
  // A quote cannot be escaped inside single quotes, so the word is closed, an escaped quote added
  // and the word reopened: it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

CommandResult RunCommand(const std::string& commandLine) {
  ScratchDir dir;
  const std::string out = dir.Path("out"), err = dir.Path("err");
  // The redirections are appended to the text, so in a line such as "a; b" they apply to b alone.
  // Reading from /dev/null gives a program that expects input an end of file instead of a hang.
  const int raw = std::system((commandLine + " </dev/null >" + ShellQuote(out) + " 2>" + ShellQuote(err)).c_str());
  CommandResult result;
  // -1 means that the shell itself did not exit normally. A program killed by a signal may instead
  // appear as 128 plus the signal number, as shells report it.
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  auto slurp = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  result.out = slurp(out);
  result.err = slurp(err);
  return result;
}

CommandResult RunFic(const std::string& args) {
  return RunCommand(ShellQuote(BinPath("fic")) + " " + args);
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string Sha256Hex(const std::vector<std::uint8_t>& bytes) {
  const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
  return QCryptographicHash::hash(view, QCryptographicHash::Sha256).toHex().toStdString();
}

DIMatrix MakePlane(int side, const std::function<int(int, int)>& f) {
  DIMatrix plane(side);
  // The first index is x, the second y. Values are cut to their low eight bits, so 256 becomes 0.
  for (int x = 0; x < side; ++x)
    for (int y = 0; y < side; ++y) plane[x][y] = static_cast<std::uint8_t>(f(x, y));
  return plane;
}

DIMatrix RandomPlane(int side, std::uint32_t seed) {
  std::mt19937 rng(seed);
  // Raw generator output is used because the standard fixes it for a given seed, unlike that of
  // the distributions. The values also depend on MakePlane's visiting order, y innermost.
  return MakePlane(side, [&](int, int) { return static_cast<int>(rng() & 0xff); });
}

void WriteBmp24(const std::string& path, int width, int height,
                const std::function<std::uint32_t(int, int)>& rgb) {
  BmpFile bmp{.Width = width, .Height = height, .Bpp = 24};
  // Rows are stored from the bottom up. Each row is padded with zeros to a multiple of four bytes:
  // a width of 5 gives 15 bytes of colour and one of padding.
  for (int y = height - 1; y >= 0; --y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t c = rgb(x, y);
      // The low byte goes first, giving the blue, green, red order of a 24-bit BMP.
      for (int shift : {0, 8, 16}) bmp.Pixels.push_back(static_cast<std::uint8_t>(c >> shift));
    }
    while (bmp.Pixels.size() % 4 != 0) bmp.Pixels.push_back(0);
  }
  WriteBytes(path, bmp.Bytes());
}

std::uint32_t PaletteRgb(int i) {
  // Entry 17 has red 272 % 256 = 16, green 255 - 16 = 239 and blue 17, so 0x10EF11. Red and green
  // repeat every 16 entries; blue keeps the entries distinct.
  return static_cast<std::uint32_t>((i * 16 % 256) << 16 | (255 - i * 16 % 256) << 8 | (i & 0xff));
}

std::vector<std::uint8_t> MakeBmp(std::int32_t width, std::int32_t height, int bpp, int compression,
                                  const std::vector<std::uint8_t>& data) {
  BmpFile bmp{.Width = width, .Height = height, .Bpp = bpp, .Compression = compression, .Pixels = data};
  if (bpp <= 8) {
    for (int i = 0; i < (1 << bpp); ++i) bmp.Palette.push_back(PaletteRgb(i));
  }
  return bmp.Bytes();
}

}  // namespace fic::test
