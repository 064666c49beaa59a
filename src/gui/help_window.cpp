// Form2: the step help window.
#include "gui/help_window.h"

#include "app/help_texts.h"
#include "gui/form_layout.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTextCursor>

namespace ferrowynd::gui {

HelpWindow::HelpWindow()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("Form2"));
    setFont(gui::formFont());
    gui::setClientTwips(this, 6855, 3510);

    explain_ = new QPlainTextEdit(this);
    explain_->setObjectName(QStringLiteral("Explain"));
    // Lines wider than the box wrap, so only the vertical bar is needed.
    explain_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    explain_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    explain_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The text is there to be read; typing into it would only spoil it until the next button.
    explain_->setReadOnly(true);
    explain_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    gui::placeTwips(explain_, 480, 240, 5655, 2535);

    closeExplain_ = new QPushButton(QStringLiteral("Close"), this);
    closeExplain_->setObjectName(QStringLiteral("closeExplain"));
    closeExplain_->setAccessibleName(QStringLiteral("Close"));
    gui::placeTwips(closeExplain_, 5160, 3000, 975, 375);
    connect(closeExplain_, &QPushButton::clicked, this, &QWidget::close);
    // Escape closes it too, as it closes any window that is only there to be read.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
}

void HelpWindow::showStep(int step) {
    step_ = step;
    text_ = app::helpText(step);
    const QString title = gui::latin1(app::helpTitle(step));
    setWindowTitle(title);
    setAccessibleName(title);
    explain_->setAccessibleName(title);
    explain_->setPlainText(gui::latin1Lines(text_));
    explain_->moveCursor(QTextCursor::Start);
    explain_->verticalScrollBar()->setValue(0);
    show();
    raise();
    activateWindow();
}

}  // namespace ferrowynd::gui
