// BIOS disk services (INT 13h): function 08h (drive parameters), 02h (read
// sectors) and 03h (write sectors). The caller hands over the registers the
// BIOS takes; a failure answers false with the BIOS status byte (AH).
//
// On DOS these are the interrupt itself. On a POSIX host a drive is a raw
// image file or a block device mapped by BiosMapDrive; the host answers with
// these status bytes:
//   AAh  drive not mapped, or its image/device cannot be opened (also: an
//        emulator's image format without qemu-nbd to serve it, an image
//        whose content is not in the format its owner named, one that
//        reads through a file that is no regular file)
//   04h  sector outside the track or beyond the end of the image
//   03h  write to an image that could only be opened read-only
//   80h  the exclusive lock on the image could not be had within 30 s, or
//        another program (an emulator) holds a lock on it
//   BBh  any other failure of a system call
// A write that answers true is taken; BiosCommit puts it on stable storage.
// A POSIX host may hold a write back to make it with its neighbours and
// report its error only at the next transfer, BiosFinishWrites or BiosCommit.
// Until the commit a power cut may lose it, or any other write made since
// the last commit, in any combination.
#pragma once

#include <stdint.h>

namespace platform {

// Function 08h. On success ch, cl and dh hold what the BIOS returns in CH, CL
// and DH (cl bits 0..5: sectors per track; cl bits 6..7 and ch: highest
// cylinder; dh: highest head).
[[nodiscard]] bool BiosGetDriveParams(uint8_t drive, uint8_t* ch, uint8_t* cl, uint8_t* dh,
                                      uint8_t* status);

// Functions 02h (write false) and 03h (write true): count sectors of 512
// bytes at the packed address dh (head) and cx (cylinder and sector, as the
// BIOS takes them in CX), into or from buffer.
[[nodiscard]] bool BiosTransfer(bool write, uint8_t drive, uint8_t count, uint8_t dh, uint16_t cx,
                                uint8_t* buffer, uint8_t* status);

// Puts every sector written to the drive before this call on stable storage,
// by this run or an earlier one. True when there was nothing to commit. False with the status when
// the writes may not have reached stable storage (BBh on a POSIX host); the caller treats that as a
// failed write. On DOS a BIOS write is done when it returns, and the call has nothing to do.
[[nodiscard]] bool BiosCommit(uint8_t drive, uint8_t* status);

// Makes every write to the drive that answered true now, as a BIOS write is
// made when it returns, without waiting for stable storage (BiosCommit's
// business). True when none was held back. False with the status of a
// write that failed; the caller treats that as a failed write. On DOS
// every write is made when it returns, and the call has nothing to do.
[[nodiscard]] bool BiosFinishWrites(uint8_t drive, uint8_t* status);

// Tells the host which image or device stands behind a BIOS drive number.
// path is count bytes (not NUL-terminated), already resolved by the caller;
// sectors (1..63) forces the sectors per track, 0 lets the host find them.
// Nothing is opened yet. A host without images (DOS) ignores the call.
void BiosMapDrive(uint8_t drive, const uint8_t* path, uint8_t count, uint8_t sectors);

// Tells the host which profile (count bytes) holds the key that mapped the
// drive, after BiosMapDrive: a host where the program runs for another user
// (as root under sudo) opens the image with the rights of the user that
// profile speaks for. A host without images (DOS) ignores the call.
void BiosDriveMappedBy(uint8_t drive, const uint8_t* profile, uint8_t count);

// Tells the host the format of the image behind a drive as its owner names
// it (count bytes, not NUL-terminated; blanks around it do not count, and
// none at all is as if it were not given), after BiosMapDrive; without it
// the host takes the format from the image's name. False when the host
// knows no format of that name. A host without images (DOS) takes any.
[[nodiscard]] bool BiosSetDriveFormat(uint8_t drive, const uint8_t* name, uint8_t count);

// The name of the index-th file (from 0) besides the image itself that the
// drive's image reads through (a backing file, a data file, an extent),
// into name (room for 255 bytes): its length, 0 after the last. A drive
// not in use yet, and a host without images, has none.
[[nodiscard]] uint8_t BiosReadThrough(uint8_t drive, uint8_t index, uint8_t* name);

// Called once per drive when its first use has waited one second for a disk
// that another run holds; the wait then goes on. The host never writes to
// the console itself: the caller says what it means. A host whose disks
// never wait (DOS) never calls it.
using BiosWaitNotice = void (*)(uint8_t drive);
void BiosSetWaitNotice(BiosWaitNotice notice);

// What the host knows about the last failure on a drive beyond its status
// byte, for the message that reports it. DOS has nothing to add.
enum BiosNote : uint8_t {
  kBiosNoteNone = 0,
  kBiosNoteInUse,                // another program, such as an emulator, holds the image
  kBiosNoteNoServer,             // the image's format needs qemu-nbd, which is not installed
  kBiosNoteServerFailed,         // qemu-nbd could not serve the image (it said why)
  kBiosNoteNotMapped,            // no image or device is mapped to the drive
  kBiosNoteNotFound,             // the mapped name does not exist
  kBiosNoteDirectory,            // the mapped name is a directory
  kBiosNoteNotDisk,              // ... is neither an ordinary file nor a block device
  kBiosNoteTooShort,             // the image is shorter than one sector
  kBiosNoteNoAccess,             // the system refused the image (permission denied)
  kBiosNoteCannotOpen,           // any other failure to open it
  kBiosNoteLockHeld,             // another run held the image's lock for the whole wait
  kBiosNoteFormatDiffers,        // the image's content is not in the format its owner named
  kBiosNoteReadsThroughForeign,  // it reads through a device, a protocol or a json: name
  kBiosNoteNoOwnerWrite,         // a write: the image has no write bit for its owner
  kBiosNoteOnlyRead,             // a write: the image could be opened for reading only
  kBiosNoteOthersControl,        // several other users control an image of a served format
  kBiosNoteNoAccessAs,           // the user whose rights open the image may not open it
  kBiosNoteOthersDescriptor,     // another user's VMDK descriptor: qemu opens its extents by name
};
[[nodiscard]] uint8_t BiosFailureNote(uint8_t drive);
// The sectors per track that an emulator (QEMU) would hand a guest's BIOS
// and kernel for the drive's image by its own guess, when it is started
// without a geometry for the disk; 0 when there is no such guess to weigh:
// the drive is not in use yet, is a block device, or its sectors per track
// are forced by the owner, and on a host without images (DOS).
[[nodiscard]] uint8_t BiosEmulatorSectors(uint8_t drive);
// The file or device the host tried for the drive, as an absolute path in at
// most max bytes: its length, 0 when the drive is not mapped (DOS: always).
[[nodiscard]] uint8_t BiosDrivePath(uint8_t drive, uint8_t* path, uint8_t max);
// The users a note names (kBiosNoteOthersControl: who besides the running
// user and root can change the image; kBiosNoteNoAccessAs: the user with
// whose rights it was opened), as text in at most max bytes: its length,
// 0 when the note names nobody (DOS: always).
[[nodiscard]] uint8_t BiosNoteDetail(uint8_t drive, uint8_t* text, uint8_t max);
// Who holds the lock that keeps the drive's image in use, as the lock tells:
// the program's name (count bytes, at most max) and its process number.
// False when the lock names nobody (an emulator's image lock does not).
[[nodiscard]] bool BiosLockHolder(uint8_t drive, uint8_t* name, uint8_t* count, uint8_t max,
                                  uint32_t* pid);

}  // namespace platform
