#!/usr/bin/env python3
"""Reads a built Windows binary of the suite and checks what it must carry: address space
layout randomisation with high entropy (and the relocations it needs), data execution
prevention, the stack protector, the suite's version and copyright in its version resource, and
its debug symbols in a .pdb beside it that matches it, none in the binary itself; a program
(.exe) also its manifest, with the Windows versions it supports and its execution level. With --no-tls, also that it holds no thread-local
storage and no TLS callbacks. Prints every finding; exits 1 when any check fails."""

import argparse
import os
import struct
import sys
import xml.dom.minidom
import xml.parsers.expat

IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA = 0x0020
IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE = 0x0040
IMAGE_DLLCHARACTERISTICS_NX_COMPAT = 0x0100
DIRECTORY_RESOURCE, DIRECTORY_BASERELOC, DIRECTORY_DEBUG, DIRECTORY_TLS = 2, 5, 6, 9
RT_VERSION, RT_MANIFEST = 16, 24
# The Windows versions every program declares it was made for: 7, 8, 8.1, 10 and later.
SUPPORTED_OS = ("{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
                "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}")
IMAGE_DEBUG_TYPE_CODEVIEW = 2


class PeError(Exception):
    pass


class Pe:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise PeError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise PeError("no PE signature")
        machine, sections, _, symbols_at, symbols, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
        self.machine = machine
        optional = pe + 24
        if struct.unpack_from("<H", data, optional)[0] != 0x20B:
            raise PeError("not a 64-bit (PE32+) image")
        self.image_base = struct.unpack_from("<Q", data, optional + 24)[0]
        self.dll_characteristics = struct.unpack_from("<H", data, optional + 70)[0]
        count = struct.unpack_from("<I", data, optional + 108)[0]
        self.directories = [struct.unpack_from("<II", data, optional + 112 + 8 * i)
                            for i in range(min(count, 16))]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            entry = table + 40 * i
            name = data[entry:entry + 8].rstrip(b"\0").decode("latin-1")
            # A longer name is "/offset" into the string table behind the COFF symbols.
            if name.startswith("/") and name[1:].isdigit() and symbols_at:
                strings = symbols_at + 18 * symbols
                start = strings + int(name[1:])
                name = data[start:data.index(b"\0", start)].decode("latin-1")
            virtual_size, address, raw_size, raw_offset = struct.unpack_from("<IIII", data, entry + 8)
            self.sections.append((name, address, virtual_size, raw_offset, raw_size))

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def offset(self, rva):
        for _, address, virtual_size, raw_offset, raw_size in self.sections:
            if address <= rva < address + max(virtual_size, raw_size):
                if rva - address >= raw_size:
                    raise PeError("address 0x%x has no bytes in the file" % rva)
                return raw_offset + rva - address
        raise PeError("address 0x%x is in no section" % rva)

    def resource(self, type_id):
        """The data of the first resource of the type, any name and language."""
        rva, size = self.directory(DIRECTORY_RESOURCE)
        if rva == 0:
            return None
        root = self.offset(rva)

        def entries(table):
            named, numbered = struct.unpack_from("<HH", self.data, table + 12)
            for i in range(named + numbered):
                ident, target = struct.unpack_from("<II", self.data, table + 16 + 8 * i)
                yield ident, target

        for ident, target in entries(root):
            if ident != type_id or not target & 0x80000000:
                continue
            node = root + (target & 0x7FFFFFFF)
            # Name level, then language level, then the data entry.
            for level in range(2):
                first = next(entries(node), None)
                if first is None:
                    return None
                _, target = first
                if level == 0 and not target & 0x80000000:
                    return None
                node = root + (target & 0x7FFFFFFF)
            data_rva, data_size = struct.unpack_from("<II", self.data, node)
            start = self.offset(data_rva)
            return self.data[start:start + data_size]
        return None


def version_info(block):
    """The fixed file info's two version numbers and the StringFileInfo values."""
    def node(offset):
        length, value_length, kind = struct.unpack_from("<HHH", block, offset)
        end = block.index(b"\0\0", offset + 6)
        while (end - offset - 6) % 2:
            end = block.index(b"\0\0", end + 1)
        key = block[offset + 6:end].decode("utf-16-le")
        value = (end + 2 + 3) & ~3
        return length, value_length, kind, key, value

    length, value_length, _, key, value = node(0)
    if key != "VS_VERSION_INFO" or value_length < 52:
        raise PeError("the version resource is not a VS_VERSION_INFO")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIIIII", block, value)
    if signature != 0xFEEF04BD:
        raise PeError("the version resource has no fixed file info")
    strings = {}
    child = (value + value_length + 3) & ~3
    while child < length:
        child_length, _, _, child_key, child_value = node(child)
        if child_length == 0:
            break
        if child_key == "StringFileInfo":
            table = child_value
            while table < child + child_length:
                table_length, _, _, _, entry = node(table)
                if table_length == 0:
                    break
                while entry < table + table_length:
                    entry_length, entry_value_length, _, name, text = node(entry)
                    if entry_length == 0:
                        break
                    raw = block[text:text + 2 * entry_value_length].decode("utf-16-le")
                    strings[name] = raw.split("\0", 1)[0]
                    entry = (entry + entry_length + 3) & ~3
                table = (table + table_length + 3) & ~3
        child = (child + child_length + 3) & ~3
    return (file_ms, file_ls), (product_ms, product_ls), strings


class Pdb:
    """The streams of an MSF 7.00 file (a .pdb), enough to read its identity and names."""
    magic = b"Microsoft C/C++ MSF 7.00\r\n\x1aDS\0\0\0"

    def __init__(self, data):
        if not data.startswith(self.magic):
            raise PeError("not a PDB (MSF 7.00) file")
        block_size, _, _, directory_bytes, _, map_block = struct.unpack_from("<IIIIII", data, 32)
        self.data, self.block_size = data, block_size
        blocks = -(-directory_bytes // block_size)
        directory_blocks = struct.unpack_from("<%dI" % blocks, data, map_block * block_size)
        directory = b"".join(self.block(b) for b in directory_blocks)[:directory_bytes]
        count = struct.unpack_from("<I", directory, 0)[0]
        sizes = struct.unpack_from("<%dI" % count, directory, 4)
        position = 4 + 4 * count
        self.streams = []
        for size in sizes:
            if size == 0xFFFFFFFF:
                size = 0
            n = -(-size // block_size)
            numbers = struct.unpack_from("<%dI" % n, directory, position)
            position += 4 * n
            self.streams.append(b"".join(self.block(b) for b in numbers)[:size])

    def block(self, number):
        return self.data[number * self.block_size:(number + 1) * self.block_size]

    def identity(self):
        info = self.streams[1]
        _, _, age = struct.unpack_from("<III", info, 0)
        return info[12:28], age


def check(path, version, no_tls):
    failures = []

    def expect(condition, finding):
        print(("ok:     " if condition else "FAILED: ") + finding)
        if not condition:
            failures.append(finding)

    with open(path, "rb") as f:
        pe = Pe(f.read())
    expect(pe.machine == 0x8664, "a 64-bit x64 image")
    flags = pe.dll_characteristics
    expect(flags & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE,
           "address space layout randomisation (DYNAMIC_BASE)")
    expect(flags & IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA, "high-entropy addresses (HIGH_ENTROPY_VA)")
    expect(pe.directory(DIRECTORY_BASERELOC)[1] > 0, "base relocations, so it can be moved")
    expect(flags & IMAGE_DLLCHARACTERISTICS_NX_COMPAT, "data execution prevention (NX_COMPAT)")

    block = pe.resource(RT_VERSION)
    expect(block is not None, "a version resource")
    if block is not None:
        parts = [int(p) for p in version.split(".")]
        if len(parts) != 4:
            raise ValueError("the version must have four fields: %s" % version)
        expected = ((parts[0] << 16) | parts[1], (parts[2] << 16) | parts[3])
        file_version, product_version, strings = version_info(block)
        expect(file_version == expected and product_version == expected,
               "file and product version %s in the fixed file info" % version)
        for name in ("FileVersion", "ProductVersion"):
            expect(strings.get(name) == version, "%s \"%s\"" % (name, version))
        expect(strings.get("OriginalFilename", "").lower() == os.path.basename(path).lower(),
               "OriginalFilename \"%s\"" % os.path.basename(path))
        expect(bool(strings.get("FileDescription")), "a FileDescription")
        expect(strings.get("ProductName") == "Tolvanic", "ProductName \"Tolvanic\"")
        expect(strings.get("LegalCopyright", "").startswith("Copyright (C) ") and
               strings.get("LegalCopyright", "").endswith(" Tolvanic"),
               "LegalCopyright \"%s\"" % strings.get("LegalCopyright", ""))

    if path.lower().endswith(".exe"):
        manifest = pe.resource(RT_MANIFEST)
        expect(manifest is not None, "a manifest")
        text = (manifest or b"").decode("utf-8", "replace").lower()
        try:
            xml.dom.minidom.parseString(manifest or b"<none/>")
            well_formed = True
        except xml.parsers.expat.ExpatError:
            well_formed = False
        expect(well_formed, "the manifest is well-formed XML")
        for guid in SUPPORTED_OS:
            expect('<supportedos id="%s"/>' % guid in text, "the manifest names supportedOS %s" % guid)
        expect("<requestedexecutionlevel level=" in text, "the manifest asks for an execution level")

    # The debug information is in the .pdb alone: none ships in the binary.
    debug = [name for name, *_ in pe.sections if name.startswith((".debug", ".zdebug", ".stab"))]
    expect(not debug, "no debug sections in the binary%s" % (" (found %s)" % ", ".join(debug) if debug else ""))

    pdb_path = None
    rva, size = pe.directory(DIRECTORY_DEBUG)
    for i in range(size // 28 if rva else 0):
        entry = pe.offset(rva) + 28 * i
        kind, data_size, _, pointer = struct.unpack_from("<IIII", pe.data, entry + 12)
        if kind == IMAGE_DEBUG_TYPE_CODEVIEW and pe.data[pointer:pointer + 4] == b"RSDS":
            guid = pe.data[pointer + 4:pointer + 20]
            age = struct.unpack_from("<I", pe.data, pointer + 20)[0]
            pdb_path = pe.data[pointer + 24:pointer + data_size].split(b"\0", 1)[0].decode("latin-1")
    expect(pdb_path is not None, "a CodeView record naming its .pdb")
    if pdb_path is not None:
        beside = os.path.splitext(path)[0] + ".pdb"
        expect(os.path.abspath(pdb_path) == os.path.abspath(beside), "its .pdb is %s" % beside)
        if os.path.exists(beside):
            with open(beside, "rb") as f:
                pdb = Pdb(f.read())
            expect(pdb.identity() == (guid, age), "the .pdb's GUID and age match the binary's")
            names = b"".join(pdb.streams)
            expect(b"__stack_chk_fail" in names and b"__stack_chk_guard" in names,
                   "compiled with the stack protector (its guard and failure routine are linked)")
        else:
            expect(False, "the .pdb exists")

    if no_tls:
        rva, size = pe.directory(DIRECTORY_TLS)
        expect(rva == 0 and size == 0, "no TLS directory, so no thread-local storage and no TLS callbacks")
        expect(all(name != ".tls" for name, *_ in pe.sections), "no .tls section")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("binary")
    parser.add_argument("--version", required=True,
                        help="the file version, major.minor.patch.build")
    parser.add_argument("--no-tls", action="store_true")
    args = parser.parse_args()
    print(args.binary)
    try:
        failures = check(args.binary, args.version, args.no_tls)
    except (PeError, struct.error, ValueError, OSError) as error:
        print("FAILED: cannot read %s: %s" % (args.binary, error))
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
