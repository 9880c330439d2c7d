// SPDX-License-Identifier: GPL-3.0-or-later
//
// The X display the editor tests open windows on, as a Linux host has it.
// Include it after every other header: Xlib's macros (None, Bool, Status...)
// would clash with them.
#pragma once

#include <X11/Xlib.h>

namespace mirrowen
{

class XDisplay final
{
public:
    XDisplay()
    {
        if (display != nullptr)
            previousErrorHandler = XSetErrorHandler (ignoreError);
    }

    ~XDisplay()
    {
        if (display == nullptr)
            return;

        XSetErrorHandler (previousErrorHandler);
        XCloseDisplay (display);
    }

    // A host's top-level window for an editor to go in, mapped and on the
    // server when this returns.
    ::Window makeHostWindow() const
    {
        const auto window = XCreateSimpleWindow (display, DefaultRootWindow (display), 40, 40, 640, 480, 0, 0, 0);
        XMapWindow (display, window);
        XSync (display, False);
        return window;
    }

    Display* const display = XOpenDisplay (nullptr);

private:
    // Without a window manager some of the toolkit's property reads fail,
    // which Xlib's default handler turns into an exit; a real host has a
    // handler of its own.
    static int ignoreError (Display*, XErrorEvent*)   { return 0; }

    XErrorHandler previousErrorHandler = nullptr;

    XDisplay (const XDisplay&) = delete;
    XDisplay& operator= (const XDisplay&) = delete;
};

} // namespace mirrowen
