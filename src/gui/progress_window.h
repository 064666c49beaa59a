// frmDownFiles: the progress of a download, with the current file's bar and its place in the list.
#pragma once

#include "core/models.h"

#include <QTimer>
#include <QWidget>

#include <array>
#include <vector>

class QLabel;
class QProgressBar;

namespace ferrowynd::gui {

inline constexpr const char* kProgressTitle = "Progress Report";

// The labels and the bar follow the progress model at once; what changed is painted at the next display
// frame, never more often. A hidden window formats nothing until it shows again.
class ProgressWindow final : public QWidget {
    Q_OBJECT
public:
    explicit ProgressWindow(ui::ProgressModel& progress);

    // Puts what changed into the labels and the bar; their paint waits for the frame.
    void showChanges();
    // The frame: what changed since the last is painted with the event loop's next paint. The frame
    // timer calls it; a test may call it as a frame.
    void paintFrame();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void renderFile();
    void holdPaint(QWidget* widget);
    void fitLabels();

    struct Label {
        QLabel* view = nullptr;
        const ui::TextModel* model = nullptr;
        bool changed = true;
        bool unfitted = false;  // a new text, its width not yet measured
    };
    ui::ProgressModel& progress_;
    std::array<Label, 5> labels_;
    bool fileChanged_ = true;
    QLabel* fileOf_;
    QProgressBar* bar_;
    // What fileOf_ shows; 0 and 0 for nothing.
    int shownFileNumber_ = -1;
    int shownFileCount_ = -1;
    QTimer frame_;
    std::vector<QWidget*> held_;  // their updates held until the frame
    bool showing_ = false;        // the window's first paint is coming: nothing to hold
    ui::Connections connections_;
};

}  // namespace ferrowynd::gui
