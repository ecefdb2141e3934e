// The carver reads image formats through the library's image layer: a card as raw
// bytes, E01, VMDK, VHD and a split raw set gives the same found files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs_images.h"

namespace {

// "folder/name:size:md5" of every found file, sorted.
std::string Finds(const std::string& out) {
    // The list lies beside the output folder, not in it, so find does not pick it up as a found
    // file.
    const std::string list = out + ".list";
    // Running find from inside the folder keeps its name out of the paths, so lists from different
    // output folders can be compared as text.
    Shell("cd '" + out + "' && find . -type f ! -name audit.txt -exec md5sum {} + | sort > '" + list + "'");
    return ReadFile(list);
}

TEST(ImageFormats, TheCarverFindsTheSameFilesInEveryFormat) {
    const std::string folder = FreshFolder("carve-formats");
    const std::string raw = folder + "/raw.img";
    const std::string fixtures = PICTAVO_CARVE_FIXTURES;
    // With 512-byte blocks the picture starts at byte 51200 and the archive at byte 2560000;
    // notrunc keeps dd from cutting the image short of its 8 MiB.
    ASSERT_TRUE(Shell("truncate -s 8M '" + raw + "' && dd if='" + fixtures + "/camera.jpg' of='" + raw +
                      "' bs=512 seek=100 conv=notrunc 2>/dev/null && dd if='" + fixtures + "/archive.zip' of='" +
                      raw + "' bs=512 seek=5000 conv=notrunc 2>/dev/null"));
    struct Format {
        const char* name;
        std::string command, input;
    };
    // ewfacquire adds .E01 to its target itself. The split gives parts of 3, 3 and 2 MiB, and the
    // carver is handed only the first.
    const std::vector<Format> formats = {
        {"E01", "timeout 120 ewfacquire -u -q -t '" + folder + "/card' -c fast '" + raw + "' >/dev/null 2>&1",
         folder + "/card.E01"},
        {"VMDK", "timeout 120 qemu-img convert -f raw -O vmdk '" + raw + "' '" + folder + "/card.vmdk'",
         folder + "/card.vmdk"},
        {"VHD", "timeout 120 qemu-img convert -f raw -O vpc '" + raw + "' '" + folder + "/card.vhd'",
         folder + "/card.vhd"},
        {"split raw", "cd '" + folder + "' && split -b 3M -d -a 3 --numeric-suffixes=1 raw.img part.",
         folder + "/part.001"},
    };
    const std::string carve = PICTAVO_CARVE_PATH;
    ASSERT_TRUE(Shell("timeout 120 '" + carve + "' -Q -i '" + raw + "' -o '" + folder + "/out-raw' >/dev/null 2>&1"));
    const std::string want = Finds(folder + "/out-raw");
    // The names carry the start sectors set above. Without these two checks, empty lists would
    // match each other and pass.
    ASSERT_NE(want.find("jpg/100.jpg"), std::string::npos) << want;
    ASSERT_NE(want.find("zip/5000.zip"), std::string::npos) << want;
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(Shell(f.command)) << f.command;
        // The index comes from the element's address, so f must stay a reference into formats.
        const std::string out = folder + "/out-" + std::to_string(&f - formats.data());
        EXPECT_TRUE(Shell("timeout 120 '" + carve + "' -Q -i '" + f.input + "' -o '" + out + "' >/dev/null 2>&1"));
        EXPECT_EQ(Finds(out), want);
    }
    Shell("rm -rf '" + folder + "'");
}

}  // namespace
