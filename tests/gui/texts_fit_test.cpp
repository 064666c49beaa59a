// Every caption, button text and list line fits the control that shows it, by the metrics of the font
// the control draws with, at the resolution of the screen. CTest runs this at 96 dpi and again on a
// screen of 144 dpi (TextsFitAt144Dpi); FERROWYND_PRINT_FIT=1 prints each text's width and its room.
#include "gui/address_window.h"
#include "gui/choice_window.h"
#include "gui/form_layout.h"
#include "gui/help_window.h"
#include "gui/main_window.h"
#include "gui/program.h"
#include "gui/progress_window.h"
#include "support/sim_fixture.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace ferrowynd {
namespace {

struct Fit {
    std::string where;  // window / control
    QString text;
    double width = 0;  // the text's advance, pixels
    double room = 0;   // what the control leaves for it
    double height = 0;
    double roomHeight = 0;
};

double advance(const QWidget* w, const QString& text) { return QFontMetricsF(w->font(), w).horizontalAdvance(text); }
double lineHeight(const QWidget* w) { return QFontMetricsF(w->font(), w).height(); }

// Where a label was told to stand, in pixels: a label may grow past its box, the box is what counts.
QRect placed(const QWidget* w) {
    const QVariant twips = w->property(gui::kTwipsProperty);
    if (!twips.isValid()) return w->geometry();
    const QRect t = twips.toRect();
    return gui::twipsRect(w, t.x(), t.y(), t.width(), t.height());
}

class Collector {
public:
    std::vector<Fit> fits;

    void window(QWidget* window) {
        // Scroll bars come and go with the layout, which waits for the event loop.
        QApplication::processEvents();
        const QString title = window->objectName();
        for (QLabel* l : window->findChildren<QLabel*>()) label(title, l);
        for (QPushButton* b : window->findChildren<QPushButton*>()) button(title, b);
        for (gui::FormFrame* g : window->findChildren<gui::FormFrame*>()) frame(title, g);
        for (QComboBox* c : window->findChildren<QComboBox*>()) combo(title, c);
        for (QListWidget* l : window->findChildren<QListWidget*>()) list(title, l);
        for (QLineEdit* e : window->findChildren<QLineEdit*>())
            if (!e->isEnabled()) box(title, e);  // a box the user cannot scroll must show all it holds
    }

private:
    void add(const QString& window, const QWidget* w, const QString& text, double room, double roomHeight) {
        fits.push_back({(window + QLatin1Char('/') + w->objectName()).toStdString(), text, advance(w, text), room,
                        lineHeight(w), roomHeight});
    }

    void label(const QString& window, QLabel* l) {
        if (l->text().isEmpty() || !l->isVisibleTo(l->window())) return;
        const QRect box = placed(l);
        if (!l->wordWrap()) {
            add(window, l, l->text(), box.width(), box.height());
            return;
        }
        // Each word on a line of its own at worst: every word must fit the width, the lines the height.
        const QFontMetricsF fm(l->font(), l);
        const QRectF laid = fm.boundingRect(QRectF(0, 0, box.width(), 10000), Qt::TextWordWrap, l->text());
        for (const QString& word : l->text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
            add(window, l, word, box.width(), box.height());
        fits.back().height = laid.height();
    }

    void button(const QString& window, QPushButton* b) {
        if (b->text().isEmpty() || !b->isVisibleTo(b->window())) return;
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.rect = placed(b);
        opt.rect.moveTo(0, 0);
        opt.text = b->text();
        const QRect contents = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
        add(window, b, b->text(), contents.width(), contents.height());
    }

    void frame(const QString& window, gui::FormFrame* g) {
        const QRect title = g->titleRect();
        add(window, g, g->title(), g->width() - title.left() * 2, title.height());
    }

    void combo(const QString& window, QComboBox* c) {
        QStyleOptionComboBox opt;
        opt.initFrom(c);
        opt.editable = c->isEditable();
        const QRect field = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
        // The label is drawn one pixel in from each side of the field.
        for (int i = 0; i < c->count(); ++i) add(window, c, c->itemText(i), field.width() - 2, field.height());
    }

    void list(const QString& window, QListWidget* l) {
        // An item's text stands inside the focus frame's margin plus one pixel, on each side.
        const int margin = l->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, l) + 1;
        const double room = l->viewport()->width() - 2 * margin;
        for (int i = 0; i < l->count(); ++i)
            add(window, l, l->item(i)->text(), room, l->visualItemRect(l->item(i)).height());
    }

    void box(const QString& window, QLineEdit* e) {
        if (e->text().isEmpty()) return;
        QStyleOptionFrame opt;
        opt.initFrom(e);
        opt.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
        const QRect contents = e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e);
        // QLineEdit keeps two pixels of its own on each side.
        add(window, e, e->text(), contents.width() - 4, contents.height());
    }
};

class TextsFit : public ::testing::Test {
protected:
    std::unique_ptr<test::SimFixture> sim = test::SimFixture::withDefaultScenario();
    std::unique_ptr<gui::Program> program;

    void SetUp() override {
        sim->main.instAddr.text.clear();
        sim->main.statusNote = "simulated mainframe";
        program = std::make_unique<gui::Program>(sim->ctx);
        program->start();
    }
    void TearDown() override { program.reset(); }
};

TEST_F(TextsFit, EveryCaptionButtonAndLineFitsItsControl) {
    Collector c;
    c.window(program->addressWindow());

    QTest::mouseClick(program->addressWindow()->findChild<QPushButton*>(QStringLiteral("autoFind")), Qt::LeftButton);
    ASSERT_NE(program->choiceWindow(), nullptr);
    c.window(program->choiceWindow());
    QTest::mouseClick(program->choiceWindow()->findChild<QPushButton*>(QStringLiteral("cmdrOK")), Qt::LeftButton);
    program->address().addrField.set("GPIB0::9::0");

    QTest::mouseClick(program->addressWindow()->findChild<QPushButton*>(QStringLiteral("Done")), Qt::LeftButton);
    QWidget* main = program->mainWindow();
    ASSERT_TRUE(main && main->isVisible());
    QTest::mouseClick(main->findChild<QPushButton*>(QStringLiteral("DetectDriv")), Qt::LeftButton);
    ASSERT_GT(main->findChild<QListWidget*>(QStringLiteral("List1"))->count(), 0);
    ASSERT_GT(main->findChild<QListWidget*>(QStringLiteral("crossRef"))->count(), 0);
    for (const char* f : {"/usr/share/ferrowynd/drivers/QSW11.du", "/usr/share/ferrowynd/drivers/QDM05_FLASH.du"})
        sim->main.downList.add(f);
    c.window(main);

    QTest::mouseClick(main->findChild<QPushButton*>(QStringLiteral("Explain1")), Qt::LeftButton);
    c.window(program->helpWindow());

    sim->progress.load();
    sim->progress.vxiMemory.set("Initializing memory for driver(s).");
    sim->progress.reboot1.set("Rebooting .... back in  40 seconds.");
    sim->progress.downFilename.set("Downloading file: /usr/share/ferrowynd/drivers/QSW11.du");
    sim->progress.bytesInFile.set("Have downloaded  30720 bytes of the  30001 bytes in the driver.");
    sim->progress.reboot2.set("Rebooting ..... back in  40 seconds.");
    c.window(program->progressWindow());
    sim->progress.unload();

    const int dpi = main->logicalDpiY();
    EXPECT_TRUE(dpi == 96 || dpi == 144) << dpi;
    const bool print = std::getenv("FERROWYND_PRINT_FIT") != nullptr;
    if (print) std::printf("%d dpi\n", dpi);
    for (const Fit& f : c.fits) {
        if (print)
            std::printf("%-28s %6.1f of %5.1f  %4.1f of %4.1f  %s\n", f.where.c_str(), f.width, f.room, f.height,
                        f.roomHeight, f.text.toLatin1().constData());
        EXPECT_LE(f.width, f.room) << f.where << " at " << dpi << " dpi: \"" << f.text.toStdString() << "\"";
        EXPECT_LE(f.height, f.roomHeight) << f.where << " at " << dpi << " dpi: \"" << f.text.toStdString() << "\"";
    }
    EXPECT_GT(c.fits.size(), 80u);
}

// Each control of a frame stands inside the frame's border, below the line that runs through its
// caption: the two-line "Logical Address" right under the STEP 1 caption too.
TEST_F(TextsFit, EveryControlStandsInsideItsFrameBelowTheCaptionLine) {
    QTest::mouseClick(program->addressWindow()->findChild<QPushButton*>(QStringLiteral("Done")), Qt::LeftButton);
    QWidget* main = program->mainWindow();
    ASSERT_TRUE(main && main->isVisible());
    const QList<gui::FormFrame*> frames = main->findChildren<gui::FormFrame*>();
    ASSERT_EQ(frames.size(), 3);
    for (gui::FormFrame* frame : frames) {
        const QRect border = frame->borderRect();
        const QRect caption = frame->titleRect();
        EXPECT_GT(border.top(), caption.top()) << frame->objectName().toStdString();
        EXPECT_LT(border.top(), caption.bottom()) << "the line runs through the caption";
        // And it is drawn there: right of the caption the line, under it the frame's background.
        const QImage image = frame->grab().toImage();
        const int x = frame->width() - 8;
        EXPECT_NE(image.pixel(x, border.top()), image.pixel(x, caption.bottom() + 3))
            << frame->objectName().toStdString();
        EXPECT_EQ(image.pixel(x, caption.bottom() + 3), image.pixel(x, border.top() + 30))
            << frame->objectName().toStdString();
        for (QWidget* w : frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            const QRect r = placed(w);
            EXPECT_GT(r.top(), border.top()) << w->objectName().toStdString() << " crosses the line";
            EXPECT_GT(r.left(), border.left()) << w->objectName().toStdString();
            EXPECT_LT(r.right(), border.right()) << w->objectName().toStdString();
            EXPECT_LT(r.bottom(), border.bottom()) << w->objectName().toStdString();
        }
    }
}

// Pixels of a grabbed control: the commonest colour is its background; the text is the colour that
// stands out most from it.
double textContrast(QWidget* w) {
    const QImage image = w->grab().toImage();
    std::map<QRgb, int> count;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++count[image.pixel(x, y)];
    QRgb background = 0;
    int most = 0;
    for (const auto& [rgb, n] : count)
        if (n > most) std::tie(background, most) = std::tie(rgb, n);
    // Only the inside, where the text is: the frame's own lines are no text.
    const QRect inside = w->rect().adjusted(4, 4, -4, -4);
    double best = 1.0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            best = std::max(best, gui::contrastRatio(QColor(image.pixel(x, y)), QColor(background)));
    return best;
}

TEST_F(TextsFit, TheFiguresInTheDisabledUsageBoxesStayReadable) {
    QTest::mouseClick(program->addressWindow()->findChild<QPushButton*>(QStringLiteral("Done")), Qt::LeftButton);
    QWidget* main = program->mainWindow();
    ASSERT_TRUE(main && main->isVisible());
    QTest::mouseClick(main->findChild<QPushButton*>(QStringLiteral("DetectDriv")), Qt::LeftButton);
    for (const char* name : {"RamUsed", "FlashUsed", "InstAddr"}) {
        auto* box = main->findChild<QLineEdit*>(QString::fromLatin1(name));
        ASSERT_NE(box, nullptr);
        EXPECT_FALSE(box->isEnabled());
        ASSERT_FALSE(box->text().isEmpty());
        const double ratio = textContrast(box);
        if (std::getenv("FERROWYND_PRINT_FIT")) std::printf("%s contrast %.2f\n", name, ratio);
        EXPECT_GE(ratio, 4.5) << name;
    }
    // Still unlike an enabled box: the disabled text is lighter than the enabled one.
    auto* ram = main->findChild<QLineEdit*>(QStringLiteral("RamUsed"));
    EXPECT_NE(ram->palette().color(QPalette::Disabled, QPalette::Text),
              ram->palette().color(QPalette::Active, QPalette::Text));
}

}  // namespace
}  // namespace ferrowynd
