// What every window of the program shares: layout from twips, fonts, byte texts.
#include "gui/form_layout.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <cmath>

namespace ferrowynd::gui {

int twips(const QWidget* widget, int value) {
    const double dpi = widget ? widget->logicalDpiY() : 96.0;
    return static_cast<int>(std::lround(value * dpi / 1440.0));
}

QRect twipsRect(const QWidget* widget, int left, int top, int width, int height) {
    return QRect(twips(widget, left), twips(widget, top), twips(widget, width), twips(widget, height));
}

void placeTwips(QWidget* control, int left, int top, int width, int height) {
    QRect r = twipsRect(control, left, top, width, height);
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
    b->setAutoDefault(false);
    placeTwips(b, left, top, width, height);
    return b;
}

void setClientTwips(QWidget* window, int width, int height) {
    window->setFixedSize(twips(window, width), twips(window, height));
}

namespace {

QAccessibleInterface* windowAccessible(const QString& key, QObject* object) {
    // Only the program's own classes: Qt's dialogs and message boxes describe themselves.
    if (!key.startsWith(QLatin1String("ferrowynd::"))) return nullptr;
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || !widget->isWindow() || widget->metaObject()->className() != key) return nullptr;
    if (widget->metaObject()->superClass() != &QWidget::staticMetaObject) return nullptr;
    return new QAccessibleWidget(widget, QAccessible::Window);
}

}  // namespace

void installWindowAccessibility() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(windowAccessible);
}

QFont formFont() {
    QFont f(QStringLiteral("Liberation Sans"));
    f.setStyleHint(QFont::SansSerif);
    f.setPointSizeF(8.25);
    return f;
}

QFont listFont() {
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

QString latin1Lines(std::string_view text) {
    QString s = latin1(text);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

}  // namespace ferrowynd::gui
