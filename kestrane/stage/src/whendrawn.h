// The correction dialogs' first server calls each wait for a reply, which a
// slow or silent server holds back for seconds: they go out once the dialog
// is on the screen, under a wait cursor, so the operator sees it at once.
#pragma once

#include <functional>

class QWidget;

// From the dialog's show event: once its window is exposed (or after half a
// second without), calls notify while pending() still holds.
void notifyServersOnceDrawn(QWidget* dialog, std::function<bool()> pending, std::function<void()> notify);
