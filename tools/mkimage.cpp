// mkimage: makes a raw PC disk image for trying Morvex out, without root or
// loop devices: a master boot record with a small boot code and one
// partition entry, and all-zero sectors behind it.
//
//   mkimage IMAGE SIZE_MIB [--heads H] [--spt S] [--start LBA] [--no-mbr]
//
// The partition (type 06h, FAT16) runs from --start (default: the first
// sector of the second track, S) to the last whole cylinder; its CHS fields
// agree with the geometry, so the sectors per track can be told from them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Writes "Morvex demo disk: no operating system" through the video BIOS and
// halts.
const uint8_t kBootCode[] = {
    0xFA,              // cli
    0x31, 0xC0,        // xor ax, ax
    0x8E, 0xD8,        // mov ds, ax
    0xBE, 0x16, 0x7C,  // mov si, message
    0xAC,              // next: lodsb
    0x08, 0xC0,        // or al, al
    0x74, 0x06,        // jz halt
    0xB4, 0x0E,        // mov ah, 0Eh
    0xCD, 0x10,        // int 10h
    0xEB, 0xF5,        // jmp next
    0xF4,              // halt: hlt
    0xEB, 0xFD,        // jmp halt
};
const char kMessage[] = "Morvex demo disk: no operating system\r\n";

void PutChs(uint8_t* e, uint32_t lba, uint32_t heads, uint32_t spt) {
  uint32_t c = lba / (heads * spt), h = (lba / spt) % heads, s = lba % spt + 1;
  if (c > 1023) c = 1023, h = 254, s = 63;
  e[0] = static_cast<uint8_t>(h);
  e[1] = static_cast<uint8_t>((s & 0x3F) | ((c >> 2) & 0xC0));
  e[2] = static_cast<uint8_t>(c & 0xFF);
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

int Usage() {
  std::cerr << "usage: mkimage IMAGE SIZE_MIB [--heads H] [--spt S] [--start LBA] [--no-mbr]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  std::string path = argv[1];
  long mib = std::strtol(argv[2], nullptr, 10);
  uint32_t heads = 16, spt = 63, start = 0;
  bool mbr = true;
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--no-mbr") {
      mbr = false;
    } else if (i + 1 < argc && (a == "--heads" || a == "--spt" || a == "--start")) {
      uint32_t v = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
      (a == "--heads" ? heads : a == "--spt" ? spt : start) = v;
    } else {
      return Usage();
    }
  }
  if (mib < 1 || mib > 8192 || heads < 1 || heads > 255 || spt < 1 || spt > 63) return Usage();
  if (start == 0) start = spt;
  uint64_t sectors = static_cast<uint64_t>(mib) * 2048;
  std::vector<uint8_t> first(static_cast<size_t>(spt) * 512, 0);
  if (mbr) {
    std::memcpy(first.data(), kBootCode, sizeof kBootCode);
    std::memcpy(first.data() + sizeof kBootCode, kMessage, sizeof kMessage);
    uint32_t cyl = static_cast<uint32_t>(sectors / (heads * spt));
    uint32_t end = cyl * heads * spt;  // the partition ends on the last whole cylinder
    if (end <= start) return Usage();
    uint8_t* e = first.data() + 446;
    e[0] = 0x80;
    PutChs(e + 1, start, heads, spt);
    e[4] = 0x06;
    PutChs(e + 5, end - 1, heads, spt);
    PutLe32(e + 8, start);
    PutLe32(e + 12, end - start);
    first[510] = 0x55;
    first[511] = 0xAA;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(first.data()),
            static_cast<std::streamsize>(first.size()));
  out.seekp(static_cast<std::streamoff>(sectors * 512 - 1));
  out.put('\0');
  out.close();
  if (!out) {
    std::perror(path.c_str());
    return 1;
  }
  return 0;
}
