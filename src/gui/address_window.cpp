// addrForm: the address window.
#include "gui/address_window.h"

#include "gui/bindings.h"
#include "gui/form_layout.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace ferrowynd::gui {

// Builds every control at fixed twip positions, binds the address box to the model's addrField,
// and wires Return, Auto-Find and Done. The connections_ member holds the text binding and the
// operation subscription for as long as the window lives.
AddressWindow::AddressWindow(core::Context& ctx, session::AddressModel& addr, Actions actions)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      ctx_(ctx),
      addr_(addr),
      actions_(std::move(actions)) {
    setObjectName(QStringLiteral("addrForm"));
    setWindowTitle(QString::fromLatin1(kAddressTitle));
    setAccessibleName(QString::fromLatin1(kAddressTitle));
    setFont(gui::formFont());
    // The client area is fixed at 6030 by 3330 twips, which is 402 by 222 pixels at 96 dpi.
    gui::setClientTwips(this, 6030, 3330);

    gui::makeLabel(this, "Label1", "You must enter the VISA address of the Command Module into the box", 120, 360, 5655,
                   255);
    gui::makeLabel(this, "Label2", "below, OR click on the 'Auto-Find' button below to have the software", 120, 600,
                   5175, 255);
    gui::makeLabel(this, "Label5", "attempt to find the Command Module address for you.", 120, 840, 4815, 255);
    QLabel* fieldLabel = gui::makeLabel(this, "Label3", "Enter address here:", 1080, 1440, 1455, 255);
    addrField_ = new QLineEdit(this);
    addrField_->setObjectName(QStringLiteral("addrField"));
    addrField_->setAccessibleName(QStringLiteral("Enter address here:"));
    gui::placeTwips(addrField_, 2640, 1440, 2415, 375);
    fieldLabel->setBuddy(addrField_);
    gui::makeLabel(this, "Label6", "(Default: GPIB0::9::0)", 960, 1680, 1695, 255);
    gui::makeLabel(this, "Label4", "Press here to have the software attempt to find", 480, 2160, 3615, 255);
    gui::makeLabel(this, "Label7", "the above address automatically.", 480, 2400, 3495, 255);
    autoFind_ = gui::makeButton(this, "autoFind", "Auto-Find", 4080, 2160, 1095, 375);
    done_ = gui::makeButton(this, "Done", "Done", 4080, 2880, 1095, 375);

    // Whatever puts the text there (typing, a paste, a screen reader's or voice control's edit) goes
    // into the model.
    connections_.push_back(gui::bindText(addrField_, addr_.addrField));
    // Return in the address box is Done, as a user of a form would expect.
    connect(addrField_, &QLineEdit::returnPressed, this, [this] {
        // Return passes the same enabled check as the button, so pressing it while an operation
        // runs does nothing.
        if (done_->isEnabled()) done();
    });
    // Auto-Find gets the shared context and address model directly; this window neither waits for
    // nor reads its outcome.
    connect(autoFind_, &QPushButton::clicked, this, [this] { autoFindClick(ctx_, addr_); });
    connect(done_, &QPushButton::clicked, this, &AddressWindow::done);
    // The buttons are rendered again each time an operation starts or ends. The call right after
    // sets their state now instead of waiting for the first change.
    connections_.push_back(ctx_.main.operationChanged.connect([this] { renderOperation(); }));
    renderOperation();
}

void AddressWindow::done() {
    // opened fires only when doneClick reports success and a handler was given; a failed Done
    // leaves the window as it was.
    if (doneClick(ctx_, addr_) && actions_.opened) actions_.opened();
}

void AddressWindow::renderOperation() {
    // Done replaces the session and Auto-Find searches the bus: neither may run inside another operation.
    const bool idle = !ctx_.main.operationRunning;
    // Both buttons follow the one flag, so they are always enabled or disabled together.
    done_->setEnabled(idle);
    autoFind_->setEnabled(idle);
}

void AddressWindow::closeEvent(QCloseEvent* event) {
    // Every close is accepted. closed then tells the owner, whether Done's opened handler or the
    // user started the close.
    event->accept();
    if (actions_.closed) actions_.closed();
}

}  // namespace ferrowynd::gui
