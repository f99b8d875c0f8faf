// The compressed file: its bytes, the range-position walk, round trips and refused files.
#include "storage/compressed_file.h"

#include <gtest/gtest.h>

#include <cmath>

#include "codec/encoder.h"
#include "support/compressed_bytes.h"
#include "support/records.h"
#include "support/test_support.h"

namespace fic {
namespace {

// As stored: the range position is left to PlaceRanges.
KRecord Rec(int size, int dx = 0, int dy = 0, int k = 1, float s = 0.5f, float o = 1.0f) {
  // The two zeros are the range position, which has no place in the sixteen stored bytes, so a
  // test that needs positions gets them from the walk.
  return test::Rec(size, 0, 0, dx, dy, k, s, o);
}

// Passing true writes the first list alone, so the other two channels can stay empty. The records
// go out as given, with no check of structure, which lets the tests below build broken files too.
std::vector<std::uint8_t> Bytes(const std::vector<KRecord>& records) {
  return EncodeCompressed({records, {}, {}}, true);
}

TEST(EncodeCompressed, WritesLittleEndianRecordsWithZeroPadding) {
  // A header keeps 0 as range size and the side in both domain fields: 256 is 0x0100, stored as 00
  // 01. The grey mark 1.0f becomes 00 00 80 3F, and 12.25f, 0x41440000, ends the second record as
  // 00 00 44 41. The byte after the isometry is padding.
  const std::vector<std::uint8_t> bytes = Bytes({ChannelHeader(256, 1.0f), Rec(8, 16, 32, 3, 0.5f, 12.25f)});
  const std::vector<std::uint8_t> expected = {
      0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x00,
      0x08, 0x00, 0x10, 0x00, 0x20, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x44, 0x41};
  EXPECT_EQ(bytes, expected);
}

TEST(EncodeCompressed, GreyWritesTheRedListAlone) {
  // At sixteen bytes a record, red's header and one record give 32 bytes. With the two bare
  // headers of green and blue, the colour form holds four records, or 64 bytes.
  const std::array<DKMatrix, 3> lists = {DKMatrix{ChannelHeader(2, 1.0f), Rec(1)},
                                         DKMatrix{ChannelHeader(2, 0.0f)}, DKMatrix{ChannelHeader(2, 0.0f)}};
  EXPECT_EQ(EncodeCompressed(lists, true).size(), 32u);
  EXPECT_EQ(EncodeCompressed(lists, false).size(), 64u);
}

TEST(PlaceRanges, ReplaysTheDepthFirstOrder) {
  // Side 8 splits into quarters of 4. The first is one record, the second splits again into four
  // records of 2, and the last two are whole. Quarters go left to right, then top to bottom, so
  // the 2s land at (4,0), (6,0), (4,2) and (6,2) before the walk returns to (0,4).
  DKMatrix list = {ChannelHeader(8, 1.0f), Rec(4), Rec(2), Rec(2), Rec(2), Rec(2), Rec(4), Rec(4)};
  // Index 0 is the header, so the walk starts at 1. It advances next past each record it places,
  // and 8 at the end means the whole list was used.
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
  // The first record already has the side of the picture, so nothing is split. The second stays
  // unread, and next stopping at 2 rather than 3 is how a caller can tell that records are left
  // over.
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
      // Real encoder output gives trees of mixed depth, with the range positions already filled
      // in. The file doesn't carry those positions, so they match after decoding only if the
      // reader's walk visits the quarters in the encoder's order.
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
      // Must be an ASSERT: the loop below indexes both lists by the size of the first.
      ASSERT_EQ(content.Transforms[c].size(), lists[c].size());
      for (std::size_t i = 0; i < lists[c].size(); ++i) {
        const KRecord& a = lists[c][i];
        const KRecord& b = content.Transforms[c][i];
        EXPECT_TRUE(test::SameBits(a, b)) << "channel " << c << " record " << i;
      }
    }
  }
}

TEST(DecodeCompressed, GreyFileWalksRedAlone) {
  // Four quarters of 2 cover side 4, so red holds five entries with its header. The mark 1.0f
  // makes the file grey, and green and blue without even a header are then no error.
  const CompressedContent content = DecodeCompressed(Bytes({ChannelHeader(4, 1.0f), Rec(2), Rec(2), Rec(2), Rec(2)}));
  EXPECT_TRUE(content.GrayImage);
  EXPECT_EQ(content.Transforms[0].size(), 5u);
  EXPECT_TRUE(content.Transforms[1].empty());
  EXPECT_TRUE(content.Transforms[2].empty());
}

TEST(DecodeCompressed, DropsWhatLiesOutsideTheChannels) {
  // The leading record comes before any header and belongs to no channel. The grey mark of the
  // first header decides for the file, although the headers appended below carry the colour mark
  // 0.0f.
  std::vector<std::uint8_t> bytes = Bytes({Rec(2), ChannelHeader(4, 1.0f), Rec(2), Rec(2), Rec(2), Rec(2)});
  // Rec(3) would fit no level of side 4, but it follows the fourth header, beyond the three
  // channels, so it must be dropped before the walk could refuse it.
  const std::vector<std::uint8_t> extra = EncodeCompressed(
      {DKMatrix{ChannelHeader(4, 0.0f)}, DKMatrix{ChannelHeader(4, 0.0f)}, DKMatrix{ChannelHeader(4, 0.0f), Rec(3)}},
      false);
  bytes.insert(bytes.end(), extra.begin(), extra.end());  // a 2nd, 3rd and 4th header
  bytes.insert(bytes.end(), {1, 2, 3, 4, 5, 6, 7});      // a trailing fragment
  const CompressedContent content = DecodeCompressed(bytes);
  EXPECT_TRUE(content.GrayImage);
  EXPECT_EQ(content.Transforms[0].size(), 5u);
  EXPECT_EQ(content.Transforms[0][1].RangeX, 0);
  // The fourth quarter sits at (2,2), which shows that the dropped leading record didn't shift the
  // walk.
  EXPECT_EQ(content.Transforms[0][4].RangeX, 2);
  EXPECT_EQ(content.Transforms[1].size(), 1u);  // read, not walked
}

// The same table the command-line tests run through fic decompress.
TEST(DecodeCompressed, RefusesBrokenStructureNamingTheFault) {
  for (const test::DamagedCase& c : test::DamagedCases()) {
    // A case with options holds a sound structure and fails only once those options apply, such as
    // a zoom that makes the picture too large. Decoding alone must accept it.
    if (*c.Options != '\0') {
      EXPECT_NO_THROW(DecodeCompressed(c.File)) << c.Name << ": only decompressing refuses it";
      continue;
    }
    try {
      // Another exception type isn't caught here and fails the test, so each structural fault has
      // to arrive as DamagedFileError.
      DecodeCompressed(c.File);
      ADD_FAILURE() << c.Name << ": accepted";
    } catch (const DamagedFileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.Fault), std::string::npos) << c.Name << ": " << e.what();
    }
  }
}

TEST(LoadCompressed, RefusedOrMissingFileLeavesTheStateAsItWas) {
  test::ScratchDir dir;
  CodecState state;
  // Differs from what bad.dat holds, so a load that stored its records before checking them would
  // show in the comparison at the end.
  state.Transforms[0] = {ChannelHeader(2, 0.0f), Rec(1)};
  state.GrayImage = true;
  const CodecState before = state;
  // One quarter of four: the file can be read, but its walk runs out of records. The two paths
  // after it fail earlier, at reading, and so give a plain runtime_error.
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
  // Longer than the 32 bytes to come, so a write that left the old tail in place would show in the
  // size.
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
  // Neither failed save may touch the file written by the first one.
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
