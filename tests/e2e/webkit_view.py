#!/usr/bin/python3
"""Shows one page in a WebKitGTK view (X11) and follows line commands on stdin:

  eval <js>          run the script (an expression); prints "value <json>"
  size <w> <h>       sets the window's inner size; prints "sized" once the page
                     sees it
  shot <path>        writes a PNG of the visible page; prints "shot"
  pointer <x> <y>    moves the X pointer to that point of the page (CSS pixels
                     from its top left); prints "pointed" (the page sees the
                     move as a real pointer does, :hover included)
  quit

Prints "loaded" once the page has loaded, "error <text>" for a failed step.

With ORVANE_WEB_EXTENSIONS (a folder) the web process loads the GTK backend's
web-process extension from there, told the bridge origin
ORVANE_WEB_EXTENSION_ORIGIN, as the program's own web views are.
"""
import os
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def main():
    url, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    window = Gtk.Window()
    window.set_default_size(width, height)
    window.set_resizable(True)
    extensions = os.environ.get("ORVANE_WEB_EXTENSIONS")
    if extensions:
        context = WebKit2.WebContext.get_default()
        context.set_web_extensions_directory(extensions)
        origin = os.environ.get("ORVANE_WEB_EXTENSION_ORIGIN", "")
        context.connect("initialize-web-extensions",
                        lambda ctx: ctx.set_web_extensions_initialization_user_data(GLib.Variant("s", origin)))
    view = WebKit2.WebView()
    window.add(view)
    window.connect("destroy", Gtk.main_quit)

    def on_load(_view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            say("loaded")

    view.connect("load-changed", on_load)

    def run_js(source, done):
        def finished(v, result):
            try:
                value = v.evaluate_javascript_finish(result)
                done(value.to_json(0) if value is not None else "null")
            except GLib.Error as err:
                say("error " + err.message.replace("\n", " "))
        view.evaluate_javascript("JSON.parse(JSON.stringify(" + source + "))", -1, None, None, None, finished)

    def when_sized(w, h):
        def check(text):
            if json.loads(text) == [w, h]:
                say("sized")
            else:
                GLib.timeout_add(20, retry)

        def retry():
            when_sized(w, h)
            return False

        run_js("[window.innerWidth, window.innerHeight]", check)

    def on_line(channel, _condition):
        line = channel.readline()
        if not line:
            Gtk.main_quit()
            return False
        cmd, _, rest = line.strip().partition(" ")
        if cmd == "eval":
            run_js(rest, lambda text: say("value " + text))
        elif cmd == "size":
            w, h = (int(x) for x in rest.split())
            window.resize(w, h)
            when_sized(w, h)
        elif cmd == "shot":
            def snapped(v, result):
                try:
                    surface = v.get_snapshot_finish(result)
                    surface.write_to_png(rest)
                    say("shot")
                except GLib.Error as err:
                    say("error " + err.message)
            view.get_snapshot(WebKit2.SnapshotRegion.VISIBLE, WebKit2.SnapshotOptions.NONE, None, snapped)
        elif cmd == "pointer":
            x, y = (int(float(v)) for v in rest.split())
            origin = view.get_window().get_origin()
            left, top = origin[-2], origin[-1]
            pointer = view.get_display().get_default_seat().get_pointer()
            pointer.warp(view.get_screen(), left + x, top + y)
            say("pointed")
        elif cmd == "quit":
            Gtk.main_quit()
            return False
        return True

    stdin = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(stdin, GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP, on_line)
    window.show_all()
    view.load_uri(url)
    Gtk.main()


if __name__ == "__main__":
    main()
