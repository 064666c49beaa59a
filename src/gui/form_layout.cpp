// What every window of the program shares: layout from twips, fonts, byte texts, list rendering.
#include "gui/form_layout.h"

#include "core/models.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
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

void syncList(QListWidget* widget, const ui::ListModel& model, std::vector<std::string>& shown) {
    const QSignalBlocker quiet(widget);
    std::size_t same = 0;
    while (same < shown.size() && same < model.lines.size() && shown[same] == model.lines[same]) ++same;
    while (static_cast<std::size_t>(widget->count()) > same) delete widget->takeItem(widget->count() - 1);
    for (std::size_t i = same; i < model.lines.size(); ++i) widget->addItem(latin1(model.lines[i]));
    shown.assign(model.lines.begin(), model.lines.end());
    if (model.selected >= 0 && model.selected < widget->count()) {
        widget->setCurrentRow(model.selected, QItemSelectionModel::ClearAndSelect);
    } else {
        widget->clearSelection();
    }
}

int selectedRow(const QListWidget* widget) {
    const QList<QListWidgetItem*> items = widget->selectedItems();
    return items.isEmpty() ? -1 : widget->row(items.front());
}

void followSelection(QListWidget* widget, ui::ListModel& model) {
    // The highlighted line is the selected one, however it was selected (pointer, keys, a screen
    // reader); the keyboard's current row alone highlights nothing.
    QObject::connect(widget, &QListWidget::itemSelectionChanged, widget,
                     [widget, &model] { model.selected = selectedRow(widget); });
}

}  // namespace ferrowynd::gui
