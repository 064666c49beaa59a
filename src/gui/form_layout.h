// What every window of the program shares: layout from twips, fonts, byte texts.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>

#include <string>
#include <string_view>

class QLabel;
class QPushButton;
class QWidget;

namespace ferrowynd::gui {

// Twips to pixels for this widget's screen: 1440 twips to the logical inch (15 to a pixel at 96 dpi).
int twips(const QWidget* widget, int value);
QRect twipsRect(const QWidget* widget, int left, int top, int width, int height);
// Places a control; a single-line label whose caption is wider than its box grows to the right
// instead of clipping, so the caption stays whole whatever font the system has.
void placeTwips(QWidget* control, int left, int top, int width, int height);
// A caption label and a push button placed in twips, named for code and for screen readers alike.
QLabel* makeLabel(QWidget* parent, const char* name, const char* caption, int left, int top, int width, int height);
QPushButton* makeButton(QWidget* parent, const char* name, const char* caption, int left, int top, int width,
                        int height);
// Gives a window a fixed client area.
void setClientTwips(QWidget* window, int width, int height);

// Makes the program's own top-level windows (plain widgets with a title) windows to a screen
// reader: Qt would announce them as anonymous client areas. Call once a QApplication exists.
void installWindowAccessibility();

// The windows' font: a sans serif of 8.25 points.
QFont formFont();
// The fixed-pitch font of the two lists: "Courier New" 8.25 pt, else an installed monospace family.
QFont listFont();

// Byte strings shown in widgets: one character per byte, no character set translation.
inline QString latin1(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}
// Multi-line texts are joined by CR LF; widgets break lines at LF alone.
QString latin1Lines(std::string_view text);

}  // namespace ferrowynd::gui
