// An edit box for a path with a 23-pixel button at its right that opens a file dialog.
#include "app/file_name_edit.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QImageReader>
#include <QKeySequence>
#include <QLabel>
#include <QStyle>
#include <QToolButton>

namespace fic {
namespace {

constexpr int kPreviewSide = 160;

// A picture preview beside the dialog's file list, following the current file.
void AddPreview(QFileDialog& dialog) {
  auto* preview = new QLabel(&dialog);
  preview->setObjectName(QStringLiteral("Preview"));
  preview->setFixedSize(kPreviewSide, kPreviewSide);
  preview->setAlignment(Qt::AlignCenter);
  preview->setFrameShape(QFrame::StyledPanel);
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
    grid->addWidget(preview, 1, grid->columnCount(), 1, 1, Qt::AlignTop);
  }
  QObject::connect(&dialog, &QFileDialog::currentChanged, preview, [preview](const QString& path) {
    QImageReader reader(path);
    QImage image;
    if (QFileInfo(path).isFile() && reader.canRead()) {
      const QSize size = reader.size();
      if (size.isValid()) {
        reader.setScaledSize(size.scaled(kPreviewSide - 4, kPreviewSide - 4, Qt::KeepAspectRatio)
                                 .boundedTo(size));
      }
      image = reader.read();
    }
    if (image.isNull()) {
      preview->clear();
    } else {
      preview->setPixmap(QPixmap::fromImage(image));
    }
  });
}

}  // namespace

FileNameEdit::FileNameEdit(QWidget* parent) : QLineEdit(parent) {
  button_ = new QToolButton(parent);
  button_->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  button_->setFocusPolicy(Qt::NoFocus);  // the box alone is in the tab order
  connect(button_, &QToolButton::clicked, this, &FileNameEdit::ChooseFile);
  // The button takes no focus, so the box opens the dialog from the keyboard, with the keys
  // that open a combo box's list.
  auto* open = new QAction(this);
  open->setShortcuts(OpenKeys());
  open->setShortcutContext(Qt::WidgetShortcut);
  connect(open, &QAction::triggered, this, &FileNameEdit::ChooseFile);
  addAction(open);
  QStringList keys;
  for (const QKeySequence& key : OpenKeys()) keys << key.toString(QKeySequence::NativeText);
  const QString tip = QStringLiteral("Vybrat soubor (%1)").arg(keys.join(QStringLiteral(" nebo ")));
  setToolTip(tip);
  button_->setToolTip(tip);
  PlaceButton();
}

FileNameEdit::~FileNameEdit() { delete button_; }

QList<QKeySequence> FileNameEdit::OpenKeys() {
  return {QKeySequence(Qt::ALT | Qt::Key_Down), QKeySequence(Qt::Key_F4)};
}

std::unique_ptr<QFileDialog> FileNameEdit::CreateDialog() {
  QString folder;
  if (!text().isEmpty()) folder = QFileInfo(text()).absolutePath();
  auto dialog = std::make_unique<QFileDialog>(window(), QString(), folder, filter_);
  // The preview needs Qt's own dialog; the others use it too so that all three look alike.
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  // Neither an existing file is demanded nor a replacement confirmed.
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setNameFilter(filter_);
  dialog->selectNameFilter(filter_);
  if (!text().isEmpty()) dialog->selectFile(text());
  if (picturePreview_) AddPreview(*dialog);
  return dialog;
}

void FileNameEdit::ChooseFile() {
  const auto dialog = CreateDialog();
  if (dialog->exec() != QDialog::Accepted) return;
  const QStringList chosen = dialog->selectedFiles();
  if (!chosen.isEmpty()) setText(QDir::toNativeSeparators(chosen.first()));
}

bool FileNameEdit::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange && button_) {
    button_->setParent(parentWidget());
    PlaceButton();
    if (isVisible()) button_->show();
  }
  return QLineEdit::event(event);
}

void FileNameEdit::moveEvent(QMoveEvent* event) {
  QLineEdit::moveEvent(event);
  PlaceButton();
}

void FileNameEdit::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  PlaceButton();
}

void FileNameEdit::showEvent(QShowEvent* event) {
  QLineEdit::showEvent(event);
  if (button_) button_->show();
}

void FileNameEdit::hideEvent(QHideEvent* event) {
  QLineEdit::hideEvent(event);
  // A hidden window hides its children too; only the box's own hiding takes the button along.
  if (button_ && isHidden()) button_->hide();
}

void FileNameEdit::changeEvent(QEvent* event) {
  QLineEdit::changeEvent(event);
  if (event->type() == QEvent::EnabledChange && button_) button_->setEnabled(isEnabled());
}

void FileNameEdit::PlaceButton() {
  if (button_) button_->setGeometry(x() + width(), y(), kButtonWidth, height());
}

}  // namespace fic
