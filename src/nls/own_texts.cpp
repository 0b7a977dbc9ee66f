// The English texts of the message numbers that Morvex added to those every
// language file has carried from the start. A language file written before
// them, or one that leaves them out, still gets a readable text for each,
// instead of "String n not found". They are the texts of MorvexEN.NLS, which
// a test compares them with.
#include "nls/own_texts.h"

namespace morvex {

namespace {

// clang-format off
// The texts the core shows on every host first; then those only this host
// shows (its command line, drive mapping, image formats and file checks),
// which the DOS program, short of room, leaves out.
constexpr MessageId kOwnIds[] = {
    56280, 56281, 56282, 56283, 56284, 56285, 56286, 56330, 56331, 56332, 56333, 56334, 56335,
    56336, 56390, 56391, 56420, 56421, 56422, 56423, 56424,
#ifndef MORVEX_DOS
    56276, 56290, 56310, 56311, 56312, 56320, 56321, 56322, 56323, 56324, 56350, 56351, 56352,
    56353, 56356, 56370, 56371, 56372, 56373, 56374, 56380, 56400, 56401, 56402, 56403, 56404,
    56405, 56406, 56407, 56408, 56409, 56410, 56411, 56412, 56413, 56414, 56415, 56416, 56450,
    56451, 56452,
#endif
};

// The texts in the order of kOwnIds, each ended by a NUL.
constexpr char kOwnTexts[] =
    "Sectors %s hold a GUID partition table\0"  // 56280
    "Sector %s holds a GUID partition table\0"  // 56281
    "A GUID partition table that does not check holds track 0: no sector is free\0"  // 56282
    "No partition table: track 0 belongs to the data on the disk\0"  // 56283
    "Sectors %s belong to a partition\0"  // 56284
    "Sector %s belongs to a partition\0"  // 56285
    "A partition starts at sector 1: track 0 belongs to it\0"  // 56286
    "the item header claims more bytes than its sectors hold (sectors: %i)\0"  // 56330
    "two complete items carry the same time stamp\0"  // 56331
    "A copy of an earlier item is still in sectors %s: the next PUT or DELETE erases it\0"  // 56332
    "A copy of an earlier item is still in sector %s: the next PUT or DELETE erases it\0"  // 56333
    "Sectors %s look like Morvex's, but they are the data of what holds them and are left alone\0"  // 56334
    "Sector %s looks like Morvex's, but it is data of what holds it and is left alone\0"  // 56335
    "available for an update that survives a power cut\0"  // 56336
    "An ISO 9660 or UDF volume holds track 0: no sector is free\0"  // 56390
    "The sector at byte 32,768, where an ISO 9660 or UDF volume would begin, cannot be read: no sector of track 0 is free\0"  // 56391
    "\"%s\" is ignored: parameters begin with \"/\"\0"  // 56420
    "\"%s\" is ignored as well: it follows a word that is no parameter\0"  // 56421
    "%s: unknown key %i, ignored\0"  // 56422
    "%s: \"%i\" is no key=value line, ignored\0"  // 56423
    "%s: %i is ignored: SECTORShh takes 1 to 63 sectors per track\0"  // 56424
#ifndef MORVEX_DOS
    "command line too long: %i characters (at most 255)\0"  // 56276
    "%s: the path is longer than 255 characters\0"  // 56290
    "the image is in use by another program, such as a running emulator: stop it first\0"  // 56310
    "the image format needs qemu-nbd, which is not installed (Debian package qemu-utils)\0"  // 56311
    "qemu-nbd cannot serve the image (its own message above says why)\0"  // 56312
    "waiting for drive %s: another run uses it\0"  // 56320
    "Profile: %s\0"  // 56321
    "Profile: none\0"  // 56322
    "Language file: %s\0"  // 56323
    "Country file: %s\0"  // 56324
    "%s names no image format (raw, qcow2, vdi, vmdk, vpc, vhdx)\0"  // 56350
    "the image's content is not in the format its name or %s says: name its format there (raw, qcow2, vdi, vmdk, vpc, vhdx)\0"  // 56351
    "the image reads through a file that is no regular file (a device, a protocol, a json: name) or cannot be followed\0"  // 56352
    "Reads through %s\0"  // 56353
    "the image is a VMDK descriptor that another user controls; qemu would open its extents by name with this run's rights: run as that user, or convert it with qemu-img\0"  // 56356
    "%s is not read: it belongs to %w\0"  // 56370
    "%s is not read: it may be written by %w\0"  // 56371
    "%s is not read: it may be replaced (through its directory or a link on the way) by %w\0"  // 56372
    "To have it read, run: chmod %m %s\0"  // 56373
    "The current directory's path is longer than 255 characters: its Morvex.INI is not read\0"  // 56374
    "QEMU guesses %i sectors per track for this disk from where its partitions end, not the %s used here, and hands its guess to a guest: give QEMU's -device secs=%s with heads= and cyls=, or put %k=%i in the profile\0"  // 56380
    "Drive %i: no %k line in the profiles read:\0"  // 56400
    "Drive %i: no %k line, and no profile Morvex.INI was found (looked for in the current directory, in ~/.config/morvex and beside the program)\0"  // 56401
    "Drive %i: %k in %s names no file\0"  // 56402
    "Drive %i: mapped by %k in %s\0"  // 56403
    "Drive %i: tried %s\0"  // 56404
    "no such file\0"  // 56405
    "it is a directory\0"  // 56406
    "neither an ordinary file nor a block device\0"  // 56407
    "shorter than one sector (512 bytes)\0"  // 56408
    "permission denied\0"  // 56409
    "it cannot be opened\0"  // 56410
    "in use: another process holds its lock\0"  // 56411
    "in use by %s (process %i)\0"  // 56412
    "the image has no write permission for its owner, so Morvex only reads it (chmod u+w lets it write)\0"  // 56413
    "it opens for reading only (permission denied, or a read-only file system or medium)\0"  // 56414
    "%s can change it: an image in an emulator's format is served only with the rights of one user (take the others' write access away)\0"  // 56415
    "permission denied to %s, with whose rights Morvex opens it\0"  // 56416
    "\"%s\" is not an option of Morvex: its parameters begin with \"/\" (morvex --help lists them)\0"  // 56450
    "paths inside a value are written with \"\\\": %s\0"  // 56451
    "(from the locale, for this run only: no profile names a language)\0"  // 56452
#endif
    "";
// clang-format on

constexpr int kOwnCount = sizeof kOwnIds / sizeof kOwnIds[0];

}  // namespace

// Nothing but order ties a number to its text: the entry at index i of kOwnIds belongs to the i-th
// NUL-ended string in kOwnTexts. A new message therefore needs an entry at the same position in
// both lists and on the same side of MORVEX_DOS. One entry too many or too few in either list
// gives every later number a wrong text, and surplus numbers would walk p past the end of the
// array. Placeholders such as %s and %i are handed back unfilled.
bool OwnEnglishText(MessageId id, Text* text) {
  // p stands at the first character of the text for kOwnIds[i] whenever the loop tests an index,
  // beginning with the text of 56280 at index 0.
  const char* p = kOwnTexts;
  // Numbers and texts are walked in step because the strings differ in length and no table of
  // offsets exists. For 56282, index 0 fails and p moves over 38 characters and their NUL to
  // offset 39; index 1 fails over another 38 and p reaches 78, where the text for index 2 begins.
  for (int i = 0; i < kOwnCount; ++i) {
    // Each number is compared for equality, with no early stop at a larger one, because the list
    // as a whole is not sorted: outside DOS, 56424 is followed by 56276. If a number were listed
    // twice, the first position would win.
    if (kOwnIds[i] == id) {
      *text = Text(p);
      // p points into one long array of strings, so the text just taken ends at its own NUL and
      // not at the end of kOwnTexts.
      return true;
    }
    while (*p != '\0') ++p;
    // The inner loop stops on the NUL itself, so this step is what reaches the next text; without
    // it p would stay on that NUL and every later number would get an empty text. After the last
    // entry p rests on the terminator the compiler adds to the whole literal, still inside the
    // array.
    ++p;
  }
  // *text has not been touched here, so the caller keeps whatever it held before. On DOS this is
  // also the result for the numbers of the second group, such as 56321, since neither their ids
  // nor their texts are compiled in.
  return false;
}

}  // namespace morvex
