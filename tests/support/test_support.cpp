// Helpers shared by the tests: fixture paths, scratch folders and small generated pictures.
#include "support/test_support.h"

#include <algorithm>
#include <array>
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

namespace {

constexpr std::array<std::uint32_t, 64> kSha256K = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

std::uint32_t Rotr(std::uint32_t v, int n) { return (v >> n) | (v << (32 - n)); }

}  // namespace

std::string Sha256Hex(const std::vector<std::uint8_t>& bytes) {
  std::array<std::uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::vector<std::uint8_t> msg = bytes;
  const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
  msg.push_back(0x80);
  while (msg.size() % 64 != 56) msg.push_back(0);
  for (int i = 7; i >= 0; --i) msg.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  for (std::size_t off = 0; off < msg.size(); off += 64) {
    std::array<std::uint32_t, 64> w{};
    for (int i = 0; i < 16; ++i) {
      w[i] = (std::uint32_t{msg[off + 4 * i]} << 24) | (std::uint32_t{msg[off + 4 * i + 1]} << 16) |
             (std::uint32_t{msg[off + 4 * i + 2]} << 8) | msg[off + 4 * i + 3];
    }
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    auto [a, b, c, d, e, f, g, hh] = h;
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 =
          hh + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kSha256K[i] + w[i];
      const std::uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      hh = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
    }
    h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
  }
  std::string hex;
  char buf[9];
  for (std::uint32_t v : h) {
    std::snprintf(buf, sizeof buf, "%08x", v);
    hex += buf;
  }
  return hex;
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
