// Helpers shared by the tests: fixture paths, scratch folders and small generated pictures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "codec/model.h"

namespace fic::test {

// A picture shipped with the tests (tests/data).
std::string DataPath(const std::string& name);

// A picture of the test set (data/pictures), or "" when it is missing.
std::string TestPicture(const std::string& name);

// Every picture of the test set, by file name.
std::vector<std::string> TestPictures();

// The files of tests/corrupt with the given extension (".dat", ...), by path.
std::vector<std::string> CorruptFiles(const std::string& extension);

// Path of a built executable (build/bin).
std::string BinPath(const std::string& name);

// Runs a shell command line; its exit status and what it wrote to each stream.
struct CommandResult {
  int status = -1;
  std::string out;
  std::string err;
};
CommandResult RunCommand(const std::string& commandLine);

// A single-quoted shell word.
std::string ShellQuote(const std::string& word);

// Runs the built fic with the given (already quoted) arguments.
CommandResult RunFic(const std::string& args);

// A fresh empty folder, removed when the object dies.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string Path(const std::string& name) const;
  const std::filesystem::path& Root() const { return root_; }

 private:
  std::filesystem::path root_;
};

std::vector<std::uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::string Sha256Hex(const std::vector<std::uint8_t>& bytes);

// A plane whose pixel (x, y) is f(x, y).
DIMatrix MakePlane(int side, const std::function<int(int, int)>& f);

// A plane of deterministic pseudo-random values 0..255.
DIMatrix RandomPlane(int side, std::uint32_t seed);

// Writes a 24-bit bottom-up BMP whose pixel (x, y) has the colour rgb(x, y) = 0xRRGGBB.
void WriteBmp24(const std::string& path, int width, int height,
                const std::function<std::uint32_t(int, int)>& rgb);

// Palette entry i (0xRRGGBB) of the pictures MakeBmp writes.
std::uint32_t PaletteRgb(int i);

// A BMP file with a 40-byte info header, a palette of 2^bpp entries for bpp up to 8, and the
// pixel data as given (any compression, rows as the data has them).
std::vector<std::uint8_t> MakeBmp(std::int32_t width, std::int32_t height, int bpp, int compression,
                                  const std::vector<std::uint8_t>& data);

}  // namespace fic::test
