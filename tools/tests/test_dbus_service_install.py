"""Cases for cmake/PelkDBusService.cmake: the session bus's service file that `cmake --install`
makes, for the install folders a packager or user may choose, in a small project that installs
only that file."""

import os
import subprocess
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TEMPLATE = os.path.join(ROOT, "Pelk", "App", "com.pelk.desktop.service.in")

PROJECT = """cmake_minimum_required(VERSION 3.25)
project(ServiceFile NONE)
list(APPEND CMAKE_MODULE_PATH "{root}/cmake")
include(GNUInstallDirs)
include(PelkDBusService)
pelk_install_dbus_service("{template}")
"""


class DBusServiceInstallTest(unittest.TestCase):
    def install(self, root, configure, prefix=None, destdir=None):
        """Configures the project with CONFIGURE (-D options) in a folder of its own, installs it,
        and returns each service file under ROOT (the folder that stands in for /) with its text,
        by its path relative to ROOT."""
        with tempfile.TemporaryDirectory() as project:
            source = os.path.join(project, "source")
            build = os.path.join(project, "build")
            os.makedirs(source)
            with open(os.path.join(source, "CMakeLists.txt"), "w") as f:
                f.write(PROJECT.format(root=ROOT, template=TEMPLATE))
            subprocess.run(["cmake", "-S", source, "-B", build, *configure], check=True, capture_output=True)
            command = ["cmake", "--install", build]
            if prefix:
                command += ["--prefix", prefix]
            environment = dict(os.environ)
            environment.pop("DESTDIR", None)
            if destdir:
                environment["DESTDIR"] = destdir
            subprocess.run(command, check=True, capture_output=True, env=environment)
        found = {}
        for folder, _, files in os.walk(root):
            for name in files:
                path = os.path.join(folder, name)
                with open(path) as f:
                    found[os.path.relpath(path, root)] = f.read()
        return found

    def test_the_exec_line_names_the_installed_program_for_relative_and_absolute_folders(self):
        # (configure options, --prefix, where the file lands and the program it names), paths
        # relative to the work folder, which stands in for the root.
        cases = [
            ("relative bindir", ["-DCMAKE_INSTALL_PREFIX={w}/usr"], None,
             "usr/share/dbus-1/services", "{w}/usr/bin/pelk-desktop"),
            ("prefix given at install", ["-DCMAKE_INSTALL_PREFIX=/nowhere"], "{w}/opt/pelk",
             "opt/pelk/share/dbus-1/services", "{w}/opt/pelk/bin/pelk-desktop"),
            ("absolute bindir", ["-DCMAKE_INSTALL_PREFIX={w}/usr", "-DCMAKE_INSTALL_BINDIR={w}/opt/x/bin"], None,
             "usr/share/dbus-1/services", "{w}/opt/x/bin/pelk-desktop"),
            ("absolute bindir, prefix given at install", ["-DCMAKE_INSTALL_BINDIR={w}/opt/x/bin"], "{w}/usr",
             "usr/share/dbus-1/services", "{w}/opt/x/bin/pelk-desktop"),
            ("absolute datadir", ["-DCMAKE_INSTALL_PREFIX={w}/usr", "-DCMAKE_INSTALL_DATADIR={w}/srv/data"], None,
             "srv/data/dbus-1/services", "{w}/usr/bin/pelk-desktop"),
            ("bindir with a trailing slash and a dot", ["-DCMAKE_INSTALL_PREFIX={w}/usr/",
                                                         "-DCMAKE_INSTALL_BINDIR=./bin/"], None,
             "usr/share/dbus-1/services", "{w}/usr/bin/pelk-desktop"),
        ]
        for name, configure, prefix, folder, program in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                work = os.path.realpath(work)
                found = self.install(work, [o.format(w=work) for o in configure],
                                     prefix.format(w=work) if prefix else None)
                self.assertEqual(found, {
                    os.path.join(folder, "com.pelk.desktop.service"):
                        "[D-BUS Service]\nName=com.pelk.desktop\n"
                        f"Exec={program.format(w=work)} --gapplication-service\n"})

    def test_destdir_stages_the_file_and_leaves_it_out_of_the_exec_line(self):
        for name, bindir in [("relative bindir", "bin"), ("absolute bindir", "/opt/x/bin")]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                found = self.install(work, ["-DCMAKE_INSTALL_PREFIX=/usr", f"-DCMAKE_INSTALL_BINDIR={bindir}"],
                                     destdir=work)
                program = "/usr/bin/pelk-desktop" if bindir == "bin" else "/opt/x/bin/pelk-desktop"
                self.assertEqual(found, {
                    "usr/share/dbus-1/services/com.pelk.desktop.service":
                        f"[D-BUS Service]\nName=com.pelk.desktop\nExec={program} --gapplication-service\n"})


if __name__ == "__main__":
    unittest.main()
