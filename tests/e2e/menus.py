#!/usr/bin/env python3
"""Prints the open menus of the X display: one line "ID X Y W H" per mapped popup window whose
window type is a menu (tooltips and the like are left out). Exits 1 when the display cannot be
opened."""
import ctypes
import ctypes.util
import sys

x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
Window = Atom = ctypes.c_ulong


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", Window), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = Window
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XInternAtom.restype = Atom
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                           ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XWindowAttributes)]
x11.XGetWindowProperty.argtypes = [ctypes.c_void_p, Window, Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int, Atom,
                                   ctypes.POINTER(Atom), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
x11.XFree.argtypes = [ctypes.c_void_p]
# a window that goes away between the listing and its questions is no error worth ending on
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
x11.XSetErrorHandler(ERROR_HANDLER)

IS_VIEWABLE = 2


def main():
    dpy = x11.XOpenDisplay(None)
    if not dpy:
        return 1
    root = x11.XDefaultRootWindow(dpy)
    wm_type = x11.XInternAtom(dpy, b"_NET_WM_WINDOW_TYPE", 0)
    menu_types = {x11.XInternAtom(dpy, name, 0) for name in
                  (b"_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", b"_NET_WM_WINDOW_TYPE_POPUP_MENU", b"_NET_WM_WINDOW_TYPE_MENU")}
    root_ret, parent_ret, children, count = Window(), Window(), ctypes.POINTER(Window)(), ctypes.c_uint()
    if not x11.XQueryTree(dpy, root, ctypes.byref(root_ret), ctypes.byref(parent_ret), ctypes.byref(children),
                          ctypes.byref(count)):
        return 1
    for i in range(count.value):
        w = children[i]
        attrs = XWindowAttributes()
        if not x11.XGetWindowAttributes(dpy, w, ctypes.byref(attrs)):
            continue
        if attrs.map_state != IS_VIEWABLE or not attrs.override_redirect:
            continue
        actual, fmt, n, after, data = Atom(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        if x11.XGetWindowProperty(dpy, w, wm_type, 0, 16, 0, 4, ctypes.byref(actual), ctypes.byref(fmt),  # XA_ATOM
                                  ctypes.byref(n), ctypes.byref(after), ctypes.byref(data)) != 0:
            continue
        types = set()
        if data.value:
            types = {ctypes.cast(data, ctypes.POINTER(Atom))[k] for k in range(n.value)} if fmt.value == 32 else set()
            x11.XFree(data)
        if types & menu_types:
            print(w, attrs.x, attrs.y, attrs.width, attrs.height)
    if children:
        x11.XFree(children)
    return 0


sys.exit(main())
