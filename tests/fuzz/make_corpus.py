#!/usr/bin/env python3
"""Writes the fuzz harnesses' seed corpus: small update images, program files,
flash regions and payloads, each a valid or nearly valid input that leads the
fuzzer into the readers' deeper paths. Run from this directory; the output is
deterministic."""
import json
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


def gdb_packet(data):
    """One remote-protocol packet: "$data#" and the modulo-256 sum of the data."""
    return b'$' + data + b'#' + b'%02x' % (sum(data) & 0xFF)


def gdb_session(*packets, acks=True):
    """A debugger's side of a session: each packet followed by its acknowledgement
    of the reply, as GDB sends them."""
    return b''.join(gdb_packet(p) + (b'+' if acks else b'') for p in packets)


opening = (b'qSupported:multiprocess+;swbreak+;hwbreak+;error-message+', b'vMustReplyEmpty', b'Hg0',
           b'qXfer:features:read:target.xml:0,ffb', b'qTStatus', b'?', b'qfThreadInfo', b'qsThreadInfo',
           b'qAttached', b'g', b'm1000,40', b'p10')
write('fuzz_gdb_packets', 'opening', gdb_session(*opening))
write('fuzz_gdb_packets', 'no-acks', gdb_session(b'QStartNoAckMode') +
      gdb_session(b'g', b'G' + b'0' * 136, b'P2=78563412', b'M1000,4:01020304', b'm1000,8', acks=False))
write('fuzz_gdb_packets', 'points-and-running',
      gdb_session(b'Z0,1000,4', b'Z2,1004,2', b'Z4,1001,1', b'vCont?', b'vCont;s:1;c', b's', b'c',
                  b'z2,1004,2', b'vCont;c', b'C05', b'S05', b'c1000', b'D'))
write('fuzz_gdb_packets', 'monitor-and-stop',
      gdb_session(b'qRcmd,' + b'board'.hex().encode(), b'qRcmd,' + b'stop'.hex().encode(), b'g'))
write('fuzz_gdb_packets', 'interrupts-and-bad-sums',
      b'\x03' + gdb_packet(b'c') + b'+\x03\x03' + b'$g#00-' + gdb_packet(b'?') + b'+' + b'$k#6b')
write('fuzz_gdb_packets', 'kill', gdb_session(b'?', b'vKill;1'))
write('fuzz_gdb_packets', 'unterminated', b'$m1000,4' + b'0' * 0x4001)


# Shard files as sweep writes them: a whole campaign of one shard with a point that
# did not converge, the first of two shards, and an older file with numbers for seeds.
MASK = (1 << 64) - 1


def splitmix64(x):
    x = (x + 0x9E3779B97F4A7C15) & MASK
    x = ((x ^ (x >> 30)) * 0xBF58476D1CE4E5B9) & MASK
    x = ((x ^ (x >> 27)) * 0x94D049BB133111EB) & MASK
    return x ^ (x >> 31)


def shard(k, n, points, seed=7, seeds_as_text=True, at_time=False):
    def point(index, after, time):
        cut = (~time & MASK) if at_time else after
        p = {'index': index, 'after_writes': after}
        if at_time:
            p['at_ns'] = time
        point_seed = splitmix64(seed ^ splitmix64(cut))
        p.update({'time_ns': time, 'seed': str(point_seed) if seeds_as_text else point_seed,
                  'phase': 'code-write', 'sector': 9,
                  'regions': {'boot': 'old', 'sector7': 'old', 'fpga': 'new', 'code': 'mixed'},
                  'cut_outcome': 'power-cut', 'rerun_outcome': 'returned', 'converged': index % 3 != 1})
        return p
    mine = [point(i, 1000 + 7 * i, 5000000 + 900 * i) for i in range(k - 1, points, n)]
    window = {'time_ns': 0, 'writes': 0, 'time_share': 0.0, 'write_share': 0.0}
    campaign = {
        'image': 'update.elf', 'flash': 'old.bin', 'engine': 'arm', 'cpu': 'dynarmic', 'cpu_clock_mhz': 200,
        'points_spec': 'random-time:%d' % points if at_time else 'random:%d' % points,
        'seed': str(seed) if seeds_as_text else seed,
        'run_options': ['--engine', 'arm', '--cpu-clock', '200', '--handover', '1', '--device-code', '0x005F',
                        '--updater', 'updater.elf', '--max-sim-seconds', '60'],
        'shard': '%d/%d' % (k, n), 'total_points': points,
        'clean': {'outcome': 'returned', 'sim_time_ns': 90000000, 'writes': 20000, 'last_write_ns': 89000000,
                  'phases': [{'phase': 'identify', 'first_write': 1, 'last_write': 8, 'start_ns': 100,
                              'end_ns': 2000},
                             {'phase': 'code-write', 'first_write': 9, 'last_write': 20000, 'start_ns': 3000,
                              'end_ns': 89000000}]},
        'figures': {'tried': len(mine), 'converged': 0, 'failed': 0, 'boot_bricked': window,
                    'fpga_bricked': window, 'any_mixed': window},
        'points': mine}
    return json.dumps(campaign, indent=2).encode()


write('fuzz_shard', 'whole', shard(1, 1, 4))
write('fuzz_shard', 'first-of-two', shard(1, 2, 5))
write('fuzz_shard', 'seeds-as-numbers', shard(1, 1, 3, seeds_as_text=False))
write('fuzz_shard', 'moments', shard(1, 1, 3, at_time=True))
