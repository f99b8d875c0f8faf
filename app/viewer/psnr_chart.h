// The small plot of PSNR against the pass, with the pass on show marked.
#pragma once

#include <QChartView>

#include <vector>

class QLineSeries;
class QScatterSeries;
class QValueAxis;

namespace fic {

class PsnrChart : public QChartView {
  Q_OBJECT

 public:
  explicit PsnrChart(QWidget* parent = nullptr);

  // PSNR of every pass from 0; infinite values (equal pictures) are left out of the line.
  void SetValues(const std::vector<double>& psnr);
  void MarkPass(int pass);
  // The points drawn, for the tests.
  int PointCount() const;

 private:
  std::vector<double> values_;
  QLineSeries* line_;
  QScatterSeries* marker_;
  QValueAxis* passAxis_;
  QValueAxis* dbAxis_;
};

}  // namespace fic
