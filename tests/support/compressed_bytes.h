// Compressed files written byte by byte, and the table of damaged ones: read by the reader's
// tests directly and by the command-line tests through the fic binary.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <vector>

namespace fic::test {

namespace compressed {

using Bytes = std::vector<std::uint8_t>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Written by hand rather than by the writer, so that a fault in the writer cannot hide one here.
void Put(Bytes& out, std::uint16_t rangeSize, std::uint16_t dx, std::uint16_t dy,
         std::uint8_t transform, float s, float o);

Bytes Header(std::uint16_t side, float mark, std::uint16_t sideY);
Bytes Header(std::uint16_t side, float mark);

// A channel of the given side cut once: four quarters, each mapped from the top-left domain.
Bytes Quarters(std::uint16_t side, float mark, int count = 4);

// One record among four valid ones replaced by a broken one.
Bytes GreyWithRecord(std::uint16_t rangeSize, std::uint16_t dx, std::uint16_t dy,
                     std::uint8_t transform, float s, float o);

Bytes Cat(std::initializer_list<Bytes> parts);

Bytes Grey4();
Bytes Colour4();

}  // namespace compressed

struct DamagedCase {
  const char* Name;
  std::vector<std::uint8_t> File;
  const char* Fault;  // a distinctive part of the refusal's message
  // Options of fic decompress that make the refusal; with any, the reader itself accepts the
  // file, and only the decompression refuses it.
  const char* Options = "";
};
inline void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.Name; }

std::vector<DamagedCase> DamagedCases();

}  // namespace fic::test
