#!/usr/bin/env python3
"""Build step: packs every file of the front end's build output into the
program. Each file becomes one Brotli stream (22-bit window) embedded with the
assembler's .incbin; the generated C++ holds the table, a perfect-hash index
over the paths, the SHA-256 hashes of the module scripts and the default
window icon as raw RGBA.

usage: gen_assets.py DIST_DIR ICON_ICO OUT_DIR"""
import base64
import concurrent.futures
import hashlib
import os
import struct
import subprocess
import sys
import zlib

WINDOW_BITS = 22
LARGE = 2 * 1024 * 1024  # above this, quality 9: quality 11 costs ~20 s per 10 MB


def write_if_changed(path, data):
    mode = "wb" if isinstance(data, bytes) else "w"
    try:
        with open(path, "rb" if isinstance(data, bytes) else "r") as f:
            if f.read() == data:
                return
    except OSError:
        pass
    with open(path, mode) as f:
        f.write(data)


def list_dist(dist):
    files = []
    for root, dirs, names in os.walk(dist):
        dirs.sort()
        for n in sorted(names):
            full = os.path.join(root, n)
            rel = os.path.relpath(full, dist).replace(os.sep, "/")
            files.append(("/" + rel, full))
    return files


def compress(source, target_dir):
    """Brotli stream of the file, cached by the source's SHA-256."""
    data = open(source, "rb").read()
    digest = hashlib.sha256(data).hexdigest()
    cached = os.path.join(target_dir, digest + ".br")
    if not os.path.exists(cached):
        quality = 11 if len(data) <= LARGE else 9
        out = subprocess.run(["brotli", "-c", "-q", str(quality), "-w", str(WINDOW_BITS), source],
                             check=True, capture_output=True).stdout
        write_if_changed(cached + ".tmp", out)
        os.replace(cached + ".tmp", cached)
    return data, cached


def fnv1a(seed, text):
    h = (0xcbf29ce484222325 ^ seed) & 0xFFFFFFFFFFFFFFFF
    for b in text.encode("utf-8"):
        h ^= b
        h = (h * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


def perfect_index(paths):
    size = 8
    while size < 2 * len(paths):
        size *= 2
    for seed in range(1 << 20):
        slots = [-1] * size
        for i, p in enumerate(paths):
            s = fnv1a(seed, p) & (size - 1)
            if slots[s] != -1:
                break
            slots[s] = i
        else:
            return seed, slots
    sys.exit("no perfect hash seed found")


def icon_rgba(ico_path):
    """The 256 x 256 image of the icon file (stored as PNG) as straight RGBA rows."""
    data = open(ico_path, "rb").read()
    _, _, count = struct.unpack("<HHH", data[:6])
    for i in range(count):
        w, h, _, _, _, _, size, offset = struct.unpack("<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
        if w == 0 and h == 0:
            return png_rgba(data[offset:offset + size])
    sys.exit("icon file has no 256 x 256 image")


def png_rgba(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("the 256 x 256 icon image is not a PNG")
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if (width, height, depth, colour, interlace) != (256, 256, 8, 6, 0):
                sys.exit("the icon image must be 256 x 256 8-bit RGBA, not interlaced")
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = 256 * 4
    out, prev = bytearray(), bytearray(stride)
    for y in range(256):
        ft = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if ft == 1:
                line[i] = (line[i] + a) & 255
            elif ft == 2:
                line[i] = (line[i] + b) & 255
            elif ft == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif ft == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out += line
        prev = line
    return bytes(out)


def cpp_string(text):
    out = '"'
    for ch in text.encode("utf-8"):
        c = chr(ch)
        if c in '"\\':
            out += "\\" + c
        elif 32 <= ch < 127:
            out += c
        else:
            out += "\\%03o" % ch
    return out + '"'


def asm_string(path):
    return '"' + path.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main(dist, ico, out_dir):
    blobs = os.path.join(out_dir, "blobs")
    os.makedirs(blobs, exist_ok=True)
    files = list_dist(dist)
    if not any(p == "/index.html" for p, _ in files):
        sys.exit(f"{dist} has no index.html: build the front end first")
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        packed = list(pool.map(lambda f: compress(f[1], blobs), files))

    icon = icon_rgba(ico)
    icon_path = os.path.join(blobs, "icon-256.rgba")
    write_if_changed(icon_path, icon)
    used = {os.path.basename(br) for _, br in packed} | {"icon-256.rgba"}
    for name in os.listdir(blobs):
        if name not in used:
            os.remove(os.path.join(blobs, name))

    paths = [p for p, _ in files]
    seed, slots = perfect_index(paths)
    script_hashes = []
    for path, (data, _) in sorted(zip(paths, packed)):
        if path.endswith(".js") or path.endswith(".mjs"):
            digest = base64.b64encode(hashlib.sha256(data).digest()).decode()
            script_hashes.append(f"'sha256-{digest}'")

    asm = ["/* Generated by gen_assets.py. Do not edit. */"]
    sources = [br for _, br in packed] + [icon_path]
    for i, br in enumerate(sources):
        name = "korvale_icon_rgba" if br == icon_path else f"korvale_asset_{i}"
        digest = hashlib.sha256(open(br, "rb").read()).hexdigest()[:16]
        asm += [f"/* {digest} */",
                '\t.section .rodata.korvale_assets,"a",@progbits',
                "\t.balign 16",
                f"\t.globl {name}",
                f"\t.hidden {name}",
                f"\t.type {name}, @object",
                f"{name}:",
                f"\t.incbin {asm_string(os.path.abspath(br))}",
                f"\t.size {name}, . - {name}"]
    asm.append('\t.section .note.GNU-stack,"",@progbits')
    write_if_changed(os.path.join(out_dir, "assets_blob.S"), "\n".join(asm) + "\n")

    cpp = ["// Generated by gen_assets.py from the front end's build output. Do not edit.",
           '#include "context/assets.hpp"', "", 'extern "C" {']
    cpp += [f"extern const unsigned char korvale_asset_{i}[];" for i in range(len(files))]
    cpp += ["extern const unsigned char korvale_icon_rgba[];", "}", "",
            "namespace korvale::context {", "namespace {", "", "const AssetEntry kEntries[] = {"]
    for i, (path, (_, br)) in enumerate(zip(paths, packed)):
        cpp.append(f"    {{{cpp_string(path)}, korvale_asset_{i}, {os.path.getsize(br)}u}},")
    cpp += ["};", "", "const int32_t kSlots[] = {"]
    for i in range(0, len(slots), 16):
        cpp.append("    " + ", ".join(str(s) for s in slots[i:i + 16]) + ",")
    cpp += ["};", "", "const std::string_view kScriptHashes[] = {"]
    cpp += [f"    {cpp_string(h)}," for h in script_hashes] or ['    "",']
    cpp += ["};", "", "}  // namespace", "",
            "const AssetTable& embedded_asset_table() {",
            f"    static const AssetTable table{{kEntries, kSlots, {seed}u,",
            f"                                  std::span<const std::string_view>(kScriptHashes, {len(script_hashes)})}};",
            "    return table;", "}", "",
            "std::span<const unsigned char> embedded_icon_rgba() {",
            f"    return {{korvale_icon_rgba, {len(icon)}u}};", "}", "",
            "}  // namespace korvale::context", ""]
    write_if_changed(os.path.join(out_dir, "assets_table.cpp"), "\n".join(cpp))


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
