"""Cases for tools/check-layering, run against small made-up projects: a copy of the tool in a
temporary tree with the graph CMake would write and a few files."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

TOOL = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "check-layering")


def library(folder, links=None, sources=(), kind="STATIC_LIBRARY"):
    return {"type": kind, "folder": folder, "links": links or {}, "sources": list(sources)}


class CheckLayeringTest(unittest.TestCase):
    def run_check(self, targets, files):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "tools"))
            shutil.copy(TOOL, os.path.join(root, "tools", "check-layering"))
            os.makedirs(os.path.join(root, "build"))
            with open(os.path.join(root, "build", "pelk-library-graph.json"), "w") as f:
                json.dump(targets, f)
            for path, text in files.items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
            done = subprocess.run(["/usr/bin/python3", os.path.join(root, "tools", "check-layering")],
                                  capture_output=True, text=True)
            return done.returncode, done.stdout + done.stderr

    def test_a_library_linking_one_that_links_it_back_fails(self):
        status, out = self.run_check({
            "Account": library("Pelk/Account", {"App": "PUBLIC", "Core": "PUBLIC"}),
            "App": library("Pelk/App", {"Account": "PUBLIC"}),
            "Core": library("Platform/Core"),
        }, {})
        self.assertEqual(status, 1)
        self.assertIn("library cycle: Account -> App -> Account (links both ways: Account <-> App)", out)
        self.assertIn("Pelk/App/CMakeLists.txt: App links Account (PUBLIC)", out)
        self.assertNotIn("Core", out.split("library cycle")[1].split("\n")[0])

    def test_a_cycle_through_private_links_and_several_libraries_fails(self):
        status, out = self.run_check({
            "A": library("a", {"B": "PRIVATE"}),
            "B": library("b", {"C": "PUBLIC"}),
            "C": library("c", {"A": "PRIVATE"}),
        }, {})
        self.assertEqual(status, 1)
        self.assertIn("library cycle: A -> B -> C -> A", out)

    def test_includes_must_follow_links(self):
        targets = {
            "Top": library("top", {"Middle": "PUBLIC"}, ["top/Top.cpp"]),
            "Middle": library("middle", {"Base": "PRIVATE"}, ["middle/Middle.cpp"]),
            "Base": library("base", {}, ["base/Base.cpp"]),
            "TopTests": library("tests/top", {"Top": "PRIVATE"}, ["tests/top/TopTests.cpp"], "EXECUTABLE"),
        }
        files = {
            "top/Top.h": '#include "base/Base.h"\n',  # below, through Middle
            "top/Top.cpp": '#include "top/Top.h"\n#include <vector>\n',
            "middle/Middle.h": "\n",
            "middle/Middle.cpp": '#include "middle/Middle.h"\n\n#include "top/Top.h"\n',  # upwards
            "base/Base.h": "\n",
            "base/Base.cpp": '#include "base/Base.h"\n',
            "base/Helper.h": '#include "middle/Middle.h"\n',  # upwards, from a header without a twin
            "tests/top/TopTests.cpp": '#include "top/Top.h"\n#include "base/Base.h"\n',
        }
        status, out = self.run_check(targets, files)
        self.assertEqual(status, 1)
        problems = [line for line in out.splitlines() if ": includes " in line]
        self.assertEqual(len(problems), 2, out)
        self.assertTrue(problems[0].startswith("base/Helper.h:1: includes middle/Middle.h of Middle, which Base"))
        self.assertTrue(problems[1].startswith("middle/Middle.cpp:3: includes top/Top.h of Top, which Middle"))

    def test_a_layered_tree_passes(self):
        status, out = self.run_check({
            "App": library("app", {"Core": "PUBLIC"}, ["app/App.cpp"]),
            "Core": library("core", {}, ["core/Core.cpp"]),
        }, {"app/App.cpp": '#include "core/Core.h"\n', "core/Core.h": "#include <string>\n", "core/Core.cpp": ""})
        self.assertEqual(status, 0, out)

    def test_a_missing_graph_says_to_configure(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "tools"))
            shutil.copy(TOOL, os.path.join(root, "tools", "check-layering"))
            done = subprocess.run(["/usr/bin/python3", os.path.join(root, "tools", "check-layering")],
                                  capture_output=True, text=True)
        self.assertEqual(done.returncode, 2)
        self.assertIn("configure the build first", done.stderr)


if __name__ == "__main__":
    unittest.main()
