"""Shared pieces of the end-to-end tests: the sample driver's files, and
registrations in temporary directories (never the system's odbc.ini).

The build gives the paths through the environment:
  SAMPLE_DRIVER   the sample driver library (its core lies beside it)
  IODBC_CLIENT    the iODBC client program (test_iodbc only)
"""
import os
import shutil
import subprocess
import tempfile
import unittest

DRIVER = os.environ.get("SAMPLE_DRIVER", "")
TIMEOUT = 60


class Registration:
    """A temporary directory holding a SQLite database and the driver's
    registration: odbcinst.ini and odbc.ini for unixODBC (ODBCSYSINI), or
    for iODBC (ODBCINSTINI, ODBCINI and their SYS variants, so that the
    system files are never read)."""

    def __init__(self, dsn_entries=None, manager="unixodbc"):
        self.dir = tempfile.mkdtemp(prefix="talvo-e2e-")
        self.database = os.path.join(self.dir, "test.db")
        self.dsn = "sample"
        entries = {"Driver": "TalvoSample", "Database": self.database}
        entries.update(dsn_entries or {})
        inst = ["[TalvoSample]", "Description = Talvo sample driver", f"Driver = {DRIVER}", ""]
        ini = [f"[{self.dsn}]"] + [f"{k} = {v}" for k, v in entries.items() if v is not None] + [""]
        if manager == "iodbc":
            inst = ["[ODBC Drivers]", "TalvoSample = Installed", ""] + inst
            ini = ["[ODBC Data Sources]", f"{self.dsn} = TalvoSample", ""] + ini
        self.odbcinst = os.path.join(self.dir, "odbcinst.ini")
        self.odbcini = os.path.join(self.dir, "odbc.ini")
        with open(self.odbcinst, "w") as f:
            f.write("\n".join(inst))
        with open(self.odbcini, "w") as f:
            f.write("\n".join(ini))
        self.manager = manager

    def env(self):
        env = dict(os.environ)
        for name in ("ODBCSYSINI", "ODBCINI", "ODBCINSTINI", "SYSODBCINI", "SYSODBCINSTINI",
                     "ENABLE_TALVO_LOG"):
            env.pop(name, None)
        env["HOME"] = self.dir   # no user's ~/.odbc.ini either
        if self.manager == "iodbc":
            env.update(ODBCINI=self.odbcini, SYSODBCINI=self.odbcini,
                       ODBCINSTINI=self.odbcinst, SYSODBCINSTINI=self.odbcinst)
        else:
            env["ODBCSYSINI"] = self.dir
        return env

    def driver_string(self, **extra):
        parts = [f"DRIVER={DRIVER}", f"Database={self.database}"]
        parts += [f"{k}={v}" for k, v in extra.items()]
        return ";".join(parts) + ";"

    def run(self, argv, stdin=""):
        return subprocess.run(argv, input=stdin, capture_output=True, text=True,
                              env=self.env(), cwd=self.dir, timeout=TIMEOUT)

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class RegistrationTestCase(unittest.TestCase):
    manager = "unixodbc"
    dsn_entries = None

    def setUp(self):
        if not DRIVER or not os.path.exists(DRIVER):
            self.fail(f"SAMPLE_DRIVER does not name the sample driver: '{DRIVER}'")
        self.register(self.dsn_entries)

    def register(self, dsn_entries):
        """A fresh registration and database, as self.reg."""
        self.reg = Registration(dsn_entries, self.manager)
        self.addCleanup(self.reg.cleanup)
        return self.reg
