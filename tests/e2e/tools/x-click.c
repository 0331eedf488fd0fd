/*
 * A real pointer click under Xvfb, through the XTEST extension, as a user's mouse gives it (WebDriver's clicks
 * never reach the toolkit's own handlers, such as the right-click menu); and the pop-up windows shown now.
 *
 *   x-click X Y BUTTON   moves the pointer to X,Y of the root window and clicks BUTTON (3: right)
 *   x-click --popups     prints the id of every mapped override-redirect window (menus, tooltips), one a line
 */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "x-click: cannot open the display\n");
        return 2;
    }
    if (argc == 2 && strcmp(argv[1], "--popups") == 0) {
        Window root, parent, *children = NULL;
        unsigned int n = 0;
        if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) {
            for (unsigned int i = 0; i < n; i++) {
                XWindowAttributes a;
                if (XGetWindowAttributes(dpy, children[i], &a) && a.override_redirect && a.map_state == IsViewable &&
                    a.width > 1 && a.height > 1)
                    printf("0x%lx\n", (unsigned long)children[i]);
            }
            if (children) XFree(children);
        }
        XCloseDisplay(dpy);
        return 0;
    }
    if (argc != 4) {
        fprintf(stderr, "usage: x-click X Y BUTTON | x-click --popups\n");
        return 2;
    }
    int ev, err, major, minor;
    if (!XTestQueryExtension(dpy, &ev, &err, &major, &minor)) {
        fprintf(stderr, "x-click: the display has no XTEST\n");
        return 2;
    }
    const unsigned int button = (unsigned int)atoi(argv[3]);
    XTestFakeMotionEvent(dpy, -1, atoi(argv[1]), atoi(argv[2]), CurrentTime);
    XTestFakeButtonEvent(dpy, button, True, 10);
    XTestFakeButtonEvent(dpy, button, False, 50);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return 0;
}
