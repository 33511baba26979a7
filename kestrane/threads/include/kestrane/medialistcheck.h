// Asks one display server, off the GUI thread, which media it holds: the
// console's light look at whether a server still has what it was sent (a
// peer may have cleared it). A server that is catching up is not asked, so
// that the look never waits behind a late reply. Made and started on the GUI
// thread; reports once.
#pragma once

#include <QList>
#include <QString>
#include <QThread>

class MediaListCheck : public QThread {
    Q_OBJECT
public:
    explicit MediaListCheck(const QString& serverIp, QObject* parent = nullptr);

signals:
    // The handles the server lists; ok false when it was not asked or did
    // not answer with a whole list (the handles are then empty).
    void listed(QString serverIp, bool ok, QList<quint32> handles);

protected:
    void run() override;

private:
    QString m_serverIp;
};
