#!/usr/bin/env python3
"""Writes C# methods for the rows of the ODBC function table.

Each parameter gets the managed type of its ODBC width (odbc_table.py).

  csharp_core_methods.py DEF OUT --namespace NS --class NAME [--omit A,B]
                         [--body 'return {slot};'] [--base BASE]
"""
import argparse

from odbc_table import managed_type, read_table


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
    for slot, name, _, params in read_table(args.definitions):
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
