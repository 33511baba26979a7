#include "kestrane/actioncombobox.h"

#include <QKeyEvent>
#include <QWheelEvent>

ActionComboBox::ActionComboBox(QWidget* parent) : QComboBox(parent) {
    // A box that the wheel focuses would take the next keys.
    setFocusPolicy(Qt::StrongFocus);
}

void ActionComboBox::wheelEvent(QWheelEvent* event) {
    // A closed box would step to the next entry and run it.
    event->accept();
}

void ActionComboBox::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
        // Alt with an arrow opens the list, as in any box.
        if (mods & Qt::AltModifier) break;
        event->ignore();
        return;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        event->ignore();
        return;
    default:
        // Typing would jump to the entry that starts with the letter.
        if (!event->text().isEmpty() && event->text().at(0).isPrint() && event->key() != Qt::Key_Space) {
            event->ignore();
            return;
        }
        break;
    }
    QComboBox::keyPressEvent(event);
}
