// The console's look: its style sheet, compiled into the program.
#pragma once

class QApplication;

namespace kestrane {

// Sets the console's own style sheet on the application, as the program
// does before its first window; false when the sheet could not be read.
// The benches that show the main window call it to time the window the
// operator sees.
bool applyStyleSheet(QApplication& app);

}  // namespace kestrane
