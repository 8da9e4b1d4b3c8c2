"""The sample driver's generator: the core answers all 113 methods, and a
hand-written method whose name or parameters disagree with the function
table stops the build (the library binds by name and parameter count, and
passes each argument at its ODBC width)."""
import glob
import os
import re
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GENERATOR = os.path.join(ROOT, "examples/sample-driver/generate.py")
TABLE = os.path.join(ROOT, "include/talvort/odbc_functions.def")
CORE = sorted(glob.glob(os.path.join(ROOT, "examples/sample-driver/core/*.cs")))
METHOD = re.compile(r"public\s+short\s+(SQL\w+)\s*\(")


def table_names():
    with open(TABLE) as f:
        return re.findall(r"^ODBC_FUNCTION\(\s*\d+,\s*(\w+),", f.read(), re.M)


class GenerateTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def generate(self, *args):
        return subprocess.run([sys.executable, GENERATOR, *args], capture_output=True, text=True, timeout=60)

    def stubs(self, sources):
        out = os.path.join(self.dir.name, "Stubs.g.cs")
        return self.generate("stubs", TABLE, out, *sources), out

    def test_every_function_is_answered_exactly_once(self):
        r, out = self.stubs(CORE)
        self.assertEqual(r.returncode, 0, r.stderr)
        defined = []
        for path in CORE + [out]:
            with open(path) as f:
                defined += METHOD.findall(f.read())
        self.assertEqual(sorted(defined), sorted(table_names()))
        with open(out) as f:
            stubs = f.read()
        self.assertIn('public short SQLColumnsW(IntPtr StatementHandle, IntPtr CatalogName, short NameLength1', stubs)
        self.assertIn('{ return NotImplemented("SQLCopyDesc", SourceDescHandle, TargetDescHandle); }', stubs)

    def test_disagreeing_methods_stop_the_build(self):
        cases = [
            ("public short SQLFetch(int StatementHandle) { return 0; }", "SQLFetch(int) should take (IntPtr)"),
            ("public short SQLGetData(IntPtr a, ushort b, short c, IntPtr d, int e, IntPtr f) { return 0; }",
             "should take (IntPtr, ushort, short, IntPtr, long, IntPtr)"),
            ("public short SQLFrobnicate(IntPtr h) { return 0; }", "SQLFrobnicate is not in the function table"),
        ]
        for method, message in cases:
            with self.subTest(method=method):
                source = os.path.join(self.dir.name, "Bad.cs")
                with open(source, "w") as f:
                    f.write("class C {\n    " + method + "\n}\n")
                r, _ = self.stubs([source])
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(message, r.stderr)

    def test_function_ids_name_each_ansi_function_once(self):
        out = os.path.join(self.dir.name, "ids.h")
        r = self.generate("function-ids", TABLE, out)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out) as f:
            ids = re.findall(r"SQL_API_(\w+),", f.read())
        expected = sorted({n.upper() for n in table_names() if not n.endswith("W")})
        self.assertEqual(sorted(ids), expected)


if __name__ == "__main__":
    unittest.main()
