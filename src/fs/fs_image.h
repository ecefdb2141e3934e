// Inputs as the file-system library sees them: a raw file or device read through
// its descriptor, or an image format (split raw, E01, VMDK, VHD, AFF) read through
// the library's image layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TSK_IMG_INFO;

// A raw input read with positioned reads on fd (not taken over; it must stay open
// while the image is in use). Null when the library cannot make the image.
TSK_IMG_INFO* OpenRawImage(int fd, uint64_t size, unsigned sector_size);

// The image made of these files (segments in order), its format detected. Null,
// with *error saying why, when the library reads no image format from them.
TSK_IMG_INFO* OpenImageFiles(const std::vector<std::string>& names, std::string* error);

// True when the library reads an image format other than raw from these files:
// they are then read through the image layer, not as plain bytes. *format gets the
// format's short name ("ewf", "vmdk", "vhd", "aff", "raw").
bool IsImageFormat(const std::vector<std::string>& names, std::string* format);

// The image's size in bytes and positioned read (the library's own cache in front).
uint64_t ImageSize(const TSK_IMG_INFO* image);
long ReadImage(TSK_IMG_INFO* image, uint64_t offset, void* buffer, size_t length);
void CloseImage(TSK_IMG_INFO* image);

// The segments of a split raw image whose first file is first ("card.001" gives
// card.001, card.002, ... as far as they exist), or just first.
std::vector<std::string> ImageSegments(const std::string& first);
