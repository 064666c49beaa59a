// Form1: the main window with its three step frames.
#include "gui/main_window.h"

#include "app/whats_this.h"
#include "core/main_load.h"
#include "download/download_list.h"
#include "download/download_sequence.h"
#include "gui/bindings.h"
#include "gui/form_layout.h"
#include "status/survey.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QWhatsThis>

#include <exception>

namespace ferrowynd::gui {

namespace {

// Client area in twips; the frames fill it.
constexpr int kClientWidth = 10050;
constexpr int kClientHeight = 7710;

}  // namespace

MainWindow::MainWindow(core::Context& ctx, Actions actions)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint | Qt::WindowContextHelpButtonHint),
      ctx_(ctx),
      actions_(std::move(actions)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromLatin1(kMainTitle));
    setAccessibleName(QString::fromLatin1(kMainTitle));
    setFont(gui::formFont());

    // STEP 1
    QGroupBox* f2 = frame("Frame2", "STEP 1:  System Investigation", 120, 120, 9735, 2775);
    QPushButton* explain1 = gui::makeButton(f2, "Explain1", "STEP 1 Help", 120, 360, 1455, 375);
    QLabel* addrLabel = gui::makeLabel(f2, "GPIB_addr", " Q6705/6 Address:", 120, 840, 2415, 255);
    instAddr_ = textBox(f2, "InstAddr", " Q6705/6 Address:", 120, 1080, 1695, 405);
    QPushButton* modifyAddr = gui::makeButton(f2, "modifyAddr", "Modify", 1920, 1080, 735, 375);
    QPushButton* detectDriv = gui::makeButton(f2, "DetectDriv", "Get Driver Status", 120, 1680, 1935, 375);
    QLabel* laddr = gui::makeLabel(f2, "Laddr", "Logical Address", 2760, 120, 615, 495);
    laddr->setWordWrap(true);
    gui::placeTwips(laddr, 2760, 120, 615, 495);
    gui::makeLabel(f2, "Instr", "Instrument", 3480, 240, 735, 255);
    gui::makeLabel(f2, "filename", "Driver Filename", 4800, 240, 1215, 255);
    gui::makeLabel(f2, "Label3", "Revision ", 6240, 240, 735, 255);
    gui::makeLabel(f2, "Label4", "Driver Status", 7320, 240, 975, 255);
    gui::makeLabel(f2, "Label10", "Size (Bytes)", 8520, 240, 975, 255);
    list1_ = list(f2, "List1", "STEP 1:  System Investigation", 2760, 480, 6855, 1530);
    list1_->setFont(gui::listFont());
    // The two-line column label reaches down to the list's top edge; keep its second line readable.
    laddr->raise();
    QLabel* ramLabel = gui::makeLabel(f2, "Label8", "Ram usage (used/available):", 120, 2160, 2295, 255);
    QLabel* flashLabel = gui::makeLabel(f2, "Label9", "Flash ROM usage: (used/available):", 2760, 2160, 2655, 255);
    ramUsed_ = textBox(f2, "RamUsed", "Ram usage (used/available):", 120, 2400, 2175, 285);
    flashUsed_ = textBox(f2, "FlashUsed", "Flash ROM usage: (used/available):", 2760, 2400, 2415, 285);

    // STEP 2
    QGroupBox* f1 =
        frame("Frame1", "STEP 2:  Look Up Filenames For Instruments Not Currently In System (Optional Step)", 120, 3120,
              9735, 1815);
    gui::makeLabel(f1, "Label5", "Instrument Name", 1920, 480, 1935, 255);
    gui::makeLabel(f1, "Label6", "Driver Filename", 5520, 480, 1215, 255);
    gui::makeLabel(f1, "Label7", "Revision", 7080, 480, 735, 255);
    gui::makeLabel(f1, "Label11", "Size(Bytes)", 8280, 480, 855, 255);
    QPushButton* explain2 = gui::makeButton(f1, "Explain2", "STEP 2 Help", 120, 720, 1335, 375);
    crossRef_ =
        list(f1, "crossRef", "STEP 2:  Look Up Filenames For Instruments Not Currently In System (Optional Step)", 1920,
             720, 7695, 900);
    crossRef_->setFont(gui::listFont());

    // STEP 3
    QGroupBox* f3 = frame("Frame3", "STEP 3:  Specify And Download Driver Files", 120, 5160, 9735, 2535);
    QPushButton* explain3 = gui::makeButton(f3, "Explain3", "STEP 3 Help", 240, 360, 1215, 375);
    QLabel* locationLabel = gui::makeLabel(f3, "Label2", "Download Destination: ", 240, 840, 1935, 255);
    location_ = new QComboBox(f3);
    location_->setObjectName(QStringLiteral("Location"));
    location_->setEditable(false);
    location_->setAccessibleName(QStringLiteral("Download Destination: "));
    gui::placeTwips(location_, 240, 1080, 2295, 315);
    QPushButton* listFiles = gui::makeButton(f3, "ListFiles", "Select Files To Download", 240, 1560, 2295, 375);
    QPushButton* downloadDriver = gui::makeButton(f3, "downloadDriver", "Perform Download", 240, 2040, 2295, 375);
    gui::makeLabel(f3, "Label1", "Files to Download", 3840, 360, 1335, 255);
    downList_ = list(f3, "downList", "Files to Download", 3840, 600, 5775, 1425);
    QPushButton* clearFile = gui::makeButton(f3, "clearFile", "Clear Highlighted File", 3840, 2040, 1935, 375);
    QPushButton* clearList = gui::makeButton(f3, "clearList", "Clear All Files", 6120, 2040, 2295, 375);

    // The boxes that only show a value are disabled, yet must stay readable.
    for (QLineEdit* box : {instAddr_, ramUsed_, flashUsed_}) gui::readableWhenDisabled(box);

    // Each box is labelled by its caption for a screen reader too (a combo box's own name is its
    // current choice there).
    addrLabel->setBuddy(instAddr_);
    ramLabel->setBuddy(ramUsed_);
    flashLabel->setBuddy(flashUsed_);
    locationLabel->setBuddy(location_);

    // The status line below the frames: which backend the program talks to, so a simulated module is
    // never taken for a real one, and while a call waits on the module, what it waits for and how
    // long it may take. The window grows by this line only when there is something to say.
    note_ = new gui::StatusLine(this);
    note_->setObjectName(QStringLiteral("statusNote"));
    note_->setTextFormat(Qt::PlainText);
    waitTicks_ = new QTimer(this);
    waitTicks_->setInterval(1000);
    connect(waitTicks_, &QTimer::timeout, this, &MainWindow::renderNote);
    note_->hide();
    setFixedSize(gui::twips(this, kClientWidth), gui::twips(this, kClientHeight));
    renderNote();

    setTopic(instAddr_, 1);
    setTopic(modifyAddr, 2);
    setTopic(list1_, 3);
    setTopic(detectDriv, 4);
    setTopic(ramUsed_, 5);
    setTopic(flashUsed_, 6);
    setTopic(crossRef_, 7);
    setTopic(location_, 8);
    setTopic(listFiles, 9);
    setTopic(downList_, 10);
    setTopic(clearFile, 11);
    setTopic(clearList, 12);
    setTopic(downloadDriver, 13);
    // Shift+F1 or the title bar's "?" enters What's This mode; F1 tells about the focused control.
    addAction(QWhatsThis::createAction(this));
    auto* f1Key = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(f1Key, &QShortcut::activated, this, &MainWindow::showFocusedTopic);
    if (actions_.showFrontPanel) {
        auto* panelKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P), this);
        connect(panelKey, &QShortcut::activated, this, [this] { actions_.showFrontPanel(); });
    }

    connect(explain1, &QPushButton::clicked, this, [this] { actions_.help(1); });
    connect(explain2, &QPushButton::clicked, this, [this] { actions_.help(2); });
    connect(explain3, &QPushButton::clicked, this, [this] { actions_.help(3); });
    connect(modifyAddr, &QPushButton::clicked, this, [this] {
        if (!ctx_.main.operationRunning) actions_.modify();
    });
    connect(detectDriv, &QPushButton::clicked, this, [this] { run(status::detectDrivClick); });
    connect(listFiles, &QPushButton::clicked, this, [this] { run(download::listFilesClick); });
    connect(clearFile, &QPushButton::clicked, this, [this] { run(download::clearFileClick); });
    connect(clearList, &QPushButton::clicked, this, [this] { run(download::clearListClick); });
    connect(downloadDriver, &QPushButton::clicked, this, [this] { run(download::downloadDriverClick); });
    operationControls_ = {detectDriv, modifyAddr, listFiles, clearFile, clearList, downloadDriver, location_};

    // The views follow the models; the user's highlights and choices go back into them.
    connections_.push_back(gui::bindText(instAddr_, ctx_.main.instAddr));
    connections_.push_back(gui::bindText(ramUsed_, ctx_.main.ramUsed));
    connections_.push_back(gui::bindText(flashUsed_, ctx_.main.flashUsed));
    connections_.push_back(gui::bindList(list1_, ctx_.main.list1));
    connections_.push_back(gui::bindList(crossRef_, ctx_.main.crossRef));
    connections_.push_back(gui::bindList(downList_, ctx_.main.downList));
    connections_.push_back(gui::bindCombo(location_, ctx_.main.location));
    connections_.push_back(ctx_.main.operationChanged.connect([this] { renderOperation(); }));
    connections_.push_back(ctx_.main.wait.changed.connect([this] { renderNote(); }));

    core::loadMainWindow(ctx_.state, ctx_.main);
    renderOperation();
}

QGroupBox* MainWindow::frame(const char* name, const char* caption, int left, int top, int width, int height) {
    auto* f = new gui::FormFrame(QString::fromLatin1(caption), this);
    f->setObjectName(QString::fromLatin1(name));
    f->setAccessibleName(QString::fromLatin1(caption));
    gui::placeTwips(f, left, top, width, height);
    return f;
}

QListWidget* MainWindow::list(QWidget* parent, const char* name, const char* accessible, int left, int top, int width,
                              int height) {
    auto* l = new QListWidget(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setAccessibleName(QString::fromLatin1(accessible));
    l->setSelectionMode(QAbstractItemView::SingleSelection);
    l->setUniformItemSizes(true);
    gui::placeTwips(l, left, top, width, height);
    return l;
}

QLineEdit* MainWindow::textBox(QWidget* parent, const char* name, const char* accessible, int left, int top, int width,
                               int height) {
    auto* t = new QLineEdit(parent);
    t->setObjectName(QString::fromLatin1(name));
    t->setAccessibleName(QString::fromLatin1(accessible));
    gui::placeTwips(t, left, top, width, height);
    return t;
}

void MainWindow::setTopic(QWidget* control, int topic) {
    control->setProperty("topic", topic);
    control->setWhatsThis(gui::latin1Lines(app::topicText(topic)));
}

void MainWindow::showFocusedTopic() {
    for (QWidget* w = focusWidget(); w && w != this; w = w->parentWidget()) {
        if (!w->whatsThis().isEmpty()) {
            QWhatsThis::showText(w->mapToGlobal(QPoint(0, w->height())), w->whatsThis(), w);
            return;
        }
    }
}

void MainWindow::run(const std::function<void(core::Context&)>& operation) {
    // The operations mark themselves as running (and refuse to start inside another); a click that
    // still arrives while one runs is dropped here as well.
    if (ctx_.main.operationRunning) return;
    try {
        operation(ctx_);
    } catch (const std::exception& e) {
        // Logic reports its own failures; this only keeps an unforeseen one from ending the program.
        ctx_.ports.box.show(std::string("The operation stopped: ") + e.what(), ui::kAppTitle, ui::Buttons::Ok,
                            ui::Icon::Warning);
    }
}

void MainWindow::renderOperation() {
    const bool idle = !ctx_.main.operationRunning;
    for (QWidget* w : operationControls_) w->setEnabled(idle);
    if (idle && closePending_) {
        closePending_ = false;
        close();
    }
}

void MainWindow::renderNote() {
    const ui::WaitModel& wait = ctx_.main.wait;
    if (wait.kind == ui::WaitModel::Kind::None)
        waitTicks_->stop();
    else if (!waitTicks_->isActive())
        waitTicks_->start();
    const std::string waiting = ui::waitNote(wait, ctx_.ports.clock.secondsSinceMidnight());
    QString text;
    if (!waiting.empty())
        text = QString::fromUtf8(waiting.data(), static_cast<qsizetype>(waiting.size()));
    else if (!ctx_.main.statusNote.empty())
        text = QStringLiteral("VISA: ") + gui::latin1(ctx_.main.statusNote);
    if (text == note_->text()) return;
    note_->setText(text);
    note_->setAccessibleName(text);
    if (noteLine_) {
        // Shown at once: a restart wait may not return to the event loop before its next look.
        note_->repaint();
        return;
    }
    noteLine_ = true;
    const int client = gui::twips(this, kClientHeight);
    const int height = note_->sizeHint().height() + gui::twips(this, 60);
    note_->setGeometry(gui::twips(this, 120), client, gui::twips(this, 9735), height);
    note_->show();
    setFixedSize(gui::twips(this, kClientWidth), client + height);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (ctx_.main.operationRunning && ctx_.main.closeEndsOperation) {
        // The operation ends at its next safe point; the window closes when it has.
        ctx_.main.abortRequested = true;
        closePending_ = true;
        event->ignore();
        return;
    }
    event->accept();
}

}  // namespace ferrowynd::gui
