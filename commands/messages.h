// The texts the commands show the user.
#pragma once

namespace fic::msg {

inline constexpr const char* kBadSide = "Rozlišení obrazu pro kompresi musí být 2^n*2^n px";
inline constexpr const char* kMinAboveMax = "Min.I. nemůže být větší než Max.I.";
inline constexpr const char* kMaxTooDeep = "Max.I. nemůže být větší než ";  // + k - 1
inline constexpr const char* kCompressed = "Komprese proběhla úspěšně!";
inline constexpr const char* kDecompressed = "Dekomprese proběhla úspěšně!";
// + the side, then kZoomTooLargeTail + the largest side
inline constexpr const char* kZoomTooLarge = "Zvětšený obraz by měl stranu ";
inline constexpr const char* kZoomTooLargeTail = " px; největší možná strana je ";

}  // namespace fic::msg
