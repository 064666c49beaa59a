// addrForm: where the user types the command module's address or lets Auto-Find look for it.
#pragma once

#include "core/context.h"
#include "session/address.h"

#include <QWidget>

#include <functional>

class QLineEdit;
class QPushButton;

namespace ferrowynd::gui {

inline constexpr const char* kAddressTitle = "Command Module (Q6705, Q6706) Form";

class AddressWindow final : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> opened;  // Done opened the session: this window closes, the main window shows
        std::function<void()> closed;  // the window was closed, by Done or by the user
    };
    AddressWindow(core::Context& ctx, session::AddressModel& addr, Actions actions);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void done();
    void renderOperation();

    core::Context& ctx_;
    session::AddressModel& addr_;
    Actions actions_;
    QLineEdit* addrField_;
    QPushButton* autoFind_;
    QPushButton* done_;
    ui::Connections connections_;
};

}  // namespace ferrowynd::gui
