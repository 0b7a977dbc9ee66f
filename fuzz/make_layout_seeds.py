#!/usr/bin/env python3
"""Makes the seed inputs of the track and track_gap fuzz targets from the
layouts that real tools write: boot records, GPT headers and entry arrays of
sfdisk, sgdisk, mkfs.*, mkswap, cryptsetup, parted, xorriso and boot code
of GRUB and SYSLINUX. Needs those tools (Debian: fdisk gdisk dosfstools
exfatprogs ntfs-3g e2fsprogs xfsprogs cryptsetup-bin parted xorriso
grub-pc-bin syslinux-common isolinux udftools); layouts whose tool is missing are
left out and named.

    fuzz/make_layout_seeds.py        # writes fuzz/corpus/{track,track_gap}/layout_*
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.abspath(__file__))
SPT = 63
MIB = 1 << 20


def run(*args, stdin=None):
    subprocess.run(args, input=stdin, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def image(path, mib, fill=None):
    with open(path, "wb") as f:
        if fill is None:
            f.truncate(mib * MIB)
        else:
            f.write(bytes([fill]) * (mib * MIB))


def sfdisk(script):
    return lambda p: (image(p, 8), run("sfdisk", "-q", p, stdin=script.encode()))


def sgdisk(*args, mib=8):
    return lambda p: (image(p, mib), run("sgdisk", *args, p))


def boot_code(base, code, length):
    def make(p):
        base(p)
        with open(code, "rb") as src, open(p, "r+b") as f:
            f.write(src.read()[:length])
    return make


def mkfs(*args, mib):
    return lambda p: (image(p, mib), run(*args, p))


def luks(kind):
    def make(p):
        image(p, 32)
        run("cryptsetup", "luksFormat", "-q", "--type", kind, "--pbkdf", "pbkdf2",
            "--pbkdf-force-iterations", "1000", "--key-file", "-", p, stdin=b"seed")
    return make


def parted(label):
    return lambda p: (image(p, 8), run("parted", "-s", p, "mklabel", label))


def iso(*extra):
    def make(p):
        d = tempfile.mkdtemp()
        os.mkdir(os.path.join(d, "isolinux"))
        shutil.copy(ISOLINUX, os.path.join(d, "isolinux"))
        run("xorriso", "-as", "mkisofs", "-quiet", "-o", p, "-isohybrid-mbr", ISOHYBRID,
            "-b", "isolinux/isolinux.bin", "-c", "isolinux/boot.cat", "-no-emul-boot",
            "-boot-load-size", "4", "-boot-info-table", *extra, d)
        shutil.rmtree(d)
    return make


def plain_iso(p):
    """An ISO 9660 image without a boot record: its system area blank."""
    d = tempfile.mkdtemp()
    with open(os.path.join(d, "file.txt"), "w") as f:
        f.write("data\n")
    run("xorriso", "-as", "mkisofs", "-quiet", "-o", p, d)
    shutil.rmtree(d)


def wide_sectors(p):
    """A GPT of 4 KiB sectors: the header of sfdisk's table moved to byte
    4096 and its array to byte 8192, as such a disk holds them."""
    sfdisk("label: gpt\nstart=2048\n")(p)
    with open(p, "r+b") as f:
        f.seek(512)
        table = f.read(33 * 512)
        f.seek(512)
        f.write(bytes(47 * 512))
        f.seek(4096)
        f.write(table[:512])
        f.seek(8192)
        f.write(table[512:])


GRUB = "/usr/lib/grub/i386-pc/boot.img"
SYSLINUX_MBR = "/usr/lib/syslinux/mbr/mbr.bin"
SYSLINUX_GPT = "/usr/lib/syslinux/mbr/gptmbr.bin"
ISOHYBRID = "/usr/lib/ISOLINUX/isohdpfx.bin"
ISOLINUX = "/usr/lib/ISOLINUX/isolinux.bin"

LAYOUTS = {
    "mbr63": sfdisk("start=63, type=83\n"),
    "mbr2048": sfdisk("start=2048, type=c\n"),
    "mbr_grub": boot_code(sfdisk("start=2048, type=83\n"), GRUB, 440),
    "mbr_syslinux": boot_code(sfdisk("start=63, size=4096, type=6\nstart=8192, type=83\n"),
                              SYSLINUX_MBR, 440),
    "mbr_empty": sfdisk("label: dos\n"),
    "gpt_sfdisk": sfdisk("label: gpt\nstart=2048\n"),
    "gpt_4k": wide_sectors,
    "gpt_sgdisk": sgdisk("-n", "1:0:0"),
    "gpt_moved": sgdisk("-j", "2048", "-n", "1:4096:0"),
    "gpt_hybrid": sgdisk("-n", "1:2048:+2M", "-t", "1:0700", "-n", "2:0:0", "-h", "1"),
    "gpt_bios_boot": sgdisk("-a", "1", "-n", "1:34:+1M", "-t", "1:ef02", "-n", "2:0:0"),
    "gpt_syslinux": boot_code(sgdisk("-n", "1:0:0"), SYSLINUX_GPT, 440),
    "fat12": mkfs("mkfs.fat", "-F", "12", mib=2),
    "fat16": mkfs("mkfs.fat", "-F", "16", mib=16),
    "fat32": mkfs("mkfs.fat", "-F", "32", mib=64),
    "exfat": mkfs("mkfs.exfat", mib=8),
    "iso_plain": plain_iso,
    "udf": mkfs("mkudffs", "--media-type=hd", "--blocksize=512", mib=8),
    "iso_hybrid": iso(),
    "iso_hybrid_gpt": iso("-eltorito-alt-boot", "-e", "isolinux/isolinux.bin", "-no-emul-boot",
                          "-isohybrid-gpt-basdat"),
    "ntfs": mkfs("mkntfs", "-q", "-F", "-f", mib=8),
    "ext2": mkfs("mkfs.ext2", "-q", "-F", mib=8),
    "ext4_1k": mkfs("mkfs.ext4", "-q", "-F", "-b", "1024", mib=8),
    "ext4_4k": mkfs("mkfs.ext4", "-q", "-F", "-b", "4096", mib=8),
    "xfs": mkfs("mkfs.xfs", "-q", "-f", mib=300),
    "swap": mkfs("mkswap", mib=8),
    "luks1": luks("luks1"),
    "luks2": luks("luks2"),
    "mac": parted("mac"),
    "amiga": parted("amiga"),
    "blank": lambda p: image(p, 1),
    "filled_f6": lambda p: image(p, 1, 0xF6),
}


VOLUME_IDS = [b"CD001", b"BEA01", b"NSR02", b"NSR03", b"TEA01"]


def volume_byte(path):
    """The last byte of a track_gap input: 80h + the index of the volume
    identifier at offset 1 of LBA 64, or nothing when there is none."""
    with open(path, "rb") as f:
        f.seek(64 * 512 + 1)
        found = f.read(5)
    for i, name in enumerate(VOLUME_IDS):
        if found == name:
            return bytes([0x80 | i])
    return b""


def sectors_of(path):
    with open(path, "rb") as f:
        data = f.read(SPT * 512)
    data += bytes(SPT * 512 - len(data))
    return [data[i * 512:(i + 1) * 512] for i in range(SPT)], os.path.getsize(path) // 512


def encode(sector):
    """One sector as the targets read it: blank (kind 0) or raw (kind 2)."""
    if sector == bytes([sector[0]]) * 512:
        return bytes([0, sector[0]])
    return bytes([2]) + sector


def gap_seed(path):
    track, total = sectors_of(path)
    out = bytes([SPT - 1, 0]) + struct.pack("<I", min(total, 0xFFFFFFFF)) + bytes([0, SPT - 2])
    out += b"".join(encode(s) for s in track)
    out += bytes([0])  # ShapeBoot: nothing
    header = track[1]
    lba, count, size = struct.unpack_from("<QII", header, 72)
    array = b""
    n = 0
    if header[:8] == b"EFI PART" and lba >= SPT:
        with open(path, "rb") as f:
            f.seek(lba * 512)
            n = min((count * size + 511) // 512, 39)
            data = f.read(n * 512)
        array = b"".join(encode(data[i * 512:(i + 1) * 512]) for i in range(n))
    return out + bytes([n]) + array + bytes([0]) + volume_byte(path)  # ShapeArray: nothing


def track_seed(path):
    track, _ = sectors_of(path)
    # Flags 8: a PUT of 100 bytes of "AB" after the scan; GET index 0.
    return bytes([8]) + b"".join(encode(s) for s in track) + bytes([0, 0, 100, 0]) + b"AB"


def blank_track(spt, choice, last=None):
    """A blank track of spt sectors (disk size by `choice`), its last sector
    replaced by the given encoded sector."""
    sectors = [bytes([0, 0])] * spt
    if last is not None:
        sectors[-1] = last
    return bytes([spt - 1, choice, 0, spt - 2]) + b"".join(sectors) + bytes([0, 0, 0])


# Inputs of the track_gap target that no tool makes: Morvex's own sector on
# a blank track, and a GPT header and array shaped by the target (protective
# entry, two used entries starting at LBA 40 and 50, both CRCs made to
# match). (A disk of 5 sectors under a track of 17, blank_track(17, 5 << 2 |
# 3), is corpus/track_gap/finding_partial_gap_on_failed_read.)
HAND = {
    "owned_on_blank": blank_track(63, 1, bytes([1, 63])),
    "shaped_gpt": bytes([62, 2, 0, 0, 0, 0, 0, 0, 2 | 8 | 16, 0, 0, 0, 1 | 2 | 4, 2,
                         0xAB, 40, 8, 0, 0xCD, 50, 8, 0]),
}


def main():
    work = tempfile.mkdtemp()
    missing = []
    for name, make in LAYOUTS.items():
        path = os.path.join(work, name + ".img")
        try:
            make(path)
        except (OSError, subprocess.CalledProcessError) as e:
            missing.append(f"{name} ({e})")
            continue
        for target, seed in (("track_gap", gap_seed), ("track", track_seed)):
            if target == "track" and name in ("gpt_moved", "iso_plain", "udf"):
                continue  # what decides lies beyond the track target's disk
            d = os.path.join(ROOT, "corpus", target)
            os.makedirs(d, exist_ok=True)
            with open(os.path.join(d, "layout_" + name), "wb") as f:
                f.write(seed(path))
        os.remove(path)
    shutil.rmtree(work)
    for name, seed in HAND.items():
        with open(os.path.join(ROOT, "corpus", "track_gap", "hand_" + name), "wb") as f:
            f.write(seed)
    for m in missing:
        print("left out:", m, file=sys.stderr)


if __name__ == "__main__":
    main()
