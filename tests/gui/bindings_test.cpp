// Widgets bound to models: the model renders into the widget, the user's edit goes back through the
// model's setter (so whatever listens to the model hears it), and a binding ends with its connection
// or its model, whichever goes first.
#include "gui/bindings.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace ferrowynd {
namespace {

struct Rig {
    QWidget window;
    QLineEdit* box = new QLineEdit(&window);
    QListWidget* list = new QListWidget(&window);
    QComboBox* combo = new QComboBox(&window);
    Rig() {
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setGeometry(0, 40, 200, 100);
        combo->setGeometry(0, 150, 200, 25);
        window.resize(220, 200);
        window.show();
    }
};

TEST(Bindings, TheUsersEditsGoBackThroughTheModelsSetters) {
    Rig rig;
    ui::TextModel text;
    ui::ListModel lines;
    ui::ListModel choice;
    lines.lines = {"one", "two", "three"};
    choice.lines = {"Non-volatile RAM", "FLASH ROM (Q6706 only)"};
    ui::Connections bound;
    bound.push_back(gui::bindText(rig.box, text));
    bound.push_back(gui::bindList(rig.list, lines));
    bound.push_back(gui::bindCombo(rig.combo, choice));
    ASSERT_EQ(rig.list->count(), 3);
    ASSERT_EQ(rig.combo->count(), 2);

    std::string heardText;
    int heardLine = -2, heardChoice = -2;
    ui::Connections listeners;
    listeners.push_back(text.changed.connect([&] { heardText = text.text; }));
    listeners.push_back(lines.changed.connect([&] { heardLine = lines.selected; }));
    listeners.push_back(choice.changed.connect([&] { heardChoice = choice.selected; }));

    rig.box->setFocus();
    QTest::keyClicks(rig.box, QString::fromLatin1("GPIB0::\xB5"));
    EXPECT_EQ(text.text, "GPIB0::\xB5") << "byte for byte";
    EXPECT_EQ(heardText, "GPIB0::\xB5");
    EXPECT_EQ(rig.box->cursorPosition(), 8) << "the box is not rendered over while the user types";

    QTest::mouseClick(rig.list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      rig.list->visualItemRect(rig.list->item(2)).center());
    EXPECT_EQ(lines.selected, 2);
    EXPECT_EQ(heardLine, 2);

    rig.combo->setCurrentIndex(1);  // what a choice in the drop-down does
    EXPECT_EQ(choice.selected, 1);
    EXPECT_EQ(heardChoice, 1);

    // And the other way: the model renders into the widgets.
    text.set("GPIB0::9::0");
    text.setEnabled(false);
    EXPECT_EQ(rig.box->text(), "GPIB0::9::0");
    EXPECT_FALSE(rig.box->isEnabled());
    lines.removeAt(0);
    EXPECT_EQ(rig.list->count(), 2);
    EXPECT_EQ(gui::selectedRow(rig.list), 1) << "the highlight follows the model";
    choice.select(0);
    EXPECT_EQ(rig.combo->currentIndex(), 0);
}

TEST(Bindings, ABindingEndsWithItsConnectionOrWithItsModel) {
    Rig rig;
    ui::TextModel kept;
    std::optional<ui::Connection> link = gui::bindText(rig.box, kept);
    kept.set("before");
    EXPECT_EQ(rig.box->text(), "before");
    link.reset();
    kept.set("after");
    EXPECT_EQ(rig.box->text(), "before") << "no longer rendered";
    rig.box->setText("typed");
    EXPECT_EQ(kept.text, "after") << "no longer written back";

    // The model goes first: the widget's edits after that reach nothing (the sanitizers watch).
    auto gone = std::make_unique<ui::ListModel>();
    gone->lines = {"a", "b"};
    ui::Connection orphan = gui::bindList(rig.list, *gone);
    gone.reset();
    EXPECT_FALSE(orphan.connected());
    rig.list->setCurrentRow(1, QItemSelectionModel::ClearAndSelect);
    auto goneChoice = std::make_unique<ui::ListModel>();
    goneChoice->lines = {"x", "y"};
    ui::Connection orphanChoice = gui::bindCombo(rig.combo, *goneChoice);
    goneChoice.reset();
    rig.combo->setCurrentIndex(1);
}

}  // namespace
}  // namespace ferrowynd
