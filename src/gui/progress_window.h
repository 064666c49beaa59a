// frmDownFiles: the progress of a download, with the current file's bar and its place in the list.
#pragma once

#include "core/models.h"

#include <QWidget>

#include <array>

class QLabel;
class QProgressBar;

namespace ferrowynd::gui {

inline constexpr const char* kProgressTitle = "Progress Report";

// The labels and the bar follow the progress model; what changed is painted with the next paint of the
// event loop, once. A hidden window formats nothing until it shows again.
class ProgressWindow final : public QWidget {
    Q_OBJECT
public:
    explicit ProgressWindow(ui::ProgressModel& progress);

    // Puts what changed into the labels and the bar, to be painted with the event loop's next paint.
    void showChanges();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void followModel();
    void renderFile();

    struct Label {
        QLabel* view = nullptr;
        const ui::TextModel* model = nullptr;
        bool changed = true;
    };
    ui::ProgressModel& progress_;
    std::array<Label, 5> labels_;
    bool fileChanged_ = true;
    QLabel* fileOf_;
    QProgressBar* bar_;
    // What fileOf_ shows; 0 and 0 for nothing.
    int shownFileNumber_ = -1;
    int shownFileCount_ = -1;
    ui::Connections connections_;
};

}  // namespace ferrowynd::gui
