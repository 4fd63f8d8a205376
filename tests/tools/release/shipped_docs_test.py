#!/usr/bin/env python3
"""The archive's text of a document (tools/release/shipped_docs.py) leaves
out its repository-only blocks, markers included, keeps everything else as
it is, and refuses a marker left open, closed twice or nested.

Usage: shipped_docs_test.py
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "tools", "release"))
from shipped_docs import DocumentError, render_text  # noqa: E402

OPEN, CLOSE = "<!-- repository only -->", "<!-- end repository only -->"


def shipped(*lines):
    return render_text("\n".join(lines) + "\n", "docs/guide.md", "1.2.3",
                       "badge-1.2.3-windows.zip").decode("ascii").split("\r\n")[:-1]


class RepositoryOnlyBlocks(unittest.TestCase):
    def test_blocks_are_left_out(self):
        cases = [
            ("a paragraph between two others, one blank line kept",
             ("a", "", OPEN, "the native build", CLOSE, "", "b"), ["a", "", "b"]),
            ("a block right inside a paragraph",
             ("a", OPEN, "the tests", CLOSE, "b"), ["a", "b"]),
            ("a whole section at the end",
             ("a", "", OPEN, "## On Linux", "", "cron", CLOSE), ["a"]),
            ("a block at the start", (OPEN, "x", CLOSE, "", "a"), ["a"]),
            ("two blocks", ("a", OPEN, "x", CLOSE, "b", OPEN, "y", CLOSE, "c"),
             ["a", "b", "c"]),
            ("markers indented, or after a code fence", ("```", "code", "```", "  " + OPEN,
                                                         "x", CLOSE + " ", "a"),
             ["```", "code", "```", "a"]),
            ("two blank lines without a block stay", ("a", "", "", "b"), ["a", "", "", "b"]),
            ("other comments are text", ("<!-- a note -->", "a"), ["<!-- a note -->", "a"]),
        ]
        for name, lines, expected in cases:
            with self.subTest(name):
                self.assertEqual(shipped(*lines), expected)

    def test_markers_that_do_not_pair_stop_the_packing(self):
        cases = [
            ("left open", ("a", OPEN, "x"), "docs/guide.md: the repository-only block of "
                                            "line 2 is not closed"),
            ("closed, not opened", ("a", CLOSE), "docs/guide.md: line 2 closes a "
                                                 "repository-only block that is not open"),
            ("closed twice", (OPEN, "x", CLOSE, CLOSE), "line 4 closes"),
            ("nested", (OPEN, "x", OPEN, "y", CLOSE, CLOSE),
             "docs/guide.md: line 3 opens a repository-only block inside the one of line 1"),
        ]
        for name, lines, said in cases:
            with self.subTest(name):
                with self.assertRaises(DocumentError) as refused:
                    shipped(*lines)
                self.assertIn(said, str(refused.exception))

    def test_a_block_that_leaves_nothing_is_an_empty_document(self):
        with self.assertRaises(DocumentError):
            shipped(OPEN, "x", CLOSE)


if __name__ == "__main__":
    unittest.main()
