"""The tier check on a small tree of its own: clean, then with each kind of wrong arrow."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "check-tiers.py")

TOP = """cmake_minimum_required(VERSION 3.25)
project(tiny LANGUAGES CXX)
function(orvilan_library name)
    set(sources ${ARGN})
    list(FILTER sources INCLUDE REGEX "\\\\.cpp$")
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()
add_subdirectory(src)
"""

# Two features (notes, boards), each with a model and a view; the boards view uses the notes model.
FILES = {
    "src/CMakeLists.txt": "add_subdirectory(notes)\nadd_subdirectory(boards)\n",
    "src/notes/CMakeLists.txt": "orvilan_library(orvilan_notes MODEL store.cpp)\n"
                                "orvilan_library(orvilan_notes_view VIEW view/card.cpp)\n"
                                "target_link_libraries(orvilan_notes_view PUBLIC orvilan_notes)\n",
    "src/notes/store.hpp": "#pragma once\nint note_count();\n",
    "src/notes/store.cpp": '#include "notes/store.hpp"\nint note_count() { return 3; }\n',
    "src/notes/view/card.hpp": "#pragma once\nint card_width();\n",
    "src/notes/view/card.cpp": '#include "notes/view/card.hpp"\n#include "notes/store.hpp"\n'
                               "int card_width() { return note_count() * 10; }\n",
    "src/boards/CMakeLists.txt": "orvilan_library(orvilan_boards MODEL board.cpp)\n"
                                 "orvilan_library(orvilan_boards_view VIEW view/board_view.cpp)\n"
                                 "target_link_libraries(orvilan_boards_view PUBLIC orvilan_boards orvilan_notes)\n",
    "src/boards/board.hpp": "#pragma once\nint board_size();\n",
    "src/boards/board.cpp": '#include "boards/board.hpp"\nint board_size() { return 4; }\n',
    "src/boards/view/board_view.hpp": "#pragma once\nint board_view_width();\n",
    "src/boards/view/board_view.cpp": '#include "boards/view/board_view.hpp"\n#include "notes/store.hpp"\n'
                                      "int board_view_width() { return note_count(); }\n",
}


class CheckTiers(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="check-tiers-")
        self.addCleanup(shutil.rmtree, self.root)
        self.write("CMakeLists.txt", TOP)
        for path, text in FILES.items():
            self.write(path, text)

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as file:
            file.write(text)

    def append(self, path, text):
        with open(os.path.join(self.root, path), "a") as file:
            file.write(text)

    def check(self):
        build = os.path.join(self.root, "build")
        subprocess.run(["cmake", "-S", self.root, "-B", build], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        run = subprocess.run([sys.executable, SCRIPT, "--root", self.root, "--build", build,
                              "--allow", os.path.join(self.root, "allow.txt")],
                             capture_output=True, text=True)
        return run.returncode, run.stdout + run.stderr

    def test_a_tree_in_its_tiers_passes(self):
        code, output = self.check()
        self.assertEqual(code, 0, output)
        self.assertIn("libraries in their tiers", output)

    def test_each_wrong_arrow_fails_with_its_reason(self):
        cases = [
            ("a view includes another feature's view",
             "src/boards/view/board_view.cpp", '#include "notes/view/card.hpp"\n',
             "a feature's view may not use another feature's view"),
            ("a model includes Qt",
             "src/notes/store.cpp", "#include <QString>\n",
             "stays free of Qt"),
            ("a model includes a view",
             "src/notes/store.cpp", '#include "boards/view/board_view.hpp"\n',
             "a model library may not use a view library"),
        ]
        for name, path, line, reason in cases:
            with self.subTest(name):
                with open(os.path.join(self.root, path)) as file:
                    original = file.read()
                self.append(path, line)
                code, output = self.check()
                self.write(path, original)
                self.assertEqual(code, 1, output)
                self.assertIn(reason, output)

    def test_folders_that_include_each_other_fail(self):
        self.append("src/notes/view/card.cpp", '#include "boards/board.hpp"\n')
        self.append("src/notes/CMakeLists.txt", "target_link_libraries(orvilan_notes_view PUBLIC orvilan_boards)\n")
        code, output = self.check()
        self.assertEqual(code, 1, output)
        self.assertIn("src/ folders that include one another: boards, notes", output)

    def test_a_link_cycle_fails(self):
        self.append("src/boards/CMakeLists.txt", "target_link_libraries(orvilan_boards PUBLIC orvilan_notes)\n")
        self.append("src/notes/CMakeLists.txt", "target_link_libraries(orvilan_notes PUBLIC orvilan_boards)\n")
        code, output = self.check()
        self.assertEqual(code, 1, output)
        self.assertIn("libraries that link in a cycle", output)

    def test_an_allowed_arrow_passes_and_a_stale_allowance_fails(self):
        self.append("src/boards/view/board_view.cpp", '#include "notes/view/card.hpp"\n')
        self.write("allow.txt", "orvilan_boards_view -> orvilan_notes_view  # the board shows a note card\n")
        code, output = self.check()
        self.assertEqual(code, 0, output)
        self.assertIn("1 allowed arrow(s)", output)
        self.write("src/boards/view/board_view.cpp", FILES["src/boards/view/board_view.cpp"])
        code, output = self.check()
        self.assertEqual(code, 1, output)
        self.assertIn("allow-list entry no longer needed", output)


if __name__ == "__main__":
    unittest.main()
