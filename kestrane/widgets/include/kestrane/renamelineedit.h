// The editor of an in-place rename: Escape gives up the edit (cancelled())
// instead of passing the key on, so the caller can put the old name back.
#pragma once

#include <QLineEdit>

class RenameLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit RenameLineEdit(QWidget* parent = nullptr);

    // Hides the editor without finishing the edit (no editingFinished()).
    void dismiss();

signals:
    void cancelled();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
