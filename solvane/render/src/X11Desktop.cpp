/*
 * Wraps the few Xlib, xcb and GLX calls the output window needs, nearly all of them starting from
 * Dpy(), which is null off X11, so they return at once there. A lost connection is caught by two
 * hooks installed at most once by EndInOrderOnConnectionLoss: Xlib's I/O error handler and a Qt
 * message handler. Both set the shared g_connectionLost flag, which ConnectionLost also sets from
 * xcb's own error state, and both call the stored endNow on the main thread. HotKeys grabs Ctrl+F2
 * and Ctrl+F3 on the root window in each usable lock-modifier combination, Match maps later key
 * presses back to them, and Unregister, also run by the destructor, drops the grabs.
 */
#include "X11Desktop.h"

#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <QX11Info>
#include <QtGlobal>

#include <GL/glx.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/keysym.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstring>
#include <string>

#include "util/Util.h"

namespace x11desk {

namespace {
// Null whenever Qt's platform is not X11; most functions below test it first and then do nothing.
Display* Dpy() { return QX11Info::isPlatformX11() ? QX11Info::display() : nullptr; }

// The modifier bit a key with the given symbol is bound to (0: none).
unsigned ModifierOf(Display* dpy, KeySym sym) {
    // A keysym with no key on the current keyboard gives keycode 0, so there is no modifier to
    // look for.
    const KeyCode code = XKeysymToKeycode(dpy, sym);
    if (code == 0) return 0;
    XModifierKeymap* map = XGetModifierMapping(dpy);
    if (!map) return 0;
    unsigned mask = 0;
    // The map holds max_keypermod keycodes for each of the 8 modifiers in X order (Shift, Lock,
    // Control, Mod1 to Mod5), and the first row holding the key gives the bit: Num Lock found in
    // row 4 (Mod2) yields 1 << 4 = 0x10.
    for (int mod = 0; mod < 8 && mask == 0; ++mod)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (map->modifiermap[mod * map->max_keypermod + k] == code) {
                mask = 1u << mod;
                break;
            }
    XFreeModifiermap(map);
    return mask;
}

// Set by either handler or by ConnectionLost and never cleared. It is atomic because Xlib calls
// its handler on whichever thread found the loss.
std::atomic<bool> g_connectionLost{false};
// Read by the handlers on any thread; null lets the previous handlers decide.
std::atomic<void (*)()> g_endNow{nullptr};
XIOErrorHandler g_previousIoHandler = nullptr;
QtMessageHandler g_previousMessageHandler = nullptr;

// Without an application object no thread counts as main, so with endNow set, a loss found then
// parks the calling thread for good.
bool OnMainThread() {
    const auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Xlib's handler of a lost connection, for every display of the process,
// called inside the Xlib call that found it. Xlib ends the process when it
// returns, and going on with the dead display inside Xlib or the GL driver
// would crash: the main thread ends the program in order from here, any
// other thread waits for that end and touches no display again.
int OnLostConnection(Display* dpy) {
    g_connectionLost = true;
    if (auto endNow = g_endNow.load()) {
        // Other threads must not return, since Xlib would then end the process under the main
        // thread. pause sleeps until a signal, and the loop goes back to sleep after each one.
        if (!OnMainThread())
            for (;;) pause();
        endNow();
    }
    // Reached when no endNow is set: the previous handler, by default Xlib's, which exits.
    return g_previousIoHandler ? g_previousIoHandler(dpy) : 0;
}

// Qt ends the process as soon as its own connection check on the main
// thread finds the connection broken, right after this warning.
void WatchQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    // Forwarded first, so the warning still reaches the previous handler before the program may
    // end here.
    if (g_previousMessageHandler) g_previousMessageHandler(type, context, text);
    // Only this warning on the main thread ends the program; on other threads it is only
    // forwarded.
    if (type == QtWarningMsg && text.startsWith(QLatin1String("The X11 connection broke")) && OnMainThread()) {
        g_connectionLost = true;
        if (auto endNow = g_endNow.load()) endNow();
    }
}

// The string holds names separated by spaces, so a hit counts only when it has a boundary on both
// sides: "GLX_EXT_swap_control" must not match inside "GLX_EXT_swap_control_tear".
bool HasGlxExtension(Display* dpy, const char* name) {
    const char* all = glXQueryExtensionsString(dpy, DefaultScreen(dpy));
    if (!all) return false;
    const size_t n = std::strlen(name);
    for (const char* p = all; (p = std::strstr(p, name)) != nullptr; p += n)
        if ((p == all || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    return false;
}
}  // namespace

bool OnX11() { return Dpy() != nullptr; }

// endNow is replaced on every call, but the hooks go in only once, on the first call with a
// non-null endNow. Storing null later leaves them in place, and they then just forward.
void EndInOrderOnConnectionLoss(void (*endNow)()) {
    g_endNow = endNow;
    static bool installed = false;
    if (installed || !endNow) return;
    installed = true;
    g_previousIoHandler = XSetIOErrorHandler(&OnLostConnection);
    g_previousMessageHandler = qInstallMessageHandler(&WatchQtMessages);
}

bool ConnectionLost() {
    if (g_connectionLost) return true;
    // Polls xcb's error state of Qt's connection, which finds a broken connection that no Xlib
    // call has reported yet.
    xcb_connection_t* conn = Dpy() ? QX11Info::connection() : nullptr;
    if (conn && xcb_connection_has_error(conn)) g_connectionLost = true;
    return g_connectionLost;
}

// A window id of 0 is taken as no window. The casts only satisfy XClassHint's non-const fields.
void SetWmClass(uint32_t window, const char* instance, const char* className) {
    Display* dpy = Dpy();
    if (!dpy || window == 0) return;
    XClassHint hint;
    hint.res_name = const_cast<char*>(instance);
    hint.res_class = const_cast<char*>(className);
    XSetClassHint(dpy, window, &hint);
    XFlush(dpy);
}

void SetSkipTaskbar(uint32_t window, bool mapped) {
    Display* dpy = Dpy();
    if (!dpy || window == 0) return;
    // False creates the atoms if missing, so both always resolve.
    const Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
    const Atom skip = XInternAtom(dpy, "_NET_WM_STATE_SKIP_TASKBAR", False);
    if (mapped) {
        // A mapped window asks the window manager.
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = window;
        ev.xclient.message_type = state;
        ev.xclient.format = 32;
        // EWMH request: l[0] 1 adds, l[1] is the one state changed, l[2] stays 0 for none, and
        // l[3] 1 marks a normal application as the source.
        ev.xclient.data.l[0] = 1;  // add
        ev.xclient.data.l[1] = static_cast<long>(skip);
        ev.xclient.data.l[3] = 1;
        XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    } else {
        // An unmapped window carries the state into its first mapping.
        std::vector<Atom> atoms;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // The current state list is read so that the replace below keeps the atoms already set.
        if (XGetWindowProperty(dpy, window, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) ==
                Success &&
            data) {
            if (format == 32) {
                // Xlib hands 32-bit property items back as longs, the size of Atom, so the data is
                // read as Atom directly.
                const auto* list = reinterpret_cast<const Atom*>(data);
                atoms.assign(list, list + count);
            }
            XFree(data);
        }
        bool present = false;
        for (Atom a : atoms) present = present || a == skip;
        // Added only if missing, so a repeated call never lists it twice.
        if (!present) atoms.push_back(skip);
        XChangeProperty(dpy, window, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
    }
    XFlush(dpy);
}

void SuspendScreenSaver(bool suspend) {
    Display* dpy = Dpy();
    if (!dpy) return;
    int event = 0, error = 0;
    // Suspension needs the MIT-SCREEN-SAVER extension; without it only the reset below happens.
    if (XScreenSaverQueryExtension(dpy, &event, &error)) XScreenSaverSuspend(dpy, suspend ? True : False);
    // Restarts the idle timer, so a saver already showing goes away.
    if (suspend) XResetScreenSaver(dpy);
    XFlush(dpy);
}

bool SwapControlAvailable() {
    Display* dpy = Dpy();
    return dpy && (HasGlxExtension(dpy, "GLX_EXT_swap_control") || HasGlxExtension(dpy, "GLX_MESA_swap_control"));
}

bool SetSwapInterval(uint32_t window, int interval) {
    Display* dpy = Dpy();
    if (!dpy) return false;
    // EXT is preferred, but it takes a drawable, so a window of 0 falls through to MESA, which
    // sets the interval of the current drawable and returns 0 on success.
    if (HasGlxExtension(dpy, "GLX_EXT_swap_control")) {
        using Fn = void (*)(Display*, GLXDrawable, int);
        auto fn = reinterpret_cast<Fn>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXSwapIntervalEXT")));
        if (fn && window != 0) {
            fn(dpy, window, interval);
            return true;
        }
    }
    if (HasGlxExtension(dpy, "GLX_MESA_swap_control")) {
        using Fn = int (*)(unsigned);
        auto fn = reinterpret_cast<Fn>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXSwapIntervalMESA")));
        if (fn) return fn(static_cast<unsigned>(interval)) == 0;
    }
    return false;
}

bool HotKeys::Register() {
    Display* dpy = Dpy();
    xcb_connection_t* conn = dpy ? QX11Info::connection() : nullptr;
    if (!conn) return false;
    Unregister();
    m_root = static_cast<uint32_t>(QX11Info::appRootWindow());
    m_keyMinimise = XKeysymToKeycode(dpy, XK_F2);
    m_keyRestore = XKeysymToKeycode(dpy, XK_F3);
    // With either key unbound nothing is grabbed and m_registered stays false.
    if (m_keyMinimise == 0 || m_keyRestore == 0) return false;

    // A grab matches its modifiers exactly, so the lock keys (Caps, Num,
    // Scroll) are grabbed in every combination.
    const unsigned locks[] = {LockMask, ModifierOf(dpy, XK_Num_Lock), ModifierOf(dpy, XK_Scroll_Lock)};
    m_modifiers.clear();
    // Bits 0, 1 and 2 of combo pick Caps, Num and Scroll. A set needing an unbound modifier is
    // skipped, so with Scroll Lock unbound, combo 5 (Caps and Scroll) is dropped, while combo 3
    // gives ControlMask | LockMask | Num's bit.
    for (unsigned combo = 0; combo < 8; ++combo) {
        unsigned mods = ControlMask;
        bool valid = true;
        for (int i = 0; i < 3; ++i)
            if (combo & (1u << i)) {
                if (locks[i] == 0) valid = false;
                mods |= locks[i];
            }
        if (valid) m_modifiers.push_back(static_cast<uint16_t>(mods));
    }

    bool ok = true;
    for (uint8_t key : {m_keyMinimise, m_keyRestore})
        for (uint16_t mods : m_modifiers) {
            // Each grab is checked on its own, so a combination another client already holds is
            // found; the rest are still grabbed.
            xcb_void_cookie_t cookie =
                xcb_grab_key_checked(conn, 0, m_root, mods, key, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            if (xcb_generic_error_t* err = xcb_request_check(conn, cookie)) {
                ok = false;
                free(err);
            }
        }
    xcb_flush(conn);
    if (!ok) LOGTEXT::LogError("hot key Ctrl+F2/Ctrl+F3 is held by another program");
    // Marked registered even after a failed grab, so that Unregister releases the grabs that
    // succeeded.
    m_registered = true;
    return ok;
}

void HotKeys::Unregister() {
    if (!m_registered) return;
    // Cleared first, so a second call does nothing, even when the connection is already gone.
    m_registered = false;
    xcb_connection_t* conn = Dpy() ? QX11Info::connection() : nullptr;
    if (!conn) return;
    for (uint8_t key : {m_keyMinimise, m_keyRestore})
        for (uint16_t mods : m_modifiers) xcb_ungrab_key(conn, key, m_root, mods);
    // A round trip, so that the keys are free for other clients on return.
    free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
}

HotKeys::Id HotKeys::Match(const void* xcbEvent) const {
    if (!m_registered || !xcbEvent) return kNone;
    const auto* ev = static_cast<const xcb_generic_event_t*>(xcbEvent);
    // The top bit marks events sent with SendEvent; it is masked so those match too.
    if ((ev->response_type & 0x7f) != XCB_KEY_PRESS) return kNone;
    const auto* key = static_cast<const xcb_key_press_event_t*>(xcbEvent);
    // Only Control is tested, so a press arriving with any lock bits of a grabbed combination
    // still matches.
    if (key->event != m_root || !(key->state & ControlMask)) return kNone;
    if (key->detail == m_keyMinimise) return kMinimise;
    if (key->detail == m_keyRestore) return kRestore;
    return kNone;
}

}  // namespace x11desk
