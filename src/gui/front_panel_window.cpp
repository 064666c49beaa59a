// The front panel window of the simulated mainframes.
#include "gui/front_panel_window.h"

#include "gui/qt_ports.h"
#include "sim/simulator.h"

#include <QCheckBox>
#include <QFont>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMetaObject>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace ferrowynd::gui {

namespace {

// One character per byte, so driver names and notes show without any character set translation.
QString latin1(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }

// Builds one store line in fixed columns. The negative widths left-align store (6), name (10),
// instrument (10) and revision (8), and the size is right-aligned in 9, giving 47 characters in
// all. A longer value is not cut and pushes the later columns right.
QString storeLine(const char* store, const sim::StoredDriver& d) {
    char size[24];
    std::snprintf(size, sizeof size, "%9lld", d.size);
    return QString::fromLatin1("%1 %2 %3 %4 %5")
        .arg(QString::fromLatin1(store), -6)
        .arg(latin1(d.name), -10)
        .arg(latin1(d.instrument), -10)
        .arg(latin1(d.revision), -8)
        .arg(QString::fromLatin1(size));
}

}  // namespace

// Builds one frame per simulated mainframe. modules_ receives the entries in mainframe order, so
// the index i names the same module in both.
FrontPanelWindow::FrontPanelWindow(sim::Simulator& simulator, QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("Simulated mainframe"));
    setObjectName(QStringLiteral("frontPanel"));
    // A panel beside the program: showing it must not take focus from the program's windows.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The window and each of its controls take no focus, so clicking them leaves keyboard focus in
    // the program's windows.
    setFocusPolicy(Qt::NoFocus);
    // The program's boxes ask the user to act on it ("Set Load Switch ON"): they must not block it.
    gui::markAsHardwareWindow(this);

    auto* layout = new QVBoxLayout(this);
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (std::size_t i = 0; i < simulator.mainframeCount(); ++i) {
        Module m;
        m.mainframe = &simulator.mainframe(i);
        QString address = latin1(m.mainframe->address());
        auto* frame = new QGroupBox(address, this);
        frame->setAccessibleName(address);
        auto* frameLayout = new QVBoxLayout(frame);
        auto* controls = new QHBoxLayout;
        m.load = new QCheckBox(QStringLiteral("Load"), frame);
        m.load->setAccessibleName(QStringLiteral("Load"));
        m.load->setAccessibleDescription(QStringLiteral("Run/Load switch of ") + address +
                                         QStringLiteral("; checked is Load"));
        m.load->setFocusPolicy(Qt::NoFocus);
        m.power = new QPushButton(QStringLiteral("Cycle power"), frame);
        m.power->setAccessibleName(QStringLiteral("Cycle power"));
        m.power->setAccessibleDescription(QStringLiteral("Turns ") + address +
                                          QStringLiteral(" off and on: the module restarts"));
        m.power->setFocusPolicy(Qt::NoFocus);
        m.state = new QLabel(frame);
        m.state->setAccessibleName(QStringLiteral("State"));
        controls->addWidget(m.load);
        controls->addWidget(m.power);
        controls->addWidget(m.state, 1);
        frameLayout->addLayout(controls);
        m.stores = new QListWidget(frame);
        m.stores->setAccessibleName(QStringLiteral("Driver stores"));
        m.stores->setFont(fixed);
        m.stores->setFocusPolicy(Qt::NoFocus);
        m.stores->setSelectionMode(QAbstractItemView::NoSelection);
        // About 50 columns wide, enough for a 47-character store line in the fixed-pitch font.
        m.stores->setMinimumWidth(QFontMetrics(fixed).horizontalAdvance(QLatin1Char('M')) * 50);
        // The list's height is capped at nine lines plus its frame and 4 pixels; more drivers
        // scroll.
        m.stores->setMaximumHeight(QFontMetrics(fixed).lineSpacing() * 9 + 2 * m.stores->frameWidth() + 4);
        frameLayout->addWidget(m.stores);
        m.note = new QLabel(frame);
        m.note->setAccessibleName(QStringLiteral("Last event"));
        m.note->setWordWrap(true);
        frameLayout->addWidget(m.note);
        layout->addWidget(frame);

        // The lambdas capture the mainframe pointer, not m. m is a local copy, and the vector's
        // elements may move as later modules are added.
        sim::Mainframe* mainframe = m.mainframe;
        connect(m.load, &QCheckBox::toggled, this, [mainframe](bool checked) { mainframe->setSwitchLoad(checked); });
        connect(m.power, &QPushButton::clicked, this, [mainframe] { mainframe->cyclePower(); });
        // The model may change on another thread (a network client): the panel catches up on its own.
        mainframe->setOnChange([this, i] {
            // The queued call runs refresh on this window's thread. Capturing the index means the
            // module is looked up only when refresh runs.
            QMetaObject::invokeMethod(
                this, [this, i] { refresh(i); }, Qt::QueuedConnection);
        });
        modules_.push_back(m);
    }
    // A restart ends by the clock, not by an event: look again now and then.
    stateTimer_ = new QTimer(this);
    // Every 500 ms, only the state labels are checked again.
    stateTimer_->setInterval(500);
    connect(stateTimer_, &QTimer::timeout, this, &FrontPanelWindow::refreshStates);
    stateTimer_->start();
    // Fills every frame once now, without waiting for a change.
    for (std::size_t i = 0; i < modules_.size(); ++i) refresh(i);
}

FrontPanelWindow::~FrontPanelWindow() {
    // After this no callback runs, and none is running: the model waits for a running one.
    for (auto& m : modules_) m.mainframe->setOnChange(nullptr);
}

void FrontPanelWindow::showBeside(const QWidget& anchor) {
    // adjustSize comes first, so the width and height used for placement match the contents.
    adjustSize();
    QRect a = anchor.frameGeometry();
    QPoint at(a.right() + 1 + kGap, a.top());
    if (const QScreen* screen = anchor.screen()) {
        QRect room = screen->availableGeometry();
        // If the panel would run past the screen's right edge, it goes to the anchor's left, but
        // no further left than the screen's left edge.
        if (at.x() + width() > room.right()) at.setX(std::max(room.left(), a.left() - frameGeometry().width() - kGap));
        // The top is clamped so the panel's bottom stays on the screen. When the panel is taller
        // than the screen, the screen's top wins.
        at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() - height())));
    }
    move(at);
    show();
}

void FrontPanelWindow::refresh(std::size_t index) {
    // at throws on an index outside modules_.
    Module& m = modules_.at(index);
    {
        // Blocking keeps setChecked from emitting toggled, which would write the model's own value
        // back into setSwitchLoad.
        QSignalBlocker block(m.load);
        m.load->setChecked(m.mainframe->switchLoad());
    }
    // The list is rebuilt whole in the order RAM, ROM, FLASH, then loaded but not installed FLASH
    // entries.
    m.stores->clear();
    for (const auto& d : m.mainframe->ramDrivers()) m.stores->addItem(storeLine("RAM", d));
    for (const auto& d : m.mainframe->romDrivers()) m.stores->addItem(storeLine("ROM", d));
    for (const auto& d : m.mainframe->flashDrivers()) m.stores->addItem(storeLine("FLASH", d));
    for (const auto& d : m.mainframe->pendingFlashDrivers())
        m.stores->addItem(storeLine("FLASH", d) + QStringLiteral("  (loaded, not installed)"));
    // An empty model shows one placeholder line instead of a blank list.
    if (m.stores->count() == 0) m.stores->addItem(QStringLiteral("(no drivers)"));
    m.note->setText(latin1(m.mainframe->lastNote()));
    // The labels keep their names; a screen reader reads what they say as their description.
    m.note->setAccessibleDescription(m.note->text());
    showState(m);
}

void FrontPanelWindow::refreshStates() {
    for (auto& m : modules_) showState(m);
}

void FrontPanelWindow::showState(Module& m) {
    const QString state = m.mainframe->deafNow() ? QStringLiteral("Restarting ...") : QStringLiteral("Ready");
    // When the text is unchanged, the 500 ms timer leaves the label and its accessible description
    // alone.
    if (m.state->text() == state) return;
    m.state->setText(state);
    m.state->setAccessibleDescription(state);
}

}  // namespace ferrowynd::gui
