// The front panel of the simulated mainframes: the Run/Load switch, power, and the driver stores.
#pragma once

#include <QWidget>

#include <cstddef>
#include <vector>

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTimer;

namespace ferrowynd::sim {
class Mainframe;
class Simulator;
}  // namespace ferrowynd::sim

namespace ferrowynd::gui {

// "Simulated mainframe": one frame per simulated command module, captioned with its address, holding a
// check box "Load" (the Run/Load switch, checked = Load), a button "Cycle power" and the driver stores,
// updated live. It shows without taking focus from the program's own windows. The simulator must
// outlive the window.
class FrontPanelWindow : public QWidget {
    Q_OBJECT

public:
    // Pixels between the panel and the window it stands beside.
    static constexpr int kGap = 12;

    explicit FrontPanelWindow(sim::Simulator& simulator, QWidget* parent = nullptr);
    ~FrontPanelWindow() override;

    // Shows the panel to the right of anchor (to its left when the screen has no room there), without
    // activating it.
    void showBeside(const QWidget& anchor);

private:
    struct Module {
        sim::Mainframe* mainframe = nullptr;
        QCheckBox* load = nullptr;
        QPushButton* power = nullptr;
        QLabel* state = nullptr;
        QListWidget* stores = nullptr;
        QLabel* note = nullptr;
    };

    void refresh(std::size_t index);
    void refreshStates();
    void showState(Module& m);

    std::vector<Module> modules_;
    QTimer* stateTimer_ = nullptr;
};

}  // namespace ferrowynd::gui
