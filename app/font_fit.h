// Keeps a window laid out at fixed positions readable in whatever font the desktop uses.
#pragma once

#include <QObject>
#include <QRect>
#include <QSize>

#include <vector>

class QWidget;

namespace fic {

// Labels take their text's size in their font. While every text fits beside its neighbours
// the layout's positions stay as they are; when a larger desktop font would run a label under
// a neighbour or out of the window, the whole layout grows by the least factor that frees
// every label, as a form designed for a smaller font is scaled. A main window's menu bar takes
// at least the height its font needs. Later font changes are followed.
class FontFit : public QObject {
 public:
  // client holds the laid-out controls: the window itself, or a main window's central widget
  // below a menu bar of menuHeight pixels.
  FontFit(QWidget& window, QWidget& client, int menuHeight = 0);

  // The factor the layout is drawn at; 1 while every label fits.
  double Factor() const { return factor_; }

  void Fit();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Placed {
    QWidget* Widget;
    QRect Layout;
  };

  bool Fits(double factor) const;

  QWidget& window_;
  QSize clientLayout_;
  int menuHeight_;
  std::vector<Placed> placed_;
  double factor_ = 1.0;
  QSize appliedSize_;
  bool fitPending_ = false;
};

}  // namespace fic
