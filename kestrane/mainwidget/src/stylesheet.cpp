#include "kestrane/stylesheet.h"

#include <QApplication>
#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include "kestrane/startupoptions.h"

// The sheet lives in this static library: nothing would pull its resource
// into a program unless the registration is called by name.
static void registerStyleSheet() { Q_INIT_RESOURCE(kestrane); }

bool kestrane::applyStyleSheet(QApplication& app) {
    static const bool registered = (registerStyleSheet(), true);
    (void)registered;
    QByteArray sheet;
    if (!readFileBytes(QStringLiteral(":/qss.css"), sheet))
        return false;
    app.setStyleSheet(QString::fromLocal8Bit(sheet));
    return true;
}
