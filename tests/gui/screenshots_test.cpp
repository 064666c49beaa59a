// Pictures of the windows for the documentation, taken from a real X display with its window
// manager. Runs only when FERROWYND_SCREENSHOTS names the folder to write to (scripts/screenshots).
#include "gui/address_window.h"
#include "gui/choice_window.h"
#include "gui/help_window.h"
#include "gui/main_window.h"
#include "gui/program.h"
#include "support/sim_fixture.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace ferrowynd {
namespace {

// Lets the window manager map and decorate what was just shown.
void settle(int ms = 700) {
    // Runs a nested event loop for ms milliseconds, so the show, map and frame events that the
    // window manager answers with are handled before anything reads the window's geometry.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The window with its frame, as the screen shows it.
void shoot(QWidget* window, const QString& folder, const char* name) {
    // An ASSERT in a void helper leaves only shoot(), so a missing window costs its one picture
    // and the test goes on to the next.
    ASSERT_NE(window, nullptr) << name;
    window->raise();
    window->activateWindow();
    settle();
    // The frame geometry includes the title bar and borders, so the picture shows the window as
    // the screen does.
    const QRect frame = window->frameGeometry();
    // Grabs that rectangle of the whole screen (window id 0), decoration included, together with
    // anything else that lies over it.
    QPixmap picture =
        QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    // Falls back to the widget's own rendering when the screen grab fails, or when the frame is no
    // wider than the client area, which means there is no decoration to capture.
    if (picture.isNull() || frame.width() <= window->width()) picture = window->grab();
    EXPECT_TRUE(picture.save(QDir(folder).filePath(QString::fromLatin1(name)), "PNG")) << name;
}

TEST(Screenshots, AddressChoiceMainAndHelpWindows) {
    const char* folder = std::getenv("FERROWYND_SCREENSHOTS");
    // An unset or empty variable skips the test, so ordinary test runs write no files.
    if (!folder || !*folder) GTEST_SKIP() << "set FERROWYND_SCREENSHOTS to a folder to take the pictures";
    // Creates the folder and any missing parents, so save() has somewhere to write.
    QDir().mkpath(QString::fromLocal8Bit(folder));
    const QString out = QString::fromLocal8Bit(folder);

    auto sim = test::SimFixture::withDefaultScenario();
    sim->main.statusNote = "simulated mainframe";
    {
        // The braces scope the program so that it and its windows are destroyed before the test
        // ends.
        gui::Program program(sim->ctx);
        program.start();
        QWidget* address = program.addressWindow();
        address->move(60, 60);
        shoot(address, out, "address_window.png");

        // Auto-Find opens the choice window, which the next lines photograph.
        address->findChild<QPushButton*>(QStringLiteral("autoFind"))->click();
        QWidget* choice = program.choiceWindow();
        ASSERT_NE(choice, nullptr);
        choice->move(140, 200);
        // Selects the first module so the picture shows a highlighted row.
        choice->findChild<QListWidget*>(QStringLiteral("cmdrListbox"))->setCurrentRow(0);
        shoot(choice, out, "choice_window.png");
        choice->findChild<QPushButton*>(QStringLiteral("cmdrOK"))->click();

        address->findChild<QPushButton*>(QStringLiteral("Done"))->click();
        QWidget* main = program.mainWindow();
        ASSERT_NE(main, nullptr);
        main->move(20, 20);
        // Runs the survey first, so the main window is photographed with filled lists.
        main->findChild<QPushButton*>(QStringLiteral("DetectDriv"))->click();
        shoot(main, out, "main_window.png");

        main->findChild<QPushButton*>(QStringLiteral("Explain1"))->click();
        QWidget* help = program.helpWindow();
        help->move(120, 120);
        shoot(help, out, "step_help_window.png");
    }
}

}  // namespace
}  // namespace ferrowynd
