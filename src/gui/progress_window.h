// frmDownFiles: the progress of a download, with the current file's bar and its place in the list.
#pragma once

#include "core/models.h"

#include <QWidget>

class QLabel;
class QProgressBar;

namespace ferrowynd::gui {

inline constexpr const char* kProgressTitle = "Progress Report";

class ProgressWindow final : public QWidget {
    Q_OBJECT
public:
    explicit ProgressWindow(ui::ProgressModel& progress);

private:
    void renderFile();

    ui::ProgressModel& progress_;
    QLabel* fileOf_;
    QProgressBar* bar_;
    // What fileOf_ shows; 0 and 0 for nothing.
    int shownFileNumber_ = -1;
    int shownFileCount_ = -1;
    ui::Connections connections_;
};

}  // namespace ferrowynd::gui
