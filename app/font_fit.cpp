// Keeps a window laid out at fixed positions readable in whatever font the desktop uses.
#include "app/font_fit.h"

#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace fic {
namespace {

// Steps of 2 % find a factor within a pixel or two of the least one; 4 covers any desktop font
// a layout of this size can still show on a screen.
constexpr double kFactorStep = 0.02;
constexpr double kLargestFactor = 4.0;
// Room kept between a label's text and the control beside it; the layouts leave at least this.
constexpr int kLabelGap = 3;

int Scaled(int value, double factor) { return qRound(value * factor); }

QRect Scaled(const QRect& r, double factor) {
  return {Scaled(r.x(), factor), Scaled(r.y(), factor), Scaled(r.width(), factor),
          Scaled(r.height(), factor)};
}

}  // namespace

FontFit::FontFit(QWidget& window, QWidget& client, int menuHeight)
    : QObject(&window),
      window_(window),
      clientLayout_(window.width(), window.height() - menuHeight),
      menuHeight_(menuHeight),
      appliedSize_(window.size()) {
  // The layout names what it places; the rest, such as a file-name edit's button, follow
  // their own controls.
  for (QObject* child : client.children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (widget && !widget->isWindow() && !widget->objectName().isEmpty()) {
      placed_.push_back({widget, widget->geometry()});
    }
  }
  window.installEventFilter(this);
  Fit();
}

bool FontFit::Fits(double factor) const {
  const QRect client(QPoint(0, 0), QSize(Scaled(clientLayout_.width(), factor),
                                         Scaled(clientLayout_.height(), factor)));
  for (const Placed& label : placed_) {
    if (qobject_cast<QLabel*>(label.Widget) == nullptr) continue;
    const QRect text(Scaled(label.Layout, factor).topLeft(), label.Widget->sizeHint());
    if (!client.contains(text)) return false;
    for (const Placed& other : placed_) {
      if (other.Widget != label.Widget &&
          text.adjusted(0, 0, kLabelGap, 0).intersects(Scaled(other.Layout, factor))) {
        return false;
      }
    }
  }
  return true;
}

void FontFit::Fit() {
  fitPending_ = false;
  factor_ = 1.0;
  while (factor_ < kLargestFactor && !Fits(factor_)) factor_ += kFactorStep;
  for (const Placed& p : placed_) {
    QRect r = Scaled(p.Layout, factor_);
    if (qobject_cast<QLabel*>(p.Widget) != nullptr) r.setSize(p.Widget->sizeHint());
    p.Widget->setGeometry(r);
  }
  int menu = 0;
  if (auto* main = qobject_cast<QMainWindow*>(&window_); main != nullptr && menuHeight_ > 0) {
    menu = std::max(menuHeight_, main->menuBar()->sizeHint().height());
    main->menuBar()->setFixedHeight(menu);
  }
  const QSize size(Scaled(clientLayout_.width(), factor_),
                   menu + Scaled(clientLayout_.height(), factor_));
  // A size the user gave the window stays until the layout itself changes size.
  if (size != appliedSize_) {
    window_.resize(size);
    appliedSize_ = size;
  }
}

bool FontFit::eventFilter(QObject* watched, QEvent* event) {
  // The controls take the new font after the window; the fit waits for them.
  const bool fontChange =
      event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange;
  if (watched == &window_ && fontChange && !fitPending_) {
    fitPending_ = true;
    QTimer::singleShot(0, this, &FontFit::Fit);
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace fic
