// Linked into a test build of the console program, never into the console:
// when the test leaves a file "ask-NAME" in $KESTRANE_TEST_REPORT_DIR, the
// program writes NAME.txt there with what its windows hold (stage tiles,
// every row of the time axis with its bars, key-frame bars and blocks, the
// records) and where the controls an operator reaches are on the screen,
// so that the test can aim real X input at them.
#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGraphicsView>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include "kestrane/colorwidget.h"
#include "kestrane/deviceitem.h"
#include "kestrane/effectcontainer.h"
#include "kestrane/gconfig.h"
#include "kestrane/geometrycorrection.h"
#include "kestrane/layerinfopanel.h"
#include "kestrane/layerio.h"
#include "kestrane/layermedia.h"
#include "kestrane/layerpanel.h"
#include "kestrane/layerplaycontrol.h"
#include "kestrane/layerspecialeffect.h"
#include "kestrane/layertable.h"
#include "kestrane/mainwidget.h"
#include "kestrane/nativewidget.h"
#include "kestrane/scene.h"
#include "kestrane/specialeffectinfopanel.h"
#include "kestrane/stageitems.h"
#include "kestrane/timeaxiswidget.h"
#include "kestrane/warpeditmodel.h"

#include "consoledump.h"

namespace {

// Builds one target line in the form the test reads, e.g. at("connect", QPoint(10, 20)) gives "at
// connect 10 20".
QString at(const QString& what, const QPoint& p) { return QStringLiteral("at %1 %2 %3").arg(what).arg(p.x()).arg(p.y()); }
// Takes the centre of the widget's own rect and maps it to global screen coordinates, so the point
// can be fed to real X input.
QString centre(const QString& what, const QWidget* w) { return at(what, w->mapToGlobal(w->rect().center())); }

// Where the operator's targets are, in screen coordinates, and the state
// the test waits on.
QStringList targets(MainWidget& window) {
    GConfig& g = GConfig::instance();
    QStringList out;
    // The state line always comes first, ahead of every "at" line, so the test can poll it before
    // it aims at anything.
    out << QStringLiteral("state shown %1 waiting %2 connected %3 busy %4 saved %5 path %6")
               .arg(window.isVisible())
               .arg(window.isWaitingShown())
               .arg(g.isConnected())
               .arg(window.isBusy())
               .arg(g.isSaved())
               .arg(g.projectPath());
    out << centre(QStringLiteral("connect"), window.connectButton());
    out << centre(QStringLiteral("select-device"), window.selectDeviceButton());
    out << centre(QStringLiteral("select-media"), window.selectMediaButton());
    // The scene may be missing or not yet shown in a view, and then no tile lines are written;
    // only the first view is used for mapping.
    if (g.scene && !g.scene->views().isEmpty()) {
        QGraphicsView* view = g.scene->views().first();
        for (QGraphicsItem* item : g.scene->items()) {
            // Only device items become tiles; media and other stage items are skipped.
            if (stage::itemType(item) != stage::kDeviceType) continue;
            const QRectF r = item->sceneBoundingRect();
            // mapFromScene yields viewport coordinates, so the viewport (not the view) maps them
            // on to the screen.
            const QPoint c = view->viewport()->mapToGlobal(view->mapFromScene(r.center()));
            const QPoint br = view->viewport()->mapToGlobal(view->mapFromScene(r.bottomRight()));
            out << at(QStringLiteral("tile %1").arg(stage::itemId(item)), c);
            out << at(QStringLiteral("tile-corner %1").arg(stage::itemId(item)), br);
        }
    }
    // The add-layer button is looked up by object name and reported only when it exists.
    if (const auto* add = window.timeAxisWidget()->findChild<QPushButton*>(QStringLiteral("addLayer")))
        out << centre(QStringLiteral("add-layer"), add);
    const LayerTable* table = window.timeAxisWidget()->table();
    // Rows from fillerRow onward are not walked; effect rows still report their eye, but their
    // bars are not listed because no strip is taken for them.
    for (int row = 0; row < table->fillerRow(); ++row) {
        if (const LayerInfoPanel* h = table->header(row)) out << centre(QStringLiteral("eye %1").arg(row), h->eye());
        if (const LayerPanel* strip = table->isEffectRow(row) ? nullptr : table->strip(row))
            for (const LayerMedia* bar : strip->mediaItems())
                out << centre(QStringLiteral("bar %1").arg(bar->mediaId()), bar);
    }
    // Each top menu entry is reported at the centre of its geometry in the menu bar.
    for (QAction* top : window.menuBar()->actions())
        out << at(QStringLiteral("menubar %1").arg(top->text()),
                  window.menuBar()->mapToGlobal(window.menuBar()->actionGeometry(top).center()));
    // Menu items are listed only while a QMenu is the active popup, and separators and hidden
    // items are left out.
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
        for (QAction* a : menu->actions())
            if (!a->isSeparator() && a->isVisible())
                out << at(QStringLiteral("menu %1").arg(a->text()), menu->mapToGlobal(menu->actionGeometry(a).center()));
    // The class name of any modal widget is reported, so the test can see which dialog is open.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        out << QStringLiteral("modal %1").arg(QString::fromLatin1(modal->metaObject()->className()));
        if (auto* geometry = qobject_cast<GeometryCorrection*>(modal)) {
            NativeWidget* view = geometry->widgets().nativeWidget;
            const WarpEditModel& m = view->model();
            // "ready" holds only when the native view is initialised and the servers were
            // notified, so the test does not click the vertex too early.
            out << QStringLiteral("geometry ready %1 mode %2")
                       .arg(view->isInitialised() && geometry->serversNotified())
                       .arg(int(m.adjustMode()));
            // Vertex (0, 0) goes from model space to view pixels through toScreen, then to global
            // coordinates through the native view.
            out << at(QStringLiteral("vertex 0 0"), view->mapToGlobal(m.toScreen(m.vertex(0, 0))));
            out << centre(QStringLiteral("geometry-close"), geometry->widgets().close);
        }
    }
    return out;
}

// Every ask file is deleted before it is answered, so each request is served once. If the main
// window is missing the reply holds only a newline. The reply goes to NAME.part first and is then
// renamed to NAME.txt, so the test never reads half a file. An older NAME.txt is removed first
// because QFile::rename does not overwrite.
void answer(const QDir& dir) {
    auto* window = qobject_cast<MainWidget*>(GConfig::instance().mainWidget);
    for (const QString& ask : dir.entryList({QStringLiteral("ask-*")}, QDir::Files)) {
        QFile::remove(dir.filePath(ask));
        // Drops the four characters of "ask-", so "ask-start" gives replies named start.
        const QString name = ask.mid(4);
        QStringList lines;
        if (window) lines << dumpConsole(*window) << targets(*window);
        const QString part = dir.filePath(name + QStringLiteral(".part"));
        QFile f(part);
        // On a failed open the ask file is already gone, so that request gets no reply.
        if (!f.open(QIODevice::WriteOnly)) continue;
        f.write(lines.join(QLatin1Char('\n')).toUtf8());
        f.write("\n");
        f.close();
        QFile::remove(dir.filePath(name + QStringLiteral(".txt")));
        QFile::rename(part, dir.filePath(name + QStringLiteral(".txt")));
    }
}

// Nothing runs unless the variable names a folder. The timer has the application as parent and
// looks for ask files every 50 ms in the event loop.
void startReporter() {
    const QString folder = qEnvironmentVariable("KESTRANE_TEST_REPORT_DIR");
    if (folder.isEmpty()) return;
    auto* poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, [folder] { answer(QDir(folder)); });
    poll->start(50);
}

}  // namespace

// Registers startReporter to run once the QCoreApplication is constructed, so the console code
// itself needs no call to it.
Q_COREAPP_STARTUP_FUNCTION(startReporter)
