// The layers of this library, each put in front of one host service.
#pragma once

namespace seams {

void InstallDiskLayer();
void InstallFileFilter();
void InstallHeapLayer();

}  // namespace seams
