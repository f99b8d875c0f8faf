// Memory for planes: zero from the start, in huge pages where the system gives them.
#include <cstdint>
#include <cstdlib>
#include <new>

#include "codec/model.h"

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace fic {

namespace {

// Below this a block is too small for its page faults and address translations to matter.
constexpr std::size_t kHugePagesFromBytes = std::size_t{8} << 20;

}  // namespace

void AdviseHugePages(void* p, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  // A plane of side 16384 is 65536 pages of 4 KiB, each faulted in by the kernel and translated
  // on its own: with huge pages that is 128, and the decoder and the writer spend a second less
  // at zoom 32. The system gives them on request only (its usual setting), and glibc's malloc
  // asks only when a variable set before the program started tells it to. A refusal changes
  // nothing.
  if (bytes >= kHugePagesFromBytes) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(p) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) / page * page;
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
#else
  (void)p;
  (void)bytes;
#endif
}

void* AllocateZeroedBytes(std::size_t bytes) {
  void* p = std::calloc(bytes, 1);
  if (p == nullptr) throw std::bad_alloc();
  AdviseHugePages(p, bytes);
  return p;
}

}  // namespace fic
