// What every window of the program shares: layout from twips, fonts, byte texts.
#include "gui/form_layout.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace ferrowynd::gui {

// Without a widget, 96 dpi is assumed. lround rounds halves away from zero: 100 twips at 96 dpi is
// 6.67 pixels, which becomes 7.
int twips(const QWidget* widget, int value) {
    const double dpi = widget ? widget->logicalDpiY() : 96.0;
    return static_cast<int>(std::lround(value * dpi / 1440.0));
}

// Each value is converted on its own, so a width rounds independently of where its left edge
// falls.
QRect twipsRect(const QWidget* widget, int left, int top, int width, int height) {
    return QRect(twips(widget, left), twips(widget, top), twips(widget, width), twips(widget, height));
}

void placeTwips(QWidget* control, int left, int top, int width, int height) {
    // The twip box is stored before any widening, so the property keeps the layout's own size even
    // when a label grows past it.
    control->setProperty(kTwipsProperty, QRect(left, top, width, height));
    QRect r = twipsRect(control, left, top, width, height);
    // Only labels without word wrap grow, and only in width and only wider. Position and height
    // stay as placed.
    if (auto* label = qobject_cast<QLabel*>(control); label && !label->wordWrap()) {
        const int needed = label->sizeHint().width();
        if (needed > r.width()) r.setWidth(needed);
    }
    control->setGeometry(r);
}

QLabel* makeLabel(QWidget* parent, const char* name, const char* caption, int left, int top, int width, int height) {
    auto* l = new QLabel(QString::fromLatin1(caption), parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->setAccessibleName(QString::fromLatin1(caption));
    placeTwips(l, left, top, width, height);
    return l;
}

QPushButton* makeButton(QWidget* parent, const char* name, const char* caption, int left, int top, int width,
                        int height) {
    auto* b = new QPushButton(QString::fromLatin1(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAccessibleName(QString::fromLatin1(caption));
    // With autoDefault off, a focused button does not become the default one that Return presses.
    b->setAutoDefault(false);
    placeTwips(b, left, top, width, height);
    return b;
}

FormFrame::FormFrame(const QString& caption, QWidget* parent) : QGroupBox(caption, parent) {}

QRect FormFrame::titleRect() const {
    const QFontMetricsF fm(font(), this);
    // The caption starts 90 twips in (6 pixels at 96 dpi) at the top edge. Its width is the text's
    // advance rounded up, plus 4 pixels.
    return QRect(twips(this, 90), 0, static_cast<int>(std::ceil(fm.horizontalAdvance(title()))) + 4,
                 static_cast<int>(std::ceil(fm.height())));
}

// The border's top edge is half the caption's height down, so the line runs through the caption's
// middle.
QRect FormFrame::borderRect() const { return rect().adjusted(0, titleRect().height() / 2, 0, 0); }

void FormFrame::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect caption = titleRect();
    // An etched line, drawn here: the style's own group box frame keeps below the caption.
    p.save();
    // Clipping out the caption's box keeps the border lines from crossing the text.
    p.setClipRegion(QRegion(rect()) - caption);
    const QRect border = borderRect();
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(border.adjusted(0, 0, -2, -2));
    p.setPen(palette().color(QPalette::Light));
    // The Light rectangle is the Mid one moved one pixel right and down, which gives the etched
    // edge.
    p.drawRect(border.adjusted(1, 1, -1, -1));
    p.restore();
    // The caption is drawn after restore, so the clip does not cut it. isEnabled lets the style
    // grey it on a disabled frame.
    style()->drawItemText(&p, caption, Qt::AlignCenter | Qt::TextSingleLine, palette(), isEnabled(), title(),
                          QPalette::WindowText);
}

void setClientTwips(QWidget* window, int width, int height) {
    window->setFixedSize(twips(window, width), twips(window, height));
}

namespace {

QAccessibleInterface* windowAccessible(const QString& key, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    // StatusLine's own class name starts with the namespace too, so it is matched first. Otherwise
    // it would fall through to the window test and get no interface.
    if (key == QLatin1String(StatusLine::staticMetaObject.className()) && widget)
        return new QAccessibleWidget(widget, QAccessible::StatusBar);
    // Only the program's own classes: Qt's dialogs and message boxes describe themselves.
    if (!key.startsWith(QLatin1String("ferrowynd::"))) return nullptr;
    if (!widget || !widget->isWindow() || widget->metaObject()->className() != key) return nullptr;
    // Only classes derived directly from QWidget are announced as windows. Anything built on
    // another widget class keeps Qt's own description.
    if (widget->metaObject()->superClass() != &QWidget::staticMetaObject) return nullptr;
    return new QAccessibleWidget(widget, QAccessible::Window);
}

}  // namespace

void installWindowAccessibility() {
    // Later calls return at once, so the factory is installed only once per process.
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(windowAccessible);
}

QFont formFont() {
    QFont f(QStringLiteral("Liberation Sans Narrow"));
    f.setStyleHint(QFont::SansSerif);
    f.setPointSizeF(8.25);
    return f;
}

QFont listFont() {
    // A family is taken only when the font actually matched reports fixed pitch. Otherwise the
    // system's fixed font is used at the same size.
    for (const char* family : {"Courier New", "Liberation Mono"}) {
        QFont f(QString::fromLatin1(family));
        f.setPointSizeF(8.25);
        f.setStyleHint(QFont::TypeWriter);
        f.setFixedPitch(true);
        if (QFontInfo(f).fixedPitch()) return f;
    }
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSizeF(8.25);
    return f;
}

namespace {

double luminance(const QColor& c) {
    // Each channel is linearised (at or below 0.03928 it is divided by 12.92, above it follows the
    // 2.4 power curve) and then weighted. Black gives 0 and white gives 1.
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

}  // namespace

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    // Adding 0.05 to both ends bounds the ratio: white against black gives 1.05 / 0.05 = 21, and
    // any colour against itself gives 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

void readableWhenDisabled(QWidget* box) {
    QPalette palette = box->palette();
    const QColor base = palette.color(QPalette::Disabled, QPalette::Base);
    const QColor text = palette.color(QPalette::Active, QPalette::Text);
    // From a third of the way toward the background to the text's own colour: the first that reads.
    QColor shown = text;
    // The blend amounts tried are 0.35, then 0.30, and so on, each a smaller step toward the
    // background. The first blend that reaches 4.5 wins, so the text is as faded as the ratio
    // allows; if none reaches it, the text keeps its own colour.
    for (double toward = 0.35; toward > 0.0; toward -= 0.05) {
        const QColor mixed =
            QColor::fromRgbF(static_cast<float>(text.redF() + (base.redF() - text.redF()) * toward),
                             static_cast<float>(text.greenF() + (base.greenF() - text.greenF()) * toward),
                             static_cast<float>(text.blueF() + (base.blueF() - text.blueF()) * toward));
        if (contrastRatio(mixed, base) >= 4.5) {
            shown = mixed;
            break;
        }
    }
    // Only the disabled Text colour changes; the active colours and the background stay.
    palette.setColor(QPalette::Disabled, QPalette::Text, shown);
    box->setPalette(palette);
}

QString latin1Lines(std::string_view text) {
    QString s = latin1(text);
    // Each CR LF pair becomes LF; a lone CR is left as it is.
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

}  // namespace ferrowynd::gui
