// A recording display server the console reaches through its server links:
// what it received is read once the links have sent what the test's thread
// gave them, so that a check made after an edit sees that edit's commands.
#pragma once

#include <QCoreApplication>
#include <QThread>

#include <vector>

#include "kestrane/gconfig.h"
#include "support/ScriptedServer.h"

class LinkedServer : public lintratest::ScriptedServer {
public:
    using lintratest::ScriptedServer::ScriptedServer;
    std::vector<lintratest::Request> Requests() const {
        settle();
        return lintratest::ScriptedServer::Requests();
    }
    size_t RequestCount() const {
        settle();
        return lintratest::ScriptedServer::RequestCount();
    }

private:
    // Only the thread that posts waits (a script runs on the server's own).
    static void settle() {
        QCoreApplication* app = QCoreApplication::instance();
        if (app && QThread::currentThread() == app->thread()) GConfig::instance().waitForServerLinks(20000);
    }
};
