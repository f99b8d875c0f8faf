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

namespace fic::test {

std::string DataPath(const std::string& name) { return std::string(FIC_TEST_DATA_DIR) + "/" + name; }

std::string TestPicture(const std::string& name) {
  const std::string path = std::string(FIC_PICTURES_DIR) + "/" + name;
  return std::filesystem::exists(path) ? path : std::string();
}

std::vector<std::string> TestPictures() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(FIC_PICTURES_DIR, ec)) {
    if (entry.path().extension() == ".bmp") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string BinPath(const std::string& name) { return std::string(FIC_BIN_DIR) + "/" + name; }

ScratchDir::ScratchDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "fic-test-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = templ;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(root_, ec);
}

std::string ScratchDir::Path(const std::string& name) const { return (root_ / name).string(); }

std::string ShellQuote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

CommandResult RunCommand(const std::string& commandLine) {
  ScratchDir dir;
  const std::string out = dir.Path("out"), err = dir.Path("err");
  const int raw = std::system((commandLine + " </dev/null >" + ShellQuote(out) + " 2>" + ShellQuote(err)).c_str());
  CommandResult result;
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
  for (int x = 0; x < side; ++x)
    for (int y = 0; y < side; ++y) plane[x][y] = static_cast<std::uint8_t>(f(x, y));
  return plane;
}

DIMatrix RandomPlane(int side, std::uint32_t seed) {
  std::mt19937 rng(seed);
  return MakePlane(side, [&](int, int) { return static_cast<int>(rng() & 0xff); });
}

void WriteBmp24(const std::string& path, int width, int height,
                const std::function<std::uint32_t(int, int)>& rgb) {
  const int rowLen = (3 * width + 3) / 4 * 4;
  const std::uint32_t dataSize = static_cast<std::uint32_t>(rowLen) * height;
  std::vector<std::uint8_t> b;
  auto put16 = [&](std::uint32_t v) { b.push_back(v & 0xff); b.push_back((v >> 8) & 0xff); };
  auto put32 = [&](std::uint32_t v) { put16(v & 0xffff); put16(v >> 16); };
  b.push_back('B'); b.push_back('M');
  put32(54 + dataSize); put16(0); put16(0); put32(54);
  put32(40); put32(width); put32(height); put16(1); put16(24); put32(0); put32(dataSize);
  put32(2835); put32(2835); put32(0); put32(0);
  for (int y = height - 1; y >= 0; --y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t c = rgb(x, y);
      b.push_back(c & 0xff); b.push_back((c >> 8) & 0xff); b.push_back((c >> 16) & 0xff);
    }
    for (int p = 3 * width; p < rowLen; ++p) b.push_back(0);
  }
  WriteBytes(path, b);
}

std::uint32_t PaletteRgb(int i) {
  return static_cast<std::uint32_t>((i * 16 % 256) << 16 | (255 - i * 16 % 256) << 8 | (i & 0xff));
}

std::vector<std::uint8_t> MakeBmp(std::int32_t width, std::int32_t height, int bpp, int compression,
                                  const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> b = {'B', 'M'};
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto put16 = [&](std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  const std::uint32_t colours = bpp <= 8 ? 1u << bpp : 0;
  put32(static_cast<std::uint32_t>(54 + 4 * colours + data.size()));
  put32(0);
  put32(54 + 4 * colours);
  put32(40);
  put32(static_cast<std::uint32_t>(width));
  put32(static_cast<std::uint32_t>(height));
  put16(1);
  put16(static_cast<std::uint16_t>(bpp));
  put32(static_cast<std::uint32_t>(compression));
  put32(static_cast<std::uint32_t>(data.size()));
  put32(2835);
  put32(2835);
  put32(colours);
  put32(0);
  for (std::uint32_t i = 0; i < colours; ++i) {
    const std::uint32_t c = PaletteRgb(static_cast<int>(i));
    for (int shift : {0, 8, 16}) b.push_back(static_cast<std::uint8_t>(c >> shift));
    b.push_back(0);
  }
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

}  // namespace fic::test
