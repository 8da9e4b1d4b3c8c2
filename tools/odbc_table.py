"""The ODBC function table of include/talvort/odbc_functions.def, for the
generators that write C# cores from it, and the managed type of each ODBC type.

Every parameter of a managed ODBC method takes the value type of its ODBC
width: SQLSMALLINT short, SQLUSMALLINT ushort, SQLINTEGER int, SQLUINTEGER
uint, SQLLEN long, SQLULEN and SQLSETPOSIROW ulong, every handle and pointer
IntPtr.
"""
import re
import sys

ROW = re.compile(r"^ODBC_FUNCTION\(\s*(\d+),\s*(\w+),\s*(\w+),\s*(\d+),\s*(.*)\)\s*$")
PARAM = re.compile(r"P\(([^,]+),\s*(\w+)\)")

VALUE_TYPES = {
    "SQLSMALLINT": "short",
    "SQLUSMALLINT": "ushort",
    "SQLINTEGER": "int",
    "SQLUINTEGER": "uint",
    "SQLLEN": "long",
    "SQLULEN": "ulong",
    "SQLSETPOSIROW": "ulong",
}
HANDLE_TYPES = {"SQLHANDLE", "SQLHENV", "SQLHDBC", "SQLHSTMT", "SQLHDESC"}
POINTER_TYPES = HANDLE_TYPES | {"SQLPOINTER", "SQLHWND"}


def managed_type(odbc_type):
    t = odbc_type.strip()
    if t.endswith("*") or t in POINTER_TYPES:
        return "IntPtr"
    if t in VALUE_TYPES:
        return VALUE_TYPES[t]
    sys.exit(f"no managed type for the ODBC type '{t}'")


def read_table(path):
    """The rows in slot order, each (slot, name, shape, [(type, name), ...])."""
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = ROW.match(line.strip())
            if not m:
                continue
            slot, name, shape, count, params = m.groups()
            params = [(t.strip(), n) for t, n in PARAM.findall(params)]
            if len(params) != int(count):
                sys.exit(f"{path}: {name}: {len(params)} parameters, count says {count}")
            rows.append((int(slot), name, shape, params))
    if len(rows) != 113 or [r[0] for r in rows] != list(range(113)):
        sys.exit(f"{path}: expected 113 rows in slot order")
    return rows
