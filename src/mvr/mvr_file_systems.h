// The helper's use of the file-system layer: an imported image's other segments
// opened as the client and read through the image layer, its partitions listed by
// the sandboxed child, and the child's settings for a given client.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fs/fs_child.h"
#include "fs/fs_image.h"
#include "wire/pod.h"

struct ClientIdentity;

struct ImageSet;

struct ImportedImage {
    std::shared_ptr<ImageSet> image;  // null: plain raw bytes, read by the first descriptor
    uint64_t size = 0;                // bytes of data the image holds
    std::vector<FsVolume> volumes;    // as the child listed them; empty when it could not
};

// Fills *out for the image opened as first_fd (the caller's, left open) at path:
// the set's other segments (opened as the client) and the image layer when the
// library reads a format or a split set, and the volumes. Logs what fails; the
// image is then one partition of plain bytes.
void InspectImage(int first_fd, const char* path, const ClientIdentity* client, ImportedImage* out);

// The child runs as the client, who could open the input (never as root: then as
// the unprivileged user).
FsChildOptions ChildOptionsFor(const ClientIdentity* client);

// The layer's input for a partition node: its descriptor, or its image's segments.
FsInput FsInputOf(const sPodDir* partition);
