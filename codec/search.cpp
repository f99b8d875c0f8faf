// Domain starts shared by every searcher.
#include "codec/search.h"

namespace fic {

std::uint16_t DomainStep(int domainScheme, int spacing, int R) {
  int step = spacing;
  if (domainScheme == 2) step = (2 * (R - 1)) / spacing;
  if (domainScheme == 3) step = spacing / (2 * (R - 1));
  // Integer division can reach 0, as 4 / 14 does in scheme 3 at R = 8; DomainStartCount divides by
  // this.
  return static_cast<std::uint16_t>(step < 1 ? 1 : step);
}

int DomainStartCount(int N, int R, int step) {
  const int P = N - 2 * R + 1;
  // With N = 64, R = 8, step = 4: 49 / 4 = 12 starts, 0 to 44.
  const int count = P / step;
  return count < 1 ? 1 : count;
}

}  // namespace fic
