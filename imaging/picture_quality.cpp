// How close a decoded picture is to its original: squared errors per channel and PSNR.
#include "imaging/picture_quality.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace fic {

// Squared differences are summed as integers in an ErrorTotals, from two whole pictures or plane
// by plane, and become decibels only when a PSNR is asked for. On the plane route the PSNR stays
// NaN until the caller sets Samples.
double Psnr(std::int64_t sumSquares, std::int64_t samples) {
  if (samples <= 0) return std::numeric_limits<double>::quiet_NaN();
  if (sumSquares == 0) return std::numeric_limits<double>::infinity();
  // A mean squared error of 1 (sumSquares equal to samples) gives 10 log10(65025), about 48.13 dB.
  return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(samples) / static_cast<double>(sumSquares));
}

double ErrorTotals::Psnr(int channel) const { return fic::Psnr(SumSquares[channel], Samples); }

double ErrorTotals::PsnrOverall() const {
  // Pooling the sums keeps the result finite when just one channel matches exactly; averaging
  // three PSNRs would not.
  return fic::Psnr(SumSquares[0] + SumSquares[1] + SumSquares[2], 3 * Samples);
}

std::string FormatDecibels(double psnr) {
  if (std::isinf(psnr)) return "inf";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", psnr);
  return buf;
}

ErrorTotals ComparePictures(const QImage& a, const QImage& b) {
  ErrorTotals totals;
  for (int y = 0; y < a.height(); ++y) {
    const auto* la = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* lb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      totals.Add(0, qRed(la[x]), qRed(lb[x]));
      totals.Add(1, qGreen(la[x]), qGreen(lb[x]));
      totals.Add(2, qBlue(la[x]), qBlue(lb[x]));
    }
  }
  // Widened before multiplying, so the product is not limited to int.
  totals.Samples = static_cast<std::int64_t>(a.width()) * a.height();
  return totals;
}

void AddPlaneErrors(ErrorTotals& totals, int channel, const DIMatrix& decoded, const DIMatrix& original) {
  const std::uint8_t* d = decoded.Data();
  const std::uint8_t* o = original.Data();
  // Only decoded sets the bound, so original must hold at least as many samples.
  for (std::size_t i = 0; i < decoded.Size(); ++i) totals.Add(channel, d[i], o[i]);
}

}  // namespace fic
