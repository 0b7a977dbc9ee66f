// The disk providers of the POSIX host, as main() and a layer in front of
// the images see them.
//
// A BIOS drive is backed by an image file or block device (BiosMapDrive of
// platform/bios_disk.h) or by nothing (status AAh). The three BIOS calls go
// to one table of functions: the images' own, or a layer set in front of
// them that may hand calls on to the images (ImageDisks()).
#pragma once

#include <stdint.h>
#include <sys/types.h>

namespace platform::posix {

// The BIOS status bytes the providers answer with.
inline constexpr uint8_t kStatusWriteProtected = 0x03;  // an image opened for reading only
inline constexpr uint8_t kStatusSectorNotFound = 0x04;  // outside the track or the image
inline constexpr uint8_t kStatusTimeOut = 0x80;         // the lock could not be had in time
inline constexpr uint8_t kStatusNotReady = 0xAA;        // not mapped, or cannot be opened
inline constexpr uint8_t kStatusUndefined = 0xBB;       // any other failure of a system call

// The BIOS disk calls, with the arguments and answers of platform/bios_disk.h.
struct DiskLayer {
  bool (*get_drive_params)(uint8_t drive, uint8_t* ch, uint8_t* cl, uint8_t* dh, uint8_t* status);
  bool (*transfer)(bool write, uint8_t drive, uint8_t count, uint8_t dh, uint16_t cx,
                   uint8_t* buffer, uint8_t* status);
  bool (*commit)(uint8_t drive, uint8_t* status);
};

// The calls answered from the mapped images and devices.
const DiskLayer& ImageDisks();
// Sends the BIOS disk calls to layer from now on (nullptr: to the images
// again). The layer must outlive its use.
void SetDiskLayer(const DiskLayer* layer);

// The LBA that the packed address dh (head) and cx (cylinder and sector)
// names on a disk of the given sectors per track and heads, or false with
// 04h when it lies outside the track or count sectors from it run past the
// total.
bool LbaOfAddress(uint32_t sectors, uint32_t heads, uint64_t total, uint8_t count, uint8_t dh,
                  uint16_t cx, uint64_t* lba, uint8_t* status);

// Whether the file of that device and inode is the image or device of a
// mapped drive, or the file behind a mapped loop device.
bool IsDiskImage(dev_t dev, ino_t ino);

// The process that holds a lock on the file of that device and inode, as
// the kernel lists the locks (/proc/locks); 0 when no lock names one (an
// open file description lock names none).
long LockHolderOf(dev_t dev, ino_t ino);

// No user chosen for a drive: its image opens with the rights the ownership
// of the image gives (see SetDriveActor).
inline constexpr uid_t kNoActor = static_cast<uid_t>(-1);

// The user whose rights open the image of drive from its next use on
// (kNoActor: none chosen). A run with the rights to switch users (root)
// then opens the image, and has everything it reads through opened, as
// that user, so that she can use no file through Morvex that she could not
// open herself. Mapping the drive again keeps the actor.
void SetDriveActor(uint8_t drive, uid_t uid);

// How long the first use of an image waits for the exclusive lock that
// another process holds before it fails with 80h, in milliseconds (30 000;
// 0 or less tries once).
extern int lock_wait_ms;

}  // namespace platform::posix
