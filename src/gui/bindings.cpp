// Widgets bound to their models.
#include "gui/bindings.h"

#include "gui/form_layout.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>

#include <memory>
#include <utility>

namespace ferrowynd::gui {

namespace {

// What one binding keeps: set while the model is rendered into the widget or the widget writes
// into the model, so that neither echoes the other.
struct Echo {
    bool busy = false;
};

class EchoScope {
public:
    explicit EchoScope(Echo& echo) : echo_(echo) { echo_.busy = true; }
    ~EchoScope() { echo_.busy = false; }
    EchoScope(const EchoScope&) = delete;
    EchoScope& operator=(const EchoScope&) = delete;

private:
    Echo& echo_;
};

// Connects render to the model's changes and renders once. The slot owns the binding's state; the
// widget's write-back holds it weakly, so it stops when the connection or the model has gone.
template <class State, class Render>
ui::Connection renderFromModel(ui::Signal& changed, const std::shared_ptr<State>& state, Render render) {
    render(*state);
    return changed.connect([state, render] {
        if (!state->echo.busy) render(*state);
    });
}

template <class State, class Write>
auto writeBack(const std::weak_ptr<State>& weak, Write write) {
    return [weak, write](auto&&... args) {
        const std::shared_ptr<State> state = weak.lock();
        if (!state || state->echo.busy) return;
        EchoScope scope(state->echo);
        write(args...);
    };
}

}  // namespace

ui::Connection bindText(QLineEdit* box, ui::TextModel& model) {
    struct State {
        Echo echo;
    };
    auto state = std::make_shared<State>();
    ui::Connection link = renderFromModel(model.changed, state, [box, &model](State& s) {
        EchoScope scope(s.echo);
        const QString text = latin1(model.text);
        if (box->text() != text) box->setText(text);
        box->setEnabled(model.enabled);
        if (!model.enabled) {
            // A box the user cannot scroll shows the start of its text (an address's interface and
            // board), and the whole of it when the pointer rests on it.
            box->setCursorPosition(0);
            box->setToolTip(text);
        } else {
            box->setToolTip(QString());
        }
        // Shown at once: the operation that set it may not return to the event loop for a while.
        box->repaint();
    });
    // Byte for byte, as Latin-1.
    QObject::connect(
        box, &QLineEdit::textChanged, box,
        writeBack(std::weak_ptr<State>(state), [&model](const QString& t) { model.set(t.toLatin1().toStdString()); }));
    return link;
}

ui::Connection bindList(QListWidget* list, ui::ListModel& model) {
    struct State {
        Echo echo;
        std::vector<std::string> shown;
    };
    auto state = std::make_shared<State>();
    ui::Connection link =
        renderFromModel(model.changed, state, [list, &model](State& s) { syncList(list, model, s.shown); });
    // The highlighted line is the selected one, however it was selected (pointer, keys, a screen
    // reader); the keyboard's current row alone highlights nothing.
    QObject::connect(list, &QListWidget::itemSelectionChanged, list,
                     writeBack(std::weak_ptr<State>(state), [list, &model] { model.select(selectedRow(list)); }));
    return link;
}

ui::Connection bindCombo(QComboBox* combo, ui::ListModel& model) {
    struct State {
        Echo echo;
    };
    auto state = std::make_shared<State>();
    ui::Connection link = renderFromModel(model.changed, state, [combo, &model](State&) {
        const QSignalBlocker quiet(combo);
        bool same = combo->count() == model.count();
        for (int i = 0; same && i < model.count(); ++i)
            same = combo->itemText(i) == latin1(model.lines[static_cast<std::size_t>(i)]);
        if (!same) {
            combo->clear();
            for (const std::string& line : model.lines) combo->addItem(latin1(line));
        }
        combo->setCurrentIndex(model.selected);
    });
    QObject::connect(combo, &QComboBox::currentIndexChanged, combo,
                     writeBack(std::weak_ptr<State>(state), [&model](int index) { model.select(index); }));
    return link;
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

}  // namespace ferrowynd::gui
