// What every window of the program shares: layout from twips, fonts, byte texts.
#pragma once

#include <QColor>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QRect>
#include <QString>

#include <string>
#include <string_view>

class QPushButton;
class QWidget;

namespace ferrowynd::gui {

// Twips to pixels for this widget's screen: 1440 twips to the logical inch (15 to a pixel at 96 dpi).
int twips(const QWidget* widget, int value);
QRect twipsRect(const QWidget* widget, int left, int top, int width, int height);
// The twips a control was placed at (a QRect), kept on it: a label may grow past its box.
inline constexpr const char* kTwipsProperty = "twips";

// Places a control; a single-line label whose caption is wider than its box grows to the right
// instead of clipping, so the caption stays whole should the windows' font be missing.
void placeTwips(QWidget* control, int left, int top, int width, int height);
// A caption label and a push button placed in twips, named for code and for screen readers alike.
QLabel* makeLabel(QWidget* parent, const char* name, const char* caption, int left, int top, int width, int height);
QPushButton* makeButton(QWidget* parent, const char* name, const char* caption, int left, int top, int width,
                        int height);

// A frame of a window: its border runs through the middle of its caption, so that the controls the
// layout puts right below the caption stand inside the border, not across it.
class FormFrame final : public QGroupBox {
    Q_OBJECT
public:
    FormFrame(const QString& caption, QWidget* parent);
    // Where the caption stands and where the border runs, in the frame's own pixels.
    QRect titleRect() const;
    QRect borderRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
// Gives a window a fixed client area.
void setClientTwips(QWidget* window, int width, int height);

// A window's status line: a screen reader knows it as the window's status bar (its "read the status
// bar" finds it), named by its text.
class StatusLine final : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
};

// Makes the program's own top-level windows (plain widgets with a title) windows to a screen
// reader: Qt would announce them as anonymous client areas. Call once a QApplication exists.
void installWindowAccessibility();

// The windows' font: 8.25 points of a sans serif narrow enough that every caption fits the box the
// layout gives it (Liberation Sans Narrow, from fonts-liberation).
QFont formFont();
// The fixed-pitch font of the two lists: "Courier New" 8.25 pt, else a face of the same metrics.
QFont listFont();

// WCAG's contrast ratio of two colours, 1 to 21.
double contrastRatio(const QColor& a, const QColor& b);
// A disabled text box that only shows a value (the usage figures, the address in use) keeps its text
// readable, at a contrast of at least 4.5 to its background, while still looking disabled.
void readableWhenDisabled(QWidget* box);

// Byte strings shown in widgets: one character per byte, no character set translation.
inline QString latin1(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}
// Multi-line texts are joined by CR LF; widgets break lines at LF alone.
QString latin1Lines(std::string_view text);

}  // namespace ferrowynd::gui
