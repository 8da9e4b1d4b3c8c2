"""Writes a copy of a CLI assembly whose headers stay valid but one metadata
table claims more rows than the file holds.

    raise_row_count.py SOURCE DESTINATION TABLE ADDED_ROWS

TABLE is the table's number (2 TypeDef, 6 MethodDef, ...).
"""
import struct
import sys


def u16(data, offset):
    return struct.unpack_from("<H", data, offset)[0]


def u32(data, offset):
    return struct.unpack_from("<I", data, offset)[0]


def main(source, destination, table, added):
    data = bytearray(open(source, "rb").read())
    pe = u32(data, 0x3C)
    sections = u16(data, pe + 6)
    optional = pe + 24
    directories = optional + (96 if u16(data, optional) == 0x10B else 112)
    section_table = optional + u16(data, pe + 20)

    def file_offset(rva):
        for i in range(sections):
            virtual_size, address, raw_size, raw = struct.unpack_from("<IIII", data, section_table + 40 * i + 8)
            if address <= rva < address + max(virtual_size, raw_size):
                return rva - address + raw
        sys.exit(f"{source}: RVA {rva:#x} outside every section")

    cli = file_offset(u32(data, directories + 14 * 8))
    metadata = file_offset(u32(data, cli + 8))
    at = metadata + 16 + u32(data, metadata + 12) + 2  # the stream count
    streams = u16(data, at)
    at += 2
    tables = None
    for _ in range(streams):
        offset = u32(data, at)
        end = data.index(0, at + 8)
        name = data[at + 8:end].decode()
        at = (end + 4) & ~3
        if name in ("#~", "#-"):
            tables = metadata + offset
    if tables is None:
        sys.exit(f"{source}: no metadata tables stream")

    present = struct.unpack_from("<Q", data, tables + 8)[0]
    if not present >> table & 1:
        sys.exit(f"{source}: table {table} is empty")
    count_at = tables + 24 + 4 * bin(present & ((1 << table) - 1)).count("1")
    struct.pack_into("<I", data, count_at, u32(data, count_at) + added)
    open(destination, "wb").write(data)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
