// The compressed file: its bytes, the range-position walk, round trips and refused files.
#include "storage/compressed_file.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "codec/encoder.h"
#include "support/records.h"
#include "support/test_support.h"

namespace fic {
namespace {

// As stored: the range position is left to PlaceRanges.
KRecord Rec(int size, int dx = 0, int dy = 0, int k = 1, float s = 0.5f, float o = 1.0f) {
  return test::Rec(size, 0, 0, dx, dy, k, s, o);
}

std::vector<std::uint8_t> Bytes(const std::vector<KRecord>& records) {
  return EncodeCompressed({records, {}, {}}, true);
}

TEST(EncodeCompressed, WritesLittleEndianRecordsWithZeroPadding) {
  const std::vector<std::uint8_t> bytes = Bytes({ChannelHeader(256, 1.0f), Rec(8, 16, 32, 3, 0.5f, 12.25f)});
  const std::vector<std::uint8_t> expected = {
      0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x00,
      0x08, 0x00, 0x10, 0x00, 0x20, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x44, 0x41};
  EXPECT_EQ(bytes, expected);
}

TEST(EncodeCompressed, GreyWritesTheRedListAlone) {
  const std::array<DKMatrix, 3> lists = {DKMatrix{ChannelHeader(2, 1.0f), Rec(1)},
                                         DKMatrix{ChannelHeader(2, 0.0f)}, DKMatrix{ChannelHeader(2, 0.0f)}};
  EXPECT_EQ(EncodeCompressed(lists, true).size(), 32u);
  EXPECT_EQ(EncodeCompressed(lists, false).size(), 64u);
}

TEST(PlaceRanges, ReplaysTheDepthFirstOrder) {
  DKMatrix list = {ChannelHeader(8, 1.0f), Rec(4), Rec(2), Rec(2), Rec(2), Rec(2), Rec(4), Rec(4)};
  std::int32_t next = 1;
  PlaceRanges(list, 0, 0, 0, next);
  EXPECT_EQ(next, 8);
  const int expected[7][2] = {{0, 0}, {4, 0}, {6, 0}, {4, 2}, {6, 2}, {0, 4}, {4, 4}};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(list[i + 1].RangeX, expected[i][0]) << i;
    EXPECT_EQ(list[i + 1].RangeY, expected[i][1]) << i;
  }
  EXPECT_EQ(list[0].RangeX, 0);
}

TEST(PlaceRanges, WholePictureRecordEndsTheWalkAtOnce) {
  DKMatrix list = {ChannelHeader(8, 1.0f), Rec(8), Rec(8)};
  std::int32_t next = 1;
  PlaceRanges(list, 0, 0, 0, next);
  EXPECT_EQ(next, 2);
}

TEST(DecodeCompressed, RoundTripRestoresEveryFieldAndPosition) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    std::array<DKMatrix, 3> lists;
    for (int c = 0; c < 3; ++c) {
      const DIMatrix plane = test::RandomPlane(32, seed * 10 + c);
      lists[c] = EncodeChannel(plane,
                               {.Epsilon = 12.0,
                                .MinI = 1,
                                .MaxI = 4,
                                .DomainScheme = 1,
                                .Spacing = 5,
                                .ReferenceSearch = true},
                               0.0f, static_cast<std::uint8_t>(c + 1));
    }
    const CompressedContent content = DecodeCompressed(EncodeCompressed(lists, false));
    EXPECT_FALSE(content.GrayImage);
    for (int c = 0; c < 3; ++c) {
      ASSERT_EQ(content.Transforms[c].size(), lists[c].size());
      for (std::size_t i = 0; i < lists[c].size(); ++i) {
        const KRecord& a = lists[c][i];
        const KRecord& b = content.Transforms[c][i];
        EXPECT_EQ(std::bit_cast<std::uint32_t>(a.S), std::bit_cast<std::uint32_t>(b.S));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(a.O), std::bit_cast<std::uint32_t>(b.O));
        EXPECT_EQ(a, b);
      }
    }
  }
}

TEST(DecodeCompressed, GreyFileWalksRedAlone) {
  const CompressedContent content = DecodeCompressed(Bytes({ChannelHeader(4, 1.0f), Rec(2), Rec(2), Rec(2), Rec(2)}));
  EXPECT_TRUE(content.GrayImage);
  EXPECT_EQ(content.Transforms[0].size(), 5u);
  EXPECT_TRUE(content.Transforms[1].empty());
  EXPECT_TRUE(content.Transforms[2].empty());
}

TEST(DecodeCompressed, DropsWhatLiesOutsideTheChannels) {
  std::vector<std::uint8_t> bytes = Bytes({Rec(2), ChannelHeader(4, 1.0f), Rec(2), Rec(2), Rec(2), Rec(2)});
  const std::vector<std::uint8_t> extra = EncodeCompressed(
      {DKMatrix{ChannelHeader(4, 0.0f)}, DKMatrix{ChannelHeader(4, 0.0f)}, DKMatrix{ChannelHeader(4, 0.0f), Rec(3)}},
      false);
  bytes.insert(bytes.end(), extra.begin(), extra.end());  // a 2nd, 3rd and 4th header
  bytes.insert(bytes.end(), {1, 2, 3, 4, 5, 6, 7});      // a trailing fragment
  const CompressedContent content = DecodeCompressed(bytes);
  EXPECT_TRUE(content.GrayImage);
  EXPECT_EQ(content.Transforms[0].size(), 5u);
  EXPECT_EQ(content.Transforms[0][1].RangeX, 0);
  EXPECT_EQ(content.Transforms[0][4].RangeX, 2);
  EXPECT_EQ(content.Transforms[1].size(), 1u);  // read, not walked
}

struct Refusal {
  const char* name;
  std::vector<std::uint8_t> bytes;
  const char* words;
};

std::vector<std::uint8_t> Colour(const std::vector<KRecord>& r, const std::vector<KRecord>& g,
                                 const std::vector<KRecord>& b) {
  return EncodeCompressed({r, g, b}, false);
}

std::vector<Refusal> Refusals() {
  const KRecord grey4 = ChannelHeader(4, 1.0f);
  const KRecord colour4 = ChannelHeader(4, 0.0f);
  const std::vector<KRecord> quarters = {Rec(2), Rec(2), Rec(2), Rec(2)};
  auto with = [](KRecord header, std::vector<KRecord> rest) {
    rest.insert(rest.begin(), header);
    return rest;
  };
  KRecord uneven = ChannelHeader(4, 1.0f);
  uneven.DomainY = 8;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  return {
      {"empty", {}, "empty"},
      {"fragment", std::vector<std::uint8_t>(15, 0), "no whole record"},
      {"no header", Bytes({Rec(2), Rec(2)}), "no channel header"},
      {"colour mark, one channel", Bytes(with(colour4, quarters)), "three channels"},
      {"colour mark, two channels", [&] {
         auto b = Bytes(with(colour4, quarters));
         auto g = Bytes(with(colour4, quarters));
         b.insert(b.end(), g.begin(), g.end());
         return b;
       }(), "three channels"},
      {"quadtree not covered", Bytes({grey4, Rec(2), Rec(2), Rec(2)}), "end before the picture is covered in the red channel"},
      {"header only", Bytes({grey4}), "end before the picture is covered in the red channel"},
      {"records left over", Bytes(with(grey4, {Rec(2), Rec(2), Rec(2), Rec(2), Rec(2)})), "left over"},
      {"size of no level", Bytes({grey4, Rec(3)}), "fits no level"},
      {"size zero", Bytes({grey4, Rec(0)}), "fits no level"},
      {"sides differ", Bytes(with(uneven, quarters)), "two different sides"},
      {"side zero", Bytes({ChannelHeader(0, 1.0f), Rec(1)}), "not a power of two"},
      {"side 48", Bytes({ChannelHeader(48, 1.0f), Rec(24)}), "not a power of two"},
      {"side 65535", Bytes({ChannelHeader(65535, 1.0f), Rec(1)}), "not a power of two"},
      {"channels of different sides",
       Colour(with(colour4, quarters), with(colour4, quarters), {ChannelHeader(8, 0.0f), Rec(4), Rec(4), Rec(4), Rec(4)}),
       "the red channel 4"},
      {"isometry 9", Bytes({grey4, Rec(2, 0, 0, 9), Rec(2), Rec(2), Rec(2)}), "isometry 9"},
      {"isometry 255", Bytes({grey4, Rec(2), Rec(2, 0, 0, 255), Rec(2), Rec(2)}), "isometry 255"},
      {"domain outside", Bytes({grey4, Rec(2), Rec(2, 1, 0), Rec(2), Rec(2)}), "outside the picture"},
      {"domain at the word's edge", Bytes({grey4, Rec(2), Rec(2), Rec(2, 0, 65535), Rec(2)}), "outside the picture"},
      {"whole-picture record", Bytes({grey4, Rec(4)}), "outside the picture"},
      {"S not a number", Bytes({grey4, Rec(2, 0, 0, 1, nan), Rec(2), Rec(2), Rec(2)}), "not a finite number"},
      {"O infinite", Bytes({grey4, Rec(2), Rec(2), Rec(2), Rec(2, 0, 0, 1, 0.5f, inf)}), "not a finite number"},
      {"green damaged", Colour(with(colour4, quarters), {colour4, Rec(2)}, with(colour4, quarters)), "covered in the green channel"},
  };
}

TEST(DecodeCompressed, RefusesBrokenStructureNamingTheFault) {
  for (const Refusal& r : Refusals()) {
    try {
      DecodeCompressed(r.bytes);
      ADD_FAILURE() << r.name << ": accepted";
    } catch (const DamagedFileError& e) {
      EXPECT_NE(std::string(e.what()).find(r.words), std::string::npos) << r.name << ": " << e.what();
    }
  }
}

TEST(LoadCompressed, RefusedOrMissingFileLeavesTheStateAsItWas) {
  test::ScratchDir dir;
  CodecState state;
  state.Transforms[0] = {ChannelHeader(2, 0.0f), Rec(1)};
  state.GrayImage = true;
  const CodecState before = state;
  test::WriteBytes(dir.Path("bad.dat"), Bytes({ChannelHeader(4, 1.0f), Rec(2)}));
  EXPECT_THROW(LoadCompressed(state, dir.Path("bad.dat")), DamagedFileError);
  EXPECT_THROW(LoadCompressed(state, dir.Path("missing.dat")), std::runtime_error);
  EXPECT_THROW(LoadCompressed(state, dir.Root().string()), std::runtime_error);
  EXPECT_EQ(state.Transforms, before.Transforms);
  EXPECT_TRUE(state.GrayImage);
}

TEST(SaveCompressed, ReplacesTheFileAndKeepsItWhenTheWriteFails) {
  test::ScratchDir dir;
  CodecState state;
  state.GrayImage = true;
  state.Transforms[0] = {ChannelHeader(2, 1.0f), Rec(1)};
  state.CompressOutput = dir.Path("out.dat");
  test::WriteBytes(state.CompressOutput, std::vector<std::uint8_t>(100, 7));
  SaveCompressed(state);
  EXPECT_EQ(test::ReadBytes(state.CompressOutput).size(), 32u);

  state.CompressOutput = dir.Path("out.dat/inside.dat");  // a folder that is a file
  EXPECT_THROW(SaveCompressed(state), std::runtime_error);
  state.CompressOutput = dir.Path("missing/out.dat");
  try {
    SaveCompressed(state);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("missing/out.dat"), std::string::npos) << e.what();
  }
  EXPECT_EQ(test::ReadBytes(dir.Path("out.dat")).size(), 32u);
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Root())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u);  // no temporary left behind
}

}  // namespace
}  // namespace fic
