#include "kestrane/renamelineedit.h"

#include <QKeyEvent>
#include <QSignalBlocker>

RenameLineEdit::RenameLineEdit(QWidget* parent) : QLineEdit(parent) {}

void RenameLineEdit::dismiss() {
    // Losing the focus while it hides would finish the edit after all.
    const QSignalBlocker quiet(this);
    hide();
}

void RenameLineEdit::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        emit cancelled();
        return;
    }
    QLineEdit::keyPressEvent(event);
}
