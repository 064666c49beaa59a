// The ports through Qt.
#include "ui/qt_ports_dialog.h"

#include "ui/form_window.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QTime>
#include <QTimer>

#include <cmath>

namespace ferrowynd::ui {

// Title and text are converted as Latin-1 and shown as plain text. For OK/Cancel, Escape chooses
// Cancel; for OK alone, Escape chooses OK. Any result other than OK is reported as Cancel.
Answer QtMessageBox::show(std::string_view text, std::string_view title, Buttons buttons, Icon icon) {
    QMessageBox box(icon == Icon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon, latin1(title),
                    latin1Lines(text),
                    buttons == Buttons::OkCancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(buttons == Buttons::OkCancel ? QMessageBox::Cancel : QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok ? Answer::Ok : Answer::Cancel;
}

// Override cursors stack, so each push needs a matching pop to restore the pointer.
void QtBusyPointer::push() { QApplication::setOverrideCursor(Qt::WaitCursor); }

void QtBusyPointer::pop() { QApplication::restoreOverrideCursor(); }

void QtEventPump::pumpEvents() { QCoreApplication::processEvents(); }

void QtEventPump::waitEvents(double maxSeconds) {
    // Zero, negative and NaN waits (the negated comparison catches NaN) just process pending
    // events once.
    if (!(maxSeconds > 0)) {
        QCoreApplication::processEvents();
        return;
    }
    // The timer only wakes the wait at its deadline; any window event wakes it earlier.
    const double ms = std::ceil(maxSeconds * 1000.0);
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    deadline.start(static_cast<int>(ms < 2147483647.0 ? ms : 2147483647.0));
    QEventLoop loop;
    // Returns after the first batch of events, the timer's included; the timer is destroyed on
    // return, so it never fires later.
    loop.processEvents(QEventLoop::WaitForMoreEvents);
}

// Wraps to 0 at midnight.
double QtClock::secondsSinceMidnight() { return QTime::currentTime().msecsSinceStartOfDay() / 1000.0; }

// The filter alternates names and patterns, and a trailing name without patterns is dropped.
// Example: "All|*.*;*.x" gives "All (*.* *.x)", while a name already holding "(" is kept as it is.
QStringList qtFilters(std::string_view filter) {
    const QStringList parts = latin1(filter).split(QLatin1Char('|'));
    QStringList result;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& name = parts[i];
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        result << (name.contains(QLatin1Char('(')) ? name : name + QStringLiteral(" (") + patterns + QLatin1Char(')'));
    }
    return result;
}

namespace {
// File names go to the file functions as the system spells them on disk.
std::string pathBytes(const QString& path) { return QFile::encodeName(QDir::toNativeSeparators(path)).toStdString(); }
}  // namespace

// One file gives its full path. Several give the first file's directory, then a NUL and each
// file's name in turn, e.g. "d", NUL, "a.txt", NUL, "b.txt".
std::optional<std::string> dialogResult(const QStringList& paths) {
    if (paths.isEmpty()) return std::nullopt;
    if (paths.size() == 1) return pathBytes(paths.front());
    std::string result = pathBytes(QFileInfo(paths.front()).absolutePath());
    for (const QString& p : paths) {
        result += '\0';
        result += QFile::encodeName(QFileInfo(p).fileName()).toStdString();
    }
    return result;
}

std::optional<std::string> QtFileDialog::openFiles(const FileDialogRequest& request) {
    const QStringList filters = qtFilters(request.filter);
    QString selected;
    // filterIndex counts from 1; a value outside the filters leaves Qt's default selection.
    if (request.filterIndex >= 1 && request.filterIndex <= filters.size()) selected = filters[request.filterIndex - 1];
    QFileDialog dialog(QApplication::activeWindow(), latin1(request.title));
    dialog.setNameFilters(filters);
    if (!selected.isEmpty()) dialog.selectNameFilter(selected);
    dialog.setFileMode(request.multiSelect ? QFileDialog::ExistingFiles
                                           : (request.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // A cancelled dialog yields nullopt, the same result as an empty selection.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialogResult(dialog.selectedFiles());
}

}  // namespace ferrowynd::ui
