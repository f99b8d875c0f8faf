// Compressed files written byte by byte, and the table of damaged ones.
#include "support/compressed_bytes.h"

#include <bit>

namespace fic::test {

namespace compressed {

// Appends one sixteen-byte record: three 16-bit fields, the isometry, a zero padding byte and two
// floats. It is written by hand instead of through EncodeCompressed, so an error in the product's
// writer can't hide in the test files.
void Put(Bytes& out, std::uint16_t rangeSize, std::uint16_t dx, std::uint16_t dy,
         std::uint8_t transform, float s, float o) {
  auto put16 = [&](std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  // Low half first, which with put16 gives little-endian order on any host.
  auto put32 = [&](std::uint32_t v) {
    put16(static_cast<std::uint16_t>(v));
    put16(static_cast<std::uint16_t>(v >> 16));
  };
  put16(rangeSize);
  put16(dx);
  put16(dy);
  out.push_back(transform);
  out.push_back(0);
  // Copies the bits unchanged, so NaN and the infinities reach the file as they are.
  put32(std::bit_cast<std::uint32_t>(s));
  put32(std::bit_cast<std::uint32_t>(o));
}

// Range size 0 is what tells a header from a record. The side goes into the two domain fields and
// the mark into the scale: 1.0f for grey, 0.0f for colour. Two separate sides allow a header that
// contradicts itself.
Bytes Header(std::uint16_t side, float mark, std::uint16_t sideY) {
  Bytes b;
  Put(b, 0, side, sideY, 0, mark, 0.0f);
  return b;
}
Bytes Header(std::uint16_t side, float mark) { return Header(side, mark, side); }

// Four quarters cover the picture exactly; a smaller count leaves the walk short and a larger one
// leaves records over. A domain is twice its range, here the full side, so (0,0) is the only place
// it fits. The offsets 40, 70, 100 and 130 make the quarters differ.
Bytes Quarters(std::uint16_t side, float mark, int count) {
  Bytes b = Header(side, mark);
  for (int i = 0; i < count; ++i) Put(b, side / 2, 0, 0, 1, 0.5f, 40.0f + 30.0f * i);
  return b;
}

// The given record is the second of four quarters of side 4 and the others are valid, so a refusal
// can only come from its values.
Bytes GreyWithRecord(std::uint16_t rangeSize, std::uint16_t dx, std::uint16_t dy,
                     std::uint8_t transform, float s, float o) {
  Bytes b = Header(4, 1.0f);
  Put(b, 2, 0, 0, 1, 0.5f, 10.0f);
  Put(b, rangeSize, dx, dy, transform, s, o);
  Put(b, 2, 0, 0, 1, 0.5f, 10.0f);
  Put(b, 2, 0, 0, 1, 0.5f, 10.0f);
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

Bytes Grey4() { return Quarters(4, 1.0f); }
// Each channel brings its own header, and all three carry the colour mark.
Bytes Colour4() { return Cat({Quarters(4, 0.0f), Quarters(4, 0.0f), Quarters(4, 0.0f)}); }

}  // namespace compressed

using namespace compressed;

std::vector<DamagedCase> DamagedCases() {
  // One byte short of a record.
  Bytes fifteen = Grey4();
  fifteen.resize(15);
  // Four valid records, so the absent header is the sole fault.
  Bytes noHeader;
  for (int i = 0; i < 4; ++i) Put(noHeader, 2, 0, 0, 1, 0.5f, 10.0f);
  // Each channel covers its own side; only the comparison between channels can refuse this.
  Bytes mixedSides = Cat({Quarters(4, 0.0f), Quarters(8, 0.0f), Quarters(4, 0.0f)});
  Bytes blueShort = Cat({Quarters(4, 0.0f), Quarters(4, 0.0f), Quarters(4, 0.0f, 2)});
  // The largest side there is, cut into quarters whose domains just fit.
  Bytes side32768 = Quarters(32768, 1.0f);
  // The range equals the side 4, so its domain would need 8. The walk accepts such a record, and
  // the domain check has to refuse it.
  Bytes wholePicture;
  Put(wholePicture, 4, 0, 0, 1, 0.5f, 1.0f);
  // Each entry gives a name, the file, a piece of the expected message and, for faults that appear
  // only when decompressing, the options. The domain cases at 65535 need a sum wider than 16 bits:
  // 65535 + 4 would wrap to 3 and seem to lie inside side 4. The zoom messages name the resulting
  // side, such as 256 x 100 = 25600.
  return {
      {"Empty", {}, "empty"},
      {"FifteenBytes", fifteen, "no whole record"},
      {"NoChannelHeader", noHeader, "no channel header"},
      {"ColourMarkOneChannel", Quarters(4, 0.0f), "three channels, but it holds 1"},
      {"ColourMarkTwoChannels", Cat({Quarters(4, 0.0f), Quarters(4, 0.0f)}),
       "three channels, but it holds 2"},
      {"QuadtreeNotCovered", Quarters(4, 1.0f, 3), "before the picture is covered"},
      {"LastChannelNotCovered", blueShort, "covered in the blue channel"},
      {"HeaderOnly", Header(4, 1.0f), "before the picture is covered"},
      {"RecordsLeftOver", Quarters(4, 1.0f, 5), "left over"},
      {"RangeSizeOfNoLevel", GreyWithRecord(3, 0, 0, 1, 0.5f, 1.0f), "fits no level"},
      {"RangeSizeZero", GreyWithRecord(0, 0, 0, 1, 0.5f, 1.0f), "fits no level"},
      {"HeaderSidesDiffer", Cat({Header(4, 1.0f, 8), Quarters(4, 1.0f)}), "two different sides"},
      {"SideZero", Header(0, 1.0f), "side 0"},
      {"SideNotPowerOfTwo", Quarters(48, 1.0f), "side 48"},
      {"SideAtTheU16Edge", Quarters(65535, 1.0f), "side 65535"},
      {"ChannelsOfDifferentSides", mixedSides, "green channel has the side 8"},
      {"Isometry9", GreyWithRecord(2, 0, 0, 9, 0.5f, 1.0f), "isometry 9"},
      {"Isometry255", GreyWithRecord(2, 0, 0, 255, 0.5f, 1.0f), "isometry 255"},
      {"DomainOutside", GreyWithRecord(2, 1, 0, 1, 0.5f, 1.0f), "outside the picture"},
      {"DomainXAtTheU16Edge", GreyWithRecord(2, 65535, 0, 1, 0.5f, 1.0f), "outside the picture"},
      {"DomainYAtTheU16Edge", GreyWithRecord(2, 0, 65535, 1, 0.5f, 1.0f), "outside the picture"},
      {"ScaleNaN", GreyWithRecord(2, 0, 0, 1, kNaN, 1.0f), "not a finite number"},
      {"OffsetPlusInf", GreyWithRecord(2, 0, 0, 1, 0.5f, kInf), "not a finite number"},
      {"ScaleMinusInf", GreyWithRecord(2, 0, 0, 1, -kInf, 1.0f), "not a finite number"},
      // Refused before any plane is made: 65536 x 65536 would take 16 GiB.
      {"HugeZoom", side32768, "65536", "--zoom 2"},
      {"ZoomBeyondTheLimit", Quarters(256, 1.0f), "25600", "--zoom 100"},
      {"WholePictureRecord", Cat({Header(4, 1.0f), wholePicture}), "outside the picture"},
      {"GreenNotCovered", Cat({Quarters(4, 0.0f), Quarters(4, 0.0f, 1), Quarters(4, 0.0f)}),
       "covered in the green channel"},
  };
}

}  // namespace fic::test
