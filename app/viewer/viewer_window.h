// fic-view's window: a compressed file decoded pass by pass, its partition, its numbers, and
// the comparison with the original picture.
#pragma once

#include <QFutureWatcher>
#include <QMainWindow>
#include <QString>
#include <QUrl>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "commands/inspect.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QSpinBox;

namespace fic {

class PictureView;
class PsnrChart;

class ViewerWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit ViewerWindow(QWidget* parent = nullptr);
  ~ViewerWindow() override;

  // Each shows what went wrong in a message box and returns false; what was open stays open.
  bool OpenFile(const QString& path);
  bool OpenOriginal(const QString& path);
  bool SaveView(const QString& path);
  // What a drop brings: a compressed file (.dat) opens, any other file is taken for the original.
  void OpenDropped(const QList<QUrl>& urls);

  bool IsDecoding() const { return watcher_.isRunning(); }
  void CancelDecoding();
  PictureView& View() { return *view_; }
  const DecodedPasses* Passes() const { return passes_.get(); }
  // PSNR (all channels) of every kept pass; empty without an original.
  std::vector<double> PassPsnr() const;

 signals:
  // A decode has ended: finished, refused or cancelled.
  void DecodeEnded();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // What the worker hands back.
  struct Outcome {
    std::shared_ptr<const DecodedPasses> Passes;
    std::array<DIMatrix, 3> Original;  // enlarged to the decoded side; empty without one
    std::vector<ErrorTotals> Errors;
    QString Error;
    bool Cancelled = false;
  };

  void BuildMenu();
  QWidget* BuildPanel();
  void StartDecode();
  void DecodeFinished();
  void ShowPass(int pass);
  void ShowPartition();
  void ShowHover(std::optional<QPoint> storedPixel);
  void UpdateNumbers();
  void UpdateCompareControls();
  void ChooseFile();
  void ChooseOriginal();
  void ChooseSavePath();
  QString LastFolder() const;
  void RememberFolder(const QString& path);
  void Warn(const QString& what, const std::string& detail);

  std::shared_ptr<const InspectedFile> file_;
  QString originalPath_;
  std::shared_ptr<const std::array<DIMatrix, 3>> original_;  // at the stored side

  std::shared_ptr<const DecodedPasses> passes_;
  std::array<DIMatrix, 3> zoomedOriginal_;
  QImage originalImage_;
  std::vector<ErrorTotals> errors_;

  QFutureWatcher<Outcome> watcher_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  bool restart_ = false;

  PictureView* view_;
  PsnrChart* chart_;
  QSpinBox* zoom_;
  QSpinBox* iterations_;
  QSlider* slider_;
  QLabel* passLabel_;
  QCheckBox* partition_;
  QComboBox* channel_;
  QComboBox* mode_;
  QLabel* numbers_;
  QLabel* record_;
  QLabel* scale_;
  QProgressBar* progress_;
  QPushButton* cancelButton_;
};

}  // namespace fic
