/*
 * Delays notify until the dialog's window is exposed: notifyServersOnceDrawn starts
 * notifyWhenExposed on the next event-loop pass, which retries every 10 ms up to 50 times, then
 * repaints and notifies under a wait cursor.
 */
#include "whendrawn.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

void notifyWhenExposed(QWidget* dialog, const std::function<bool()>& pending, const std::function<void()>& notify,
                       int triesLeft) {
    // pending() is asked again on each try; once it is false, the retries stop without notifying.
    if (!pending()) return;
    const QWindow* window = dialog->windowHandle();
    if (triesLeft > 0 && (!window || !window->isExposed())) {
        QTimer::singleShot(10, dialog,
                           [dialog, pending, notify, triesLeft] { notifyWhenExposed(dialog, pending, notify, triesLeft - 1); });
        return;
    }
    // Drawn before the wait, so the operator sees the dialog at once.
    dialog->repaint();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Lets the repaint reach the screen before notify blocks, with user input kept queued.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    notify();
    QApplication::restoreOverrideCursor();
}

}  // namespace

void notifyServersOnceDrawn(QWidget* dialog, std::function<bool()> pending, std::function<void()> notify) {
    if (!pending()) return;
    QTimer::singleShot(0, dialog, [dialog, pending = std::move(pending), notify = std::move(notify)] {
        notifyWhenExposed(dialog, pending, notify, 50);
    });
}
