#!/usr/bin/env python3
"""Writes C# methods for the rows of the ODBC function table.

Each parameter gets the managed type of its ODBC width: SQLSMALLINT short,
SQLUSMALLINT ushort, SQLINTEGER int, SQLUINTEGER uint, SQLLEN long, SQLULEN and
SQLSETPOSIROW ulong, every handle and pointer IntPtr.

  csharp_core_methods.py DEF OUT --namespace NS --class NAME [--omit A,B]
                         [--body 'return {slot};'] [--base BASE]
"""
import argparse
import re

MANAGED_TYPES = {
    "SQLSMALLINT": "short",
    "SQLUSMALLINT": "ushort",
    "SQLINTEGER": "int",
    "SQLUINTEGER": "uint",
    "SQLLEN": "long",
    "SQLULEN": "ulong",
    "SQLSETPOSIROW": "ulong",
}


def rows(def_path):
    text = open(def_path).read()
    for m in re.finditer(r"^ODBC_FUNCTION\((\d+),\s*(\w+),\s*(\w+),\s*(\d+),(.*)\)\s*$", text, re.M):
        params = re.findall(r"P\(([^,]+),\s*(\w+)\)", m.group(5))
        yield int(m.group(1)), m.group(2), [(t.strip(), n) for t, n in params]


def managed_type(odbc_type):
    return "IntPtr" if "*" in odbc_type else MANAGED_TYPES.get(odbc_type, "IntPtr")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("definitions")
    ap.add_argument("output")
    ap.add_argument("--namespace", required=True)
    ap.add_argument("--class", dest="cls", required=True)
    ap.add_argument("--omit", default="")
    ap.add_argument("--body", default="return {slot};")
    ap.add_argument("--base", default="")
    args = ap.parse_args()
    omit = {name for name in args.omit.split(",") if name}
    out = ["// Generated from the ODBC function table.", "using System;", "",
           f"namespace {args.namespace} {{",
           f"public partial class {args.cls}{' : ' + args.base if args.base else ''} {{"]
    for slot, name, params in rows(args.definitions):
        if name in omit:
            continue
        plist = ", ".join(f"{managed_type(t)} {n}" for t, n in params)
        body = args.body.format(slot=slot, name=name)
        out.append(f"    public short {name}({plist}) {{ {body} }}")
    out += ["}", "}", ""]
    with open(args.output, "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
