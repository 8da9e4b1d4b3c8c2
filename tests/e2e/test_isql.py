"""unixODBC's isql (ANSI functions) and iusql (wide functions, 2-byte
SQLWCHAR) run scripts through the sample driver and libtalvort."""
import unittest

from e2e_support import RegistrationTestCase

SCRIPT = """CREATE TABLE fruit (id INTEGER PRIMARY KEY, name VARCHAR(20), price REAL, note TEXT)
INSERT INTO fruit VALUES (1, 'apple', 1.5, NULL)
INSERT INTO fruit VALUES (2, 'pear', 0.25, 'ripe')
INSERT INTO fruit (id, name, price) SELECT id + 2, name || '!', price * 2 FROM fruit
UPDATE fruit SET note = 'cut' WHERE id > 2
SELECT id, name, price, note FROM fruit ORDER BY id
"""

ROWS = [
    "id|name|price|note",
    "1|apple|1.5|",
    "2|pear|0.25|ripe",
    "3|apple!|3.0|cut",
    "4|pear!|0.5|cut",
]


class IsqlTest(RegistrationTestCase):
    def isql(self, program, target, script, *options):
        r = self.reg.run([program, target, "-b", "-d|", "-c", "-v", *options], script)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return r

    def test_script_by_data_source(self):
        # isql and iusql connect differently (SQLConnect, SQLDriverConnectW)
        # and take the ANSI or the wide path through every later call.
        for program in ("isql", "iusql"):
            with self.subTest(program=program):
                self.register(None)
                r = self.isql(program, self.reg.dsn, SCRIPT)
                self.assertEqual(r.stdout.splitlines(), ROWS, r.stderr)
                self.assertNotIn("ERROR", r.stderr)

    def test_script_by_driver_path_without_registration(self):
        # DRIVER=/abs/path.so needs nothing in odbcinst.ini.
        with open(self.reg.odbcinst, "w"):
            pass
        r = self.isql("isql", self.reg.driver_string(), SCRIPT, "-k")
        self.assertEqual(r.stdout.splitlines(), ROWS, r.stderr)

    def test_rows_persist_between_sessions(self):
        self.isql("isql", self.reg.dsn, SCRIPT)
        r = self.isql("iusql", self.reg.dsn, "SELECT count(*), sum(price) FROM fruit\n")
        self.assertEqual(r.stdout.splitlines()[1:], ["4|5.25"])

    def test_sql_errors_show_the_cores_diagnostic(self):
        script = "SELECT * FROM missing_table\nSELEC 1\nSELECT 'still connected'\n"
        for program in ("isql", "iusql"):
            with self.subTest(program=program):
                r = self.isql(program, self.reg.dsn, script)
                out = r.stdout + r.stderr
                self.assertIn("[Talvo][Sample SQLite]no such table: missing_table", out)
                self.assertIn('[Talvo][Sample SQLite]near "SELEC": syntax error', out)
                self.assertIn("still connected", r.stdout)

    def test_data_source_without_database_fails_to_connect(self):
        self.register({"Database": None})
        for program in ("isql", "iusql"):
            with self.subTest(program=program):
                r = self.reg.run([program, self.reg.dsn, "-b", "-v"], "SELECT 1\n")
                self.assertNotEqual(r.returncode, 0)
                self.assertIn("Data source 'sample' has no Database entry", r.stdout + r.stderr)


if __name__ == "__main__":
    unittest.main()
