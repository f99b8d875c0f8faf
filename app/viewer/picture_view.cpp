// The viewer's picture: zoom and pan, the partition over it, the split and difference views.
#include "app/viewer/picture_view.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "commands/inspect_drawing.h"

namespace fic {
namespace {

// Shows one decoded picture at a free scale and place, and turns mouse input into zooming,
// panning, divider moves and hover reports. Three coordinate systems meet here: a stored pixel
// times zoom_ is a decoded pixel, and that times scale_ plus offset_ is a widget point. With zoom
// 2, scale 3 and offset 5, stored 10 lies at 65. While fit_ is set, a resize fits the picture
// again; zooming or panning by hand clears it. The setters only store state and ask for a repaint,
// and paintEvent draws everything from that state.
constexpr double kMinScale = 1.0 / 16;
constexpr double kMaxScale = 64.0;
constexpr double kWheelStep = 1.25;     // per notch of the wheel
constexpr double kDividerGrab = 6.0;    // how near the divider a press takes it, screen pixels
constexpr int kHighlightWidth = 2;      // screen pixels

// White text on a dark box, readable over any picture.
void PaintLabel(QPainter& painter, const QRectF& within, Qt::Alignment side, const QString& text) {
  const QRectF box = painter.boundingRect(within, side | Qt::AlignTop, text).adjusted(-4, -1, 4, 1);
  painter.fillRect(box, QColor(0, 0, 0, 150));
  painter.setPen(Qt::white);
  painter.drawText(within, side | Qt::AlignTop, text);
}

}  // namespace

PictureView::PictureView(QWidget* parent) : QWidget(parent) {
  // Without tracking, move events come only while a button is held, and hovering would report
  // nothing.
  setMouseTracking(true);
  setMinimumSize(200, 200);
  setFocusPolicy(Qt::StrongFocus);
}

void PictureView::SetPictures(const QImage& decoded, const QImage& original, const QImage& difference,
                              int largestDifference) {
  const bool newSize = decoded.size() != decoded_.size();
  decoded_ = decoded;
  original_ = original;
  difference_ = difference;
  // At least 1, so the scale's upper end never equals its lower end, even for equal pictures.
  largestDifference_ = std::max(1, largestDifference);
  // Only a new size brings fitting back; stepping through passes of one size keeps the user's zoom
  // and place.
  if (newSize) fit_ = true;
  if (fit_) FitToWindow();
  update();
}

void PictureView::SetMode(Mode mode) {
  mode_ = mode;
  update();
}

void PictureView::SetPartition(const DKMatrix& list, int zoom) {
  lines_ = PartitionLines(list);
  zoom_ = zoom;
  // The outlined record came from the former list and may not be in this one.
  highlight_.reset();
  update();
}

void PictureView::SetShowPartition(bool show) {
  showPartition_ = show;
  if (!show) highlight_.reset();
  update();
}

void PictureView::SetHighlight(const std::optional<KRecord>& record) {
  highlight_ = record;
  update();
}

// Clamps the scale and reports it, but leaves offset_ alone. Callers place the picture afterwards,
// using scale_ and not the value they asked for, since clamping may have changed it.
void PictureView::SetScale(double scale) {
  scale_ = std::clamp(scale, kMinScale, kMaxScale);
  emit ScaleChanged(scale_);
}

void PictureView::FitToWindow() {
  fit_ = true;
  if (decoded_.isNull()) return;
  // A 512-pixel picture in an 800 × 600 widget gets min(1.56, 1.17) = 1.17, fills the height and
  // starts at x = 100.
  SetScale(std::min(width() / double(decoded_.width()), height() / double(decoded_.height())));
  offset_ = QPointF((width() - decoded_.width() * scale_) / 2, (height() - decoded_.height() * scale_) / 2);
  update();
}

void PictureView::ActualSize() {
  fit_ = false;
  SetScale(1.0);
  // Whole offsets keep picture pixels on the widget's pixel grid at scale 1; half a pixel would
  // blur or shift them.
  offset_ = QPointF(std::round((width() - decoded_.width()) / 2.0), std::round((height() - decoded_.height()) / 2.0));
  update();
}

void PictureView::ZoomBy(double factor, QPointF anchor) {
  if (decoded_.isNull()) return;
  fit_ = false;
  const QPointF at = (anchor - offset_) / scale_;  // the picture point under the anchor
  SetScale(scale_ * factor);
  // With offset 100, scale 2 and the anchor at 300, the point is 100; at scale 2.5 the offset
  // becomes 300 - 250 = 50, and the point still lies at 300.
  offset_ = anchor - at * scale_;
  update();
}

void PictureView::SetSplitAt(double at) {
  splitAt_ = std::clamp(at, 0.0, 1.0);
  update();
}

std::optional<QPoint> PictureView::StoredPixelAt(QPointF widgetPoint) const {
  if (decoded_.isNull()) return std::nullopt;
  const QPointF p = (widgetPoint - offset_) / scale_ / zoom_;
  // Floor, not a plain cast: -0.5 must become -1 and be refused, where a cast would make it pixel
  // 0.
  const int x = static_cast<int>(std::floor(p.x()));
  const int y = static_cast<int>(std::floor(p.y()));
  const int side = decoded_.width() / zoom_;
  if (x < 0 || y < 0 || x >= side || y >= side) return std::nullopt;
  return QPoint(x, y);
}

double PictureView::DividerX() const { return offset_.x() + splitAt_ * decoded_.width() * scale_; }

bool PictureView::NearDivider(QPointF widgetPoint) const {
  return mode_ == Mode::Split && !original_.isNull() && std::abs(widgetPoint.x() - DividerX()) <= kDividerGrab;
}

void PictureView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(48, 48, 48));
  if (decoded_.isNull()) return;

  const QRectF target(offset_, QSizeF(decoded_.width() * scale_, decoded_.height() * scale_));
  // A mode whose picture is missing falls back to the plain decoded picture.
  const bool split = mode_ == Mode::Split && !original_.isNull();
  const bool difference = mode_ == Mode::Difference && !difference_.isNull();
  // Pixels stay sharp squares when enlarged; a reduced picture is averaged rather than sampled.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, scale_ < 1.0);
  painter.drawImage(target, difference ? difference_ : decoded_);
  if (split) {
    // The original left of the divider, the decoded picture right of it.
    const double cut = splitAt_ * decoded_.width();
    painter.drawImage(QRectF(offset_, QSizeF(cut * scale_, target.height())), original_,
                      QRectF(0, 0, cut, original_.height()));
  }

  painter.save();
  painter.translate(offset_);
  // From here to restore() the painter works in stored pixels, the unit of the partition lines and
  // of the records.
  painter.scale(scale_ * zoom_, scale_ * zoom_);
  if (showPartition_) {
    // Width 0 is a cosmetic pen: one pixel wide at any scale.
    painter.setPen(QPen(kPartitionColour, 0));
    painter.drawLines(lines_);
  }
  if (highlight_) {
    QPen pen(kDomainColour, kHighlightWidth);
    // Keeps the outline's width in screen pixels; otherwise the painter's scale would thicken it.
    pen.setCosmetic(true);
    painter.setPen(pen);
    painter.drawRect(DomainRect(*highlight_));
    pen.setColor(kRangeColour);
    painter.setPen(pen);
    // The range comes after the domain, so it stays visible where the two overlap.
    painter.drawRect(RangeRect(*highlight_));
  }
  painter.restore();

  if (split) {
    const double x = DividerX();
    painter.setPen(QPen(Qt::white, 2));
    painter.drawLine(QPointF(x, target.top()), QPointF(x, target.bottom()));
    // Keeps the labels in sight when the picture's top edge is above the widget.
    const QRectF labels(target.left() + 6, std::max(0.0, target.top()) + 4, target.width() - 12, 20);
    PaintLabel(painter, labels, Qt::AlignLeft, tr("Originál"));
    PaintLabel(painter, labels, Qt::AlignRight, tr("Dekódovaný"));
  }
  if (difference) PaintScale(painter);
}

// The colour scale of the difference view, from 0 to the largest difference.
void PictureView::PaintScale(QPainter& painter) {
  const QRectF bar(width() - 34, 16, 14, std::max(60, height() - 48));
  QLinearGradient gradient(bar.bottomLeft(), bar.topLeft());
  // Nine samples of ScaleColour, blended between, stand for the whole scale; 0 is at the bottom.
  for (int i = 0; i <= 8; ++i) gradient.setColorAt(i / 8.0, QColor(ScaleColour(i / 8.0)));
  painter.fillRect(bar.adjusted(-40, -12, 16, 22), QColor(0, 0, 0, 160));
  painter.fillRect(bar, gradient);
  painter.setPen(Qt::white);
  painter.drawRect(bar);
  painter.drawText(QRectF(bar.left() - 40, bar.top() - 8, 36, 16), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(largestDifference_));
  painter.drawText(QRectF(bar.left() - 40, bar.bottom() - 8, 36, 16), Qt::AlignRight | Qt::AlignVCenter,
                   QStringLiteral("0"));
}

void PictureView::wheelEvent(QWheelEvent* event) {
  // A common wheel sends 120 per notch. Finer devices send less: 60 is half a notch and zooms by
  // about 1.12.
  const double notches = event->angleDelta().y() / 120.0;
  if (notches != 0) ZoomBy(std::pow(kWheelStep, notches), event->position());
  event->accept();
}

void PictureView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  drag_ = NearDivider(event->position()) ? Drag::Divider : Drag::Pan;
  dragFrom_ = event->position();
  setCursor(drag_ == Drag::Divider ? Qt::SplitHCursor : Qt::ClosedHandCursor);
}

void PictureView::mouseMoveEvent(QMouseEvent* event) {
  const QPointF p = event->position();
  if (drag_ == Drag::Pan) {
    // Otherwise the next resize would fit the picture again and undo the pan.
    fit_ = false;
    offset_ += p - dragFrom_;
    // Each move adds only the step since the last one, so the starting point has to follow the
    // mouse.
    dragFrom_ = p;
    update();
  } else if (drag_ == Drag::Divider) {
    // The mouse position as a share of the picture's width on screen; SetSplitAt holds it within 0
    // and 1 when the drag leaves the picture.
    SetSplitAt((p.x() - offset_.x()) / (decoded_.width() * scale_));
  } else {
    setCursor(NearDivider(p) ? Qt::SplitHCursor : Qt::ArrowCursor);
  }
  emit HoveredPixel(StoredPixelAt(p));
}

void PictureView::mouseReleaseEvent(QMouseEvent*) {
  drag_ = Drag::None;
  unsetCursor();
}

void PictureView::leaveEvent(QEvent*) { emit HoveredPixel(std::nullopt); }

void PictureView::resizeEvent(QResizeEvent*) {
  if (fit_) FitToWindow();
}

}  // namespace fic
