// fic-view's window: a compressed file decoded pass by pass, its partition, its numbers, and
// the comparison with the original picture.
#include "app/viewer/viewer_window.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QThread>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrent>

#include <cmath>

#include "app/command_run.h"
#include "app/viewer/picture_view.h"
#include "app/viewer/psnr_chart.h"
#include "codec/cancelled.h"
#include "commands/decompress_command.h"
#include "commands/inspect_drawing.h"

namespace fic {
namespace {

// Keeps one open file, an optional original and the last finished decode, and shows them through
// the picture view, the chart and the number table. StartDecode runs the decoding and the error
// totals on a worker thread; the worker touches no widget and hands back one Outcome, which
// DecodeFinished takes over in the window's thread. From there ShowPass and ShowPartition feed the
// view. At most one decode runs at a time: a request made meanwhile cancels it and sets restart_,
// and DecodeFinished starts the new one.
constexpr const char* kTitle = "Prohlížeč fraktální komprese";
constexpr const char* kLastFolderKey = "lastFolder";
constexpr int kProgressMax = 1000;  // ProgressShare counts in thousandths
const char* const kChannelNames[] = {"červený", "zelený", "modrý"};
constexpr int kViewWidth = 820;  // first sizes of the picture and the panel beside it
constexpr int kPanelWidth = 380;

QString Number(double value, int decimals) { return QLocale().toString(value, 'f', decimals); }

QString Decibels(double psnr) {
  // Equal pictures have no error, which makes their PSNR infinite.
  return std::isinf(psnr) ? QStringLiteral("∞ dB") : Number(psnr, 2) + QStringLiteral(" dB");
}

bool IsCompressedFile(const QString& path) { return QFileInfo(path).suffix().compare("dat", Qt::CaseInsensitive) == 0; }

}  // namespace

ViewerWindow::ViewerWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QStringLiteral("fic-view"));
  setAcceptDrops(true);
  resize(kViewWidth + kPanelWidth, 800);

  // The order of building matters: BuildPanel connects its buttons to view_, and BuildMenu uses
  // the partition_ and mode_ that BuildPanel creates.
  view_ = new PictureView;
  view_->setObjectName("view");
  auto* splitter = new QSplitter;
  splitter->addWidget(view_);
  splitter->addWidget(BuildPanel());
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 0);
  splitter->setSizes({kViewWidth, kPanelWidth});
  setCentralWidget(splitter);
  BuildMenu();

  progress_ = new QProgressBar;
  progress_->setObjectName("progress");
  // The same range the worker gives its promise, so progress values pass through unchanged.
  progress_->setRange(0, kProgressMax);
  progress_->setMaximumWidth(240);
  cancelButton_ = new QPushButton(tr("Zrušit"));
  cancelButton_->setObjectName("cancel");
  scale_ = new QLabel;
  statusBar()->addPermanentWidget(scale_);
  statusBar()->addPermanentWidget(progress_);
  statusBar()->addPermanentWidget(cancelButton_);
  progress_->hide();
  cancelButton_->hide();

  connect(cancelButton_, &QPushButton::clicked, this, &ViewerWindow::CancelDecoding);
  connect(&watcher_, &QFutureWatcher<Outcome>::progressValueChanged, progress_, &QProgressBar::setValue);
  connect(&watcher_, &QFutureWatcher<Outcome>::finished, this, &ViewerWindow::DecodeFinished);
  connect(view_, &PictureView::HoveredPixel, this, &ViewerWindow::ShowHover);
  connect(view_, &PictureView::ScaleChanged, this,
          [this](double scale) { scale_->setText(tr("Měřítko %1 %").arg(std::lround(scale * 100))); });
  UpdateCompareControls();
  UpdateNumbers();
}

// The worker is told to stop and then waited for, so no decode outlives the window.
ViewerWindow::~ViewerWindow() {
  CancelDecoding();
  watcher_.waitForFinished();
}

void ViewerWindow::BuildMenu() {
  QMenu* file = menuBar()->addMenu(tr("&Soubor"));
  file->addAction(tr("&Otevřít…"), QKeySequence::Open, this, &ViewerWindow::ChooseFile);
  file->addAction(tr("Otevřít &originál…"), this, &ViewerWindow::ChooseOriginal);
  file->addAction(tr("&Uložit pohled jako PNG…"), QKeySequence::Save, this, &ViewerWindow::ChooseSavePath);
  file->addSeparator();
  file->addAction(tr("&Konec"), QKeySequence::Quit, this, &QWidget::close);
  QMenu* show = menuBar()->addMenu(tr("&Zobrazit"));
  show->addAction(tr("&Přizpůsobit oknu"), QKeySequence(Qt::CTRL | Qt::Key_0), view_, &PictureView::FitToWindow);
  show->addAction(tr("&100 %"), QKeySequence(Qt::CTRL | Qt::Key_1), view_, &PictureView::ActualSize);
  show->addSeparator();
  QAction* blocks = show->addAction(tr("&Rozdělení na bloky"), QKeySequence(Qt::CTRL | Qt::Key_B));
  blocks->setCheckable(true);
  // Menu entry and check box drive each other. This ends by itself, because toggled is sent only
  // when the state really changes.
  connect(blocks, &QAction::toggled, partition_, &QCheckBox::setChecked);
  connect(partition_, &QCheckBox::toggled, blocks, &QAction::setChecked);
  // One key for each entry of mode_, in the same order; an added mode needs a key here too, or the
  // loop reads past the array.
  const QKeySequence modeKeys[] = {QKeySequence(Qt::CTRL | Qt::Key_D), QKeySequence(Qt::CTRL | Qt::Key_R),
                                   QKeySequence(Qt::CTRL | Qt::Key_E)};
  for (int i = 0; i < mode_->count(); ++i) {
    show->addAction(mode_->itemText(i), modeKeys[i], this, [this, i] {
      // The shortcuts stay active while the box is disabled, so the check has to be made here.
      if (mode_->isEnabled()) mode_->setCurrentIndex(i);
    });
  }
}

QWidget* ViewerWindow::BuildPanel() {
  auto* panel = new QWidget;
  panel->setMinimumWidth(320);
  auto* layout = new QVBoxLayout(panel);

  auto* decoding = new QGroupBox(tr("Dekódování"));
  auto* form = new QFormLayout(decoding);
  zoom_ = new QSpinBox;
  zoom_->setObjectName("zoom");
  zoom_->setRange(1, 8);
  // Without this, typing 10 would start a decode for 1 first.
  zoom_->setKeyboardTracking(false);
  iterations_ = new QSpinBox;
  iterations_->setObjectName("iterations");
  iterations_->setRange(0, kMaxViewIterations);
  iterations_->setValue(10);
  iterations_->setKeyboardTracking(false);
  form->addRow(tr("Zvětšení δ:"), zoom_);
  form->addRow(tr("Iterace:"), iterations_);
  slider_ = new QSlider(Qt::Horizontal);
  slider_->setObjectName("passes");
  // Stays at the single value 0 until a decode tells how many passes there are.
  slider_->setRange(0, 0);
  passLabel_ = new QLabel;
  passLabel_->setObjectName("passLabel");
  form->addRow(passLabel_, slider_);
  layout->addWidget(decoding);

  chart_ = new PsnrChart;
  chart_->setObjectName("psnrChart");
  layout->addWidget(chart_);

  auto* looks = new QGroupBox(tr("Pohled"));
  auto* lookForm = new QFormLayout(looks);
  auto* buttons = new QHBoxLayout;
  auto* fit = new QPushButton(tr("Přizpůsobit oknu"));
  fit->setObjectName("fit");
  auto* actual = new QPushButton(tr("100 %"));
  actual->setObjectName("actual");
  buttons->addWidget(fit);
  buttons->addWidget(actual);
  lookForm->addRow(buttons);
  mode_ = new QComboBox;
  mode_->setObjectName("mode");
  // The order is that of PictureView::Mode: the index is cast to it below, and DecodeFinished
  // picks the comparison by index 1.
  mode_->addItems({tr("Dekódovaný obraz"), tr("Porovnání s originálem"), tr("Rozdíl od originálu")});
  lookForm->addRow(tr("Zobrazit:"), mode_);
  partition_ = new QCheckBox(tr("Rozdělení na bloky"));
  partition_->setObjectName("partition");
  channel_ = new QComboBox;
  channel_->setObjectName("channel");
  // The index in this box is also the index into the file's Transforms.
  for (const char* name : kChannelNames) channel_->addItem(tr(name));
  lookForm->addRow(partition_, channel_);
  layout->addWidget(looks);

  record_ = new QLabel;
  record_->setObjectName("record");
  record_->setWordWrap(true);
  record_->setMinimumHeight(48);
  layout->addWidget(record_);
  numbers_ = new QLabel;
  numbers_->setObjectName("numbers");
  numbers_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  numbers_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  layout->addWidget(numbers_, 1);

  // Connected only after everything is built: filling channel_ already changes its index, and
  // ShowPartition would then reach for a record_ that did not exist yet.
  connect(zoom_, &QSpinBox::valueChanged, this, &ViewerWindow::StartDecode);
  connect(iterations_, &QSpinBox::valueChanged, this, &ViewerWindow::StartDecode);
  connect(slider_, &QSlider::valueChanged, this, &ViewerWindow::ShowPass);
  connect(fit, &QPushButton::clicked, view_, &PictureView::FitToWindow);
  connect(actual, &QPushButton::clicked, view_, &PictureView::ActualSize);
  connect(mode_, &QComboBox::currentIndexChanged, this,
          [this](int index) { view_->SetMode(static_cast<PictureView::Mode>(index)); });
  connect(partition_, &QCheckBox::toggled, this, &ViewerWindow::ShowPartition);
  connect(channel_, &QComboBox::currentIndexChanged, this, &ViewerWindow::ShowPartition);
  return panel;
}

void ViewerWindow::Warn(const QString& what, const std::string& detail) {
  QMessageBox::warning(this, tr(kTitle), what + "\n\n" + QString::fromStdString(detail));
}

bool ViewerWindow::OpenFile(const QString& path) {
  // File and original are loaded into locals first, so a file that cannot be read leaves the one
  // on show untouched.
  std::shared_ptr<const InspectedFile> file;
  try {
    file = std::make_shared<const InspectedFile>(InspectFile(path.toStdString()));
  } catch (const std::exception& e) {
    Warn(tr("Soubor „%1“ nelze otevřít.").arg(QFileInfo(path).fileName()), e.what());
    return false;
  }
  std::shared_ptr<const std::array<DIMatrix, 3>> original;
  if (!originalPath_.isEmpty()) {
    try {
      // The original is loaded for the side of this file, so a new file needs it loaded again from
      // its path.
      original = std::make_shared<const std::array<DIMatrix, 3>>(
          LoadOriginal(originalPath_.toStdString(), file->Statistics.Side));
    } catch (const std::exception& e) {
      Warn(tr("Originál nelze s tímto souborem porovnat."), e.what());
      // The file still opens, without a comparison; forgetting the path keeps the same warning
      // from coming back with the next file.
      originalPath_.clear();
    }
  }
  file_ = std::move(file);
  original_ = std::move(original);
  // Passes and errors belong to the former file. Until the new decode ends, ShowPass does nothing
  // and the table leaves out the error rows.
  passes_.reset();
  errors_.clear();
  RememberFolder(path);
  setWindowTitle(QStringLiteral("fic-view – %1").arg(QFileInfo(path).fileName()));
  const bool colour = !file_->Content.GrayImage;
  // A grey file is shown by its first channel only, so the choice is put there and locked.
  channel_->setCurrentIndex(0);
  channel_->setEnabled(colour);
  // The largest zoom whose decoded side the decoder allows.
  zoom_->blockSignals(true);
  // Whole division, kept within 1 and 8: a limit of four and a half times the side allows zoom 4.
  // Lowering the maximum can change the value, and with signals on that would start a decode
  // besides the one below.
  zoom_->setMaximum(std::clamp(kMaxDecodedSide / file_->Statistics.Side, 1, 8));
  zoom_->blockSignals(false);
  // With passes_ empty this takes the zoom from the spin box, so it has to follow the new maximum.
  ShowPartition();
  UpdateCompareControls();
  UpdateNumbers();
  StartDecode();
  return true;
}

bool ViewerWindow::OpenOriginal(const QString& path) {
  // Without a file there is no side to load the original for; only the path is kept, and OpenFile
  // loads it later. If loading fails here, the former original stays in use.
  if (file_) {
    try {
      original_ = std::make_shared<const std::array<DIMatrix, 3>>(
          LoadOriginal(path.toStdString(), file_->Statistics.Side));
    } catch (const std::exception& e) {
      Warn(tr("Originál nelze s tímto souborem porovnat."), e.what());
      return false;
    }
  }
  originalPath_ = path;
  RememberFolder(path);
  // The errors of the passes are worked out in the decode job, so a new original needs a new run.
  if (file_) StartDecode();
  UpdateNumbers();
  return true;
}

bool ViewerWindow::SaveView(const QString& path) {
  try {
    // Saves the widget as it looks now, with its zoom, partition and labels, not the bare decoded
    // picture.
    SavePng(view_->grab().toImage(), path.toStdString());
  } catch (const std::exception& e) {
    Warn(tr("Pohled nelze uložit."), e.what());
    return false;
  }
  RememberFolder(path);
  statusBar()->showMessage(tr("Pohled uložen do %1").arg(QDir::toNativeSeparators(path)), 5000);
  return true;
}

void ViewerWindow::CancelDecoding() {
  // Also drops a waiting restart; otherwise DecodeFinished would answer the cancel with a new
  // decode.
  restart_ = false;
  // Only asks for the stop: the worker may run on until it next looks at the flag. The pointer is
  // null before the first decode.
  if (cancel_) cancel_->store(true);
}

void ViewerWindow::StartDecode() {
  if (!file_) return;
  if (watcher_.isRunning()) {
    // The running decode stops at its next check; the new one starts when it has.
    cancel_->store(true);
    // However many changes come in meanwhile, one restart serves them all, since it reads the
    // boxes again when it begins.
    restart_ = true;
    return;
  }
  // Each run gets its own flag. Clearing the old one for reuse could take back a cancel its worker
  // had not seen yet.
  cancel_ = std::make_shared<std::atomic<bool>>(false);
  // Read here because widgets may be used only in the window's thread; the worker gets copies.
  const int zoom = zoom_->value();
  const int iterations = iterations_->value();
  progress_->setValue(0);
  progress_->show();
  cancelButton_->show();
  statusBar()->showMessage(tr("Dekóduji…"));
  // The job holds shared pointers of its own, so OpenFile can replace file_ and original_ while an
  // older decode still reads the former ones.
  watcher_.setFuture(QtConcurrent::run(
      [file = file_, original = original_, cancel = cancel_, zoom, iterations](QPromise<Outcome>& promise) {
        promise.setProgressRange(0, kProgressMax);
        Outcome outcome;
        try {
          PassDecodeOptions options;
          options.Threads = QThread::idealThreadCount();
          // A bare pointer is enough: the job's copy of the shared pointer keeps the flag alive
          // while it runs.
          options.Cancel = cancel.get();
          options.Progress = [&promise](const ProgressReport& r) { promise.setProgressValue(ProgressShare(r)); };
          auto passes = std::make_shared<const DecodedPasses>(DecodePasses(file->Content, zoom, iterations, options));
          if (original) {
            // Enlarged to the decoded side, so that every pass can be compared pixel by pixel.
            // Without an original both fields stay empty, and DecodeFinished goes by that.
            outcome.Original = EnlargePlanes(*original, zoom);
            outcome.Errors = PassErrors(*passes, outcome.Original);
          }
          // Set last: if the comparison throws, the outcome carries an error and no passes.
          outcome.Passes = std::move(passes);
        } catch (const Cancelled&) {
          outcome.Cancelled = true;
        } catch (const std::bad_alloc&) {
          // Caught ahead of std::exception, its base class, to give a readable text instead of the
          // library's.
          outcome.Error = QObject::tr("Na dekódování není dost paměti.");
        } catch (const std::exception& e) {
          outcome.Error = QString::fromStdString(e.what());
        }
        // Reached after success, cancel and the caught errors alike, so DecodeFinished learns of
        // each through the result.
        promise.addResult(std::move(outcome));
      }));
}

void ViewerWindow::DecodeFinished() {
  progress_->hide();
  cancelButton_->hide();
  statusBar()->clearMessage();
  // A future can finish without a result, and asking it for one then is not allowed.
  Outcome outcome = watcher_.future().resultCount() > 0 ? watcher_.result() : Outcome{};
  // The outcome is dropped even if it is complete, because it belongs to settings or files since
  // replaced. DecodeEnded is not sent for it; it waits for the run that follows.
  if (restart_) {
    restart_ = false;
    StartDecode();
    return;
  }
  if (outcome.Cancelled) {
    statusBar()->showMessage(tr("Dekódování zrušeno."), 5000);
  } else if (!outcome.Error.isEmpty()) {
    Warn(tr("Soubor nelze dekódovat."), outcome.Error.toStdString());
  } else if (outcome.Passes) {
    passes_ = std::move(outcome.Passes);
    zoomedOriginal_ = std::move(outcome.Original);
    errors_ = std::move(outcome.Errors);
    // Noted before the image is replaced, to tell a first original from one already shown.
    const bool hadOriginal = !originalImage_.isNull();
    originalImage_ = zoomedOriginal_[0].Empty()
                         ? QImage()
                         : PlanesImage(zoomedOriginal_[0], zoomedOriginal_[1], zoomedOriginal_[2]);
    chart_->SetValues(PassPsnr());
    // Needs the new passes_: their zoom, not the spin box, sets the scale of the lines over the
    // picture.
    ShowPartition();
    slider_->blockSignals(true);
    // Signals are off because a new range can move the slider and show a pass by itself. The call
    // to ShowPass below also covers the case where the value stays the same.
    slider_->setRange(0, passes_->LastPass());
    slider_->setValue(passes_->LastPass());
    slider_->blockSignals(false);
    ShowPass(passes_->LastPass());
    UpdateCompareControls();
    // A new original is shown beside the picture at once.
    if (!hadOriginal && !originalImage_.isNull()) mode_->setCurrentIndex(1);
  }
  emit DecodeEnded();
}

std::vector<double> ViewerWindow::PassPsnr() const {
  std::vector<double> psnr;
  for (const ErrorTotals& t : errors_) psnr.push_back(t.PsnrOverall());
  return psnr;
}

void ViewerWindow::ShowPass(int pass) {
  // The slider can move before anything is decoded, or while a new file's first decode runs.
  if (!passes_ || pass < 0 || pass > passes_->LastPass()) return;
  QImage difference;
  int largest = 1;
  // The difference is computed anew for the pass on show, and its largest value labels the colour
  // scale.
  if (!originalImage_.isNull()) {
    difference = DifferenceImage({&passes_->Plane(pass, 0), &passes_->Plane(pass, 1), &passes_->Plane(pass, 2)},
                                 zoomedOriginal_, &largest);
  }
  view_->SetPictures(PassImage(*passes_, pass), originalImage_, difference, largest);
  passLabel_->setText(tr("Průchod %1 z %2").arg(pass).arg(passes_->LastPass()));
  chart_->MarkPass(pass);
  // The table takes the pass from the slider, not from this argument, so the slider has to stand
  // on it already.
  UpdateNumbers();
}

void ViewerWindow::ShowPartition() {
  const int channel = channel_->currentIndex();
  const int zoom = passes_ ? passes_->Zoom : zoom_->value();
  // An empty list draws no lines, which serves both the unchecked box and the time before a file
  // is open.
  view_->SetPartition(file_ && partition_->isChecked() ? file_->Content.Transforms[channel] : DKMatrix{}, zoom);
  view_->SetShowPartition(partition_->isChecked());
  // SetPartition has dropped the highlight, so the text describing that record goes too.
  record_->clear();
}

void ViewerWindow::ShowHover(std::optional<QPoint> pixel) {
  // Records are looked up only while the partition is visible; otherwise the pixel's place alone
  // is given, or nothing outside the picture.
  if (!file_ || !pixel || !partition_->isChecked()) {
    view_->SetHighlight(std::nullopt);
    record_->setText(pixel ? tr("Pixel (%1, %2)").arg(pixel->x()).arg(pixel->y()) : QString());
    return;
  }
  const DKMatrix& list = file_->Content.Transforms[channel_->currentIndex()];
  const auto index = RecordAt(list, pixel->x(), pixel->y());
  if (!index) return;
  const KRecord& r = list[*index];
  view_->SetHighlight(r);
  // The domain's side is twice the range's: a record with RangeSize 8 reads as a block of 8 × 8
  // and a domain of 16 × 16.
  record_->setText(tr("Záznam %1 (%2 kanál): blok %3 × %3 px na (%4, %5), doména %6 × %6 px na (%7, %8), "
                      "izometrie %9, S = %10, O = %11")
                       .arg(*index)
                       .arg(tr(kChannelNames[channel_->currentIndex()]))
                       .arg(r.RangeSize)
                       .arg(r.RangeX)
                       .arg(r.RangeY)
                       .arg(2 * r.RangeSize)
                       .arg(r.DomainX)
                       .arg(r.DomainY)
                       .arg(r.Transform)
                       .arg(double(r.S), 0, 'g', 6)
                       .arg(double(r.O), 0, 'g', 6));
}

void ViewerWindow::UpdateCompareControls() {
  // Goes by the enlarged image a finished decode delivers, not by original_, which is set earlier
  // and cannot be shown yet.
  const bool canCompare = !originalImage_.isNull();
  mode_->setEnabled(canCompare);
  // Changing the index also returns the view to the decoded picture.
  if (!canCompare) mode_->setCurrentIndex(0);
}

void ViewerWindow::UpdateNumbers() {
  if (!file_) {
    numbers_->setText(tr("Otevřete komprimovaný soubor (Soubor → Otevřít… nebo přetažením)."));
    return;
  }
  const FileStatistics& s = file_->Statistics;
  auto perChannel = [&s](const std::array<std::int64_t, 3>& counts) {
    QStringList parts;
    // Only the channels the file has: one number for a grey file, three joined by slashes for a
    // colour one.
    for (int c = 0; c < s.Channels; ++c) parts << QString::number(counts[c]);
    return parts.join(QStringLiteral(" / "));
  };
  QString rows;
  auto row = [&rows](const QString& name, const QString& value) {
    // The label shows HTML, so a file name with < or & must be escaped. Giving both texts to one
    // arg call keeps a %1 inside them from being replaced.
    rows += QStringLiteral("<tr><td>%1</td><td>&nbsp;%2</td></tr>").arg(name, value.toHtmlEscaped());
  };
  row(tr("Soubor:"), QFileInfo(QString::fromStdString(file_->Path)).fileName());
  row(tr("Strana:"), tr("%1 px").arg(s.Side));
  if (passes_) row(tr("Dekódováno:"), tr("%1 px (δ = %2)").arg(passes_->Side).arg(passes_->Zoom));
  row(tr("Barvy:"), s.Gray ? tr("šedotónový (jen červený kanál)") : tr("barevný (č. / z. / m.)"));
  row(tr("Záznamů:"), perChannel(s.Records));
  for (const auto& [size, counts] : s.BlocksBySize) row(tr("bloky %1 px:").arg(size), perChannel(counts));
  row(tr("Velikost souboru:"), tr("%1 B").arg(QLocale().toString(qlonglong(s.FileBytes))));
  row(tr("Bitů na pixel:"), Number(s.BitsPerPixel, 3));
  // The raw picture counts 8 bits for each channel: 24 per pixel in colour, 8 in grey.
  row(tr("Poměr k surovému obrazu:"), tr("%1 : 1 (%2 bitů na pixel)").arg(Number(s.Ratio, 2)).arg(8 * s.Channels));
  if (!originalPath_.isEmpty()) row(tr("Originál:"), QFileInfo(originalPath_).fileName());
  const int pass = slider_->value();
  // Without an original errors_ is empty, and the rows on errors are left out.
  if (pass >= 0 && pass < int(errors_.size())) {
    const ErrorTotals& t = errors_[pass];
    row(tr("PSNR (průchod %1):").arg(pass), Decibels(t.PsnrOverall()));
    if (!s.Gray) {
      row(tr("PSNR č. / z. / m.:"),
          QStringLiteral("%1 / %2 / %3").arg(Number(t.Psnr(0), 2), Number(t.Psnr(1), 2), Number(t.Psnr(2), 2)));
    }
    row(tr("Největší rozdíl:"), QString::number(t.Largest));
  }
  numbers_->setText(QStringLiteral("<table>%1</table>").arg(rows));
}

QString ViewerWindow::LastFolder() const {
  // The home folder serves until a first file has been opened or saved.
  return QSettings().value(kLastFolderKey, QDir::homePath()).toString();
}

void ViewerWindow::RememberFolder(const QString& path) {
  QSettings().setValue(kLastFolderKey, QFileInfo(path).absolutePath());
}

void ViewerWindow::ChooseFile() {
  const QString path = QFileDialog::getOpenFileName(this, tr("Otevřít komprimovaný soubor"), LastFolder(),
                                                    tr("Komprimované soubory (*.dat);;Všechny soubory (*)"));
  // An empty path means the dialog was cancelled.
  if (!path.isEmpty()) OpenFile(path);
}

void ViewerWindow::ChooseOriginal() {
  const QString path = QFileDialog::getOpenFileName(this, tr("Otevřít originál"), LastFolder(),
                                                    tr("Obrázky (*.bmp *.png *.jpg *.jpeg *.pgm *.ppm);;Všechny soubory (*)"));
  if (!path.isEmpty()) OpenOriginal(path);
}

void ViewerWindow::ChooseSavePath() {
  QString path = QFileDialog::getSaveFileName(this, tr("Uložit pohled jako PNG"), LastFolder(), tr("PNG (*.png)"));
  if (path.isEmpty()) return;
  // Only a name without any suffix gets one: "view" becomes "view.png", while "view.jpg" stays as
  // typed.
  if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".png");
  SaveView(path);
}

void ViewerWindow::dragEnterEvent(QDragEnterEvent* event) {
  // Only the first item is looked at here; OpenDropped passes over those that are not local files.
  if (event->mimeData()->hasUrls() && event->mimeData()->urls().first().isLocalFile()) {
    event->acceptProposedAction();
  }
}

void ViewerWindow::OpenDropped(const QList<QUrl>& urls) {
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    // The suffix alone decides: .dat in any case is opened as a compressed file, anything else as
    // an original. With no file open yet, a pair dropped together works in either order, since an
    // original that comes first waits for its file.
    if (IsCompressedFile(path)) {
      OpenFile(path);
    } else {
      OpenOriginal(path);
    }
  }
}

void ViewerWindow::dropEvent(QDropEvent* event) {
  OpenDropped(event->mimeData()->urls());
  event->acceptProposedAction();
}

void ViewerWindow::closeEvent(QCloseEvent* event) {
  CancelDecoding();
  // Closing waits until the worker has noticed the cancel, so the window may stay a moment longer.
  watcher_.waitForFinished();
  event->accept();
}

}  // namespace fic
