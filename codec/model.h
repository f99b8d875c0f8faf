// The codec's data: channel planes, transformation records and lists, and the codec state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

// Fast math would reorder the float sums whose fixed order the file format relies on.
#ifdef __FAST_MATH__
#error "the codec must not be built with -ffast-math"
#endif

namespace fic {

// Zeroed memory for planes, as calloc gives it (large blocks are fresh zero pages that are not
// cleared again), asking the system for huge pages for large blocks. Throws std::bad_alloc.
void* AllocateZeroedBytes(std::size_t bytes);
// Asks the system for huge pages for the pages inside [p, p + bytes), when large enough: only a
// hint, the contents stay as they are.
void AdviseHugePages(void* p, std::size_t bytes);

// Memory that is zero already: a plane costs nothing until it is touched. The construct without
// a value does nothing, which leaves zeros only because the memory is fresh: good for a vector
// built at its final size and never grown by resize, as DIMatrix's is.
template <class T>
struct ZeroedAllocator {
  using value_type = T;
  ZeroedAllocator() = default;
  template <class U>
  ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(AllocateZeroedBytes(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t) noexcept { std::free(p); }
  template <class U>
  void construct(U*) noexcept {}
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) = default;
};

// One colour channel of a square picture, addressed plane[x][y] (x the column, y the row).
// Stored as one buffer, column after column, so that plane[x] is a contiguous column and the
// sums' fixed order (x outer, y inner) walks memory in sequence.
class DIMatrix {
 public:
  DIMatrix() = default;
  explicit DIMatrix(int side, std::uint8_t fill = 0) : side_(side) {
    const std::size_t size = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
    // Black needs no clearing: the allocator's memory is zero already.
    data_ = fill == 0 ? Storage(size) : Storage(size, fill);
  }

  int Side() const { return side_; }
  bool Empty() const { return side_ == 0; }

  std::uint8_t* operator[](int x) { return data_.data() + static_cast<std::size_t>(x) * side_; }
  const std::uint8_t* operator[](int x) const {
    return data_.data() + static_cast<std::size_t>(x) * side_;
  }

  std::uint8_t* Data() { return data_.data(); }
  const std::uint8_t* Data() const { return data_.data(); }
  std::size_t Size() const { return data_.size(); }

  friend bool operator==(const DIMatrix&, const DIMatrix&) = default;

 private:
  using Storage = std::vector<std::uint8_t, ZeroedAllocator<std::uint8_t>>;
  int side_ = 0;
  Storage data_;
};

// One stored block transformation. In a channel header (Transform 0) DomainX and DomainY hold
// the picture side and, for red, S holds the grey mark.
struct KRecord {
  std::uint16_t RangeSize = 0;
  std::uint16_t RangeX = 0;
  std::uint16_t RangeY = 0;
  std::uint16_t DomainX = 0;
  std::uint16_t DomainY = 0;
  std::uint8_t Transform = 0;
  float S = 0.0f;
  float O = 0.0f;

  friend bool operator==(const KRecord&, const KRecord&) = default;
};

// One channel's code: element 0 is the channel header, then the transformations in quadtree order.
using DKMatrix = std::vector<KRecord>;

enum Channel : std::uint8_t { kRed = 1, kGreen = 2, kBlue = 3 };

// The largest side a channel header can describe.
constexpr int kMaxPictureSide = 32768;

inline KRecord ChannelHeader(int side, float grayMark) {
  KRecord header;
  header.DomainX = static_cast<std::uint16_t>(side);
  header.DomainY = static_cast<std::uint16_t>(side);
  header.S = grayMark;
  return header;
}

// Everything the commands hand to the codec, storage and imaging, and what they leave behind.
struct CodecState {
  // Compression parameters and paths.
  double Epsilon = 2.0;
  std::int32_t MinI = 1;
  std::int32_t MaxI = 1;
  std::int32_t DomainScheme = 3;
  std::int32_t Spacing = 4;
  std::string CompressInput;
  std::string CompressOutput;
  std::string LogPath;

  std::array<DIMatrix, 3> SourcePlanes;  // red, green, blue
  std::array<DKMatrix, 3> Transforms;    // red, green, blue
  std::int32_t CoveredPixels = 0;
  std::int32_t CoveredPercent = 0;
  bool GrayImage = false;

  // Decompression parameters and results.
  std::int32_t Iterations = 10;
  std::int32_t Zoom = 1;
  std::string DecompressInput;
  std::string DecompressOutput;
  std::array<DIMatrix, 3> DecodedPlanes;  // red, green, blue
};

}  // namespace fic
