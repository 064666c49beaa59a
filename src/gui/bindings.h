// Widgets bound to their models: a model's change renders into its widget, and what the user changes
// in the widget goes back through the model's setter only. A binding ends, both ways, when its
// connection goes or its model goes, whichever comes first.
#pragma once

#include "core/models.h"

#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QListWidget;

namespace ferrowynd::gui {

// The box shows the model's text and enabled state, repainted at once; the box's text, however it
// got there (typing, a paste, a screen reader's edit), goes back through TextModel::set.
ui::Connection bindText(QLineEdit* box, ui::TextModel& model);
// The list shows the model's lines and highlight; the line the user selects (not the keyboard's
// current row) goes back through ListModel::select.
ui::Connection bindList(QListWidget* list, ui::ListModel& model);
// A selection-only drop-down: the model's lines and choice; the user's choice goes back through
// ListModel::select.
ui::Connection bindCombo(QComboBox* combo, ui::ListModel& model);

// Brings a list widget in line with its model: lines that differ from the first change on are
// replaced (shown holds what the widget shows), and the highlight follows the model.
void syncList(QListWidget* widget, const ui::ListModel& model, std::vector<std::string>& shown);
// The selected row, -1 when no line is selected.
int selectedRow(const QListWidget* widget);

}  // namespace ferrowynd::gui
