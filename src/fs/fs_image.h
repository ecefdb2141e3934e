// Inputs as the file-system library sees them: a raw file or device read through
// its descriptor, or an image format (split raw, E01, VMDK, VHD, AFF) read through
// the library's image layer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TSK_IMG_INFO;

// A raw input read with positioned reads on fd (not taken over; it must stay open
// while the image is in use). Null when the library cannot make the image.
TSK_IMG_INFO* OpenRawImage(int fd, uint64_t size, unsigned sector_size);
// The same over segments one after another (a split raw set), segment i of sizes[i] bytes.
TSK_IMG_INFO* OpenRawImage(const std::vector<int>& fds, const std::vector<uint64_t>& sizes, unsigned sector_size);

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

// A private folder of links named as an image's segment files (their base names:
// a format finds a set's other files, and a VMDK its extents, by name), each to
// /proc/self/fd/N: whoever follows a link reaches its own descriptor N. The folder
// is search-only for others and goes when this does. Opening by such a link checks
// the file's permissions again, as for any open by name.
class ImageLinks {
public:
    ImageLinks() = default;
    ImageLinks(const ImageLinks&) = delete;
    ImageLinks& operator=(const ImageLinks&) = delete;
    ~ImageLinks();
    // One link per name, to the descriptor numbers fds (as the follower holds them).
    bool Make(const std::vector<std::string>& names, const std::vector<int>& fds, std::string* why);
    const std::string& folder() const { return folder_; }
    const std::vector<std::string>& links() const { return links_; }  // names within the folder
    std::vector<std::string> paths() const;

private:
    std::string folder_;
    std::vector<std::string> links_;
};

// An image read through the library from descriptors this process holds (not
// taken over): an image format opened by way of links to them (gone again once it
// is open), or raw segments read through the descriptors themselves.
struct HeldImage {
    TSK_IMG_INFO* image = nullptr;
    bool format = false;
    ~HeldImage() { CloseImage(image); }
    bool IsFormat() const { return format; }  // an image format, not plain raw bytes
};
std::unique_ptr<HeldImage> OpenHeldImage(const std::vector<int>& fds, const std::vector<std::string>& names,
                                         std::string* why);

// A named input as the carver and the engine read it: an image format, or a split
// raw set ("card.001", "card.002", ...), through the library with every segment
// held open; anything else (a raw file, a device) by positioned reads on fd.
class NamedInput {
public:
    NamedInput() = default;
    NamedInput(const NamedInput&) = delete;
    NamedInput& operator=(const NamedInput&) = delete;
    ~NamedInput();
    // False with errno set when path cannot be opened for reading.
    bool Open(const std::string& path);
    int fd() const { return fds_.empty() ? -1 : fds_[0]; }
    // Read through the library's image layer (then size() is its data's length).
    bool through_image() const { return held_ != nullptr; }
    uint64_t size() const { return held_ ? ImageSize(held_->image) : 0; }
    long Read(void* buffer, size_t length, uint64_t offset);

private:
    std::vector<int> fds_;
    std::unique_ptr<HeldImage> held_;
};
