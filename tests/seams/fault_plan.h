// Planned faults for the host's services, one shape for all of them: which
// operation, which call (or which sector), once or from then on, and the
// error the call answers. The layers of this library put the plan in front
// of the real services (images and memory disks, the file calls, the heap),
// so a fault lands where the program would meet it.
#pragma once

#include <stdint.h>

namespace seams {

enum class Op : uint8_t {
  kDiskRead,    // BiosTransfer reading
  kDiskWrite,   // BiosTransfer writing
  kDiskCommit,  // BiosCommit
  kFileCreate,  // DosCreate, DosCreateNew
  kFileWrite,   // DosWrite
  kFileRename,  // DosRename, DosReplace
  kHeapAlloc,   // HeapAlloc (a failing call gives no block)
};

struct Fault {
  Op op;
  // The n-th call of op from the moment the fault is planned (1-based);
  // 0: any call.
  int call = 0;
  // Disk reads and writes: only a call whose sectors include this LBA; -1:
  // any call.
  int sector = -1;
  // false: the first matching call fails, then the fault is spent. true:
  // every matching call fails from then on.
  bool persistent = false;
  // What the failing call answers: the BIOS status for the disk, the DOS
  // error number for files. The heap answers with no block.
  uint16_t error = 0xBB;
};

// Adds a fault to the plan; a call fails by the first fault that matches it.
void PlanFault(const Fault& fault);
// Empties the plan.
void ClearFaults();
// How many calls the plan has failed since the program started.
int FaultsInjected();

// For the layers: whether a planned fault fails this call of op, with its
// error; lba and count are the sectors of a disk transfer (lba -1 when not
// known). Every call counts, failed or not.
bool FaultFor(Op op, int64_t lba, int count, uint16_t* error);
// Whether the plan holds a fault for op that names a sector (the disk layer
// only then works out the LBA of a call).
bool PlansSectorFault(Op op);

// Puts every layer of this library in front of the host's services (done
// at start-up; the calls then pass through unchanged while the plan is
// empty).
void InstallLayers();

}  // namespace seams
