/*
 * Routes every message box and file or folder dialog through one PromptRequest, answered either by
 * the installed PromptProvider or by Qt's static dialogs. The public prompt functions fill a
 * request, ask picks who answers it, and file results lose their empty paths before the first one
 * is taken. Notices are kept apart in a list of guarded pointers, so that they can later be closed
 * by text or by window; with a provider installed they go to it instead. On the offscreen platform
 * no dialog is shown: the question is logged and answered as nobody would.
 */
#include "kestrane/prompt.h"

#include <QDebug>
#include <QGuiApplication>
#include <QList>
#include <QPointer>

namespace kestrane {
namespace {

// Set by setPromptProvider; while it is null, askQt answers every request and notice builds its
// own boxes.
PromptProvider* g_provider = nullptr;
// Notice boxes shown without a provider. A QPointer turns null once its box deletes itself after
// closing, so each user of the list first drops the null entries.
QList<QPointer<QMessageBox>> g_notices;

// The button a box gives when nobody is there to press one: its own
// default, else OK, else the one that declines (so that nothing is deleted
// or overwritten on nobody's word).
QMessageBox::StandardButton unattendedAnswer(const PromptRequest& r) {
    // A default the box does not offer is skipped: with Yes|No and default Ok, the loop below
    // gives No.
    if (r.defaultButton != QMessageBox::NoButton && (r.buttons & r.defaultButton))
        return r.defaultButton;
    // The order decides: Ok first, then the declining buttons. Yes is never chosen here, so
    // Yes|No|Cancel without a default gives Cancel, not No.
    for (QMessageBox::StandardButton b : {QMessageBox::Ok, QMessageBox::Cancel, QMessageBox::No,
                                          QMessageBox::Abort, QMessageBox::Ignore, QMessageBox::Close})
        if (r.buttons & b)
            return b;
    // Only when the buttons hold none of these, for example Yes alone.
    return QMessageBox::NoButton;
}

// Text for the offscreen log line; NoButton, which is what a file request keeps there, is written
// as "cancel", and a button not listed appears as its number.
QString buttonName(QMessageBox::StandardButton b) {
    switch (b) {
    case QMessageBox::Ok: return QStringLiteral("OK");
    case QMessageBox::Cancel: return QStringLiteral("Cancel");
    case QMessageBox::Yes: return QStringLiteral("Yes");
    case QMessageBox::No: return QStringLiteral("No");
    case QMessageBox::Abort: return QStringLiteral("Abort");
    case QMessageBox::Ignore: return QStringLiteral("Ignore");
    case QMessageBox::Close: return QStringLiteral("Close");
    case QMessageBox::NoButton: return QStringLiteral("cancel");
    default: return QString::number(int(b));
    }
}

// Blocks in Qt's static dialogs until the operator answers. The single-path file kinds append
// their result, so a cancelled dialog leaves one empty string, which files() removes.
PromptAnswer askQt(const PromptRequest& r) {
    PromptAnswer a;
    // Nobody can answer a modal dialog on the offscreen platform: it would
    // wait for ever. The program goes on with the box's default answer and
    // the question in its log (a file dialog counts as cancelled).
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        // Only message kinds get a button; a file request's paths stay empty, which reads as
        // cancelled.
        if (r.isMessage())
            a.button = unattendedAnswer(r);
        // One log line per prompt, holding its title and text through describePrompt; the
        // offscreen test counts on exactly one.
        qWarning().noquote() << "no screen for" << describePrompt(r) << "- answered" << buttonName(a.button);
        return a;
    }

    switch (r.kind) {
    case PromptRequest::Warning:
        a.button = QMessageBox::warning(r.parent, r.title, r.text, r.buttons, r.defaultButton);
        break;
    case PromptRequest::Question:
        a.button = QMessageBox::question(r.parent, r.title, r.text, r.buttons, r.defaultButton);
        break;
    case PromptRequest::Information:
        a.button = QMessageBox::information(r.parent, r.title, r.text, r.buttons, r.defaultButton);
        break;
    case PromptRequest::OpenFile:
        a.paths << QFileDialog::getOpenFileName(r.parent, r.title, r.dir, r.filter, nullptr, r.options);
        break;
    case PromptRequest::OpenFiles:
        a.paths = QFileDialog::getOpenFileNames(r.parent, r.title, r.dir, r.filter, nullptr, r.options);
        break;
    case PromptRequest::SaveFile:
        a.paths << QFileDialog::getSaveFileName(r.parent, r.title, r.dir, r.filter, nullptr, r.options);
        break;
    case PromptRequest::Directory:
        // A folder dialog takes no filter.
        a.paths << QFileDialog::getExistingDirectory(r.parent, r.title, r.dir, r.options);
        break;
    }
    return a;
}

// An installed provider sees every request, including those that would otherwise be answered
// offscreen.
PromptAnswer ask(const PromptRequest& r) {
    return g_provider ? g_provider->ask(r) : askQt(r);
}

QMessageBox::StandardButton message(PromptRequest::Kind kind, QWidget* parent, const QString& title,
                                    const QString& text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton) {
    PromptRequest r;
    r.kind = kind;
    r.parent = parent;
    r.title = title;
    r.text = text;
    r.buttons = buttons;
    r.defaultButton = defaultButton;
    return ask(r).button;
}

// Empty strings are removed so that a cancelled single-path dialog yields an empty list rather
// than one empty path.
QStringList files(PromptRequest::Kind kind, QWidget* parent, const QString& caption, const QString& dir,
                  const QString& filter, QFileDialog::Options options) {
    PromptRequest r;
    r.kind = kind;
    r.parent = parent;
    r.title = caption;
    r.dir = dir;
    r.filter = filter;
    r.options = options;
    QStringList paths = ask(r).paths;
    paths.removeAll(QString());
    return paths;
}

// An empty list, that is a cancel, gives a null QString.
QString firstOf(const QStringList& paths) { return paths.isEmpty() ? QString() : paths.first(); }

}  // namespace

// Returns the provider it replaces so that the caller can put it back afterwards, as nested
// providers need.
PromptProvider* setPromptProvider(PromptProvider* provider) {
    PromptProvider* previous = g_provider;
    g_provider = provider;
    return previous;
}

PromptProvider* promptProvider() { return g_provider; }

// kinds is indexed by r.kind, so its entries must follow the order of PromptRequest::Kind. Message
// kinds add their text; file kinds add their filter only when one is set.
QString describePrompt(const PromptRequest& r) {
    static const char* const kinds[] = {"warning", "question", "information", "open file",
                                        "open files", "save file", "folder"};
    QString s = QStringLiteral("%1 \"%2\"").arg(QLatin1String(kinds[r.kind]), r.title);
    if (r.isMessage())
        s += QStringLiteral(": \"%1\"").arg(r.text);
    else if (!r.filter.isEmpty())
        s += QStringLiteral(" filter \"%1\"").arg(r.filter);
    return s;
}

namespace prompt {

QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton) {
    return message(PromptRequest::Warning, parent, title, text, buttons, defaultButton);
}

// With a provider, the notice is a Warning request with waits false and its answer is dropped.
// Without one, a non-modal box is built that deletes itself once closed.
void notice(QWidget* parent, const QString& title, const QString& text) {
    if (g_provider) {
        PromptRequest r;
        r.kind = PromptRequest::Warning;
        r.parent = parent;
        r.title = title;
        r.text = text;
        r.waits = false;
        (void)g_provider->ask(r);
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    // Shown beside the operator's work, not in front of it: the keys stay
    // with the window that had them.
    box->setAttribute(Qt::WA_ShowWithoutActivating);
    // Drops the entries of boxes that have already gone before adding, so the list does not grow
    // with each closed notice.
    g_notices.removeAll(QPointer<QMessageBox>());
    g_notices.append(box);
    box->show();
}

// Closes each tracked box whose text matches exactly and leaves the others. The provider hears of
// the text whether or not a box matched, and a second call with nothing left does nothing.
void withdrawNotice(const QString& text) {
    g_notices.removeAll(QPointer<QMessageBox>());
    for (const QPointer<QMessageBox>& box : std::as_const(g_notices))
        if (box && box->text() == text) box->close();
    if (g_provider) g_provider->withdrawn(text);
}

// Closes visible notices whose parent lies in the given top-level window; a notice without a
// parent never matches. Returns whether any box was closed.
bool closeNotices(const QWidget* window) {
    g_notices.removeAll(QPointer<QMessageBox>());
    bool closed = false;
    for (const QPointer<QMessageBox>& box : QList<QPointer<QMessageBox>>(g_notices))
        if (box && box->isVisible() && box->parentWidget() && box->parentWidget()->window() == window) {
            box->close();
            closed = true;
        }
    return closed;
}

QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton defaultButton) {
    return message(PromptRequest::Question, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) {
    return message(PromptRequest::Information, parent, title, text, buttons, defaultButton);
}

QString openFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                     QFileDialog::Options options) {
    // A cancelled dialog gives an empty QString.
    return firstOf(files(PromptRequest::OpenFile, parent, caption, dir, filter, options));
}

QStringList openFileNames(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                          QFileDialog::Options options) {
    return files(PromptRequest::OpenFiles, parent, caption, dir, filter, options);
}

QString saveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                     QFileDialog::Options options) {
    return firstOf(files(PromptRequest::SaveFile, parent, caption, dir, filter, options));
}

QString existingDirectory(QWidget* parent, const QString& caption, const QString& dir,
                          QFileDialog::Options options) {
    return firstOf(files(PromptRequest::Directory, parent, caption, dir, QString(), options));
}

}  // namespace prompt
}  // namespace kestrane
