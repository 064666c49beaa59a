// The real windows on the offscreen platform: titles, captions, layout from twips, the road from the
// address window to the main window, help, the guard during an operation, the progress window.
#include "app/help_texts.h"
#include "download/download_list.h"
#include "gui/address_window.h"
#include "gui/choice_window.h"
#include "gui/form_layout.h"
#include "gui/front_panel_window.h"
#include "gui/help_window.h"
#include "gui/main_window.h"
#include "gui/program.h"
#include "gui/progress_window.h"
#include "gui/qt_ports.h"
#include "support/sim_fixture.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>
#include <QWhatsThis>

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ferrowynd {
namespace {

// Twips at 96 dots per inch, the offscreen platform's resolution.
int px(int twips) { return twips / 15; }

// Finds the descendant with this object name and type. It uses EXPECT rather than ASSERT, so a
// missing control records a failure and returns nullptr to the caller, which must check it before
// use.
template <class W = QWidget>
W* child(QWidget* window, const char* name) {
    W* w = window->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Collects the top-level widgets that are on screen, so a test can compare exactly which windows
// the user sees.
std::vector<QWidget*> visibleWindows() {
    std::vector<QWidget*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->isWindow()) out.push_back(w);
    return out;
}

// The texts of a list's rows, in row order.
QStringList items(QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

// Replaces a text box's text as typing would (the box reports it as edited).
void type(QLineEdit* box, const char* text) {
    // Selecting all first makes insert() replace the whole text, not add to it at the cursor.
    box->selectAll();
    box->insert(QString::fromLatin1(text));
}

// What a screen reader does to a list line: toggles its selection through the accessibility interface.
void toggleThroughAccessibility(QListWidget* list, int row) {
    // Goes through the list's accessibility table: cellAt(row, 0) is the row's one cell, and its
    // toggle action changes the row's selection the way assistive software would, without a mouse
    // or keyboard event.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(iface, nullptr);
    // A list with no table interface yields no cell, and the ASSERT that follows ends the helper
    // there.
    QAccessibleInterface* cell = iface->tableInterface() ? iface->tableInterface()->cellAt(row, 0) : nullptr;
    ASSERT_NE(cell, nullptr);
    ASSERT_NE(cell->actionInterface(), nullptr);
    cell->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
}

// Qt's "emit" keyword hides the models' own emit().
#pragma push_macro("emit")
#undef emit
// Emits a model's signal directly, so a window refreshes from fields a test assigned by hand
// without going through setters.
void notify(const ui::Signal& signal) { signal.emit(); }
#pragma pop_macro("emit")

// A control's expected place in twips, converted with px() and compared with its parent-relative
// geometry.
struct Place {
    const char* name;
    const char* caption;  // the text a label or button shows; nullptr for other controls
    int left, top, width, height;
};

// A control sits where its twips say. Labels may grow to the right when the font needs it.
void expectPlaced(QWidget* window, const Place& p) {
    // child() has already recorded the failure for a missing control; returning avoids
    // dereferencing null.
    QWidget* w = child(window, p.name);
    if (!w) return;
    const QRect r = w->geometry();
    EXPECT_EQ(r.x(), px(p.left)) << p.name;
    EXPECT_EQ(r.y(), px(p.top)) << p.name;
    EXPECT_EQ(r.height(), px(p.height)) << p.name;
    // Labels get only a lower bound on their width, since they may grow to the right; every other
    // control must match its width exactly.
    if (qobject_cast<QLabel*>(w))
        EXPECT_GE(r.width(), px(p.width)) << p.name;
    else
        EXPECT_EQ(r.width(), px(p.width)) << p.name;
    // The caption is checked both as shown (label text, button text or group title) and as the
    // accessible name, which must equal it.
    if (p.caption) {
        QString text;
        if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
        if (auto* b = qobject_cast<QPushButton*>(w)) text = b->text();
        if (auto* g = qobject_cast<QGroupBox*>(w)) text = g->title();
        EXPECT_EQ(text.toStdString(), p.caption) << p.name;
        EXPECT_EQ(w->accessibleName().toStdString(), p.caption) << p.name;
    }
}

// Each test gets a fresh simulated scenario and a started program, so no state passes between
// tests.
class Windows : public ::testing::Test {
protected:
    std::unique_ptr<test::SimFixture> sim = test::SimFixture::withDefaultScenario();
    std::unique_ptr<gui::Program> program;

    void SetUp() override {
        // Nothing may still be on screen from an earlier test, which also confirms that the
        // previous TearDown closed everything.
        ASSERT_EQ(visibleWindows().size(), 0u);
        // Empties the main window's address model before the program starts, so InstAddr holds
        // only what Done puts there.
        sim->main.instAddr.text.clear();
        program = std::make_unique<gui::Program>(sim->ctx);
        program->start();
        ASSERT_NE(program->addressWindow(), nullptr);
        // px() divides by 15 because 1440 twips per inch at 96 dpi gives 15 twips per pixel; at
        // any other resolution every expected pixel would be off.
        ASSERT_EQ(program->addressWindow()->logicalDpiY(), 96) << "the expected pixels assume 96 dpi";
    }
    void TearDown() override {
        // The program is destroyed first, so its windows close before the checks. A busy depth of
        // 0 means every begin of a busy state was matched by an end, and an empty answer queue
        // means every box a test expected was shown.
        program.reset();
        EXPECT_EQ(sim->fake.busy.depth, 0);
        EXPECT_TRUE(sim->fake.box.answers.empty()) << "an expected box never came";
    }

    QWidget* address() { return program->addressWindow(); }
    void clickDone() { child<QPushButton>(address(), "Done")->click(); }
    // Clicks Done and returns the main window, which may be null; EXPECT lets the caller's ASSERT
    // report it.
    QWidget* openMain() {
        clickDone();
        EXPECT_NE(program->mainWindow(), nullptr);
        return program->mainWindow();
    }
};

TEST_F(Windows, AtStartTheAddressWindowIsAloneWithItsLayout) {
    EXPECT_EQ(program->mainWindow(), nullptr);
    ASSERT_EQ(visibleWindows(), std::vector<QWidget*>{address()});
    EXPECT_EQ(address()->windowTitle(), "Command Module (Q6705, Q6706) Form");
    // 6030 and 3330 twips give a 402 by 222 pixel window.
    EXPECT_EQ(address()->size(), QSize(px(6030), px(3330)));
    constexpr Place kPlaces[] = {
        {"Label1", "You must enter the VISA address of the Command Module into the box", 120, 360, 5655, 255},
        {"Label2", "below, OR click on the 'Auto-Find' button below to have the software", 120, 600, 5175, 255},
        {"Label5", "attempt to find the Command Module address for you.", 120, 840, 4815, 255},
        {"Label3", "Enter address here:", 1080, 1440, 1455, 255},
        {"addrField", nullptr, 2640, 1440, 2415, 375},
        {"Label6", "(Default: GPIB0::9::0)", 960, 1680, 1695, 255},
        {"Label4", "Press here to have the software attempt to find", 480, 2160, 3615, 255},
        {"Label7", "the above address automatically.", 480, 2400, 3495, 255},
        {"autoFind", "Auto-Find", 4080, 2160, 1095, 375},
        {"Done", "Done", 4080, 2880, 1095, 375},
    };
    for (const Place& p : kPlaces) expectPlaced(address(), p);
    auto* field = child<QLineEdit>(address(), "addrField");
    // The address box starts with the default address, and it takes its accessible name from the
    // label beside it.
    EXPECT_EQ(field->text(), "GPIB0::9::0");
    EXPECT_EQ(field->accessibleName(), "Enter address here:");
}

TEST_F(Windows, DoneOpensTheSessionAndTradesTheAddressWindowForTheMainWindow) {
    type(child<QLineEdit>(address(), "addrField"), "GPIB0::9::0::INSTR");
    // Text typed into the box reaches the address model at once.
    EXPECT_EQ(program->address().addrField.text, "GPIB0::9::0::INSTR");
    QWidget* main = openMain();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(visibleWindows(), std::vector<QWidget*>{main});
    // A nonzero session id shows that Done opened the module.
    EXPECT_NE(sim->state.g_visaId, 0u);
    auto* instAddr = child<QLineEdit>(main, "InstAddr");
    EXPECT_EQ(instAddr->text(), "GPIB0::9::0::INSTR");
    // InstAddr is disabled, so the main window shows the address without letting the user edit it
    // there.
    EXPECT_FALSE(instAddr->isEnabled());
}

TEST_F(Windows, DoneThatFailsKeepsTheAddressWindowAndHidesTheMainWindow) {
    // GPIB0::4::0 has no module in the default scenario, so the open fails; expect() queues the
    // answer for the error box that follows.
    type(child<QLineEdit>(address(), "addrField"), "GPIB0::4::0");
    sim->fake.box.expect();
    clickDone();
    ASSERT_EQ(sim->fake.box.shown.size(), 1u);
    EXPECT_EQ(sim->fake.box.shown[0].title, "I/O error");
    // Done creates the main window even when the open fails, but leaves it hidden.
    ASSERT_NE(program->mainWindow(), nullptr) << "Done created the main window";
    EXPECT_FALSE(program->mainWindow()->isVisible());
    EXPECT_EQ(visibleWindows(), std::vector<QWidget*>{address()});
    // The hidden main window still holds the address that was tried.
    EXPECT_EQ(child<QLineEdit>(program->mainWindow(), "InstAddr")->text(), "GPIB0::4::0");
    EXPECT_EQ(sim->state.g_visaId, 0u);
}

TEST_F(Windows, MainWindowLaysOutItsThreeStepsFromTwips) {
    // With no status note the window keeps exactly its laid-out size: 10050 by 7710 twips, 670 by
    // 514 pixels.
    sim->main.statusNote.clear();
    QWidget* main = openMain();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->windowTitle(), "Teskarn Technologies Ferrowynd (VISA Library Version)");
    EXPECT_EQ(main->size(), QSize(px(10050), px(7710)));
    const Qt::WindowFlags flags = main->windowFlags();
    // A context help button but no minimize or maximize button: the window has a fixed size.
    EXPECT_TRUE(flags & Qt::WindowContextHelpButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    // Controls inside a frame are given relative to that frame, because geometry() is relative to
    // the parent; Explain1 at 120, 360 lies inside Frame2.
    constexpr Place kPlaces[] = {
        {"Frame2", "STEP 1:  System Investigation", 120, 120, 9735, 2775},
        {"Frame1", "STEP 2:  Look Up Filenames For Instruments Not Currently In System (Optional Step)", 120, 3120,
         9735, 1815},
        {"Frame3", "STEP 3:  Specify And Download Driver Files", 120, 5160, 9735, 2535},
        {"Explain1", "STEP 1 Help", 120, 360, 1455, 375},
        {"GPIB_addr", " Q6705/6 Address:", 120, 840, 2415, 255},
        {"InstAddr", nullptr, 120, 1080, 1695, 405},
        {"modifyAddr", "Modify", 1920, 1080, 735, 375},
        {"DetectDriv", "Get Driver Status", 120, 1680, 1935, 375},
        {"Laddr", "Logical Address", 2760, 120, 615, 495},
        {"Instr", "Instrument", 3480, 240, 735, 255},
        {"filename", "Driver Filename", 4800, 240, 1215, 255},
        {"Label3", "Revision ", 6240, 240, 735, 255},
        {"Label4", "Driver Status", 7320, 240, 975, 255},
        {"Label10", "Size (Bytes)", 8520, 240, 975, 255},
        {"List1", nullptr, 2760, 480, 6855, 1530},
        {"Label8", "Ram usage (used/available):", 120, 2160, 2295, 255},
        {"Label9", "Flash ROM usage: (used/available):", 2760, 2160, 2655, 255},
        {"RamUsed", nullptr, 120, 2400, 2175, 285},
        {"FlashUsed", nullptr, 2760, 2400, 2415, 285},
        {"Label5", "Instrument Name", 1920, 480, 1935, 255},
        {"Label6", "Driver Filename", 5520, 480, 1215, 255},
        {"Label7", "Revision", 7080, 480, 735, 255},
        {"Label11", "Size(Bytes)", 8280, 480, 855, 255},
        {"Explain2", "STEP 2 Help", 120, 720, 1335, 375},
        {"crossRef", nullptr, 1920, 720, 7695, 900},
        {"Explain3", "STEP 3 Help", 240, 360, 1215, 375},
        {"Label2", "Download Destination: ", 240, 840, 1935, 255},
        {"Location", nullptr, 240, 1080, 2295, 315},
        {"ListFiles", "Select Files To Download", 240, 1560, 2295, 375},
        {"downloadDriver", "Perform Download", 240, 2040, 2295, 375},
        {"Label1", "Files to Download", 3840, 360, 1335, 255},
        {"downList", nullptr, 3840, 600, 5775, 1425},
        {"clearFile", "Clear Highlighted File", 3840, 2040, 1935, 375},
        {"clearList", "Clear All Files", 6120, 2040, 2295, 375},
    };
    for (const Place& p : kPlaces) expectPlaced(main, p);
    // The Logical Address caption wraps onto two lines in its 615 by 495 twip box.
    EXPECT_TRUE(child<QLabel>(main, "Laddr")->wordWrap());

    // The controls' accessible names: the caption of their label or frame.
    struct Named {
        const char* name;
        const char* accessible;
    };
    // Controls without a caption of their own take the text of the label or frame that introduces
    // them.
    for (Named n :
         {Named{"InstAddr", " Q6705/6 Address:"}, Named{"List1", "STEP 1:  System Investigation"},
          Named{"RamUsed", "Ram usage (used/available):"}, Named{"FlashUsed", "Flash ROM usage: (used/available):"},
          Named{"crossRef",
                "STEP 2:  Look Up Filenames For Instruments Not Currently In System "
                "(Optional Step)"},
          Named{"Location", "Download Destination: "}, Named{"downList", "Files to Download"}})
        EXPECT_EQ(child(main, n.name)->accessibleName().toStdString(), n.accessible);

    // Both survey lists use a fixed-pitch font near 8.25 points, so the columns of their rows line
    // up.
    for (const char* list : {"List1", "crossRef"}) {
        const QFontInfo font(child(main, list)->font());
        EXPECT_TRUE(font.fixedPitch()) << list;
        EXPECT_NEAR(font.pointSizeF(), 8.25, 0.5) << list;
    }
    auto* location = child<QComboBox>(main, "Location");
    EXPECT_FALSE(location->isEditable());
    // Two destinations, RAM first and selected.
    ASSERT_EQ(location->count(), 2);
    EXPECT_EQ(location->itemText(0), "Non-volatile RAM");
    EXPECT_EQ(location->itemText(1), "FLASH ROM (Q6706 only)");
    EXPECT_EQ(location->currentIndex(), 0);
    EXPECT_FALSE(child(main, "RamUsed")->isEnabled());
    EXPECT_FALSE(child(main, "FlashUsed")->isEnabled());
}

// Topic numbers run from 1 to 13 in the order of this array.
TEST_F(Windows, ThirteenControlsCarryTheirTopicsAndNothingElseDoes) {
    QWidget* main = openMain();
    ASSERT_NE(main, nullptr);
    const char* topics[] = {"InstAddr",  "modifyAddr", "List1",         "DetectDriv", "RamUsed",
                            "FlashUsed", "crossRef",   "Location",      "ListFiles",  "downList",
                            "clearFile", "clearList",  "downloadDriver"};
    // The loop count of 13 matches the number of names in topics.
    for (int i = 0; i < 13; ++i) {
        QWidget* w = child(main, topics[i]);
        EXPECT_EQ(w->property("topic").toInt(), i + 1) << topics[i];
        EXPECT_FALSE(w->whatsThis().isEmpty()) << topics[i];
    }
    // Help buttons, frames and plain labels carry no What's This text, so F1 on them shows
    // nothing.
    for (const char* none : {"Explain1", "Explain2", "Explain3", "Frame1", "Frame2", "Frame3", "Label1", "GPIB_addr"})
        EXPECT_TRUE(child(main, none)->whatsThis().isEmpty()) << none;
}

// Whether the What's This popup is on the screen.
bool whatsThisVisible() {
    // QWhatsThat is the class name of Qt's internal What's This popup; there is no public type to
    // look for, so it is matched by name.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && QLatin1String(w->metaObject()->className()) == QLatin1String("QWhatsThat")) return true;
    return false;
}

TEST_F(Windows, F1TellsAboutTheFocusedControlAndShiftF1EntersWhatsThisMode) {
    QWidget* main = openMain();
    ASSERT_NE(main, nullptr);
    bool shiftF1 = false;
    // Shift+F1 is registered as an action on the window.
    for (QAction* a : main->actions()) shiftF1 |= a->shortcut() == QKeySequence(Qt::SHIFT | Qt::Key_F1);
    EXPECT_TRUE(shiftF1);

    // F1 is a QShortcut child of the window; if more than one matched, the last would be kept.
    QShortcut* f1 = nullptr;
    for (QShortcut* s : main->findChildren<QShortcut*>())
        if (s->key() == QKeySequence(Qt::Key_F1)) f1 = s;
    ASSERT_NE(f1, nullptr);
    child(main, "downloadDriver")->setFocus();
    ASSERT_EQ(main->focusWidget(), child(main, "downloadDriver"));
    // Emitting activated() directly runs the F1 handler without needing a real key event or an
    // active window.
    f1->activated();  // what a press of F1 sends
    EXPECT_TRUE(whatsThisVisible());
    QWhatsThis::hideText();
    // hideText() schedules the popup for deletion; delivering the deferred deletes removes it
    // before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(whatsThisVisible());

    // Explain1 has no topic, so F1 must show nothing for it.
    child(main, "Explain1")->setFocus();  // no topic: nothing shows
    f1->activated();
    EXPECT_FALSE(whatsThisVisible());
}

TEST_F(Windows, ASimulatedModuleIsNamedBelowTheFramesWithTheTitleUnchanged) {
    sim->main.statusNote = "simulated mainframe";
    QWidget* main = openMain();
    ASSERT_NE(main, nullptr);
    auto* note = child<QLabel>(main, "statusNote");
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().contains("simulated mainframe"));
    // The note sits at or below 7710 twips (514 px), under the frames, while the width stays the
    // laid-out 670 px.
    EXPECT_GE(note->y(), px(7710));
    EXPECT_EQ(main->width(), px(10050));
    EXPECT_EQ(main->windowTitle(), "Teskarn Technologies Ferrowynd (VISA Library Version)");
}

// The restart waits of a RAM download count down on the main window's status line, once a second by
// the program's clock, while the progress window keeps its own texts; the line empties after each.
TEST_F(Windows, TheStatusLineCountsDownEachRestartOfADownload) {
    // With the note cleared, the status line starts hidden.
    sim->main.statusNote.clear();
    QWidget* main = openMain();
    ASSERT_NE(main, nullptr);
    auto* note = child<QLabel>(main, "statusNote");
    EXPECT_FALSE(note->isVisible()) << "nothing to say yet: the window is as laid out";
    // The drivers the module holds in RAM already: no erase warning.
    for (const char* name : {"QSW11.du", "QPS40.du"})
        sim->main.downList.add(std::string(FERROWYND_EXAMPLES) + "/drivers/" + name);
    std::vector<std::string> shown;
    // Runs each time the program pumps events during the download and records each new text of the
    // status line, skipping repeats, so the countdown becomes a sequence of distinct lines.
    sim->fake.pump.onEvents = [&] {
        const std::string text = note->text().toStdString();
        if (shown.empty() || shown.back() != text) shown.push_back(text);
    };
    // Queues the answer for the single completion box.
    sim->fake.box.expect();
    QTest::mouseClick(child<QPushButton>(main, "downloadDriver"), Qt::LeftButton);
    ASSERT_EQ(sim->boxes().size(), 1u) << ::testing::PrintToString(sim->boxes());
    EXPECT_EQ(sim->fake.box.shown[0].title, "Driver Download Complete");

    // The separator dash written as UTF-8 bytes.
    const std::string dash = "\xE2\x80\x94";
    std::vector<std::string> countdown;
    // The expected run: 39 lines counting from 39 seconds down to 1 second.
    for (int left = 39; left >= 1; --left)
        countdown.push_back("Module restarting " + dash + " " + std::to_string(left) + " s left");
    // Two restarts: after the new driver memory, and at the end.
    int found = 0;
    // std::search finds each place where the whole run appears consecutively in shown; moving one
    // past its start lets the next search look further. Since repeats were skipped, each restart
    // yields exactly one run.
    for (auto at = shown.begin();
         (at = std::search(at, shown.end(), countdown.begin(), countdown.end())) != shown.end(); ++at)
        ++found;
    EXPECT_EQ(found, 2) << ::testing::PrintToString(shown);
    // The progress window keeps its own reboot text while the main window counts down.
    EXPECT_EQ(child<QLabel>(program->progressWindow(), "Reboot2")->text(), "Rebooting ..... back in  40 seconds.");
    EXPECT_EQ(note->text(), "");
    EXPECT_TRUE(note->isVisible()) << "the line stays once it has shown";
    // The note is the last line of the window: its bottom pixel is the window's last row.
    EXPECT_EQ(main->height(), note->geometry().bottom() + 1);
}

// An address longer than the box: the box shows its start (interface and host), the tooltip the
// whole of it.
// The simulated module's VISA layer, reached through a gateway's address.
class GatewayVisa final : public visa::VisaApi {
public:
    // Passes every VISA call to the inner layer unchanged, except that viOpen swaps the gateway's
    // address for the module's, so a long TCPIP address opens the simulated module.
    GatewayVisa(visa::VisaApi& inner, std::string gateway, std::string module)
        : inner_(inner), gateway_(std::move(gateway)), module_(std::move(module)) {}
    visa::ViStatus viOpenDefaultRM(visa::ViSession* vi) override { return inner_.viOpenDefaultRM(vi); }
    visa::ViStatus viOpen(visa::ViSession rm, const visa::ViChar* name, visa::ViAccessMode mode, visa::ViUInt32 timeout,
                          visa::ViSession* vi) override {
        // The std::string is compared with the C string by content.
        return inner_.viOpen(rm, name == gateway_ ? module_.c_str() : name, mode, timeout, vi);
    }
    visa::ViStatus viClose(visa::ViObject vi) override { return inner_.viClose(vi); }
    visa::ViStatus viSetAttribute(visa::ViObject vi, visa::ViAttr a, visa::ViAttrState s) override {
        return inner_.viSetAttribute(vi, a, s);
    }
    visa::ViStatus viWrite(visa::ViSession vi, const visa::ViByte* b, visa::ViUInt32 n, visa::ViUInt32* r) override {
        return inner_.viWrite(vi, b, n, r);
    }
    visa::ViStatus viRead(visa::ViSession vi, visa::ViByte* b, visa::ViUInt32 n, visa::ViUInt32* r) override {
        return inner_.viRead(vi, b, n, r);
    }
    visa::ViStatus viStatusDesc(visa::ViObject vi, visa::ViStatus s, visa::ViChar* d) override {
        return inner_.viStatusDesc(vi, s, d);
    }
    visa::ViStatus viFindRsrc(visa::ViSession rm, const visa::ViChar* e, visa::ViFindList* l, visa::ViUInt32* n,
                              visa::ViChar* d) override {
        return inner_.viFindRsrc(rm, e, l, n, d);
    }
    visa::ViStatus viFindNext(visa::ViFindList l, visa::ViChar* d) override { return inner_.viFindNext(l, d); }
    std::string describe() const override { return inner_.describe(); }

private:
    visa::VisaApi& inner_;
    std::string gateway_;
    std::string module_;
};

TEST(LongAddress, TheAddressBoxShowsItsStartAndTheWholeAddressAsATooltip) {
    // An address wider than the InstAddr box, which is what this test needs.
    const char* address = "TCPIP0::gateway.example::gpib0,5::INSTR";
    auto sim = test::SimFixture::withDefaultScenario();
    GatewayVisa gateway(sim->visa, address, "GPIB0::9::0::INSTR");
    // The same context as the simulation's, except that VISA calls pass through the gateway.
    core::Context ctx{sim->state, gateway, sim->ctx.ports, sim->main, sim->progress, sim->ctx.programDir};
    gui::Program program(ctx);
    program.start();
    auto* field = child<QLineEdit>(program.addressWindow(), "addrField");
    // Selecting all first makes the typed keys replace the default address.
    field->selectAll();
    QTest::keyClicks(field, address);
    QTest::mouseClick(child<QPushButton>(program.addressWindow(), "Done"), Qt::LeftButton);
    QWidget* main = program.mainWindow();
    ASSERT_TRUE(main && main->isVisible());
    auto* box = child<QLineEdit>(main, "InstAddr");
    ASSERT_EQ(box->text(), address);
    // A precondition: in the box's font the address is wider than the box.
    ASSERT_GT(QFontMetrics(box->font()).horizontalAdvance(box->text()), box->width()) << "longer than the box";
    // The cursor at 0 keeps the start of the address in view.
    EXPECT_EQ(box->cursorPosition(), 0);
    // Where a screen reader finds its first character: at the box's left, not scrolled out of sight.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(box);
    ASSERT_TRUE(iface && iface->textInterface());
    // characterRect() gives global coordinates; subtracting the box's global origin turns them
    // into box coordinates.
    const QRect first = iface->textInterface()->characterRect(0).translated(-box->mapToGlobal(QPoint(0, 0)));
    EXPECT_GE(first.left(), 0);
    // Within the first eighth of the width: the first character has not been scrolled out of
    // sight.
    EXPECT_LE(first.left(), box->width() / 8);

    const QPoint at = box->rect().center();
    // Sends the tooltip event that hovering over the box would send.
    QHelpEvent hover(QEvent::ToolTip, at, box->mapToGlobal(at));
    QApplication::sendEvent(box, &hover);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), address);
    QToolTip::hideText();
    // No Windows fixture here, so the busy depth is checked by hand.
    EXPECT_EQ(sim->fake.busy.depth, 0);
}

TEST_F(Windows, ListsShowTheRowsExactlyWithTheirBlanks) {
    QWidget* main = openMain();
    ASSERT_NE(main, nullptr);
    auto* list1 = child<QListWidget>(main, "List1");
    // Rows keep their leading and trailing blanks, an empty row stays a row, and a byte above 127
    // is read as Latin-1.
    sim->main.list1.add("  8  Q6411B      QSW11      A.02.01  RAM      24576   ");
    sim->main.list1.add("");
    sim->main.list1.add("\xB5 row");
    EXPECT_EQ(items(list1), QStringList({"  8  Q6411B      QSW11      A.02.01  RAM      24576   ", "",
                                         QString::fromLatin1("\xB5 row")}));
    // Removing a row from the model removes it from the list widget.
    sim->main.list1.removeAt(1);
    EXPECT_EQ(list1->count(), 2);
    EXPECT_EQ(list1->item(1)->text(), QString::fromLatin1("\xB5 row"));
    sim->main.list1.clear();
    EXPECT_EQ(list1->count(), 0);
}

TEST_F(Windows, ClearHighlightedFileTakesTheRowTheUserHighlighted) {
    QWidget* main = openMain();
    ASSERT_NE(main, nullptr);
    for (const char* f : {"/d/a.du", "/d/b.du", "/d/c.du"}) sim->main.downList.add(f);
    auto* downList = child<QListWidget>(main, "downList");
    // setCurrentRow also selects the row, so the second file is the highlighted one.
    downList->setCurrentRow(1);
    child<QPushButton>(main, "clearFile")->click();
    EXPECT_EQ(items(downList), QStringList({"/d/a.du", "/d/c.du"}));
    // The removal reaches the model, not only the widget.
    EXPECT_EQ(sim->main.downList.lines, (std::vector<std::string>{"/d/a.du", "/d/c.du"}));
    child<QPushButton>(main, "clearList")->click();
    EXPECT_EQ(downList->count(), 0);
    child<QComboBox>(main, "Location")->setCurrentIndex(1);
    // The chosen destination index goes to the location model.
    EXPECT_EQ(sim->main.location.selected, 1);
}

TEST_F(Windows, DuringAnOperationOnlyHelpStaysUsableAndACloseWaitsForItsEnd) {
    QWidget* main = openMain();
    ASSERT_NE(main, nullptr);
    // The address window is shown beside the main window, so its buttons can be checked during the
    // operation too.
    program->showAddressWindow();  // open beside the main window: its Done must wait too
    const char* starters[] = {"DetectDriv", "modifyAddr",     "ListFiles", "clearFile",
                              "clearList",  "downloadDriver", "Location"};
    // The survey fails to open (no module at this address) and shows its box while still running.
    sim->state.g_visaId = 0;
    sim->main.instAddr.set("GPIB0::4::0");
    bool looked = false;
    // Runs while that box is shown, in the middle of the operation: the buttons that start
    // operations are disabled, the help buttons stay enabled, and a close only requests an abort.
    sim->fake.box.onShow = [&](const test::Box&) {
        looked = true;
        for (const char* s : starters) EXPECT_FALSE(child(main, s)->isEnabled()) << s;
        for (const char* h : {"Explain1", "Explain2", "Explain3"}) EXPECT_TRUE(child(main, h)->isEnabled()) << h;
        EXPECT_FALSE(child(address(), "Done")->isEnabled());
        EXPECT_FALSE(child(address(), "autoFind")->isEnabled());
        child<QPushButton>(main, "Explain1")->click();
        EXPECT_TRUE(program->helpWindow()->isVisible());
        main->close();
        // The close is held back until the operation ends.
        EXPECT_TRUE(main->isVisible()) << "the close waits for the operation";
        EXPECT_TRUE(sim->main.abortRequested);
    };
    sim->fake.box.expect();
    // The click runs the whole survey before it returns, box included.
    child<QPushButton>(main, "DetectDriv")->click();
    EXPECT_TRUE(looked);
    // The held-back close takes effect once the operation has ended.
    EXPECT_FALSE(main->isVisible()) << "closed once the operation ended";
    for (const char* s : starters) EXPECT_TRUE(child(main, s)->isEnabled()) << s;
    EXPECT_TRUE(child(address(), "Done")->isEnabled());
    // The help window opened mid-operation stays open after the main window closes.
    EXPECT_TRUE(program->helpWindow()->isVisible()) << "closing the main window leaves the others";
}

TEST_F(Windows, OneHelpWindowTakesEachStepFromItsFirstLine) {
    QWidget* main = openMain();
    ASSERT_NE(main, nullptr);
    child<QPushButton>(main, "Explain1")->click();
    gui::HelpWindow* help = program->helpWindow();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(help->windowTitle(), "STEP 1 Help");
    // 6855 by 3510 twips, 457 by 234 pixels.
    EXPECT_EQ(help->size(), QSize(px(6855), px(3510)));
    auto* explain = child<QPlainTextEdit>(help, "Explain");
    EXPECT_EQ(explain->geometry(), QRect(px(480), px(240), px(5655), px(2535)));
    expectPlaced(help, {"closeExplain", "Close", 5160, 3000, 975, 375});
    EXPECT_EQ(explain->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(explain->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(help->text(), app::helpText(1));
    // The help text may carry CRLF line ends; the text box shows them as plain newlines.
    EXPECT_EQ(explain->toPlainText(), QString::fromLatin1(app::helpText(1)).replace("\r\n", "\n"));

    // Scrolls to the end, so the next step's text can be seen to start back at the top.
    explain->verticalScrollBar()->setValue(explain->verticalScrollBar()->maximum());
    child<QPushButton>(main, "Explain3")->click();
    // Another step reuses the one help window.
    EXPECT_EQ(program->helpWindow(), help) << "no second help window";
    EXPECT_EQ(help->windowTitle(), "STEP 3 Help");
    EXPECT_EQ(explain->toPlainText(), QString::fromLatin1(app::helpText(3)).replace("\r\n", "\n"));
    EXPECT_EQ(explain->verticalScrollBar()->value(), 0);

    child<QPushButton>(help, "closeExplain")->click();
    EXPECT_FALSE(help->isVisible());
}

TEST_F(Windows, EscapeClosesTheHelpWindow) {
    QWidget* main = openMain();
    ASSERT_NE(main, nullptr);
    QTest::mouseClick(child<QPushButton>(main, "Explain2"), Qt::LeftButton);
    gui::HelpWindow* help = program->helpWindow();
    ASSERT_TRUE(help && help->isVisible());
    // Makes the help window active so the Escape key reaches it.
    QApplication::setActiveWindow(help);
    auto* explain = child<QPlainTextEdit>(help, "Explain");
    explain->setFocus();
    QTest::keyClick(explain, Qt::Key_Escape);
    EXPECT_FALSE(help->isVisible());
    EXPECT_TRUE(main->isVisible());
}

// "Select Files To Download" opens the real file dialog in the drivers folder beside the program,
// wherever the program was started from; later it opens where the user last took files from.
TEST_F(Windows, TheFileDialogOpensInTheDriversFolderBesideTheProgram) {
    // Uses the real file dialog in place of the fake one, in a context that is otherwise the
    // simulation's.
    gui::QtFileDialog dialogs;
    core::Context ctx{
        sim->state, sim->visa,     ui::Ports{sim->fake.box, sim->fake.busy, sim->fake.pump, sim->fake.clock, dialogs},
        sim->main,  sim->progress, sim->ctx.programDir};
    QWidget* main = openMain();
    ASSERT_NE(main, nullptr);
    std::vector<QString> opened;
    // Looks where the dialog opened, as the user would, then takes file from folder, or closes it.
    auto answer = [&](QString folder, QString file) {
        // The zero-delay timer fires once the dialog's modal loop is running. folder and file are
        // captured by value, and opened by reference, since opened outlives the dialog.
        QTimer::singleShot(0, [&opened, folder, file] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            opened.push_back(dialog->directory().absolutePath());
            // An empty file name cancels the dialog; reject() returns void, so returning it is
            // allowed.
            if (file.isEmpty()) return dialog->reject();
            dialog->setDirectory(folder);
            dialog->selectFile(file);
            // Calls the dialog's accept slot through the meta-object system, as the dialog's own
            // OK would.
            QMetaObject::invokeMethod(dialog, "accept");
        });
    };
    const QString drivers = QDir(QString::fromLatin1(FERROWYND_EXAMPLES "/drivers")).absolutePath();
    // The working folder must differ from the drivers folder, so opening there shows the dialog
    // follows the program's place, not the current folder.
    ASSERT_NE(QDir::currentPath(), drivers);
    QTemporaryDir elsewhere;
    // Creates an empty file in another folder for the dialog to pick.
    QFile(elsewhere.filePath(QStringLiteral("mine.du"))).open(QIODevice::WriteOnly);
    answer(elsewhere.path(), QStringLiteral("mine.du"));
    download::listFilesClick(ctx);
    ASSERT_EQ(sim->main.downList.count(), 1);
    EXPECT_EQ(QString::fromLatin1(sim->main.downList.lines[0]), elsewhere.path() + "/mine.du");
    answer({}, {});
    download::listFilesClick(ctx);
    // The first dialog opened in the drivers folder, the second in the folder the file was last
    // taken from.
    EXPECT_EQ(opened, (std::vector<QString>{drivers, QDir(elsewhere.path()).absolutePath()}));
}

// The simulated mainframe's front panel stands beside the window the user works in: beside the
// address window at start, then beside the main window that takes its place, covering neither.
TEST_F(Windows, TheFrontPanelMovesBesideTheMainWindow) {
    gui::FrontPanelWindow panel(*sim->simulator);
    program->setFrontPanel(&panel);
    address()->move(40, 40);
    // Moves the panel beside the address window, clear of its frame.
    program->placeBesidePanel(*address());
    ASSERT_TRUE(panel.isVisible());
    EXPECT_FALSE(panel.frameGeometry().intersects(address()->frameGeometry()));
    QWidget* main = openMain();
    ASSERT_TRUE(main && main->isVisible());
    // The main window takes the address window's place.
    EXPECT_EQ(main->frameGeometry().topLeft(), QPoint(40, 40)) << "where the address window was";
    EXPECT_TRUE(panel.isVisible());
    EXPECT_FALSE(panel.frameGeometry().intersects(main->frameGeometry()));
    EXPECT_GE(panel.x(), main->frameGeometry().right()) << "to its right";
    // Detaches the panel before it is destroyed at the end of this test, while the program lives
    // on until TearDown.
    program->setFrontPanel(nullptr);
}

TEST_F(Windows, AutoFindOffersBothModulesAndADoubleClickTakesOne) {
    child<QPushButton>(address(), "autoFind")->click();
    gui::ChoiceWindow* choice = program->choiceWindow();
    ASSERT_NE(choice, nullptr);
    EXPECT_TRUE(choice->isVisible());
    EXPECT_EQ(choice->windowTitle(), "Multiple Devices Detected");
    // 5085 by 2850 twips, 339 by 190 pixels.
    EXPECT_EQ(choice->size(), QSize(px(5085), px(2850)));
    expectPlaced(choice, {"Label1", "Highlight which device to use, and click OK button", 120, 360, 4335, 255});
    expectPlaced(choice, {"cmdrListbox", nullptr, 960, 720, 3375, 1035});
    expectPlaced(choice, {"cmdrOK", "OK", 3480, 2040, 855, 495});
    auto* list = child<QListWidget>(choice, "cmdrListbox");
    ASSERT_EQ(items(list), QStringList({"GPIB0::9::0::INSTR", "GPIB0::10::0::INSTR"}));
    // Auto-Find does not change the address box until a module is chosen.
    EXPECT_EQ(child<QLineEdit>(address(), "addrField")->text(), "GPIB0::9::0");

    const QPoint at = list->visualItemRect(list->item(1)).center();
    QWidget* viewport = list->viewport();
    // Press, release, double click and release: the event sequence of a real double click, in
    // which the releases carry no button still held.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                              QEvent::MouseButtonRelease}) {
        QMouseEvent e(type, at, viewport->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &e);
    }
    EXPECT_FALSE(choice->isVisible());
    // The chosen entry goes into the box as the full resource string.
    EXPECT_EQ(child<QLineEdit>(address(), "addrField")->text(), "GPIB0::10::0::INSTR");
    clickDone();
    ASSERT_NE(program->mainWindow(), nullptr);
    EXPECT_TRUE(program->mainWindow()->isVisible());
}

TEST_F(Windows, ClosingTheAddressWindowTakesTheChoiceWithIt) {
    child<QPushButton>(address(), "autoFind")->click();
    ASSERT_TRUE(program->choiceWindow() && program->choiceWindow()->isVisible());
    // Closing the address window also hides the choice window, clears its flag and empties its
    // list in the model.
    address()->close();
    EXPECT_FALSE(program->choiceWindow()->isVisible());
    EXPECT_FALSE(program->address().choiceShown);
    EXPECT_EQ(program->address().cmdrListbox.count(), 0);
}

TEST_F(Windows, ModifyBringsBackAClosedAddressWindowWithTheDefault) {
    type(child<QLineEdit>(address(), "addrField"), "GPIB0::9::0::INSTR");
    QWidget* main = openMain();
    ASSERT_NE(main, nullptr);
    EXPECT_FALSE(address()->isVisible());
    child<QPushButton>(main, "modifyAddr")->click();
    EXPECT_TRUE(address()->isVisible());
    auto* field = child<QLineEdit>(address(), "addrField");
    // Modify brings a closed address window back with the default address, not the one used last.
    EXPECT_EQ(field->text(), "GPIB0::9::0");
    field->insert("X");
    child<QPushButton>(main, "modifyAddr")->click();
    // On a window that is already open, Modify keeps the text the user typed.
    EXPECT_EQ(field->text(), "GPIB0::9::0X") << "an open window keeps its text";
}

TEST_F(Windows, ProgressWindowShowsItsLabelsWhereTheyBelongAndTheFileBar) {
    ui::ProgressModel& progress = sim->progress;
    progress.load();
    gui::ProgressWindow* window = program->progressWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Progress Report");
    EXPECT_EQ(window->size(), QSize(px(6645), px(3930)));
    progress.vxiMemory.set("Initializing memory for driver(s).");
    progress.reboot1.set("Rebooting .... back in  40 seconds.");
    progress.downFilename.set("Downloading file: /drivers/qsw11.du");
    progress.bytesInFile.set("Have downloaded  5120 bytes of the  6199 bytes in the driver.");
    progress.reboot2.set("Rebooting ..... back in  40 seconds.");
    constexpr Place kPlaces[] = {
        {"vxiMemory", "Initializing memory for driver(s).", 240, 240, 2895, 255},
        {"Reboot1", "Rebooting .... back in  40 seconds.", 240, 720, 4575, 255},
        {"downFilename", "Downloading file: /drivers/qsw11.du", 240, 1320, 6255, 255},
        {"bytesInFile", "Have downloaded  5120 bytes of the  6199 bytes in the driver.", 240, 1800, 6135, 255},
        {"Reboot2", "Rebooting ..... back in  40 seconds.", 240, 2280, 4575, 255},
    };
    for (const Place& p : kPlaces) expectPlaced(window, p);
    auto* fileOf = child<QLabel>(window, "fileOf");
    auto* bar = child<QProgressBar>(window, "fileProgress");
    // The file counter lies below the bottom of Reboot2: 2280 + 255 = 2535 twips, 169 px.
    EXPECT_GE(fileOf->y(), px(2280 + 255));
    EXPECT_GE(bar->y(), fileOf->y() + fileOf->height());
    EXPECT_LE(bar->y() + bar->height(), window->height());
    progress.fileNumber = 2;
    progress.fileCount = 3;
    progress.fileBytesSent = 5120;
    progress.fileBytesTotal = 6199;
    // The counts were assigned as fields, so the change is signalled by hand.
    notify(progress.changed);
    EXPECT_EQ(fileOf->text(), "File 2 of 3");
    // The bar counts in thousandths of the file: 5120 * 1000 / 6199 = 825 with integer division.
    EXPECT_EQ(bar->value(), 5120 * 1000 / 6199);

    progress.unload();
    EXPECT_FALSE(window->isVisible());
    // A new load shows the window again, with every label blank.
    progress.load();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(child<QLabel>(window, "downFilename")->text(), "") << "a load blanks every label";
    EXPECT_EQ(fileOf->text(), "");
    progress.unload();
}

TEST_F(Windows, TheHighlightedLineIsTheSelectionNotTheKeyboardsCurrentRow) {
    QWidget* main = openMain();
    ASSERT_NE(main, nullptr);
    for (const char* f : {"/d/a.du", "/d/b.du", "/d/c.du"}) sim->main.downList.add(f);
    auto* downList = child<QListWidget>(main, "downList");
    auto* clearFile = child<QPushButton>(main, "clearFile");
    // Tabbing into the list makes line 1 current without highlighting it: nothing to clear.
    QApplication::setActiveWindow(main);
    // Tab focus makes a row current without selecting it, so Clear Highlighted File has nothing to
    // remove.
    downList->setFocus(Qt::TabFocusReason);
    ASSERT_GE(downList->currentRow(), 0);
    ASSERT_TRUE(downList->selectedItems().isEmpty());
    QTest::mouseClick(clearFile, Qt::LeftButton);
    EXPECT_EQ(sim->main.downList.lines, (std::vector<std::string>{"/d/a.du", "/d/b.du", "/d/c.du"}));

    // A line a screen reader selected is the highlighted one, wherever the current row is.
    toggleThroughAccessibility(downList, 2);
    QTest::mouseClick(clearFile, Qt::LeftButton);
    EXPECT_EQ(sim->main.downList.lines, (std::vector<std::string>{"/d/a.du", "/d/b.du"}));
    EXPECT_EQ(items(downList), QStringList({"/d/a.du", "/d/b.du"}));
}

TEST_F(Windows, ChoiceOkTakesTheSelectedEntryOrNoneAtAll) {
    // Resets the box to the default, opens the choice, lets the caller highlight a row, presses
    // OK, and returns what the box then holds; it returns an empty string if no choice window
    // appeared.
    auto choose = [this](const std::function<void(QListWidget*)>& highlight) {
        program->address().addrField.set("GPIB0::9::0");
        QTest::mouseClick(child<QPushButton>(address(), "autoFind"), Qt::LeftButton);
        gui::ChoiceWindow* choice = program->choiceWindow();
        EXPECT_TRUE(choice && choice->isVisible());
        if (!choice) return QString();
        auto* list = child<QListWidget>(choice, "cmdrListbox");
        EXPECT_EQ(items(list), QStringList({"GPIB0::9::0::INSTR", "GPIB0::10::0::INSTR"}));
        highlight(list);
        QTest::mouseClick(child<QPushButton>(choice, "cmdrOK"), Qt::LeftButton);
        EXPECT_FALSE(choice->isVisible());
        return child<QLineEdit>(address(), "addrField")->text();
    };
    // Focus alone makes a current row, not a highlighted one.
    EXPECT_EQ(choose([](QListWidget* list) { list->setFocus(Qt::TabFocusReason); }), "");
    EXPECT_EQ(choose([](QListWidget* list) { toggleThroughAccessibility(list, 1); }), "GPIB0::10::0::INSTR");
    EXPECT_EQ(choose([](QListWidget* list) {
                  // A click on the first row selects it.
                  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                                    list->visualItemRect(list->item(0)).center());
              }),
              "GPIB0::9::0::INSTR");
}

TEST_F(Windows, DoneOpensTheAddressInTheBoxHoweverItGotThere) {
    auto* field = child<QLineEdit>(address(), "addrField");
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(field);
    ASSERT_TRUE(iface && iface->editableTextInterface());

    // A screen reader's or voice control's edit: no key was typed.
    iface->editableTextInterface()->replaceText(0, field->text().size(), QStringLiteral("GPIB0::10::0"));
    ASSERT_EQ(field->text(), "GPIB0::10::0");
    QTest::mouseClick(child<QPushButton>(address(), "Done"), Qt::LeftButton);
    ASSERT_NE(program->mainWindow(), nullptr);
    EXPECT_EQ(child<QLineEdit>(program->mainWindow(), "InstAddr")->text(), "GPIB0::10::0");
    // The session was opened with the address that was set this way.
    EXPECT_NE(sim->state.g_visaId, 0u);

    // An emptied box opens nothing: the open fails with its box instead of taking the default.
    child<QPushButton>(program->mainWindow(), "modifyAddr")->click();
    iface = QAccessible::queryAccessibleInterface(field);
    // Deletes the whole text the same way, leaving the box empty.
    iface->editableTextInterface()->deleteText(0, field->text().size());
    ASSERT_EQ(field->text(), "");
    sim->fake.box.expect();
    QTest::mouseClick(child<QPushButton>(address(), "Done"), Qt::LeftButton);
    ASSERT_EQ(sim->fake.box.shown.size(), 1u);
    EXPECT_EQ(sim->fake.box.shown[0].title, "I/O error");
    // The main window shows the empty address that failed, and no session is open.
    EXPECT_EQ(child<QLineEdit>(program->mainWindow(), "InstAddr")->text(), "");
    EXPECT_EQ(sim->state.g_visaId, 0u);
}

// STEP 1 belongs to the address above it: Done with another address empties the rows and the usage
// boxes; Done with the same address keeps them.
TEST_F(Windows, DoneWithAnotherAddressEmptiesStepOne) {
    QWidget* main = openMain();
    ASSERT_NE(main, nullptr);
    // Runs the survey so the rows and the usage boxes hold something.
    QTest::mouseClick(child<QPushButton>(main, "DetectDriv"), Qt::LeftButton);
    auto* list1 = child<QListWidget>(main, "List1");
    auto* ramUsed = child<QLineEdit>(main, "RamUsed");
    ASSERT_GT(list1->count(), 0);
    ASSERT_FALSE(ramUsed->text().isEmpty());

    QTest::mouseClick(child<QPushButton>(main, "modifyAddr"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(address(), "Done"), Qt::LeftButton);
    // Done with the same address keeps the survey.
    EXPECT_GT(list1->count(), 0) << "the same module: its survey stays";

    QTest::mouseClick(child<QPushButton>(main, "modifyAddr"), Qt::LeftButton);
    auto* field = child<QLineEdit>(address(), "addrField");
    field->selectAll();
    // Replaces the address with another module's before Done.
    QTest::keyClicks(field, "GPIB0::10::0");
    QTest::mouseClick(child<QPushButton>(address(), "Done"), Qt::LeftButton);
    EXPECT_EQ(child<QLineEdit>(main, "InstAddr")->text(), "GPIB0::10::0");
    // Another address empties the rows and both usage boxes.
    EXPECT_EQ(list1->count(), 0);
    EXPECT_EQ(ramUsed->text(), "");
    EXPECT_EQ(child<QLineEdit>(main, "FlashUsed")->text(), "");
}

TEST_F(Windows, AProgressWindowTheUserClosedStaysClosedUntilTheNextLoad) {
    ui::ProgressModel& progress = sim->progress;
    progress.load();
    gui::ProgressWindow* window = program->progressWindow();
    ASSERT_TRUE(window && window->isVisible());
    // Closes the window as the user's close button would, while the download is still loaded.
    window->close();  // the user's close button
    progress.bytesInFile.set("Have downloaded  5120 bytes of the  6199 bytes in the driver.");
    progress.reboot2.set("Rebooting ..... back in  40 seconds.");
    progress.fileBytesSent = 6199;
    notify(progress.changed);
    // Later changes do not bring back a window the user closed.
    EXPECT_FALSE(window->isVisible());
    progress.unload();
    progress.load();
    // unload() and then load() show it again.
    EXPECT_TRUE(window->isVisible()) << "the next download shows it again";
    progress.unload();
}

TEST_F(Windows, ClosingTheMainWindowLetsADownloadGoOnToItsEndThenTheProgramEnds) {
    int gone = 0;
    bool goneWhileRunning = false;
    // Counts the calls and records whether any came while the operation was still running.
    program->setOnLastWindowGone([&] {
        ++gone;
        goneWhileRunning = goneWhileRunning || sim->main.operationRunning;
    });
    QWidget* main = openMain();
    ASSERT_NE(main, nullptr);
    const std::string drivers = std::string(FERROWYND_EXAMPLES) + "/drivers/";
    for (const char* name : {"QSW11.du", "QPS40.du"}) sim->main.downList.add(drivers + name);
    bool closed = false;
    // Once the progress window exists and the simulator has received DIAG:BOOT, closes the main
    // window a single time.
    sim->fake.pump.onEvents = [&] {
        // Once the module's driver memory was re-created, the user closes the main window.
        if (closed || !program->progressWindow() || sim->messages().empty()) return;
        const auto messages = sim->messages();
        if (std::find(messages.begin(), messages.end(), "DIAG:BOOT") == messages.end()) return;
        closed = true;
        main->close();
        EXPECT_FALSE(main->isVisible()) << "the window closes at once";
    };
    sim->fake.box.expect();
    QTest::mouseClick(child<QPushButton>(main, "downloadDriver"), Qt::LeftButton);
    ASSERT_TRUE(closed);
    // Closing the main window here does not request an abort, so the download runs to its end.
    EXPECT_FALSE(sim->main.abortRequested);
    ASSERT_EQ(sim->fake.box.shown.size(), 1u);
    EXPECT_EQ(sim->fake.box.shown[0].title, "Driver Download Complete");
    const auto messages = sim->messages();
    // Two restarts: one after the driver memory is re-created and one at the end.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "DIAG:BOOT"), 2) << "memory restart and final restart";
    std::vector<std::string> ram;
    for (const auto& d : sim->simulator->mainframe(0).ramDrivers()) ram.push_back(d.name);
    // Both drivers reached the module's RAM, in list order.
    EXPECT_EQ(ram, (std::vector<std::string>{"QSW11", "QPS40"}));
    // The callback runs once, and only after the operation has ended.
    EXPECT_EQ(gone, 1) << "the program ends once the download is over and no window is left";
    EXPECT_FALSE(goneWhileRunning);
}

}  // namespace
}  // namespace ferrowynd
