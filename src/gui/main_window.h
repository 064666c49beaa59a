// Form1: the main window with its three step frames. It renders the main model and hands every
// click to the logic; it holds no logic of its own.
#pragma once

#include "core/context.h"

#include <QWidget>

#include <functional>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;

namespace ferrowynd::gui {

inline constexpr const char* kMainTitle = "Teskarn Technologies Ferrowynd (VISA Library Version)";

class MainWindow final : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> modify;        // modifyAddr Click: the address window
        std::function<void(int step)> help;  // Explain1/2/3 Click: the step help window
        // The simulated mainframe's front panel, shown again after the user closed it (Ctrl+Shift+P);
        // none without a simulated mainframe.
        std::function<void()> showFrontPanel;
    };

    // Creating the window is its load: the program state gets its defaults.
    MainWindow(core::Context& ctx, Actions actions);

    // A close asked for during an operation waits for the operation to end.
    bool closePending() const { return closePending_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QGroupBox* frame(const char* name, const char* caption, int left, int top, int width, int height);
    QListWidget* list(QWidget* parent, const char* name, const char* accessible, int left, int top, int width,
                      int height);
    QLineEdit* textBox(QWidget* parent, const char* name, const char* accessible, int left, int top, int width,
                       int height);
    void setTopic(QWidget* control, int topic);
    void showFocusedTopic();

    // Runs one click's operation unless another one is running.
    void run(const std::function<void(core::Context&)>& operation);
    void renderOperation();
    void renderNote();

    core::Context& ctx_;
    Actions actions_;
    bool closePending_ = false;

    QLineEdit* instAddr_ = nullptr;
    QListWidget* list1_ = nullptr;
    QListWidget* crossRef_ = nullptr;
    QLineEdit* ramUsed_ = nullptr;
    QLineEdit* flashUsed_ = nullptr;
    QComboBox* location_ = nullptr;
    QListWidget* downList_ = nullptr;
    QLabel* note_ = nullptr;
    // The status line shows from the first time there is something to say; it then stays (empty
    // when there is nothing more to say), so that the window does not jump with each wait.
    bool noteLine_ = false;
    QTimer* waitTicks_ = nullptr;  // once a second while the module is awaited
    std::vector<QWidget*> operationControls_;
    // Held for the window's lifetime: its views follow the models only while it exists.
    ui::Connections connections_;
};

}  // namespace ferrowynd::gui
