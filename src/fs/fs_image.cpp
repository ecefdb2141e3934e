/*
 * Opens disk images for The Sleuth Kit, either by file name through the library or through
 * descriptors already open, with read callbacks of its own. OpenHeldImage joins the two: it lends
 * the library temporary links to the descriptors, keeps the image if it is a container format, and
 * otherwise reopens the segments as raw through the descriptors. NamedInput does this for a path
 * and its following segments, and reads plain raw input directly. Descriptors stay the caller's
 * except in NamedInput, which closes those it opened.
 */
#include "fs/fs_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tsk/libtsk.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The library's own record comes first, so it can be handed out as the image.
// Segments follow one another: segment i holds the image's bytes up to ends[i].
struct DescriptorImage {
    TSK_IMG_INFO info;
    size_t count;
    const int* fds;
    const uint64_t* ends;
};

// Reads a range that may cross segments. With ends {100, 150}, 30 bytes at 90 become 10 bytes at
// 90 of segment 0 and 20 bytes at 0 of segment 1. The count is short at the image's end and 0
// beyond it.
ssize_t ReadDescriptor(TSK_IMG_INFO* image, TSK_OFF_T offset, char* buffer, size_t length) {
    auto* self = reinterpret_cast<DescriptorImage*>(image);
    if (offset < 0) return -1;
    const uint64_t start = static_cast<uint64_t>(offset);
    size_t got = 0;
    size_t segment = 0;
    while (segment < self->count && self->ends[segment] <= start) ++segment;
    while (got < length && segment < self->count) {
        const uint64_t at = start + got;
        const uint64_t begin = segment ? self->ends[segment - 1] : 0;
        // Also steps over an empty segment, whose end equals the one before it.
        if (at >= self->ends[segment]) {
            ++segment;
            continue;
        }
        const size_t want = static_cast<size_t>(std::min<uint64_t>(length - got, self->ends[segment] - at));
        ssize_t n = pread(self->fds[segment], buffer + got, want, static_cast<off_t>(at - begin));
        if (n < 0 && errno == EINTR) continue;
        // Bytes already read are handed over before an error is reported; -1 means that nothing
        // was read.
        if (n < 0) return got ? static_cast<ssize_t>(got) : -1;
        // A file that now ends before its recorded size would give 0 again and again, so the read
        // stops here.
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// The record is the first member of the calloc'd block, so this frees the tables too. The
// descriptors stay open.
void CloseDescriptor(TSK_IMG_INFO* image) { free(image); }

void StatDescriptor(TSK_IMG_INFO*, FILE* out) { fprintf(out, "raw input by descriptor\n"); }

std::string LibraryError() {
    const char* text = tsk_error_get();
    // Copied before the reset, because the text belongs to the library's error state.
    std::string error = text ? text : "unknown error";
    tsk_error_reset();
    return error;
}

}  // namespace

TSK_IMG_INFO* OpenRawImage(const std::vector<int>& fds, const std::vector<uint64_t>& sizes, unsigned sector_size) {
    const size_t count = fds.size();
    if (count == 0 || sizes.size() != count) return nullptr;
    // One block for the record and its tables: the library frees it through CloseDescriptor.
    const size_t bytes = sizeof(DescriptorImage) + count * (sizeof(uint64_t) + sizeof(int));
    auto* self = static_cast<DescriptorImage*>(calloc(1, bytes));
    if (!self) return nullptr;
    // The 64-bit table comes before the ints, so both are aligned without padding.
    auto* ends = reinterpret_cast<uint64_t*>(self + 1);
    auto* held = reinterpret_cast<int*>(ends + count);
    uint64_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        // Keeps the total within the library's signed offsets; subtracting from the maximum tests
        // this without overflowing.
        if (sizes[i] > static_cast<uint64_t>(INT64_MAX) - total) {
            free(self);
            return nullptr;
        }
        total += sizes[i];
        // Running totals: sizes 100 and 50 give ends 100 and 150.
        ends[i] = total;
        held[i] = fds[i];
    }
    self->count = count;
    self->fds = held;
    self->ends = ends;
    TSK_IMG_INFO* image = tsk_img_open_external(self, static_cast<TSK_OFF_T>(total), sector_size ? sector_size : 512,
                                                ReadDescriptor, CloseDescriptor, StatDescriptor);
    // After a successful open the block goes with the image, through CloseDescriptor; after a
    // failed one it must be freed here.
    if (!image) free(self);
    return image;
}

TSK_IMG_INFO* OpenRawImage(int fd, uint64_t size, unsigned sector_size) {
    return OpenRawImage(std::vector<int>{fd}, std::vector<uint64_t>{size}, sector_size);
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

// Opens the set for real and closes it again. False covers both raw data and files that cannot be
// opened; format is filled in for raw data too, but left alone when the open fails.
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
    // A larger offset would turn negative in the library's signed type.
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
    // "name.001", "name.002", ... (split raw) or "name.E01", "name.E02", ... (E01
    // sets): two or three digits after an optional letter, numbered on from the first.
    const size_t dot = first.rfind('.');
    // The extension must be three characters after the last dot; anything else stands alone as a
    // single segment.
    if (dot == std::string::npos || first.size() - dot != 4) return segments;
    const bool lettered = isalpha(static_cast<unsigned char>(first[dot + 1])) != 0;
    const std::string digits = first.substr(dot + (lettered ? 2 : 1));
    // "disk.img" stops here, since "mg" is left after its letter.
    if (digits.find_first_not_of("0123456789") != std::string::npos) return segments;
    const int width = lettered ? 2 : 3;
    // Counts on from the given file, so "disk.E03" looks for "disk.E04" next and never for earlier
    // ones. The first missing number ends the set.
    for (int number = atoi(digits.c_str()) + 1; number < (lettered ? 100 : 1000); ++number) {
        char next[16];
        // Zero-padded to the set's width: 10 gives "010" in a three-digit set and "10" in a
        // lettered one.
        snprintf(next, sizeof next, "%0*d", width, number);
        std::string name = first.substr(0, dot + (lettered ? 2 : 1)) + next;
        struct stat st;
        if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) break;
        segments.push_back(name);
    }
    return segments;
}

namespace {

std::string LinkName(const std::string& name, size_t index) {
    const size_t slash = name.rfind('/');
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    // These names could not be made as a link inside the folder, or come close to the usual
    // 255-byte limit on a name.
    if (base.empty() || base == "." || base == ".." || base.size() > 200) base = "image" + std::to_string(index);
    return base;
}

}  // namespace

bool ImageLinks::Make(const std::vector<std::string>& names, const std::vector<int>& fds, std::string* why) {
    const char* tmp = getenv("TMPDIR");
    std::string path = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/pictavo-image-XXXXXX";
    // Mode 0711 lets other users reach a link whose name they know, but not list the folder.
    if (!mkdtemp(path.data()) || chmod(path.c_str(), 0711) != 0) {
        *why = std::string("cannot make a folder for the image's names: ") + strerror(errno);
        return false;
    }
    folder_ = path;
    for (size_t i = 0; i < fds.size(); ++i) {
        std::string link = LinkName(i < names.size() ? names[i] : std::string(), i);
        // Two files from different folders may share a last part: for "a/x.001" and "b/x.001" the
        // second link becomes "image1".
        for (const std::string& taken : links_)
            if (taken == link) link = "image" + std::to_string(i);
        // Resolved in the process that opens the link, so it works only there and while the
        // descriptor is open.
        const std::string target = "/proc/self/fd/" + std::to_string(fds[i]);
        if (symlink(target.c_str(), (folder_ + "/" + link).c_str()) != 0) {
            *why = std::string("cannot link the image's names: ") + strerror(errno);
            return false;
        }
        // Noted only once made, so after a failure halfway the destructor removes just the links
        // that exist.
        links_.push_back(link);
    }
    return true;
}

ImageLinks::~ImageLinks() {
    for (const std::string& link : links_) unlink((folder_ + "/" + link).c_str());
    // Comes after the unlinks, because rmdir removes only an empty folder.
    if (!folder_.empty()) rmdir(folder_.c_str());
}

std::vector<std::string> ImageLinks::paths() const {
    std::vector<std::string> out;
    for (const std::string& link : links_) out.push_back(folder_ + "/" + link);
    return out;
}

std::unique_ptr<HeldImage> OpenHeldImage(const std::vector<int>& fds, const std::vector<std::string>& names,
                                         std::string* why) {
    auto held = std::make_unique<HeldImage>();
    {
        // The links live only for the open: a format's library opens its files then
        // and keeps them, so nothing is left behind however this process ends later.
        ImageLinks links;
        if (!links.Make(names, fds, why)) return nullptr;
        held->image = OpenImageFiles(links.paths(), why);
    }
    if (!held->image) return nullptr;
    held->format = held->image->itype != TSK_IMG_TYPE_RAW;
    if (held->format) return held;
    // Raw segments the library would open again by name whenever it reads one:
    // they are read through the descriptors instead.
    CloseImage(held->image);
    // Cleared at once, so no early return below leaves a closed image in held.
    held->image = nullptr;
    std::vector<uint64_t> sizes;
    for (int fd : fds) {
        struct stat st;
        if (fstat(fd, &st) != 0 || st.st_size < 0) {
            *why = std::string("cannot read the size of a segment: ") + strerror(errno);
            return nullptr;
        }
        sizes.push_back(static_cast<uint64_t>(st.st_size));
    }
    held->image = OpenRawImage(fds, sizes, 512);
    if (!held->image) {
        *why = "the raw segments cannot be read";
        return nullptr;
    }
    return held;
}

NamedInput::~NamedInput() {
    // The image may read through the descriptors, so it goes before they are closed.
    held_.reset();
    for (int fd : fds_) close(fd);
}

// False only when path itself cannot be opened. A device or other non-regular file is taken as it
// is, without looking for segments or a format.
bool NamedInput::Open(const std::string& path) {
    int first = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (first < 0) return false;
    fds_.push_back(first);
    struct stat st;
    if (fstat(first, &st) != 0 || !S_ISREG(st.st_mode)) return true;
    std::vector<std::string> names = ImageSegments(path);
    for (size_t i = 1; i < names.size(); ++i) {
        int more = open(names[i].c_str(), O_RDONLY | O_CLOEXEC);
        if (more < 0) break;
        fds_.push_back(more);
    }
    // Cut to the segments that did open, so names and descriptors still match one to one.
    names.resize(fds_.size());
    std::string why;
    held_ = OpenHeldImage(fds_, names, &why);
    if (held_ && !held_->IsFormat() && fds_.size() == 1) held_.reset();  // plain raw: read it directly
    return true;
}

long NamedInput::Read(void* buffer, size_t length, uint64_t offset) {
    // Both ways return the count read, or -1 on failure.
    if (held_) return ReadImage(held_->image, offset, buffer, length);
    return static_cast<long>(pread(fd(), buffer, length, static_cast<off_t>(offset)));
}
