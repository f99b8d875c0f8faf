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

// Refusals of a file name, checked before any work; those with a trailing blank take the name.
inline constexpr const char* kNoOutputName = "Cesta pro výstupní soubor není zadána.";
inline constexpr const char* kOutputIsFolder = "Cesta pro výstupní soubor je složka: ";
inline constexpr const char* kNoOutputFolder = "Složka pro výstupní soubor neexistuje: ";
inline constexpr const char* kNoPictureFormat =
    "Přípona výstupního souboru neurčuje formát obrazu, který lze zapsat (bmp, png, jpg, jpeg, pbm): ";
inline constexpr const char* kOutputIsInput = "Výstupní soubor nesmí být totožný se vstupním: ";

}  // namespace fic::msg
