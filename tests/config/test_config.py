"""The library-mapping configurations, entry by entry, read with a real XML
parser: the macOS document and the Linux one map the same 39 library names in
the same order, each to its own platform's libraries.

    OSX_CONFIG=... LINUX_CONFIG=... python3 test_config.py
"""
import os
import unittest
import xml.etree.ElementTree as ElementTree

DOCUMENTS = {"osx": os.environ.get("OSX_CONFIG"), "linux": os.environ.get("LINUX_CONFIG")}

# Every dllmap in document order: (dll, function or None, os or None for every
# system, the macOS document's target, the Linux document's target; None: no
# target). Entries for macOS alone name the same library in both documents.
ENTRIES = [
    ("i:cygwin1.dll", None, "!windows", "libc.dylib", "libc.so.6"),
    ("libc", None, "!windows", "libc.dylib", "libc.so.6"),
    ("intl", None, "!windows", "libintl.dylib", "libc.so.6"),
    ("intl", "bind_textdomain_codeset", "solaris", "libc.dylib", "libc.so.6"),
    ("libintl", "bind_textdomain_codeset", "solaris", "libc.dylib", "libc.so.6"),
    ("libintl", None, "!windows", "libintl.dylib", "libc.so.6"),
    ("i:libxslt.dll", None, "!windows", "libxslt.dylib", "libxslt.so"),
    ("i:odbc32.dll", None, "!windows", "libodbc.so.2", "libodbc.so.2"),
    ("i:odbc32.dll", None, "osx", "libiodbc.dylib", "libiodbc.dylib"),
    ("oci", None, "!windows", "libclntsh.dylib", "libclntsh.so"),
    ("db2cli", None, "!windows", "libdb2_36.dylib", "libdb2_36.so"),
    ("MonoPosixHelper", None, "!windows",
     "libtalvort-compat.x64.6.dylib", "libtalvort-compat.x64.6.so"),
    ("System.Native", None, "!windows",
     "libtalvort-compat.x64.6.dylib", "libtalvort-compat.x64.6.so"),
    ("System.Net.Security.Native", None, "!windows",
     "libtalvort-compat.x64.6.dylib", "libtalvort-compat.x64.6.so"),
    ("System.Security.Cryptography.Native.Apple", None, "osx",
     "libtalvort-compat.x64.6.dylib", "libtalvort-compat.x64.6.so"),
    ("libmono-btls-shared", None, "!windows",
     "$mono_libdir/libmono-btls-shared.dylib", "$mono_libdir/libmono-btls-shared.so"),
    ("i:msvcrt", None, "!windows", "libc.dylib", "libc.so.6"),
    ("i:msvcrt.dll", None, "!windows", "libc.dylib", "libc.so.6"),
    ("sqlite", None, "!windows", "libsqlite.0.dylib", "libsqlite.so.0"),
    ("sqlite3", None, "!windows", "libsqlite3.0.dylib", "libsqlite3.so.0"),
    ("libX11", None, "!windows", "libX11.dylib", "libX11.so.6"),
    ("libgdk-x11-2.0", None, "!windows", "libgdk-x11-2.0.dylib", "libgdk-x11-2.0.so.0"),
    ("libgdk_pixbuf-2.0", None, "!windows", "libgdk_pixbuf-2.0.so.0", "libgdk_pixbuf-2.0.so.0"),
    ("libgtk-x11-2.0", None, "!windows", "libgtk-x11-2.0.dylib", "libgtk-x11-2.0.so.0"),
    ("libglib-2.0", None, "!windows", "libglib-2.0.so.0", "libglib-2.0.so.0"),
    ("libgobject-2.0", None, "!windows", "libgobject-2.0.so.0", "libgobject-2.0.so.0"),
    ("libgnomeui-2", None, "!windows", "libgnomeui-2.so.0", "libgnomeui-2.so.0"),
    ("librsvg-2", None, "!windows", "librsvg-2.so.2", "librsvg-2.so.2"),
    ("libXinerama", None, "!windows", "libXinerama.so.1", "libXinerama.so.1"),
    ("libasound", None, "!windows", "libasound.so.2", "libasound.so.2"),
    ("libcairo-2.dll", None, "!windows", "libcairo.so.2", "libcairo.so.2"),
    ("libcairo-2.dll", None, "osx", "libcairo.2.dylib", "libcairo.2.dylib"),
    ("libcups", None, "!windows", "libcups.so.2", "libcups.so.2"),
    ("libcups", None, "osx", "libcups.dylib", "libcups.dylib"),
    ("i:kernel32.dll", None, None, None, None),
    ("gdiplus", None, "!windows", "libgdiplus.dylib", "libgdiplus.so.0"),
    ("gdiplus.dll", None, "!windows", "libgdiplus.dylib", "libgdiplus.so.0"),
    ("gdi32", None, "!windows", "libgdiplus.dylib", "libgdiplus.so.0"),
    ("gdi32.dll", None, "!windows", "libgdiplus.dylib", "libgdiplus.so.0"),
]

# The functions of kernel32 that the runtime answers itself, on every system.
KERNEL32_FUNCTIONS = ["CopyMemory", "FillMemory", "MoveMemory", "ZeroMemory"]


def read(platform):
    path = DOCUMENTS[platform]
    if not path:
        raise unittest.SkipTest("OSX_CONFIG and LINUX_CONFIG name the documents")
    return ElementTree.parse(path).getroot()


def expected(entry, platform):
    dll, name, system, osx_target, linux_target = entry
    attrs = {"dll": dll}
    if name:
        attrs["name"] = name
    if system:
        attrs["os"] = system
    target = osx_target if platform == "osx" else linux_target
    if target:
        attrs["target"] = target
    return attrs


class Config(unittest.TestCase):
    def test_every_entry_in_document_order(self):
        for platform in DOCUMENTS:
            with self.subTest(platform=platform):
                root = read(platform)
                self.assertEqual(root.tag, "configuration")
                self.assertEqual(root.attrib, {})
                maps = list(root)
                self.assertEqual(len(maps), len(ENTRIES))
                for i, (element, entry) in enumerate(zip(maps, ENTRIES)):
                    self.assertEqual(element.tag, "dllmap", f"entry {i}")
                    self.assertEqual(element.attrib, expected(entry, platform), f"entry {i}")
                    self.assertFalse((element.text or "").strip(), f"text in entry {i}")
                    if entry[0] != "i:kernel32.dll":
                        self.assertEqual(len(element), 0, f"entry {i}")

    def test_kernel32_memory_functions_go_to_the_runtime(self):
        for platform in DOCUMENTS:
            with self.subTest(platform=platform):
                maps = [e for e in read(platform) if e.get("dll") == "i:kernel32.dll"]
                self.assertEqual(len(maps), 1)
                entries = list(maps[0])
                self.assertEqual([e.tag for e in entries], ["dllentry"] * len(KERNEL32_FUNCTIONS))
                for element, function in zip(entries, KERNEL32_FUNCTIONS):
                    self.assertEqual(element.attrib, {"dll": "__Internal", "name": function,
                                                      "target": "mono_win32_compat_" + function})
                    self.assertEqual(len(element), 0)

    # A macOS library name in an entry that applies on Linux makes every call
    # into that library fail there.
    def test_no_entry_that_applies_on_linux_names_a_mac_library(self):
        for element in read("linux"):
            target = element.get("target")
            if target is None or element.get("os") in ("osx", "solaris"):
                continue
            self.assertNotIn(".dylib", target, element.get("dll"))


if __name__ == "__main__":
    unittest.main()
