// The option parser and search's answers to unusable arguments: errors come back as
// values, nothing is scanned, nothing is hung under the partition, and the process
// goes on (these tests run in-process).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_support.h"
#include "engine/engine_internal.h"

namespace {

// These tests hand command lines to the engine at two depths. Parsed runs the parser alone and
// exposes the state it filled, so a table row can check single settings; scan() takes the same
// kind of vector through to a result, with files, folders and read counts to compare. In a
// ParseCase whose result is not kSearchDone, the fields after result are not compared.
struct ParseCase {
    std::vector<std::string> args;
    int result;
    int mode;
    int chunk;
    int block;
    // Counted in blocks, not bytes.
    int skip;
    // Counts entries in the type list, not names on the command line: a single "all" gives 50.
    int types;
    const char* input;
};

// Keeps the argument text, the pointer array and the state together, so pointers into the text
// stay valid for as long as the state is in use.
class Parsed {
public:
    explicit Parsed(std::vector<std::string> args) : args_(std::move(args)) {
        // The program name has to go in before any pointer is taken, because inserting at the
        // front moves the strings. After the loop below, args_ must not change.
        args_.insert(args_.begin(), "search");
        for (std::string& a : args_) argv_.push_back(a.data());
        // The closing null is not counted in argc, which comes from args_: one option gives argc 2
        // and three pointers.
        argv_.push_back(nullptr);
        // Defaults are set first and the options are then applied over them, so a setting that no
        // option names keeps its default, such as chunk 4 and block 512.
        initialize_state(&state_, static_cast<int>(args_.size()), argv_.data());
        result_ = process_command_line(&state_, static_cast<int>(args_.size()), argv_.data());
    }
    // The destructor body runs before the members are destroyed, so the argument text still exists
    // while the state is freed.
    ~Parsed() { free_state(&state_); }
    EngineState& state() { return state_; }
    int result() const { return result_; }

private:
    std::vector<std::string> args_;
    std::vector<char*> argv_;
    EngineState state_{};
    int result_;
};

TEST(Options, ParsesTheOptionSet) {
    const ParseCase cases[] = {
        {{"-q", "-t", "jpg,png,gif,bmp", "-i", "/dev/null"}, kSearchDone, ENGINE_QUICK, 4, 512, 0, 4, "/dev/null"},
        {{"-Q", "-v", "-d", "-a", "-w", "-m"}, kSearchDone,
         ENGINE_QUIET | ENGINE_VERBOSE | ENGINE_INDIRECT | ENGINE_ALL_HEADERS | ENGINE_AUDIT_ONLY | ENGINE_MULTI_INPUT,
         4, 512, 0, 0, nullptr},
        {{"-qQ", "-k1", "-b", "4096", "-s", "3", "-ipath"}, kSearchDone, ENGINE_QUICK | ENGINE_QUIET, 1, 4096, 3, 0, "path"},
        {{"-t", "all"}, kSearchDone, 0, 4, 512, 0, 53, nullptr},
        {{"-t", "mov,vjpeg", "-t", "jpg"}, kSearchDone, 0, 4, 512, 0, 3, nullptr},
        {{"-h"}, kSearchHelp, 0, 4, 512, 0, 0, nullptr},
        {{"-V"}, kSearchVersion, 0, 4, 512, 0, 0, nullptr},
        {{"-x"}, kSearchBadOption, 0, 4, 512, 0, 0, nullptr},
        {{"-k"}, kSearchBadOption, 0, 4, 512, 0, 0, nullptr},
        {{"-k", "0"}, kSearchBadOption, 0, 4, 512, 0, 0, nullptr},
        {{"-k", "4x"}, kSearchBadOption, 0, 4, 512, 0, 0, nullptr},
        {{"-b", "-1"}, kSearchBadOption, 0, 4, 512, 0, 0, nullptr},
        {{"/some/path"}, kSearchBadOption, 0, 4, 512, 0, 0, nullptr},
        {{"-t", "jpeg"}, kSearchUnknownType, 0, 4, 512, 0, 0, nullptr},
        {{"-t", ""}, kSearchUnknownType, 0, 4, 512, 0, 0, nullptr},
        {{"-t", ","}, kSearchUnknownType, 0, 4, 512, 0, 0, nullptr},
        {{"-t", "JPG"}, kSearchUnknownType, 0, 4, 512, 0, 0, nullptr},
    };
    for (const ParseCase& c : cases) {
        std::string label;
        for (const std::string& a : c.args) label += a + " ";
        SCOPED_TRACE(label);
        Parsed p(c.args);
        EXPECT_EQ(p.result(), c.result);
        if (c.result != kSearchDone) continue;
        EXPECT_EQ(p.state().mode, c.mode);
        EXPECT_EQ(p.state().chunk, c.chunk);
        EXPECT_EQ(p.state().block, c.block);
        EXPECT_EQ(p.state().skip, c.skip);
        EXPECT_EQ(p.state().num_types, c.types);
        if (c.input)
            EXPECT_STREQ(p.state().input_file, c.input);
        else
            EXPECT_EQ(p.state().input_file, nullptr);
    }
}

TEST(Options, DefaultsAndTheInvocationStayInBounds) {
    std::vector<std::string> args;
    for (int i = 0; i < 300; ++i) args.push_back("-q");
    Parsed p(args);
    EXPECT_EQ(p.result(), kSearchDone);
    EXPECT_EQ(p.state().chunk, 4);
    EXPECT_EQ(p.state().block, 512);
    EXPECT_EQ(p.state().config_file[0], '/');
    EXPECT_EQ(p.state().output_directory[0], '/');
    // 301 arguments of 3 bytes do not fit the 1024-byte text: it is cut, not overrun.
    EXPECT_LT(strlen(p.state().invocation), sizeof(p.state().invocation));
    // The 13 characters are the program name and the first two options, each followed by one
    // space.
    EXPECT_EQ(strncmp(p.state().invocation, "search -q -q ", 13), 0);
}

// Every unusable vector returns an error before anything is scanned or hung.
TEST(Search, UnusableArgumentsReturnAnErrorWithoutScanning) {
    TempDir dir;
    std::string image = dir.file("card.img");
    write_image(image, 64 * 1024, {{512, fixture("mvr/photo.jpg")}});
    const struct {
        std::vector<std::string> args;
        int result;
    } cases[] = {
        {{"-q", "-t", "", "-i", image}, kSearchUnknownType},   // the helper's mask 8
        {{"-q", "-t", "jpg,foo", "-i", image}, kSearchUnknownType},
        {{"-q", "-t", "jpg,,png", "-i", image}, kSearchUnknownType},
        {{"-q", "-t", "all,all,all,all", "-i", image}, kSearchUnknownType},  // 208 entries > 64
        {{"-q", "-i", image, "-h"}, kSearchHelp},
        {{"-V", "-i", image}, kSearchVersion},
        {{"-q", "-z", "-i", image}, kSearchBadOption},
        {{"-q", image}, kSearchBadOption},            // only -i names the input
        {{"-q", "-t", "jpg"}, kSearchNoInput},
        {{"-q", "-i", dir.file("missing.img")}, kSearchNoInput},
        {{"-q", "-i", dir.path()}, kSearchNoInput},   // a directory
    };
    for (const auto& c : cases) {
        std::string label;
        for (const std::string& a : c.args) label += a + " ";
        SCOPED_TRACE(label);
        ScanResult r = scan(c.args);
        EXPECT_EQ(r.result, c.result);
        EXPECT_TRUE(r.files.empty());
        EXPECT_EQ(r.stats.bytes_read, 0u);
        EXPECT_TRUE(r.folders.empty()) << "no type folder may be hung for a rejected vector";
        EXPECT_EQ(r.callbacks, 0u);
    }
}

TEST(Search, TheHelpersVectorScansTheInputOnce) {
    TempDir dir;
    std::string image = dir.file("card.img");
    Bytes jpg = fixture("mvr/photo.jpg");
    write_image(image, 256 * 1024, {{4096, jpg}});
    ScanResult r = scan({"-q", "-t", "jpg,png,gif,bmp", "-i", image});
    ASSERT_EQ(r.result, kSearchDone);
    // Folders follow the order of the -t list, one for each entry.
    EXPECT_EQ(r.folders, (std::vector<std::string>{"jpg", "png", "gif", "bmp"}));
    // This has to be an ASSERT, since the next line indexes the first element.
    ASSERT_EQ(r.files.size(), 1u);
    // The name is the offset in blocks: 4096 / 512 = 8.
    EXPECT_EQ(r.files[0], (Found{"jpg", "8.jpg", 4096, jpg.size()}));
    EXPECT_EQ(r.stats.input_bytes, 256u * 1024);
    // Bytes read equal to the input size show a single pass shared by the four types; a pass for
    // each type would read 1 MiB.
    EXPECT_EQ(r.stats.bytes_read, 256u * 1024);
}

TEST(Search, WithoutTypesEveryTypeOfAllIsSearched) {
    TempDir dir;
    std::string image = dir.file("card.img");
    write_image(image, 4096, {});
    ScanResult r = scan({"-q", "-i", image});
    ASSERT_EQ(r.result, kSearchDone);
    EXPECT_EQ(r.folders, (std::vector<std::string>{"jpg", "gif", "bmp", "wmv", "mov", "avi", "wav", "htm", "htm",
                                                   "ole", "zip", "rar", "exe", "png", "mpg", "pdf", "mp4", "m4a", "3gp",
                                                   "mov", "heic", "avif", "webp", "mkv", "webm", "mp3", "mp3", "mp3",
                                                   "mp3", "mp3", "mp3", "mp3", "ogg", "opus", "flac", "tif", "tif",
                                                   "psd", "cpp", "cpp", "cpp", "cpp", "cpp", "htm", "htm", "sqlite", "rtf",
                                                   "xml", "xml", "xml", "ppm", "xcf", "txt"}));
}

}  // namespace
