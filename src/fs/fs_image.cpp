#include "fs/fs_image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <tsk/libtsk.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The library's own record comes first, so it can be handed out as the image.
struct DescriptorImage {
    TSK_IMG_INFO info;
    int fd;
};

ssize_t ReadDescriptor(TSK_IMG_INFO* image, TSK_OFF_T offset, char* buffer, size_t length) {
    auto* self = reinterpret_cast<DescriptorImage*>(image);
    if (offset < 0) return -1;
    size_t got = 0;
    while (got < length) {
        ssize_t n = pread(self->fd, buffer + got, length - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return got ? static_cast<ssize_t>(got) : -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

void CloseDescriptor(TSK_IMG_INFO* image) { free(image); }

void StatDescriptor(TSK_IMG_INFO*, FILE* out) { fprintf(out, "raw input by descriptor\n"); }

std::string LibraryError() {
    const char* text = tsk_error_get();
    std::string error = text ? text : "unknown error";
    tsk_error_reset();
    return error;
}

}  // namespace

TSK_IMG_INFO* OpenRawImage(int fd, uint64_t size, unsigned sector_size) {
    auto* self = static_cast<DescriptorImage*>(calloc(1, sizeof(DescriptorImage)));
    if (!self) return nullptr;
    self->fd = fd;
    TSK_IMG_INFO* image = tsk_img_open_external(self, static_cast<TSK_OFF_T>(size),
                                                sector_size ? sector_size : 512, ReadDescriptor,
                                                CloseDescriptor, StatDescriptor);
    if (!image) free(self);
    return image;
}

TSK_IMG_INFO* OpenImageFiles(const std::vector<std::string>& names, std::string* error) {
    if (names.empty()) {
        if (error) *error = "no image files";
        return nullptr;
    }
    std::vector<const char*> list;
    for (const std::string& name : names) list.push_back(name.c_str());
    TSK_IMG_INFO* image = tsk_img_open_utf8(static_cast<int>(list.size()), list.data(), TSK_IMG_TYPE_DETECT, 0);
    if (!image && error) *error = LibraryError();
    return image;
}

bool IsImageFormat(const std::vector<std::string>& names, std::string* format) {
    TSK_IMG_INFO* image = OpenImageFiles(names, nullptr);
    if (!image) return false;
    const bool container = image->itype != TSK_IMG_TYPE_RAW;
    if (format) *format = tsk_img_type_toname(image->itype);
    tsk_img_close(image);
    return container;
}

uint64_t ImageSize(const TSK_IMG_INFO* image) {
    return image && image->size > 0 ? static_cast<uint64_t>(image->size) : 0;
}

long ReadImage(TSK_IMG_INFO* image, uint64_t offset, void* buffer, size_t length) {
    if (!image || offset > static_cast<uint64_t>(INT64_MAX)) return -1;
    ssize_t n = tsk_img_read(image, static_cast<TSK_OFF_T>(offset), static_cast<char*>(buffer), length);
    if (n < 0) {
        tsk_error_reset();
        errno = EIO;
    }
    return static_cast<long>(n);
}

void CloseImage(TSK_IMG_INFO* image) {
    if (image) tsk_img_close(image);
}

std::vector<std::string> ImageSegments(const std::string& first) {
    std::vector<std::string> segments{first};
    // "name.001", "name.002", ...: three digits, numbered on from the first.
    const size_t dot = first.rfind('.');
    if (dot == std::string::npos || first.size() - dot != 4) return segments;
    const std::string digits = first.substr(dot + 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return segments;
    for (int number = atoi(digits.c_str()) + 1; number <= 999; ++number) {
        char next[16];
        snprintf(next, sizeof next, "%03d", number);
        std::string name = first.substr(0, dot + 1) + next;
        struct stat st;
        if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) break;
        segments.push_back(name);
    }
    return segments;
}
