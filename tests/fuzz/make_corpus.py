#!/usr/bin/env python3
"""Writes the fuzz harnesses' seed corpus: small update images, program files,
flash regions and payloads, each a valid or nearly valid input that leads the
fuzzer into the readers' deeper paths. Run from this directory; the output is
deterministic."""
import os
import struct
import zlib


def legacy(name, data):
    """A 64-byte legacy image header (big-endian fields) in front of data."""
    fields = lambda hcrc: struct.pack('>IIIIIIIBBBB32s', 0x27051956, hcrc, 0, len(data), 0, 0,
                                      zlib.crc32(data), 5, 2, 2, 0, name.encode()[:32])
    return fields(zlib.crc32(fields(0))) + data


def elf(sections, big=False, segments=(), machine=40):
    """A 32-bit ELF file: sections as (name, address, bytes), tightly packed, then
    the name table and the section header table; segments as (vaddr, bytes, flags)."""
    e = '>' if big else '<'
    names = b'\0'
    body = bytearray()
    headers = [bytes(40)]
    phoff = 52 if segments else 0
    start = 52 + 32 * len(segments)
    placed = []
    for vaddr, data, flags in segments:
        placed.append((start + len(body), vaddr, data, flags))
        body += data
    for name, address, data in sections:
        offset = start + len(body)
        body += data
        while len(body) % 4:
            body += b'\0'
        headers.append(struct.pack(e + 'IIIIIIIIII', len(names), 1, 0, address, offset, len(data), 0, 0, 1, 0))
        names += name.encode() + b'\0'
    names_offset = start + len(body)
    body += names
    while len(body) % 4:
        body += b'\0'
    headers.append(struct.pack(e + 'IIIIIIIIII', len(names), 3, 0, 0, names_offset, len(names), 0, 0, 1, 0))
    names_index = len(headers) - 1
    shoff = start + len(body)
    entry = segments[0][0] if segments else 0
    header = b'\x7fELF' + bytes([1, 2 if big else 1, 1]) + bytes(9)
    header += struct.pack(e + 'HHIIIIIHHHHHH', 2, machine, 1, entry, phoff, shoff, 0, 52, 32,
                          len(segments), 40, len(headers), names_index)
    phdrs = b''.join(struct.pack(e + 'IIIIIIII', 1, off, vaddr, vaddr, len(data), len(data), flags, 4)
                     for off, vaddr, data, flags in placed)
    return header + phdrs + bytes(body) + b''.join(headers)


def payloads(seed, sizes=(0x40, 0x80, 0x100, 0x60, 0x41)):
    def filler(n, s):
        return bytes((i * 31 + s * 17) & 0xFF for i in range(n))
    uboot, kernel, rom, fpga, boot = sizes
    info = b'CODE OK' + bytes(9)
    return [('.info', 0, info), ('.rom', 0, legacy('rom', filler(rom, seed + 3))),
            ('.linux', 0, legacy('linux', filler(kernel, seed + 2))),
            ('.fpga', 0, legacy('fpga', filler(fpga, seed + 4))),
            ('.uboot', 0, legacy('uboot', filler(uboot, seed + 1))),
            ('.boot', 0, legacy('boot', filler(boot, seed + 5)))]


def code(words):
    return b''.join(struct.pack('<I', w) for w in words)


def write(harness, name, data):
    os.makedirs(os.path.join('corpus', harness), exist_ok=True)
    with open(os.path.join('corpus', harness, name), 'wb') as f:
        f.write(data)


image = elf(payloads(1))
image_big = elf(payloads(2), big=True)
no_rom = elf([s for s in payloads(3) if s[0] != '.rom'])
no_fpga = elf([s for s in payloads(4) if s[0] != '.fpga'])
no_boot = elf([s for s in payloads(5) if s[0] != '.boot'])
short_fpga = elf([s if s[0] != '.fpga' else ('.fpga', 0, b'\x27\x05\x19\x56' + bytes(8)) for s in payloads(6)])
# An endless loop at the updater's address, as the loader's segment.
program = elf([('.text', 0x700000, code([0xEAFFFFFE]))], segments=[(0x700000, code([0xEAFFFFFE]), 5)])
program_big = elf([], big=True, segments=[(0x700000, code([0xEAFFFFFE]), 5)])

for harness in ('fuzz_section_table', 'fuzz_update'):
    for name, data in (('image', image), ('image-big-endian', image_big), ('no-rom', no_rom),
                       ('no-fpga', no_fpga), ('no-boot', no_boot), ('short-fpga', short_fpga),
                       ('header-only', image[:52])):
        write(harness, name, data)

write('fuzz_elf_program', 'program', program)
write('fuzz_elf_program', 'program-big-endian', program_big)
write('fuzz_elf_program', 'image', image)
write('fuzz_elf_program', 'truncated-segment', program[:90])

write('fuzz_inspect', 'image', b'\0' + image)
write('fuzz_inspect', 'no-rom', b'\0' + no_rom)
# The updater's code in a segment without the execute flag, which the loader calls all the same.
write('fuzz_inspect', 'image-with-code', b'\0' + elf(payloads(7), segments=[(0x700000, code([0xEAFFFFFE]), 4)]))
# A file that is no ELF file: run places it, inspect gives it a verdict.
write('fuzz_inspect', 'no-elf', b'\0' + bytes(range(256)) * 2)
boot_region = legacy('boot', bytes(range(256)))[64:] + bytes(64)
write('fuzz_inspect', 'flash-boot-region', b'\1' + boot_region)
write('fuzz_inspect', 'flash-fpga-sector', b'\2' + legacy('fpga', bytes(200)))
# A code directory (four offsets and sizes) with the sections behind it.
sections = [legacy('uboot', bytes(64)), legacy('linux', bytes(96)), legacy('rom', bytes(128)), b'CODE OK' + bytes(9)]
directory = b''
offset = 0x20030
for s in sections:
    directory += struct.pack('<II', offset, len(s))
    offset += (len(s) + 15) & ~15
directory += bytes(48 - len(directory))
stream = b''.join(s + bytes(((len(s) + 15) & ~15) - len(s)) for s in sections)
write('fuzz_inspect', 'flash-code-region', b'\3' + directory + stream)

write('fuzz_pack', 'legacy-payload', b'\0' + legacy('uboot', bytes(100)))
write('fuzz_pack', 'plain-payload', b'\1' + bytes(range(200)))
write('fuzz_pack', 'short-legacy-fpga', b'\3' + b'\x27\x05\x19\x56' + bytes(20))
write('fuzz_pack', 'updater', b'\5' + program)
