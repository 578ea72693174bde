#!/usr/bin/python3
# Prints the accessibility tree of one running program as a screen reader reads it over
# AT-SPI: one line per object, "path<TAB>role<TAB>name<TAB>description<TAB>states".
# The program is found by its process id (the first argument) among the applications
# registered on the accessibility bus; exit status 2 when it is not there.
# With "--press ROLE NAME" after it, the first object of that role and name is given its
# first action instead (as a screen reader's user chooses it): exit status 3 when there is
# no such object, 4 when it has no action.
# With "--popups COUNT" after it, the popup menus the program shows from then on (context
# menus are no children of any window: a reader learns of them as they show) are printed
# with their items, once COUNT different ones have shown, then "done": "listening" says
# when it has begun to listen; exit status 5 when fewer showed within a minute.
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def clean(text):
    return (text or "").replace("\t", " ").replace("\n", " ").replace("\r", " ")


def label(accessible, index):
    name = clean(accessible.get_name())
    return "%s[%s]" % (name if name else "#%d" % index, accessible.get_role_name())


def walk(accessible, path, seen, out):
    states = accessible.get_state_set()
    wanted = [Atspi.StateType.VISIBLE, Atspi.StateType.SHOWING, Atspi.StateType.FOCUSABLE, Atspi.StateType.ENABLED,
              Atspi.StateType.CHECKED]
    state_names = ",".join(s.value_nick for s in wanted if states.contains(s))
    out.write("%s\t%s\t%s\t%s\t%s\n" % (path, accessible.get_role_name(), clean(accessible.get_name()),
                                        clean(accessible.get_description()), state_names))
    # A tree that loops (a child that is its own ancestor) ends the branch.
    key = accessible.path if hasattr(accessible, "path") else None
    for i in range(accessible.get_child_count()):
        child = accessible.get_child_at_index(i)
        if child is None:
            continue
        ident = (child.get_bus_name() if hasattr(child, "get_bus_name") else "", getattr(child, "path", None))
        if ident[1] is not None and ident in seen:
            continue
        seen.add(ident)
        walk(child, path + " > " + label(child, i), seen, out)


def find(accessible, role, name, depth=0):
    if accessible.get_role_name() == role and accessible.get_name() == name:
        return accessible
    if depth > 50:
        return None
    for i in range(accessible.get_child_count()):
        child = accessible.get_child_at_index(i)
        found = find(child, role, name, depth + 1) if child is not None else None
        if found is not None:
            return found
    return None


def press(app, role, name):
    target = find(app, role, name)
    if target is None:
        sys.stderr.write("no %s named %s\n" % (role, name))
        return 3
    action = target.get_action_iface()
    if action is None or action.get_n_actions() == 0:
        sys.stderr.write("the %s named %s has no action\n" % (role, name))
        return 4
    action.do_action(0)
    return 0


def popups(pid, count):
    shown = []
    keys = set()

    def on_showing(event):
        source = event.source
        try:
            if (event.detail1 != 1 or source is None or source.get_role() != Atspi.Role.POPUP_MENU
                    or source.get_process_id() != pid):
                return
            key = (source.get_name(), getattr(source, "path", None))
        except GLib.Error:
            return
        if key not in keys:
            keys.add(key)
            shown.append(source)
        if len(shown) >= count:
            Atspi.event_quit()

    def give_up():
        Atspi.event_quit()
        return False

    listener = Atspi.EventListener.new(on_showing)
    listener.register("object:state-changed:showing")
    sys.stdout.write("listening\n")
    sys.stdout.flush()
    GLib.timeout_add_seconds(60, give_up)
    Atspi.event_main()
    listener.deregister("object:state-changed:showing")
    for i, popup in enumerate(shown):
        walk(popup, "popups[application] > " + label(popup, i), set(), sys.stdout)
    sys.stdout.write("done\n")
    sys.stdout.flush()
    return 0 if len(shown) >= count else 5


def main():
    pid = int(sys.argv[1])
    if len(sys.argv) == 4 and sys.argv[2] == "--popups":
        return popups(pid, int(sys.argv[3]))
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            if len(sys.argv) == 5 and sys.argv[2] == "--press":
                return press(app, sys.argv[3], sys.argv[4])
            walk(app, label(app, i), set(), sys.stdout)
            return 0
    sys.stderr.write("no application with process id %d on the accessibility bus\n" % pid)
    return 2


sys.exit(main())
