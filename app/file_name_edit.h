// An edit box for a path with a 23-pixel button at its right that opens a file dialog.
#pragma once

#include <QKeySequence>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QString>
#include <QToolButton>

#include <memory>

class QFileDialog;

namespace fic {

// The box itself keeps the geometry the layout gives it; the button sits just beyond its right
// edge in the same parent and follows it, so the box's size is the edit's alone.
class FileNameEdit : public QLineEdit {
  Q_OBJECT
  Q_PROPERTY(QString filter READ filter WRITE setFilter)
  Q_PROPERTY(bool picturePreview READ picturePreview WRITE setPicturePreview)

 public:
  static constexpr int kButtonWidth = 23;

  explicit FileNameEdit(QWidget* parent = nullptr);
  ~FileNameEdit() override;

  // Properties set by the layouts; uic calls Qt-style setters.
  // One mask, such as "*.bmp": both the filter's description and its pattern.
  QString filter() const { return filter_; }
  void setFilter(const QString& mask) { filter_ = mask; }

  bool picturePreview() const { return picturePreview_; }
  void setPicturePreview(bool on) { picturePreview_ = on; }

  QToolButton* Button() const { return button_; }

  // The keys that open the dialog while the box has the focus.
  static QList<QKeySequence> OpenKeys();

  // The dialog the button opens, set up and not yet shown.
  std::unique_ptr<QFileDialog> CreateDialog();

  // Opens the dialog; a chosen path replaces the text.
  void ChooseFile();

 protected:
  bool event(QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void PlaceButton();

  QString filter_;
  bool picturePreview_ = false;
  QPointer<QToolButton> button_;
};

}  // namespace fic
