/*
 * Drops files on an X window the way a desktop file manager does, speaking the XDND protocol itself, so a test
 * can drop files from "the desktop" on the real window under Xvfb without a file manager or a pointer.
 *
 *   xdnd-drop WINDOW X Y FILE...     WINDOW: X id of the target toplevel; X, Y: point inside it
 *
 * Prints "status accept=N" when the target answers the position, "finished accept=N" at the end; exits 0 when
 * the target took the drop, 1 when it refused, 2 on a usage or protocol error (or after 10 s without an answer).
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static Display* dpy;
static Window src;

static Atom atom(const char* name) { return XInternAtom(dpy, name, False); }

static void send_message(Window target, Atom type, long l0, long l1, long l2, long l3, long l4) {
    XEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.display = dpy;
    ev.xclient.window = target;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = l0;
    ev.xclient.data.l[1] = l1;
    ev.xclient.data.l[2] = l2;
    ev.xclient.data.l[3] = l3;
    ev.xclient.data.l[4] = l4;
    XSendEvent(dpy, target, False, NoEventMask, &ev);
    XFlush(dpy);
}

/* A server timestamp: the time of a property change on our own window. */
static Time server_time(void) {
    XEvent ev;
    XChangeProperty(dpy, src, atom("_KC_TIME"), XA_STRING, 8, PropModeAppend, (const unsigned char*)"", 0);
    for (;;) {
        XWindowEvent(dpy, src, PropertyChangeMask, &ev);
        if (ev.type == PropertyNotify) return ev.xproperty.time;
    }
}

/* The next event, or 0 after the deadline. */
static int next_event(XEvent* ev, time_t deadline) {
    while (!XPending(dpy)) {
        if (time(NULL) > deadline) return 0;
        struct pollfd p = {ConnectionNumber(dpy), POLLIN, 0};
        poll(&p, 1, 100);
    }
    XNextEvent(dpy, ev);
    return 1;
}

static char* uri_list(int n, char** files) {
    size_t cap = 16;
    for (int i = 0; i < n; i++) cap += strlen(files[i]) * 3 + 16;
    char* out = calloc(1, cap);
    for (int i = 0; i < n; i++) {
        char real[PATH_MAX];
        if (!realpath(files[i], real)) {
            perror(files[i]);
            exit(2);
        }
        strcat(out, "file://");
        char* o = out + strlen(out);
        for (const unsigned char* c = (const unsigned char*)real; *c; c++) {
            if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || strchr("/-._~", *c))
                *o++ = (char)*c;
            else
                o += sprintf(o, "%%%02X", *c);
        }
        strcat(out, "\r\n");
    }
    return out;
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: xdnd-drop WINDOW X Y FILE...\n");
        return 2;
    }
    dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "xdnd-drop: cannot open the display\n");
        return 2;
    }
    Window target = (Window)strtoul(argv[1], NULL, 0);
    int x = atoi(argv[2]), y = atoi(argv[3]);
    char* list = uri_list(argc - 4, argv + 4);

    src = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(dpy, src, PropertyChangeMask);
    Atom XdndSelection = atom("XdndSelection"), uriType = atom("text/uri-list");
    Atom aware = atom("XdndAware");
    Atom type;
    int format;
    unsigned long count, rest;
    unsigned char* data = NULL;
    long version = 5;
    if (XGetWindowProperty(dpy, target, aware, 0, 1, False, AnyPropertyType, &type, &format, &count, &rest, &data) !=
            Success ||
        count == 0) {
        fprintf(stderr, "xdnd-drop: window 0x%lx does not take drops\n", target);
        return 2;
    }
    if (data[0] < version) version = data[0];
    XFree(data);

    Window child;
    int rx, ry;
    XTranslateCoordinates(dpy, target, DefaultRootWindow(dpy), x, y, &rx, &ry, &child);
    Time t = server_time();
    XSetSelectionOwner(dpy, XdndSelection, src, t);

    send_message(target, atom("XdndEnter"), (long)src, version << 24, (long)uriType, None, None);
    send_message(target, atom("XdndPosition"), (long)src, 0, ((long)rx << 16) | ry, (long)t, (long)atom("XdndActionCopy"));

    // Like a moving pointer: a few positions, each after the target answered the one before (the page sees
    // dragenter first and dragover on the later ones, and only a drop after an accepted dragover counts).
    time_t deadline = time(NULL) + 10;
    int positions = 1, dropped = 0;
    XEvent ev;
    while (next_event(&ev, deadline)) {
        if (ev.type == ClientMessage && ev.xclient.message_type == atom("XdndStatus")) {
            int accept = (int)(ev.xclient.data.l[1] & 1);
            printf("status accept=%d\n", accept);
            fflush(stdout);
            if (positions < 4) {
                positions++;
                send_message(target, atom("XdndPosition"), (long)src, 0, ((long)(rx + positions) << 16) | ry, (long)t,
                             (long)atom("XdndActionCopy"));
                continue;
            }
            if (!dropped) {
                dropped = 1;
                if (accept) {
                    send_message(target, atom("XdndDrop"), (long)src, 0, (long)t, 0, 0);
                } else {
                    send_message(target, atom("XdndLeave"), (long)src, 0, 0, 0, 0);
                    return 1;
                }
            }
        } else if (ev.type == SelectionRequest) {
            XSelectionRequestEvent* r = &ev.xselectionrequest;
            XSelectionEvent reply;
            memset(&reply, 0, sizeof reply);
            reply.type = SelectionNotify;
            reply.display = dpy;
            reply.requestor = r->requestor;
            reply.selection = r->selection;
            reply.target = r->target;
            reply.time = r->time;
            reply.property = None;
            if (r->target == uriType) {
                Atom prop = r->property != None ? r->property : r->target;
                XChangeProperty(dpy, r->requestor, prop, uriType, 8, PropModeReplace, (unsigned char*)list,
                                (int)strlen(list));
                reply.property = prop;
            }
            XSendEvent(dpy, r->requestor, False, NoEventMask, (XEvent*)&reply);
            XFlush(dpy);
        } else if (ev.type == ClientMessage && ev.xclient.message_type == atom("XdndFinished")) {
            int accept = version >= 5 ? (int)(ev.xclient.data.l[1] & 1) : 1;
            printf("finished accept=%d\n", accept);
            return accept ? 0 : 1;
        }
    }
    fprintf(stderr, "xdnd-drop: no answer from the target\n");
    return 2;
}
