#include "seams/fault_plan.h"

#include <cstddef>
#include <vector>

#include "seams/layers.h"

namespace seams {

namespace {

struct Planned {
  Fault fault;
  int calls = 0;  // calls of its operation since it was planned
};

std::vector<Planned>& Plan() {
  static std::vector<Planned> plan;
  return plan;
}

int g_injected = 0;

bool Covers(const Fault& f, int64_t lba, int count) {
  if (f.sector < 0) return true;
  return lba >= 0 && f.sector >= lba && f.sector < lba + count;
}

struct Installer {
  Installer() { InstallLayers(); }
} g_installer;

}  // namespace

void PlanFault(const Fault& fault) {
  InstallLayers();
  Plan().push_back(Planned{fault, 0});
}

void ClearFaults() { Plan().clear(); }

int FaultsInjected() { return g_injected; }

bool FaultFor(Op op, int64_t lba, int count, uint16_t* error) {
  std::vector<Planned>& plan = Plan();
  bool failed = false;
  std::size_t spent = plan.size();
  for (std::size_t i = 0; i < plan.size(); ++i) {
    Planned& p = plan[i];
    if (p.fault.op != op) continue;
    ++p.calls;
    if (failed) continue;
    const Fault& f = p.fault;
    bool at_call = f.call == 0 || (f.persistent ? p.calls >= f.call : p.calls == f.call);
    if (!at_call || !Covers(f, lba, count)) continue;
    failed = true;
    *error = f.error;
    if (!f.persistent) spent = i;
  }
  if (spent < plan.size()) plan.erase(plan.begin() + static_cast<std::ptrdiff_t>(spent));
  if (failed) ++g_injected;
  return failed;
}

bool PlansSectorFault(Op op) {
  for (const Planned& p : Plan()) {
    if (p.fault.op == op && p.fault.sector >= 0) return true;
  }
  return false;
}

void InstallLayers() {
  InstallDiskLayer();
  InstallFileFilter();
  InstallHeapLayer();
}

}  // namespace seams
