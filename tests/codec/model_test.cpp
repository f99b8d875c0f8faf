// Channel planes: a new plane is black, however the memory it gets was used before.
#include "codec/model.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace fic {
namespace {

// Small planes come from memory the program used before, large ones from the system; both
// must start black, and a plane given another value holds only that.
TEST(DIMatrix, NewPlanesAreBlackWhateverTheMemoryHeldBefore) {
  for (int side : {1, 7, 64, 300, 3000}) {
    for (int round = 0; round < 3; ++round) {
      {
        DIMatrix used(side, 0xA5);
        ASSERT_TRUE(std::all_of(used.Data(), used.Data() + used.Size(), [](std::uint8_t v) { return v == 0xA5; }));
        std::fill(used.Data(), used.Data() + used.Size(), std::uint8_t{0x5A});
      }
      const DIMatrix plane(side);
      EXPECT_EQ(plane.Size(), static_cast<std::size_t>(side) * side);
      EXPECT_TRUE(std::all_of(plane.Data(), plane.Data() + plane.Size(), [](std::uint8_t v) { return v == 0; }))
          << side;
    }
  }
  // Copies hold the same values, not fresh zeros.
  const DIMatrix grey(5, 9);
  const DIMatrix copy = grey;
  EXPECT_EQ(copy, grey);
}

}  // namespace
}  // namespace fic
