// The small plot of PSNR against the pass, with the pass on show marked.
#include "app/viewer/psnr_chart.h"

#include <QChart>
#include <QLineSeries>
#include <QScatterSeries>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace fic {

// Plots a list of PSNR values as a line and marks one of them with a separate one-point series on
// the same axes. SetValues replaces the line, fits both axes to it and takes the mark away, so
// MarkPass has to be called after it.
PsnrChart::PsnrChart(QWidget* parent)
    // Given the chart at once: a chart set later leaves the view's default one behind, unowned.
    : QChartView(new QChart, parent), line_(new QLineSeries), marker_(new QScatterSeries),
      passAxis_(new QValueAxis), dbAxis_(new QValueAxis) {
  QChart* chart = this->chart();
  chart->legend()->hide();
  chart->setTitle(tr("PSNR po průchodech (dB)"));
  chart->setMargins(QMargins(2, 2, 2, 2));
  chart->addSeries(line_);
  chart->addSeries(marker_);
  marker_->setMarkerSize(9);
  passAxis_->setLabelFormat("%d");
  for (QValueAxis* axis : {passAxis_, dbAxis_}) {
    // Dynamic ticks anchored at 0 fall on multiples of the interval, whatever the range.
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(0);
  }
  passAxis_->setTitleText(tr("průchod"));
  dbAxis_->setLabelFormat("%.0f");
  chart->addAxis(passAxis_, Qt::AlignBottom);
  chart->addAxis(dbAxis_, Qt::AlignLeft);
  for (QXYSeries* s : {static_cast<QXYSeries*>(line_), static_cast<QXYSeries*>(marker_)}) {
    s->attachAxis(passAxis_);
    s->attachAxis(dbAxis_);
  }
  setRenderHint(QPainter::Antialiasing);
  setMinimumHeight(180);
  SetValues({});
}

void PsnrChart::SetValues(const std::vector<double>& psnr) {
  values_ = psnr;
  QList<QPointF> points;
  double low = 0, high = 10;
  for (std::size_t pass = 0; pass < psnr.size(); ++pass) {
    // A skipped value leaves a gap but does not shift the rest, since x is the pass number itself.
    if (!std::isfinite(psnr[pass])) continue;
    points.append(QPointF(double(pass), psnr[pass]));
    high = std::max(high, psnr[pass]);
  }
  line_->replace(points);
  // Ticks on whole passes and round decibels, whatever the range.
  const double lastPass = std::max<double>(1, double(psnr.size()) - 1);
  passAxis_->setRange(0, lastPass);
  // Eleven values end at pass 10, which gives ceil(10 / 6) = 2 passes between ticks.
  passAxis_->setTickInterval(std::max(1.0, std::ceil(lastPass / 6)));
  const double dbStep = high > 40 ? 10 : 5;
  // Rounded up to a whole step so that the top has a tick: 33 dB gives 35, and 43 dB gives 50.
  dbAxis_->setRange(low, std::ceil(high / dbStep) * dbStep);
  dbAxis_->setTickInterval(dbStep);
  marker_->clear();
}

void PsnrChart::MarkPass(int pass) {
  marker_->clear();
  // Passes without a drawn point get no mark either.
  if (pass >= 0 && pass < int(values_.size()) && std::isfinite(values_[pass])) {
    marker_->append(pass, values_[pass]);
  }
}

int PsnrChart::PointCount() const { return int(line_->count()); }

}  // namespace fic
