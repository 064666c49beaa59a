// cmdrListForm: the choice of several command modules.
#include "gui/choice_window.h"

#include "gui/bindings.h"
#include "gui/form_layout.h"

#include <QCloseEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

namespace ferrowynd::gui {

// The window has a title, a system menu and a close button, but no minimize button.
ChoiceWindow::ChoiceWindow(session::AddressModel& addr)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint),
      addr_(addr) {
    setObjectName(QStringLiteral("cmdrListForm"));
    setWindowTitle(QString::fromLatin1(kChoiceTitle));
    setAccessibleName(QString::fromLatin1(kChoiceTitle));
    setFont(gui::formFont());
    // The client area is fixed at 5085 by 2850 twips, which is 339 by 190 pixels at 96 dpi.
    gui::setClientTwips(this, 5085, 2850);

    const QString caption = QStringLiteral("Highlight which device to use, and click OK button");
    auto* label1 = new QLabel(caption, this);
    label1->setObjectName(QStringLiteral("Label1"));
    label1->setTextFormat(Qt::PlainText);
    label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label1->setAccessibleName(caption);
    gui::placeTwips(label1, 120, 360, 4335, 255);

    cmdrListbox_ = new QListWidget(this);
    cmdrListbox_->setObjectName(QStringLiteral("cmdrListbox"));
    // The list carries the caption as its accessible name, so a screen reader reads the
    // instruction when focus reaches the list.
    cmdrListbox_->setAccessibleName(caption);
    // At most one line can be highlighted, so the first selected item that selectedRow returns is
    // the only one.
    cmdrListbox_->setSelectionMode(QAbstractItemView::SingleSelection);
    gui::placeTwips(cmdrListbox_, 960, 720, 3375, 1035);
    label1->setBuddy(cmdrListbox_);

    cmdrOK_ = new QPushButton(QStringLiteral("OK"), this);
    cmdrOK_->setObjectName(QStringLiteral("cmdrOK"));
    cmdrOK_->setAccessibleName(QStringLiteral("OK"));
    // With autoDefault off, Return in the list does not press OK by itself.
    cmdrOK_->setAutoDefault(false);
    gui::placeTwips(cmdrOK_, 3480, 2040, 855, 495);

    // The one connection_ member keeps the binding: the model's lines and highlight render into
    // the list, and the user's selection goes back through select.
    connection_ = gui::bindList(cmdrListbox_, addr_.cmdrListbox);
    connect(cmdrOK_, &QPushButton::clicked, this, [this] { choiceOkClick(addr_); });
    // The double-click highlights the entry under the pointer before it takes it.
    connect(cmdrListbox_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        // This select is called directly, not through the binding's write-back, so the model's
        // change renders the highlight into the list before the choice is taken.
        addr_.cmdrListbox.select(cmdrListbox_->row(item));
        choiceOkClick(addr_);
    });
}

void ChoiceWindow::closeEvent(QCloseEvent* event) {
    // choiceClosed runs only while the model still marks the choice as shown, so a close that
    // comes after choiceShown was cleared does not report it again.
    event->accept();
    // Closed by the user: the window goes together with its list.
    if (addr_.choiceShown) choiceClosed(addr_);
}

}  // namespace ferrowynd::gui
