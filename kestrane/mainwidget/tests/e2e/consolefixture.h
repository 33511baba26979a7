// What the console's whole-program tests share: the application object,
// boxes answered without an operator, and the main window against two whole
// display servers, each in a namespace of its own.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>

#include "kestrane/mainwidget.h"
#include "kestrane/prompt.h"
#include "support/RemoteServer.h"
#include "support/support.h"

// support/XScreen.h brings the X headers, whose names clash with Qt's.
namespace e2e {
struct Screenshot;
}

namespace consoletest {

constexpr int kDeadlineMs = 60000;

// The one application object of the test program, with the console's
// pictures. `styled`: with the program's own look, so that a screenshot
// shows what an operator sees (given when the object is made).
QApplication* app(bool styled = false);

// Every box is answered OK (questions with `question`) and remembered.
class RecordingPrompts : public kestrane::PromptProvider {
public:
    explicit RecordingPrompts(QMessageBox::StandardButton question = QMessageBox::No);
    ~RecordingPrompts() override;
    kestrane::PromptAnswer ask(const kestrane::PromptRequest& request) override;
    void withdrawn(const QString& text) override;
    QStringList texts;
    // Of those, the boxes that would wait for a click (notices do not).
    QStringList waiting;
    // Notices taken down, by text.
    QStringList withdrawnTexts;
    // What a file dialog for several files answers (none: cancelled).
    QStringList chosenFiles;

private:
    QMessageBox::StandardButton m_question;
};

// The events waiting now and those they post at once.
void settle();

// A screen as a picture under the build folder's artefacts/.
void savePng(const e2e::Screenshot& shot, const std::string& name);

// The end of a server's log without its debug lines, for a failure message.
std::string logTail(const std::string& log, size_t n = 8000);

// The main window shown on the test's X server, no start panel, and two
// display servers started: device 1 on `a`, device 2 on `b`. Afterwards the
// window disconnects, and the project is cleared for the next test.
class ConsoleOnTwoServers : public ::testing::Test {
protected:
    explicit ConsoleOnTwoServers(bool styled = false) : m_styled(styled) {}
    void SetUp() override;
    void TearDown() override;

    // The address of device 1's server (`a`) or device 2's (`b`).
    QString ip(int device) const;
    bool online(int device);
    // No round running, no media request pending and none to be tried again.
    bool roundDone();
    // Every media item has a handle on both servers.
    bool handlesEverywhere();
    // What a media round that did not end left: busy, the pending request,
    // the threads still out, each server's missing handles and failed
    // marks, and the tail of both servers' logs.
    std::string roundState();
    // Connects as the operator does, until both devices are online and every
    // media item is on both servers.
    void connectBoth();
    void disconnectBoth();
    // Lays both devices out as one row of two with `overlap` cells and
    // accepts, as the operator does in the matrix dialog.
    static void layOutMatrix(int overlap);
    // The picture laid over the wall where the matrix placed the devices.
    void coverWall(int picture);

    const bool m_styled;
    testsupport::TempDir m_dir;
    e2e::RemoteServer a;
    e2e::RemoteServer b;
    std::unique_ptr<MainWidget> window;
    RecordingPrompts prompts;
};

}  // namespace consoletest
