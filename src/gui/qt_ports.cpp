// The ports through Qt.
#include "gui/qt_ports.h"

#include "gui/form_layout.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTime>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ferrowynd::gui {

namespace {

// Boxes are modal to the program's own windows only. The simulated mainframe's front panel stands
// for hardware on the bench: the user must be able to flip its switch while a box waits for that,
// so Qt's application modality (which blocks every window) is not used.
class ProgramModality final : public QObject {
public:
    static ProgramModality& instance() {
        static ProgramModality* m = new ProgramModality(qApp);
        return *m;
    }
    void push(QWidget* box) {
        if (boxes_.empty()) qApp->installEventFilter(this);
        boxes_.push_back(box);
    }
    void pop(QWidget* box) {
        boxes_.erase(std::remove(boxes_.begin(), boxes_.end(), box), boxes_.end());
        if (boxes_.empty()) qApp->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (boxes_.empty() || !event->spontaneous() || !isUserInput(event->type())) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget) return false;
        QWidget* window = widget->window();
        QWidget* box = boxes_.back();
        if (window->property(kHardwareWindow).toBool() && event->type() == QEvent::MouseButtonRelease) {
            // The window manager raises what is clicked: the box, whose OK comes next, goes back on top.
            QTimer::singleShot(0, box, [box] { box->raise(); });
        }
        if (window == box || box->isAncestorOf(window) || isOutsideTheProgram(window)) return false;
        if (event->type() == QEvent::MouseButtonPress) {
            box->raise();
            box->activateWindow();
        }
        // An accepted close would still close the window; an accepted shortcut override keeps a key
        // kept from a blocked window from firing its shortcuts.
        if (event->type() == QEvent::Close)
            event->ignore();
        else
            event->accept();
        return true;
    }

private:
    using QObject::QObject;
    static bool isUserInput(QEvent::Type type) {
        switch (type) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::Wheel:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::ContextMenu:
            case QEvent::TouchBegin:
            case QEvent::TouchUpdate:
            case QEvent::TouchEnd:
            case QEvent::DragEnter:
            case QEvent::DragMove:
            case QEvent::Drop:
            case QEvent::Close:  // the window manager's close button of a blocked window
                return true;
            default: return false;
        }
    }
    static bool isOutsideTheProgram(const QWidget* window) {
        const Qt::WindowType type = window->windowType();
        return type == Qt::Popup || type == Qt::ToolTip || window->property(kHardwareWindow).toBool();
    }

    std::vector<QWidget*> boxes_;
};

QWidget* boxParent() {
    QWidget* active = QApplication::activeWindow();
    return active && !active->property(kHardwareWindow).toBool() ? active : nullptr;
}

}  // namespace

void markAsHardwareWindow(QWidget* window) { window->setProperty(kHardwareWindow, true); }

ui::Answer QtMessageBox::show(std::string_view text, std::string_view title, ui::Buttons buttons, ui::Icon icon) {
    QMessageBox box(
        icon == ui::Icon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon, latin1(title), latin1Lines(text),
        buttons == ui::Buttons::OkCancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok, boxParent());
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::NonModal);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(buttons == ui::Buttons::OkCancel ? QMessageBox::Cancel : QMessageBox::Ok);

    ProgramModality& modality = ProgramModality::instance();
    modality.push(&box);
    QEventLoop loop;
    QObject::connect(&box, &QMessageBox::finished, &loop, &QEventLoop::quit);
    box.show();
    box.raise();
    box.activateWindow();
    loop.exec(QEventLoop::DialogExec);
    modality.pop(&box);
    return box.clickedButton() == box.button(QMessageBox::Ok) ? ui::Answer::Ok : ui::Answer::Cancel;
}

void QtBusyPointer::push() { QApplication::setOverrideCursor(Qt::WaitCursor); }

void QtBusyPointer::pop() { QApplication::restoreOverrideCursor(); }

void QtEventPump::pumpEvents() { QCoreApplication::processEvents(); }

void QtEventPump::waitEvents(double maxSeconds) {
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
    loop.processEvents(QEventLoop::WaitForMoreEvents);
}

void QtEventPump::runBlocking(const std::function<void()>& call) {
    if (!worker_) worker_ = std::make_unique<CallWorker>();
    worker_->run(call);
}

void QtEventPump::runSteps(const std::function<void(const std::function<void()>& step)>& work,
                           const std::function<void()>& show) {
    if (!QThread::currentThread()->eventDispatcher()) {
        EventPumpPort::runSteps(work, show);
        return;
    }
    if (!worker_) worker_ = std::make_unique<CallWorker>();
    // The window thread's events run anyway while it waits: a step has nothing to do.
    const std::function<void()> step = [] {};
    worker_->run([&] { work(step); }, show, displayFrameMs());
}

int displayFrameMs() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal hertz = screen ? screen->refreshRate() : 0.0;
    // A rate no display has (Qt's offscreen platform says 0) counts as the common 60 Hz.
    return hertz >= 24.0 && hertz <= 500.0 ? static_cast<int>(1000.0 / hertz) : 16;
}

double QtClock::secondsSinceMidnight() { return QTime::currentTime().msecsSinceStartOfDay() / 1000.0; }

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

std::optional<std::string> QtFileDialog::openFiles(const ui::FileDialogRequest& request) {
    const QStringList filters = qtFilters(request.filter);
    QString selected;
    if (request.filterIndex >= 1 && request.filterIndex <= filters.size()) selected = filters[request.filterIndex - 1];
    QFileDialog dialog(QApplication::activeWindow(), latin1(request.title));
    dialog.setNameFilters(filters);
    if (!selected.isEmpty()) dialog.selectNameFilter(selected);
    dialog.setFileMode(request.multiSelect
                           ? QFileDialog::ExistingFiles
                           : (request.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (!lastFolder_.isEmpty())
        dialog.setDirectory(lastFolder_);
    else if (!request.folder.empty())
        dialog.setDirectory(QFile::decodeName(QByteArray::fromStdString(request.folder)));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    lastFolder_ = dialog.directory().absolutePath();
    return dialogResult(dialog.selectedFiles());
}

}  // namespace ferrowynd::gui
