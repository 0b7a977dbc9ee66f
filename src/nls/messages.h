// Every message number the program uses, by name. The wording lives in the
// language files (MorvexEN.NLS, MorvexDE.NLS); a test checks that each of
// them holds a text for every number listed in kAllMessages.
#pragma once

#include <stdint.h>

namespace morvex {

using MessageId = uint16_t;

// The table keeps its columns aligned by hand.
// clang-format off

// Command line.
constexpr MessageId kMsgQuoteNotClosed = 53;          // "%s": keyword
constexpr MessageId kMsgNoValue = 13088;              // "%s": keyword
constexpr MessageId kMsgNotAnAction = 51343;
constexpr MessageId kMsgSwitchTakesNoValue = 46487;   // "%s": keyword
constexpr MessageId kMsgBadNumber = 34270;            // "%s": keyword
constexpr MessageId kMsgOutOfMemory = 10462;
constexpr MessageId kMsgUnknownKeyword = 24215;       // followed by ': "name"'
constexpr MessageId kMsgIndexNeedsGetErrorlevel = 56259;
constexpr MessageId kMsgFillNotWithAction = 24520;    // "%s": action
constexpr MessageId kMsgRangeNotWithAction = 14284;   // "%s": action
constexpr MessageId kMsgTransNotWithAction = 4569;    // "%s": action
constexpr MessageId kMsgTransMissing = 20202;         // "%s": action
constexpr MessageId kMsgCommandTooLong = 56276;       // "%i": the length (our own)
constexpr MessageId kMsgPathTooLong = 56290;          // "%s": the profile key (our own)

// --version and the lock wait (our own).
constexpr MessageId kMsgWaitingForDrive = 56320;      // "%s": the drive, as 80h
constexpr MessageId kMsgVersionProfile = 56321;       // "%s": a profile read
constexpr MessageId kMsgVersionNoProfile = 56322;
constexpr MessageId kMsgVersionLanguage = 56323;      // "%s": the language file
constexpr MessageId kMsgVersionCountry = 56324;       // "%s": the country file

// Profiles, language and country files that the host does not trust (our
// own): why each is left out, "%s": the file, "%w": who else controls it.
constexpr MessageId kMsgLeftOutOwner = 56370;         // another user owns it
constexpr MessageId kMsgLeftOutWritable = 56371;      // others may write it
constexpr MessageId kMsgLeftOutDirectory = 56372;     // others may replace it
constexpr MessageId kMsgLeftOutFix = 56373;           // "%m": chmod bits, "%s": the path
constexpr MessageId kMsgLongCwdProfile = 56374;       // the working directory's path is too long

// Errors and their texts.
constexpr MessageId kMsgErrorPrefix = 37080;
constexpr MessageId kMsgDiskError = 36412;            // "%i": status; drive number follows
constexpr MessageId kMsgFileError = 45779;            // "%i": result; file name follows
constexpr MessageId kMsgFileResultBase = 255;         // code + 255: text of a file result
constexpr MessageId kMsgDiskInUse = 56310;            // why a disk error: another program has it
constexpr MessageId kMsgDiskNeedsServer = 56311;      // why: no qemu-nbd for the image's format
constexpr MessageId kMsgDiskServerFailed = 56312;     // why: qemu-nbd could not serve the image
constexpr MessageId kMsgUnknownFormat = 56350;        // "%s": the FORMAThh key
constexpr MessageId kMsgDiskFormatDiffers = 56351;    // why: "%s" the FORMAThh key to set
constexpr MessageId kMsgDiskReadsThroughForeign = 56352;  // why: a device, protocol or json: name
constexpr MessageId kMsgShowReadsThrough = 56353;     // "%s": a file the image reads through
constexpr MessageId kMsgDiskOthersDescriptor = 56356;  // why: another user's VMDK descriptor

// Why a drive cannot be used (our own): "%i" the drive (80h), "%k" its key
// (DISK80), "%s" a path.
constexpr MessageId kMsgNoteNoMapping = 56400;        // the profiles read follow
constexpr MessageId kMsgNoteNoProfile = 56401;
constexpr MessageId kMsgNoteEmptyKey = 56402;         // "%s": the profile
constexpr MessageId kMsgNoteMappedBy = 56403;         // "%s": the profile
constexpr MessageId kMsgNoteTried = 56404;            // "%s": the path; ": " and the case follow
constexpr MessageId kMsgNoteNotFound = 56405;
constexpr MessageId kMsgNoteDirectory = 56406;
constexpr MessageId kMsgNoteNotDisk = 56407;
constexpr MessageId kMsgNoteTooShort = 56408;
constexpr MessageId kMsgNoteNoAccess = 56409;
constexpr MessageId kMsgNoteCannotOpen = 56410;
constexpr MessageId kMsgNoteInUse = 56411;
constexpr MessageId kMsgNoteInUseBy = 56412;          // "%s": program, "%i": process number
constexpr MessageId kMsgNoteNoOwnerWrite = 56413;
constexpr MessageId kMsgNoteOnlyRead = 56414;
constexpr MessageId kMsgNoteOthersControl = 56415;    // "%s": who besides the user and root
constexpr MessageId kMsgNoteNoAccessAs = 56416;       // "%s": the user whose rights open it

// Warnings; the run goes on (our own).
constexpr MessageId kMsgIgnoredWord = 56420;          // "%s": the word
constexpr MessageId kMsgIgnoredAfter = 56421;         // "%s": the word
constexpr MessageId kMsgUnknownProfileKey = 56422;    // "%s": the profile, "%i": the key
constexpr MessageId kMsgNotAKeyLine = 56423;          // "%s": the profile, "%i": the line
constexpr MessageId kMsgBadSectors = 56424;           // "%s": the profile, "%i": key=value

// Questions.
constexpr MessageId kMsgAnswerLetters = 14283;        // first yes, second no
constexpr MessageId kMsgAnsweredNo = 5268;
constexpr MessageId kMsgOverwriteQuestion = 6008;     // after the file name

// Parameter report.
constexpr MessageId kMsgReportHeading = 3855;
constexpr MessageId kMsgReportDataLabel = 30812;
constexpr MessageId kMsgReportOptionsLabel = 21569;

// Units for CountText.
constexpr MessageId kMsgByte = 53175;
constexpr MessageId kMsgBytes = 51286;
constexpr MessageId kMsgSector = 29700;
constexpr MessageId kMsgSectors = 28794;

// Track scan and sector lists.
constexpr MessageId kMsgChainHeads = 56263;           // "%i": number of heads
constexpr MessageId kMsgChainTails = 56264;           // "%i": number of tails
constexpr MessageId kMsgChainBroken = 52846;          // also: a sector twice in a list
constexpr MessageId kMsgChainUnreached = 56265;       // "%i": sectors not reached
constexpr MessageId kMsgSectorOutsideTrack = 21577;   // "%i": sectors per track

// SHOW.
constexpr MessageId kMsgShowDrive = 31090;            // drive number and ":" follow
constexpr MessageId kMsgShowPerTrack = 44185;         // after "n sectors "
constexpr MessageId kMsgShowOwned = 64418;            // after "n sectors "
constexpr MessageId kMsgShowItemLength = 2140;        // directly after "n bytes"
constexpr MessageId kMsgShowVersion = 2141;
constexpr MessageId kMsgShowCreated = 50958;
constexpr MessageId kMsgShowUpdated = 53319;
constexpr MessageId kMsgNoValidItem = 50959;
constexpr MessageId kMsgShowFree = 46107;             // after "n sectors "
constexpr MessageId kMsgShowRoom = 575;               // after "n sectors ", " (n bytes)" follows
constexpr MessageId kMsgSignatureOk = 28776;
constexpr MessageId kMsgWarning = 7110;               // prefix of WarningText
constexpr MessageId kMsgSignatureWrong = 17326;       // " (xxxx " follows
constexpr MessageId kMsgInsteadOf = 981;              // " AA55h)" follows

// PUT, GET, DELETE.
constexpr MessageId kMsgDoesNotFit = 28474;           // "%s": room (data) or followed by count
constexpr MessageId kMsgWritingSectors = 56269;       // verbose label, numbers follow
constexpr MessageId kMsgSectorsUsed = 56273;          // "%i": sectors used
constexpr MessageId kMsgInternalError = 62949;        // "%s": routine name
constexpr MessageId kMsgIndexOutside = 56266;
constexpr MessageId kMsgItemEmpty = 56275;
constexpr MessageId kMsgReadingSectors = 56268;       // verbose label, numbers follow
constexpr MessageId kMsgDataCrcWrong = 56270;
constexpr MessageId kMsgGetValue = 56272;             // verbose, value follows
constexpr MessageId kMsgWritingFile = 56271;          // verbose, file name follows
constexpr MessageId kMsgFileWritten = 40197;
constexpr MessageId kMsgFillingSectors = 56267;       // verbose label, numbers follow

// BACKUP and RESTORE.
constexpr MessageId kMsgRestoreSizeWrong = 56260;     // "%s": expected size
constexpr MessageId kMsgRestoreQuestion = 56261;      // "%s": file, "%i": drive
constexpr MessageId kMsgRestoreMbrWarning = 56262;

// SHOW: what holds the sectors of track 0 outside the gap (our own).
constexpr MessageId kMsgGptSectors = 56280;           // "%s": sector list
constexpr MessageId kMsgGptSector = 56281;            // "%s": sector number
constexpr MessageId kMsgBadGpt = 56282;
constexpr MessageId kMsgNoPartitionTable = 56283;
constexpr MessageId kMsgPartitionSectors = 56284;     // "%s": sector list
constexpr MessageId kMsgPartitionSector = 56285;      // "%s": sector number
constexpr MessageId kMsgPartitionAtStart = 56286;
constexpr MessageId kMsgIsoVolume = 56390;
constexpr MessageId kMsgIsoUnread = 56391;

// The item among the owned sectors, and what SHOW says of the others.
constexpr MessageId kMsgItemTooLong = 56330;          // "%i": the chain's sectors
constexpr MessageId kMsgSameStamps = 56331;
constexpr MessageId kMsgPreviousCopySectors = 56332;  // "%s": sector list
constexpr MessageId kMsgPreviousCopySector = 56333;   // "%s": sector number
constexpr MessageId kMsgOutsideSectors = 56334;       // "%s": sector list
constexpr MessageId kMsgOutsideSector = 56335;        // "%s": sector number
constexpr MessageId kMsgShowSafeRoom = 56336;         // after "n sectors ", " (n bytes)" follows
// SHOW on an image for which QEMU's own guess gives another track: "%i" its
// sectors per track, "%s" ours, "%k" the key that forces them (SECTORS80).
constexpr MessageId kMsgEmulatorTrack = 56380;
constexpr MessageId kMsgUnknownOption = 56450;        // "%s": the word
constexpr MessageId kMsgPathInValue = 56451;          // "%s": the word with "\\"
constexpr MessageId kMsgVersionFromLocale = 56452;    // after the language file

// Every number above, for the check of the shipped language files.
constexpr MessageId kAllMessages[] = {
    53,    575,   981,   2140,  2141,  3855,  4569,  5268,  6008,  7110,  10462, 13088,
    14283, 14284, 17326, 20202, 21569, 21577, 24215, 24520, 28474, 28776, 28794, 29700,
    30812, 31090, 34270, 36412, 37080, 40197, 44185, 45779, 46107, 46487, 50958, 50959,
    51286, 51343, 52846, 53175, 53319, 56259, 56260, 56261, 56262, 56263, 56264, 56265,
    56266, 56267, 56268, 56269, 56270, 56271, 56272, 56273, 56275, 56276, 56280, 56281,
    56282, 56283, 56284, 56285, 56286, 56290, 56310, 56311, 56312, 56320, 56321, 56322,
    56323, 56324, 56330, 56331, 56332, 56333, 56334, 56335, 56336, 56350, 56351, 56352,
    56353, 56356, 56370, 56371, 56372, 56373, 56374, 56380, 56390, 56391, 56400, 56401, 56402,
    56403, 56404, 56405, 56406, 56407, 56408, 56409, 56410, 56411, 56412, 56413, 56414, 56415,
    56416, 56420, 56421, 56422, 56423, 56424, 56450, 56451, 56452, 62949, 64418,
};

// BIOS status texts every language file carries (message number = status).
constexpr uint8_t kBiosStatuses[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x07, 0x0A, 0x10, 0x11,
                                     0x20, 0x40, 0x80, 0xAA, 0xBB, 0xCC, 0xE0, 0xFF};
// File results every language file explains (message number = code + 255).
constexpr uint16_t kFileResults[] = {2, 3, 4, 5, 18, 30, 31, 39, 80, 101, 0xFFFF};

// clang-format on

}  // namespace morvex
