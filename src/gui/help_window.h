// Form2: the step help window, one window that each STEP help button fills with its text.
#pragma once

#include <QWidget>

#include <string>

class QPlainTextEdit;
class QPushButton;

namespace ferrowynd::gui {

class HelpWindow final : public QWidget {
    Q_OBJECT
public:
    HelpWindow();

    // Explain1/2/3 Click: the step's title and text, from its first line; shown and in front.
    void showStep(int step);
    int step() const { return step_; }
    // What Explain holds, CR LF between lines.
    const std::string& text() const { return text_; }

private:
    QPlainTextEdit* explain_;
    QPushButton* closeExplain_;
    std::string text_;
    int step_ = 0;
};

}  // namespace ferrowynd::gui
