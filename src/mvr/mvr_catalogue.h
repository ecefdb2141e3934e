// The Linux device catalogue: mounted volumes, their disks, unmounted partitions
// and whole disks, read from the mount table, sysfs and the devices themselves.
// Which file systems lie on a scanned disk or image is in disks/disks_linux.h.
#pragma once

#include "disks/disks_linux.h"
#include "wire/pod.h"

// Builds a new root with one device per disk and its partition entries; null when
// the mount table cannot be read.
sPodDir* ListDevices(const CatalogueRoots& roots);
