// cmdrListForm: the command modules a search found, for the user to pick one.
#pragma once

#include "session/address.h"

#include <QWidget>

class QListWidget;
class QPushButton;

namespace ferrowynd::gui {

inline constexpr const char* kChoiceTitle = "Multiple Devices Detected";

class ChoiceWindow final : public QWidget {
    Q_OBJECT
public:
    explicit ChoiceWindow(session::AddressModel& addr);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    session::AddressModel& addr_;
    QListWidget* cmdrListbox_;
    QPushButton* cmdrOK_;
    ui::Connection connection_;
};

}  // namespace ferrowynd::gui
