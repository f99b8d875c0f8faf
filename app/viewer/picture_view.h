// The viewer's picture: zoom and pan, the partition over it, the split and difference views.
#pragma once

#include <QImage>
#include <QLineF>
#include <QPoint>
#include <QVector>
#include <QWidget>

#include <optional>

#include "codec/model.h"

namespace fic {

class PictureView : public QWidget {
  Q_OBJECT

 public:
  enum class Mode { Decoded, Split, Difference };

  explicit PictureView(QWidget* parent = nullptr);

  // decoded and difference have the decoded side; original (may be null) too.
  void SetPictures(const QImage& decoded, const QImage& original, const QImage& difference,
                   int largestDifference);
  void SetMode(Mode mode);
  Mode CurrentMode() const { return mode_; }
  // The blocks of list (stored side) over a picture decoded at zoom; an empty list draws none.
  void SetPartition(const DKMatrix& list, int zoom);
  void SetShowPartition(bool show);
  bool ShowsPartition() const { return showPartition_; }
  // The record whose range and domain are outlined.
  void SetHighlight(const std::optional<KRecord>& record);

  void FitToWindow();
  void ActualSize();
  // Multiplies the scale, keeping the picture point under anchor (widget coordinates) in place.
  void ZoomBy(double factor, QPointF anchor);
  double Scale() const { return scale_; }
  // The divider's place in the split view, 0..1 of the picture's width.
  double SplitAt() const { return splitAt_; }
  void SetSplitAt(double at);
  // The pixel of the stored picture under a widget point, or nothing outside the picture.
  std::optional<QPoint> StoredPixelAt(QPointF widgetPoint) const;
  // Where a point of the stored picture lies in the widget.
  QPointF WidgetPoint(QPointF stored) const { return offset_ + stored * zoom_ * scale_; }
  const QImage& DecodedPicture() const { return decoded_; }

 signals:
  void HoveredPixel(std::optional<QPoint> storedPixel);
  void ScaleChanged(double scale);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool NearDivider(QPointF widgetPoint) const;
  double DividerX() const;
  void PaintScale(QPainter& painter);
  void SetScale(double scale);

  QImage decoded_, original_, difference_;
  int largestDifference_ = 1;
  Mode mode_ = Mode::Decoded;
  QVector<QLineF> lines_;  // in stored pixels
  int zoom_ = 1;
  bool showPartition_ = false;
  std::optional<KRecord> highlight_;

  double scale_ = 1.0;  // screen pixels per decoded pixel
  QPointF offset_;      // where the picture's top-left corner lies in the widget
  bool fit_ = true;
  double splitAt_ = 0.5;

  enum class Drag { None, Pan, Divider } drag_ = Drag::None;
  QPointF dragFrom_;
};

}  // namespace fic
