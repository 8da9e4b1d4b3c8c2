"""Perl's DBI (Debian's libdbd-odbc-perl) through unixODBC, the sample driver
and libtalvort. Perl frees the strings of its environment at exit, so the
client must end with status 0 after the disconnect, not abort."""
import os
import unittest

from e2e_support import RegistrationTestCase

CLIENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "dbi_client.pl")

EXPECTED = [
    "1|Rhine|1233.5",
    "2|Danube|2850.0",
    "3|Vltava|NULL",
    "error: 42S02",
    "disconnected",
]


class PerlDbiTest(RegistrationTestCase):
    def test_by_data_source_and_by_driver_path(self):
        for by in ("data source", "driver path"):
            with self.subTest(by=by):
                reg = self.register(None)
                target = f"DSN={reg.dsn}" if by == "data source" else reg.driver_string()
                r = reg.run(["perl", CLIENT, target])
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertEqual(r.stdout.splitlines(), EXPECTED, r.stderr)


if __name__ == "__main__":
    unittest.main()
