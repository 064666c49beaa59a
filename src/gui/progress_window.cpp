// frmDownFiles: the progress window of a download.
#include "gui/progress_window.h"

#include "gui/form_layout.h"
#include "gui/qt_ports.h"

#include <QLabel>
#include <QProgressBar>
#include <QShowEvent>

#include <algorithm>
#include <iterator>
#include <tuple>

namespace ferrowynd::gui {

ProgressWindow::ProgressWindow(ui::ProgressModel& progress)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint),
      progress_(progress) {
    setObjectName(QStringLiteral("frmDownFiles"));
    setWindowTitle(QString::fromLatin1(kProgressTitle));
    setAccessibleName(QString::fromLatin1(kProgressTitle));
    setFont(gui::formFont());
    gui::setClientTwips(this, 6645, 3930);

    struct Spec {
        const char* name;
        ui::TextModel* model;
        int top, width;
    };
    const Spec specs[] = {
        {"vxiMemory", &progress_.vxiMemory, 240, 2895},        {"Reboot1", &progress_.reboot1, 720, 4575},
        {"downFilename", &progress_.downFilename, 1320, 6255}, {"bytesInFile", &progress_.bytesInFile, 1800, 6135},
        {"Reboot2", &progress_.reboot2, 2280, 4575},
    };
    static_assert(std::size(specs) == std::tuple_size_v<decltype(labels_)>);
    for (std::size_t i = 0; i < labels_.size(); ++i) {
        const Spec& s = specs[i];
        auto* label = new QLabel(this);
        label->setObjectName(QString::fromLatin1(s.name));
        label->setTextFormat(Qt::PlainText);
        label->setGeometry(gui::twipsRect(this, 240, s.top, s.width, 255));
        labels_[i] = Label{label, s.model, true, false};
        connections_.push_back(s.model->changed.connect([this, i] {
            labels_[i].changed = true;
            showChanges();
        }));
    }

    // Below the five labels: which file of how many, and how far the current file has gone.
    fileOf_ = new QLabel(this);
    fileOf_->setObjectName(QStringLiteral("fileOf"));
    fileOf_->setTextFormat(Qt::PlainText);
    fileOf_->setGeometry(gui::twipsRect(this, 240, 2760, 6135, 255));
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("fileProgress"));
    bar_->setAccessibleName(QStringLiteral("Current file"));
    bar_->setRange(0, 1000);
    bar_->setTextVisible(true);
    bar_->setGeometry(gui::twipsRect(this, 240, 3120, 6135, 315));
    connections_.push_back(progress_.changed.connect([this] {
        fileChanged_ = true;
        showChanges();
    }));

    frame_.setSingleShot(true);
    connect(&frame_, &QTimer::timeout, this, &ProgressWindow::paintFrame);
}

void ProgressWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // What changed while the window was hidden is in it before its first paint, which nothing holds.
    paintFrame();
    showing_ = true;
    showChanges();
    showing_ = false;
    fitLabels();
}

void ProgressWindow::showChanges() {
    // The texts follow the model at once (a test or a screen reader sees them as they are); what
    // changed is painted at the next display frame, once however often it changed: a transfer may
    // change its file, count and bar far faster than a screen shows them.
    if (!isVisible()) return;
    for (Label& l : labels_) {
        if (!l.changed) continue;
        l.changed = false;
        const QString text = gui::latin1(l.model->text);
        if (text == l.view->text()) continue;
        holdPaint(l.view);
        l.view->setText(text);
        l.view->setAccessibleName(text);
        // Its width is a matter of paint: measuring a text costs more than setting it.
        l.unfitted = true;
    }
    if (fileChanged_) {
        fileChanged_ = false;
        renderFile();
    }
}

void ProgressWindow::renderFile() {
    const bool numbered = progress_.fileCount > 0 && progress_.fileNumber > 0;
    const int fileNumber = numbered ? progress_.fileNumber : 0;
    const int fileCount = numbered ? progress_.fileCount : 0;
    if (fileNumber != shownFileNumber_ || fileCount != shownFileCount_) {
        shownFileNumber_ = fileNumber;
        shownFileCount_ = fileCount;
        holdPaint(fileOf_);
        fileOf_->setText(numbered ? QStringLiteral("File %1 of %2").arg(fileNumber).arg(fileCount) : QString());
        fileOf_->setAccessibleName(fileOf_->text());
    }
    int value = 0;
    if (progress_.fileBytesTotal > 0) {
        const long long sent = std::clamp(progress_.fileBytesSent, 0LL, progress_.fileBytesTotal);
        value = static_cast<int>(sent * 1000 / progress_.fileBytesTotal);
    }
    // The bar moves on when its percentage does (the text it shows, four pixels of bar).
    if (value / 10 != bar_->value() / 10 || (value != bar_->value() && (value == 0 || value == 1000))) {
        // A progress bar repaints itself at once on a new value: held, it waits for the frame.
        holdPaint(bar_);
        bar_->setValue(value);
    }
}

void ProgressWindow::holdPaint(QWidget* widget) {
    if (showing_) return;
    if (widget->updatesEnabled()) {
        widget->setUpdatesEnabled(false);
        held_.push_back(widget);
    }
    if (!frame_.isActive()) frame_.start(displayFrameMs());
}

void ProgressWindow::fitLabels() {
    // Long paths run past the box to the window's edge rather than being cut at the box.
    for (Label& l : labels_) {
        if (!l.unfitted) continue;
        l.unfitted = false;
        l.view->resize(std::max(l.view->width(), l.view->sizeHint().width()), l.view->height());
    }
}

void ProgressWindow::paintFrame() {
    frame_.stop();
    fitLabels();
    // Updates let through again mark each widget for the event loop's next paint.
    for (QWidget* widget : held_) widget->setUpdatesEnabled(true);
    held_.clear();
}

}  // namespace ferrowynd::gui
