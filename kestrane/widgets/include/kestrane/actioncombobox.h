// A drop-down box used as a menu: each entry starts an action (a file
// dialog, the add-device dialog) when chosen from the open list. Choosing
// takes the list: the wheel and the stepping keys, which would pick the next
// entry of a closed box, do nothing here.
#pragma once

#include <QComboBox>

class ActionComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit ActionComboBox(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
