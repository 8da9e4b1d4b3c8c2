"""pyodbc (Debian's python3-pyodbc) through unixODBC, the sample driver and
libtalvort: parameters, the value types coming back, errors as exceptions,
transactions, catalog calls and concurrent use."""
import os
import threading
import unittest

import pyodbc

from e2e_support import DRIVER, Registration


class PyodbcTest(unittest.TestCase):
    # unixODBC caches what it read from odbc.ini for a while within a
    # process, so the tests share one registration; each has a database of
    # its own, named in the connection string over the data source's entry.
    @classmethod
    def setUpClass(cls):
        if not DRIVER or not os.path.exists(DRIVER):
            raise AssertionError(f"SAMPLE_DRIVER does not name the sample driver: '{DRIVER}'")
        cls.reg = Registration()
        os.environ.update(cls.reg.env())

    @classmethod
    def tearDownClass(cls):
        cls.reg.cleanup()

    def setUp(self):
        self.database = os.path.join(self.reg.dir, self.id().rsplit(".", 1)[-1] + ".db")
        self.connect_string = f"DSN=sample;Database={self.database}"
        self.cnxn = pyodbc.connect(self.connect_string, timeout=10)
        self.addCleanup(self.cnxn.close)
        self.cursor = self.cnxn.cursor()
        self.cursor.execute("CREATE TABLE items (id INTEGER, name TEXT, score REAL, note TEXT)")
        self.cnxn.commit()

    def insert(self, rows):
        for row in rows:
            self.cursor.execute("INSERT INTO items (id, name, score, note) VALUES (?, ?, ?, ?)", *row)

    def test_parameters_and_value_types_round_trip(self):
        rows = [
            (1, "plain", 1.5, None),
            (2, "héllo wörld ✓", -0.125, "note"),
            (3, "", 1e300, None),
            (2**40, "x" * 10000, 0.0, "long"),    # longer than pyodbc's first SQLGetData buffer
            (-7, "𝄞 beyond the BMP", 3.0, None),
        ]
        self.insert(rows)
        self.assertEqual(self.cursor.rowcount, 1)
        self.cnxn.commit()
        got = self.cursor.execute("SELECT id, name, score, note FROM items ORDER BY rowid").fetchall()
        self.assertEqual([tuple(r) for r in got], rows)
        self.assertEqual([type(v) for v in got[0]], [int, str, float, type(None)])
        desc = self.cursor.description
        self.assertEqual([d[0] for d in desc], ["id", "name", "score", "note"])

    def test_parameterised_select_and_row_counts(self):
        self.insert([(i, f"n{i}", i / 2, None) for i in range(10)])
        self.cursor.execute("SELECT name FROM items WHERE id >= ? AND score < ? ORDER BY id", 3, 4.0)
        self.assertEqual([r.name for r in self.cursor.fetchall()], ["n3", "n4", "n5", "n6", "n7"])
        self.assertEqual(self.cursor.execute("SELECT 1").rowcount, -1)
        self.assertEqual(self.cursor.execute("UPDATE items SET note = ? WHERE id < ?", "low", 4).rowcount, 4)
        self.assertEqual(self.cursor.execute("DELETE FROM items WHERE note IS NULL").rowcount, 6)
        self.assertEqual(self.cursor.execute("SELECT count(*) FROM items WHERE note = ?", "low").fetchval(), 4)

    def test_null_parameters_and_expressions(self):
        self.insert([(1, None, None, None)])
        row = self.cursor.execute("SELECT name, score, ? IS NULL, 7 * ?, ? || 'b' FROM items",
                                  None, 6, "a").fetchone()
        self.assertEqual(tuple(row), (None, None, 1, 42, "ab"))

    def test_prepared_statement_runs_again_with_new_parameters(self):
        self.cursor.executemany("INSERT INTO items (id, name) VALUES (?, ?)", [(i, f"r{i}") for i in range(5)])
        self.assertEqual(self.cursor.execute("SELECT group_concat(name, ',') FROM items").fetchval(),
                         "r0,r1,r2,r3,r4")

    def test_sql_errors_raise_with_the_cores_sqlstate_and_message(self):
        cases = [
            ("SELECT * FROM no_such_table", (), pyodbc.ProgrammingError, "42S02",
             "[Talvo][Sample SQLite]no such table: no_such_table"),
            ("SELEC 1", (), pyodbc.ProgrammingError, "42000", 'near "SELEC": syntax error'),
            ("INSERT INTO items (nope) VALUES (?)", (1,), pyodbc.Error, "HY000",
             "table items has no column named nope"),
        ]
        self.cursor.execute("CREATE TABLE uniq (k INTEGER PRIMARY KEY)")
        self.cursor.execute("INSERT INTO uniq VALUES (1)")
        cases.append(("INSERT INTO uniq VALUES (?)", (1,), pyodbc.IntegrityError, "23000",
                      "UNIQUE constraint failed: uniq.k"))
        for sql, params, error, state, message in cases:
            with self.subTest(sql=sql):
                with self.assertRaises(error) as caught:
                    self.cursor.execute(sql, *params)
                self.assertEqual(caught.exception.args[0], state)
                self.assertIn(message, caught.exception.args[1])
        # The connection goes on working after each.
        self.assertEqual(self.cursor.execute("SELECT count(*) FROM uniq").fetchval(), 1)

    def test_unsupported_function_raises_hyc00(self):
        with self.assertRaises(pyodbc.Error) as caught:
            self.cursor.columns(table="items").fetchall()
        self.assertEqual(caught.exception.args[0], "HYC00")
        self.assertIn("Optional feature not implemented", caught.exception.args[1])

    def test_transactions_commit_and_roll_back(self):
        self.insert([(1, "kept", 0.0, None)])
        self.cnxn.commit()
        self.insert([(2, "dropped", 0.0, None)])
        self.cursor.execute("SELECT count(*) FROM items").fetchval()   # an open cursor does not block
        self.cnxn.rollback()
        names = [r.name for r in self.cursor.execute("SELECT name FROM items").fetchall()]
        self.assertEqual(names, ["kept"])
        # Another connection sees only what was committed.
        self.insert([(3, "pending", 0.0, None)])
        other = pyodbc.connect(self.connect_string, autocommit=True)
        try:
            self.assertEqual(other.execute("SELECT count(*) FROM items").fetchval(), 1)
            self.cnxn.commit()
            self.assertEqual(other.execute("SELECT count(*) FROM items").fetchval(), 2)
        finally:
            other.close()

    def test_catalog_and_info(self):
        self.cursor.execute("CREATE VIEW item_names AS SELECT name FROM items")
        tables = {(t.table_name, t.table_type) for t in self.cursor.tables()}
        self.assertEqual(tables, {("items", "TABLE"), ("item_names", "VIEW")})
        self.assertEqual([t.table_name for t in self.cursor.tables(table="it%", tableType="VIEW")],
                         ["item_names"])
        self.assertEqual(self.cnxn.getinfo(pyodbc.SQL_DBMS_NAME), "SQLite")
        self.assertEqual(self.cnxn.getinfo(pyodbc.SQL_DATA_SOURCE_NAME), "sample")
        self.assertEqual(self.cnxn.getinfo(pyodbc.SQL_DRIVER_ODBC_VER), "03.51")

    def test_database_entry_of_the_data_source(self):
        cnxn = pyodbc.connect("DSN=sample", autocommit=True)
        try:
            cnxn.execute("CREATE TABLE IF NOT EXISTS marker (v)")
        finally:
            cnxn.close()
        self.assertTrue(os.path.exists(self.reg.database))

    def test_connection_string_with_driver_path(self):
        cnxn = pyodbc.connect(f"DRIVER={DRIVER};Database={self.database}", autocommit=True)
        try:
            cnxn.execute("INSERT INTO items (id, name) VALUES (?, ?)", 9, "by path")
            self.assertEqual(self.cursor.execute("SELECT name FROM items").fetchval(), "by path")
        finally:
            cnxn.close()

    def test_concurrent_connections_and_cursors(self):
        # The library does not serialise calls; the core must be safe for
        # them. pyodbc releases the GIL around each ODBC call.
        self.cnxn.autocommit = True
        errors = []

        def work(worker, shared):
            try:
                cnxn = self.cnxn if shared else pyodbc.connect(self.connect_string, autocommit=True)
                cursor = cnxn.cursor()
                for i in range(40):
                    cursor.execute("INSERT INTO items (id, name) VALUES (?, ?)", worker, f"w{worker}-{i}")
                    n = cursor.execute("SELECT count(*) FROM items WHERE id = ?", worker).fetchval()
                    if n != i + 1:
                        errors.append(f"worker {worker}: {n} rows after {i + 1} inserts")
                if not shared:
                    cnxn.close()
            except Exception as e:   # collected for the main thread
                errors.append(f"worker {worker}: {e!r}")

        threads = [threading.Thread(target=work, args=(w, w % 2 == 0)) for w in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        self.assertEqual(errors, [])
        self.assertEqual(self.cursor.execute("SELECT count(*) FROM items").fetchval(), 8 * 40)


if __name__ == "__main__":
    unittest.main()
