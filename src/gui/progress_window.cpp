// frmDownFiles: the progress window of a download.
#include "gui/progress_window.h"

#include "gui/form_layout.h"

#include <QLabel>
#include <QProgressBar>

#include <algorithm>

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
    for (Spec s :
         {Spec{"vxiMemory", &progress_.vxiMemory, 240, 2895}, Spec{"Reboot1", &progress_.reboot1, 720, 4575},
          Spec{"downFilename", &progress_.downFilename, 1320, 6255},
          Spec{"bytesInFile", &progress_.bytesInFile, 1800, 6135}, Spec{"Reboot2", &progress_.reboot2, 2280, 4575}}) {
        auto* label = new QLabel(this);
        label->setObjectName(QString::fromLatin1(s.name));
        label->setTextFormat(Qt::PlainText);
        // Long paths run past the box to the window's edge rather than being cut at the box.
        label->setGeometry(gui::twipsRect(this, 240, s.top, s.width, 255));
        ui::TextModel* model = s.model;
        auto render = [label, model] {
            label->setText(gui::latin1(model->text));
            label->setAccessibleName(label->text());
            label->resize(std::max(label->width(), label->sizeHint().width()), label->height());
            // Shown at once: the program may not return to the event loop for a while.
            label->repaint();
        };
        connections_.push_back(model->changed.connect(render));
        render();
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
    connections_.push_back(progress_.changed.connect([this] { renderFile(); }));
    renderFile();
}

void ProgressWindow::renderFile() {
    // Both wait for the next turn of the event loop (before the next piece): a bar painted at once
    // costs more than the piece it reports.
    const bool numbered = progress_.fileCount > 0 && progress_.fileNumber > 0;
    const int fileNumber = numbered ? progress_.fileNumber : 0;
    const int fileCount = numbered ? progress_.fileCount : 0;
    if (fileNumber != shownFileNumber_ || fileCount != shownFileCount_) {
        shownFileNumber_ = fileNumber;
        shownFileCount_ = fileCount;
        fileOf_->setText(numbered ? QStringLiteral("File %1 of %2").arg(fileNumber).arg(fileCount) : QString());
        fileOf_->setAccessibleName(fileOf_->text());
    }
    int value = 0;
    if (progress_.fileBytesTotal > 0) {
        const long long sent = std::clamp(progress_.fileBytesSent, 0LL, progress_.fileBytesTotal);
        value = static_cast<int>(sent * 1000 / progress_.fileBytesTotal);
    }
    // The bar moves on when its percentage does (the text it shows, four pixels of bar): a new
    // value every few pieces would repaint it far more often than anyone could see.
    if (value / 10 != bar_->value() / 10 || (value != bar_->value() && (value == 0 || value == 1000))) {
        // A progress bar repaints itself at once on a new value; with its updates held back it is
        // only marked for the next paint when they are let through again.
        bar_->setUpdatesEnabled(false);
        bar_->setValue(value);
        bar_->setUpdatesEnabled(true);
    }
}

}  // namespace ferrowynd::gui
