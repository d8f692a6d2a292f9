"""Cases for scripts/headless: what a command inside it sees of the session it was started from,
and a bus whose services folder has a name that XML must escape."""

import os
import subprocess
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HEADLESS = os.path.join(ROOT, "scripts", "headless")

# What a GNOME, KDE, MATE, LXQt or Enlightenment session sets, by which xdg-open tells its desktop.
DESKTOP = {
    "XDG_CURRENT_DESKTOP": "GNOME",
    "XDG_SESSION_DESKTOP": "gnome",
    "DESKTOP_SESSION": "gnome",
    "DESKTOP": "Enlightenment-0.25",
    "KDE_FULL_SESSION": "true",
    "KDE_SESSION_VERSION": "5",
    "GNOME_DESKTOP_SESSION_ID": "this-is-deprecated",
    "MATE_DESKTOP_SESSION_ID": "this-is-deprecated",
    "LXQT_SESSION_CONFIG": "session",
}


def headless(*command, environment=None):
    return subprocess.run([HEADLESS, *command], capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, **(environment or {})))


class HeadlessTest(unittest.TestCase):
    def test_the_surrounding_desktop_does_not_reach_the_command(self):
        # A scheme nothing handles, which xdg-open's generic mode gives to $BROWSER: here a program
        # that does nothing.
        done = headless("sh", "-c", "env; XDG_UTILS_DEBUG_LEVEL=2 BROWSER=true xdg-open no-handler-scheme:x 2>&1",
                        environment=DESKTOP)
        seen = {line.split("=", 1)[0] for line in done.stdout.splitlines() if "=" in line}
        self.assertEqual(seen & DESKTOP.keys(), set(), done.stdout)
        # xdg-open's own choice, as it reports it.
        self.assertIn("Selected DE generic", done.stdout)

    def test_a_services_folder_whose_name_needs_escaping_in_xml(self):
        with tempfile.TemporaryDirectory() as work:
            services = os.path.join(work, "a&b <c> \"d\" 'e'")
            os.makedirs(services)
            with open(os.path.join(services, "com.example.Probe.service"), "w") as f:
                f.write("[D-BUS Service]\nName=com.example.Probe\nExec=/bin/false\n")
            done = headless("--dbus-services", services, "sh", "-c",
                            'printf "%s\\n" "$PELK_HEADLESS_DBUS_SERVICES"; '
                            "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                            "--method org.freedesktop.DBus.ListActivatableNames")
            self.assertEqual(done.returncode, 0, done.stderr)
            folder, names = done.stdout.splitlines()[:2]
            self.assertEqual(folder, services)
            self.assertIn("'com.example.Probe'", names)


if __name__ == "__main__":
    unittest.main()
