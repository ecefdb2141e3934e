// DomainDr against the real PictavoHelper under socket activation, on image
// files built from the sample pictures, media and documents.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/events.h"
#include "common/file_util.h"
#include "common/product_paths.h"
#include "domain/domain_dr.h"
#include "domain/preview_cache.h"
#include "common/event_inbox.h"
#include "helper_process.h"
#include "large_movie.h"
#include "loop_mount.h"
#include "test_client.h"

#ifndef PICTAVO_SOURCE_DIR
#define PICTAVO_SOURCE_DIR "."
#endif

namespace {

using namespace std::chrono_literals;

constexpr int kAckMs = 20000;

std::string U(const wxString& s) { return std::string(s.utf8_str()); }

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Placed {
    std::string name;  // the sample's name
    std::string type;  // the folder it is filed under
    uint64_t offset;
    std::string bytes;
};

// An image with the given samples at the given offsets, zeros elsewhere.
std::vector<Placed> BuildImage(const std::string& path, uint64_t size,
                               const std::vector<std::pair<std::string, uint64_t>>& layout) {
    std::vector<Placed> placed;
    FILE* out = std::fopen(path.c_str(), "wb");
    EXPECT_NE(out, nullptr);
    for (const auto& [name, offset] : layout) {
        std::string bytes = ReadFile(std::string(PICTAVO_SOURCE_DIR) + "/scripts/sample/" + name);
        EXPECT_FALSE(bytes.empty()) << name;
        std::fseek(out, static_cast<long>(offset), SEEK_SET);
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        placed.push_back({name, name.substr(name.rfind('.') + 1), offset, bytes});
    }
    std::fclose(out);
    EXPECT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
    return placed;
}

// Pictures at every step bytes.
std::vector<std::pair<std::string, uint64_t>> SpreadLayout(int count, uint64_t step) {
    std::vector<std::pair<std::string, uint64_t>> layout;
    for (int i = 0; i < count; ++i) layout.emplace_back("photo.jpg", (i + 1) * step);
    return layout;
}

class HelperSession : public testing::Test {
protected:
    virtual std::vector<std::pair<std::string, std::string>> HelperEnvironment() const {
        return {{"PICTAVO_AUTHORIZATION", "environment"}};
    }
    void SetUp() override {
        if (BuiltHelperPath().empty()) GTEST_SKIP() << "PictavoHelper is not built";
        HelperOptions options;
        options.environment = HelperEnvironment();
        std::string error;
        ASSERT_TRUE(helper_.Start(options, &error)) << error;
        dr_ = ConnectTestClient(helper_.socket_path(), &inbox_, &error);
        ASSERT_NE(dr_, nullptr) << error;
    }
    void TearDown() override {
        if (HasFailure()) std::fprintf(stderr, "--- the helper's log\n%s\n", helper_.StderrText().c_str());
        delete dr_;
        dr_ = nullptr;
        delete query_.device_list;
        delete device_;
    }

    std::string Work(const std::string& name) const { return helper_.work_dir() + "/" + name; }

    // Device list first (an image is added to it), then the image as a device.
    ZqDir* Import(const std::string& image) {
        dr_->FindDevicePartition(&query_);
        auto list = inbox_.WaitForType(wxEVT_GET_DEVICE_LIST);
        EXPECT_TRUE(list) << "no device list";
        if (!list) return nullptr;
        EXPECT_EQ(list->GetInt(), 0) << "the device list reply parses";
        EXPECT_EQ(dr_->AddDeviceAndPartition(&query_, wxString::FromUTF8(image)), 0);
        auto added = inbox_.WaitForType(wxEVT_ADD_DEVICE_PARTITION);
        EXPECT_TRUE(added);
        if (!added) return nullptr;
        device_ = static_cast<ZqDir*>(EventClientData(*added));
        EXPECT_NE(device_, nullptr);
        if (!device_ || !device_->first_child) return nullptr;
        query_.partition = device_->first_child;
        return query_.partition;
    }

    bool IsScanEvent(const wxThreadEvent& e, int value) const {
        return e.GetEventType() == wxEVT_SCAN_PARTITION_TASK && DomainDr::IsCurrentScanEvent(&query_, e) &&
               e.GetInt() == value;
    }
    bool IsNewFolderEvent(const wxThreadEvent& e) const { return IsScanEvent(e, 0) && EventClientData(e); }

    // A long image (a picture every mebibyte, so its scan is still running when
    // it is paused, stopped or left) at Work("long.img"), imported, and its scan
    // started and past its first found file.
    ZqDir* StartLongScan() {
        BuildImage(Work("long.img"), 256u << 20, SpreadLayout(250, 1 << 20));
        ZqDir* partition = Import(Work("long.img"));
        if (!partition) return nullptr;
        query_.file_type_selection = 1;
        dr_->StartScan(&query_);
        bool found = inbox_.WaitFor([&](const wxThreadEvent& e) { return IsNewFolderEvent(e); }) != nullptr;
        EXPECT_TRUE(found) << "the scan found nothing";
        return found ? partition : nullptr;
    }

    // A small card with the given pictures at Work("card.img"), imported and
    // scanned for pictures; its first found JPEG (null, with a failure, if none).
    ZqFile* ScannedJpeg(const std::vector<std::pair<std::string, uint64_t>>& layout) {
        BuildImage(Work("card.img"), 1 << 20, layout);
        ZqDir* partition = Import(Work("card.img"));
        if (!partition) return nullptr;
        ScanToEnd(1);
        EXPECT_TRUE(partition->dir_map.count("jpg"));
        ZqFile* file = partition->dir_map.count("jpg") ? partition->dir_map["jpg"]->first_file.load() : nullptr;
        EXPECT_NE(file, nullptr);
        return file;
    }

    // Runs a scan to its end; the events of this scan in arrival order.
    std::vector<std::unique_ptr<wxThreadEvent>> ScanToEnd(int mask) {
        query_.file_type_selection = mask;
        dr_->StartScan(&query_);
        std::vector<std::unique_ptr<wxThreadEvent>> events;
        for (;;) {
            auto e = inbox_.WaitFor([](const wxThreadEvent& ev) { return ev.GetEventType() == wxEVT_SCAN_PARTITION_TASK; },
                                    120s);
            EXPECT_TRUE(e) << "the scan did not end";
            if (!e) break;
            if (!DomainDr::IsCurrentScanEvent(&query_, *e)) continue;
            bool end = e->GetInt() == -1;
            events.push_back(std::move(e));
            if (end) break;
        }
        return events;
    }

    void SelectAll(ZqDir* partition) {
        partition->check_state = 1;
        for (ZqDir* f = partition->first_child; f; f = f->next_brother) {
            f->check_state = 1;
            for (ZqFile* file = f->first_file; file; file = file->next_file) file->selected = 1;
        }
    }

    // Runs a recovery into out; the end event (int 0) or a refusal (int -1).
    std::unique_ptr<wxThreadEvent> Recover(const std::string& out, std::vector<std::string>* copied = nullptr,
                                           std::vector<std::string>* failed = nullptr) {
        query_.output_folder = wxString::FromUTF8(out);
        dr_->StartRecovery(&query_);
        for (;;) {
            auto e = inbox_.WaitForType(wxEVT_WRITE_FILE_TASK, 120s);
            EXPECT_TRUE(e) << "the recovery did not end (or its end carried another generation)";
            if (!e) return e;
            // One rule for the dialog: an event of another batch is dropped first,
            // whatever it says; a refusal carries its batch's generation too.
            if (!DomainDr::IsCurrentRecoveryEvent(&query_, *e)) continue;
            if (e->GetInt() == -1 || e->GetInt() == 0) return e;
            if (copied && e->GetInt() == 1) copied->push_back(U(e->GetString()));
            if (failed && e->GetInt() == 2) failed->push_back(U(e->GetString()));
        }
    }

    static int CountFiles(ZqDir* partition) {
        int n = 0;
        for (ZqDir* f = partition->first_child; f; f = f->next_brother)
            for (ZqFile* file = f->first_file; file; file = file->next_file) ++n;
        return n;
    }

    HelperProcess helper_;
    DomainDr* dr_ = nullptr;
    EventInbox inbox_;
    RecoveryQueryObject query_;
    ZqDir* device_ = nullptr;
};

const std::vector<std::pair<std::string, uint64_t>> kSampleLayout = {
    {"photo.jpg", 0x10000}, {"photo2.jpg", 0x20000}, {"chart.png", 0x30000}, {"anim.gif", 0x40000},
    {"logo.bmp", 0x50000},  {"tone.wav", 0x60000},   {"clip.avi", 0x70000},  {"notes.pdf", 0x80000},
};

TEST_F(HelperSession, ImportScanRecoverEverySampleByteExact) {
    std::string image = Work("Karte-ü.img");
    auto placed = BuildImage(image, 2 << 20, kSampleLayout);
    ZqDir* partition = Import(image);
    ASSERT_NE(partition, nullptr);
    EXPECT_EQ(U(partition->path), image);
    EXPECT_EQ(partition->size, uint64_t{2} << 20);

    auto events = ScanToEnd(0);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()->GetInt(), -1);
    int last_percent = 0;
    std::vector<std::string> reported_folders;
    for (const auto& e : events) {
        void* data = EventClientData(*e);
        if (data) {
            reported_folders.push_back(U(static_cast<ZqFile*>(data)->parent->name));
        } else if (e->GetInt() > 0) {
            EXPECT_GT(e->GetInt(), last_percent) << "percentages rise";
            last_percent = e->GetInt();
        }
    }
    EXPECT_EQ(last_percent, 100);
    std::vector<std::string> folders;
    for (ZqDir* f = partition->first_child; f; f = f->next_brother) folders.push_back(U(f->name));
    EXPECT_EQ(reported_folders, folders) << "one report per new type folder, in order";

    // Every sample found at its offset with its size, each found file filed once.
    std::set<std::tuple<std::string, uint64_t, uint64_t>> seen;
    for (ZqDir* f = partition->first_child; f; f = f->next_brother)
        for (ZqFile* file = f->first_file; file; file = file->next_file)
            EXPECT_TRUE(seen.insert({U(file->name), file->offset, file->size}).second) << U(file->name);
    for (const Placed& p : placed) {
        ZqDir* folder = partition->dir_map.count(p.type) ? partition->dir_map[p.type] : nullptr;
        ASSERT_NE(folder, nullptr) << p.name;
        bool found = false;
        for (ZqFile* file = folder->first_file; file; file = file->next_file)
            found |= file->offset == p.offset && file->size == p.bytes.size();
        EXPECT_TRUE(found) << p.name << " at " << p.offset;
    }

    // Recovery into a non-ASCII folder: every sample byte-exact at out/type/name.
    SelectAll(partition);
    std::string out = Work("Wiederhergestellt-ü");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    query_.write_report = true;
    auto end = Recover(out);
    ASSERT_TRUE(end);
    ASSERT_EQ(end->GetInt(), 0);
    const std::string header = "name,original path,size,offset,type,outcome\n";
    std::string first_report = ReadFile(out + "/recovery-report.csv");
    ASSERT_EQ(first_report.rfind(header, 0), 0u) << first_report;
    EXPECT_NE(first_report.find(",recovered\n"), std::string::npos) << first_report;
    EXPECT_EQ(query_.recovered.load(), CountFiles(partition));
    EXPECT_EQ(query_.failed.load(), 0);
    for (const Placed& p : placed) {
        std::string target = out + "/" + p.type + "/" + std::to_string(p.offset / 512) + "." + p.type;
        EXPECT_EQ(ReadFile(target), p.bytes) << target;
    }

    // Again into the same folder: nothing is overwritten, the copies get " (1)".
    auto again = Recover(out);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetInt(), 0);
    for (const Placed& p : placed) {
        std::string stem = out + "/" + p.type + "/" + std::to_string(p.offset / 512);
        EXPECT_EQ(ReadFile(stem + " (1)." + p.type), p.bytes) << stem;
        EXPECT_EQ(ReadFile(stem + "." + p.type), p.bytes) << stem;
    }
    // The report keeps the first batch's rows and adds the second's under the one header.
    EXPECT_EQ(ReadFile(out + "/recovery-report.csv"), first_report + first_report.substr(header.size()));
}

// Commands queued together reach the helper in the order they were queued,
// so its answers come back in that order too.
TEST_F(HelperSession, CommandsGoOutOldestFirst) {
    const int kImages = 24;
    std::vector<std::string> images;
    for (int i = 0; i < kImages; ++i) {
        images.push_back(Work("card-" + std::to_string(i) + ".img"));
        BuildImage(images.back(), 64 << 10, {});
    }
    dr_->FindDevicePartition(&query_);
    ASSERT_TRUE(inbox_.WaitForType(wxEVT_GET_DEVICE_LIST));
    for (const std::string& image : images) ASSERT_EQ(dr_->AddDeviceAndPartition(&query_, wxString::FromUTF8(image)), 0);
    std::vector<std::string> answered;
    for (int i = 0; i < kImages; ++i) {
        auto added = inbox_.WaitForType(wxEVT_ADD_DEVICE_PARTITION);
        ASSERT_TRUE(added);
        std::unique_ptr<ZqDir> device(static_cast<ZqDir*>(EventClientData(*added)));
        ASSERT_TRUE(device && device->first_child);
        answered.push_back(U(device->first_child.load()->path));
    }
    EXPECT_EQ(answered, images);
}

// An image the helper refuses comes back at once as an event with its reason,
// in turn with the images around it, not as a wait for an answer that never comes.
TEST_F(HelperSession, ARefusedImageIsAnEventWithTheHelpersReason) {
    const std::string good = Work("card.img");
    BuildImage(good, 64 << 10, {});
    dr_->FindDevicePartition(&query_);
    ASSERT_TRUE(inbox_.WaitForType(wxEVT_GET_DEVICE_LIST));
    struct Case {
        std::string path;
        const char* why;  // "" for an image that is added
    } cases[] = {{"/proc/self/maps", "it is empty"}, {good, ""}, {Work("missing.img"), "No such file"}};
    for (const Case& c : cases) ASSERT_EQ(dr_->AddDeviceAndPartition(&query_, wxString::FromUTF8(c.path)), 0);
    for (const Case& c : cases) {
        auto added = inbox_.WaitForType(wxEVT_ADD_DEVICE_PARTITION);
        ASSERT_TRUE(added) << c.path;
        std::unique_ptr<ZqDir> device(static_cast<ZqDir*>(EventClientData(*added)));
        if (!*c.why) {
            EXPECT_EQ(added->GetInt(), kImageAdded);
            ASSERT_TRUE(device && device->first_child);
            EXPECT_EQ(U(device->first_child.load()->path), c.path);
            continue;
        }
        EXPECT_EQ(added->GetInt(), kImageRefused) << c.path;
        EXPECT_EQ(device, nullptr);
        EXPECT_NE(U(added->GetString()).find(c.why), std::string::npos) << U(added->GetString());
    }
}

TEST_F(HelperSession, RefusalsComeBeforeAnyFolderIsMade) {
    std::string image = Work("card.img");
    BuildImage(image, 1 << 20, {{"photo.jpg", 0x10000}, {"chart.png", 0x20000}});
    ZqDir* partition = Import(image);
    ASSERT_NE(partition, nullptr);
    ScanToEnd(1);
    ASSERT_NE(partition->first_child.load(), nullptr);

    // Checked folders, but no file selected: "Nothing selected." and no folder.
    partition->check_state = 1;
    for (ZqDir* f = partition->first_child; f; f = f->next_brother) f->check_state = 1;
    std::string out = Work("out");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    auto nothing = Recover(out);
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->GetInt(), -1);
    EXPECT_EQ(U(nothing->GetString()), "Nothing selected.");
    EXPECT_EQ(nothing->GetExtraLong(), query_.recovery_generation.load());
    EXPECT_FALSE(FileUtil::Exists(out + "/jpg"));

    // A folder whose name would start a command on the wire is refused.
    SelectAll(partition);
    std::string bad = Work("x COMMAND:GetDeviceList");
    ASSERT_EQ(mkdir(bad.c_str(), 0755), 0);
    auto refused = Recover(bad);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->GetInt(), -1);
    EXPECT_NE(U(refused->GetString()).find("COMMAND:"), std::string::npos);
    EXPECT_FALSE(FileUtil::Exists(bad + "/jpg"));
    wxString error;
    EXPECT_NE(dr_->AddDeviceAndPartition(&query_, wxString::FromUTF8(bad + "/card.img"), &error), 0);
    EXPECT_FALSE(error.empty());
}

// Recovering into a file system mounted from the scanned image: refused before
// any type folder is made there (each would overwrite what is still to be found).
TEST_F(HelperSession, RecoveryOntoTheScannedImageIsRefusedBeforeAnyFolder) {
    LoopMount card(helper_.work_dir());
    if (!card.ok()) GTEST_SKIP() << card.why();
    // A picture in the card's file system, written through to the image.
    { std::ofstream(card.mount_point() + "/photo.jpg", std::ios::binary)
          << ReadFile(std::string(PICTAVO_SOURCE_DIR) + "/scripts/sample/photo.jpg"); }
    sync();
    ZqDir* partition = Import(card.image());
    ASSERT_NE(partition, nullptr);
    ScanToEnd(1);
    ASSERT_GE(CountFiles(partition), 1) << "the picture in the card was not found";
    SelectAll(partition);
    std::string out = card.mount_point() + "/recovered";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    auto refused = Recover(out);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->GetInt(), -1);
    EXPECT_EQ(U(refused->GetString()), "Recovery output dir can not in scanning disk.");
    EXPECT_FALSE(FileUtil::Exists(out + "/jpg")) << "a folder was made on the scanned image";
}

// A copy the helper cannot make, and one it refuses (its runs leave the
// partition), are each counted as failed with the helper's reason, in the count
// and in the report; the copy beside them comes back.
TEST_F(HelperSession, FailedCopyIsReportedAsFailed) {
    std::string image = Work("card.img");
    BuildImage(image, 1 << 20, {{"photo.jpg", 0x10000}, {"chart.png", 0x20000}, {"anim.gif", 0x30000}});
    ZqDir* partition = Import(image);
    ASSERT_NE(partition, nullptr);
    ScanToEnd(1);
    SelectAll(partition);
    ASSERT_TRUE(partition->dir_map.count("gif") && partition->dir_map["gif"]->first_file.load());
    ZqFile* gif = partition->dir_map["gif"]->first_file.load();
    gif->runs = {{uint64_t{1} << 40, gif->size}};
    std::string out = Work("out");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    // A file where the jpg folder should be: the jpg copy cannot be made.
    { std::ofstream(out + "/jpg") << "in the way"; }
    query_.write_report = true;
    std::vector<std::string> copied, failed;
    auto end = Recover(out, &copied, &failed);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->GetInt(), 0);
    EXPECT_EQ(query_.failed.load(), 2);
    EXPECT_EQ(query_.recovered.load(), 1);
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_NE(copied[0].find("/png/"), std::string::npos);
    ASSERT_EQ(failed.size(), 2u) << "each failed copy has its own event";
    const std::map<std::string, std::string> expected_reasons = {
        {"/jpg/", "cannot create the copy as you: Not a directory"},
        {"/gif/", "refused: run 0 does not lie within the partition"},
    };
    const std::string report = ReadFile(out + "/recovery-report.csv");
    for (const auto& [folder, reason] : expected_reasons) {
        SCOPED_TRACE(folder);
        auto target = std::find_if(failed.begin(), failed.end(),
                                   [&](const std::string& path) { return path.find(folder) != std::string::npos; });
        ASSERT_NE(target, failed.end());
        auto why = query_.failure_reasons.find(*target);
        ASSERT_NE(why, query_.failure_reasons.end());
        EXPECT_EQ(why->second, reason);
        EXPECT_NE(report.find(",failed: " + reason + "\n"), std::string::npos) << report;
    }
    EXPECT_NE(report.find(",recovered\n"), std::string::npos) << report;
}

TEST_F(HelperSession, PreviewUsesAPrivateFolderPerScan) {
    ZqFile* file = ScannedJpeg({{"photo.jpg", 0x10000}});
    ASSERT_NE(file, nullptr);
    const std::string photo = ReadFile(std::string(PICTAVO_SOURCE_DIR) + "/scripts/sample/photo.jpg");

    ASSERT_EQ(dr_->PreviewFile(&query_, file), 0);
    auto shown = inbox_.WaitForType(wxEVT_PREVIEW_SELECTED_FILE);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->GetInt(), 1) << "the copy is complete";
    std::string path = U(shown->GetString());
    std::string folder = dr_->PreviewFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(path.rfind(PrivateTempRoot() + "/", 0), 0u) << path;
    EXPECT_EQ(path.rfind(folder + "/", 0), 0u);
    struct stat st;
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(ReadFile(path), photo);

    // The same file again: served from the copy that is already there.
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    ASSERT_EQ(dr_->PreviewFile(&query_, file), 0);
    auto again = inbox_.WaitForType(wxEVT_PREVIEW_SELECTED_FILE);
    ASSERT_TRUE(again);
    EXPECT_EQ(U(again->GetString()), path);
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

    // A found file whose name is not the helper's shape is never previewed.
    ZqFile odd;
    odd.name = "../../../etc/x.jpg";
    odd.size = 10;
    EXPECT_NE(dr_->PreviewFile(&query_, &odd), 0);

    // Back retires the scan's preview folder.
    EXPECT_TRUE(dr_->DeletePodDirChild(&query_, kAckMs));
    EXPECT_FALSE(FileUtil::Exists(folder));
}

// A preview the helper cannot copy (its pieces leave the partition) is answered with
// why, and the browser hears of both: no copy, and the helper's reason.
TEST_F(HelperSession, APreviewTheHelperCannotCopySaysWhy) {
    ZqFile* file = ScannedJpeg({{"photo.jpg", 0x10000}});
    ASSERT_NE(file, nullptr);
    file->runs = {{file->offset, 512}, {uint64_t{1} << 40, file->size - 512}};
    ASSERT_EQ(dr_->PreviewFile(&query_, file), 0);
    auto answered = inbox_.WaitForType(wxEVT_PREVIEW_SELECTED_FILE);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->GetInt(), 0) << "no copy";
    wxString why;
    const std::string path = U(PreviewEventPath(answered->GetString(), &why));
    EXPECT_EQ(path.rfind(dr_->PreviewFolder() + "/", 0), 0u) << path;
    EXPECT_FALSE(FileUtil::Exists(path));
    EXPECT_EQ(U(why).rfind("refused: ", 0), 0u) << U(why);
    EXPECT_NE(U(why).find("within the partition"), std::string::npos) << U(why);
}

// The helper answers a preview with its path between braces, so a preview
// folder whose path could cut the stream is refused at once rather than
// waiting for an answer that cannot be read.
TEST_F(HelperSession, PreviewRefusedWhereItsPathCouldCutTheStream) {
    ZqFile* file = ScannedJpeg({{"photo.jpg", 0x10000}});
    ASSERT_NE(file, nullptr);
    std::string runtime = Work("run COMMAND:x");
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    std::string saved = old ? old : "";
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    int result = dr_->PreviewFile(&query_, file);
    if (old)
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    EXPECT_NE(result, 0);
}

// A decoder that holds each picture until the test lets it go, as a slow or
// hostile picture would; its results are numbered.
struct SlowDecoder {
    static inline std::mutex mutex;
    static inline std::condition_variable cond;
    static inline int entered = 0;
    static inline int released = 0;
    static inline int made = 0;
    static inline std::vector<int> disposed;

    static void* Decode(const wxString&) {
        std::unique_lock<std::mutex> lock(mutex);
        int mine = ++entered;
        cond.notify_all();
        // Bounded, so a client that decodes on the wrong thread fails rather than hangs.
        cond.wait_for(lock, 30s, [&] { return released >= mine; });
        return new int(++made);
    }
    static void Dispose(void* picture) {
        std::lock_guard<std::mutex> lock(mutex);
        disposed.push_back(*static_cast<int*>(picture));
        delete static_cast<int*>(picture);
    }
    static bool WaitEntered(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        return cond.wait_for(lock, 60s, [&] { return entered >= n; });
    }
    static void Release(int n) {
        std::lock_guard<std::mutex> lock(mutex);
        released = n;
        cond.notify_all();
    }
    static void Reset() {
        std::lock_guard<std::mutex> lock(mutex);
        entered = released = made = 0;
        disposed.clear();
    }
};

TEST_F(HelperSession, PreviewDecodesOffTheMessageThreadsAndDropsOvertakenResults) {
    ZqFile* file = ScannedJpeg({{"photo.jpg", 0x10000}, {"photo2.jpg", 0x20000}});
    ASSERT_NE(file, nullptr);
    SlowDecoder::Reset();
    dr_->SetPreviewDecoder(SlowDecoder::Decode, SlowDecoder::Dispose);

    // The first picture is held in the decoder.
    ASSERT_EQ(dr_->PreviewFile(&query_, file), 0);
    ASSERT_TRUE(SlowDecoder::WaitEntered(1));
    // Meanwhile replies are still handled, and asking again (the copy is there
    // now) returns at once instead of decoding on the caller's thread.
    dr_->FindDevicePartition(&query_);
    EXPECT_TRUE(inbox_.WaitForType(wxEVT_GET_DEVICE_LIST, 20s)) << "a held picture stalls the replies";
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(dr_->PreviewFile(&query_, file), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "the cached copy was decoded on the caller's thread";

    // The first result is overtaken by the second request: only the second is posted.
    SlowDecoder::Release(2);
    auto shown = inbox_.WaitForType(wxEVT_PREVIEW_SELECTED_FILE);
    ASSERT_TRUE(shown);
    std::unique_ptr<int> picture(static_cast<int*>(EventClientData(*shown)));
    ASSERT_TRUE(picture);
    EXPECT_EQ(*picture, 2);
    EXPECT_EQ(shown->GetExtraLong(), query_.scan_generation.load());
    EXPECT_EQ(U(shown->GetString()), dr_->PreviewFolder() + "/" + PreviewCopyName(*file));
    {
        std::lock_guard<std::mutex> lock(SlowDecoder::mutex);
        EXPECT_EQ(SlowDecoder::disposed, std::vector<int>{1});
    }

    // A picture still being decoded when the scan's results go is not wanted either.
    ASSERT_EQ(dr_->PreviewFile(&query_, file), 0);
    ASSERT_TRUE(SlowDecoder::WaitEntered(3));
    EXPECT_TRUE(dr_->DeletePodDirChild(&query_, kAckMs));
    SlowDecoder::Release(3);
    dr_->FindDevicePartition(&query_);
    ASSERT_TRUE(inbox_.WaitForType(wxEVT_GET_DEVICE_LIST, 20s));
    {
        std::unique_lock<std::mutex> lock(SlowDecoder::mutex);
        EXPECT_TRUE(SlowDecoder::cond.wait_for(lock, 30s, [] { return SlowDecoder::disposed.size() == 2; }));
    }
    EXPECT_FALSE(inbox_.WaitForType(wxEVT_PREVIEW_SELECTED_FILE, 200ms)) << "a retired preview was posted";
    dr_->SetPreviewDecoder(nullptr);
}

// Thumbnails come a page at a time: every one of the latest page is posted
// (one event each), a newer page drops what of the older one is still to
// come, and a preview asked for meanwhile is decoded before the page's rest.
TEST_F(HelperSession, ThumbnailsOfThePageAskedLastAreEachPostedOnce) {
    ZqFile* first = ScannedJpeg({{"photo.jpg", 0x10000}, {"photo2.jpg", 0x30000}, {"photo.jpg", 0x50000}, {"photo2.jpg", 0x70000}});
    ASSERT_NE(first, nullptr);
    std::vector<ZqFile*> files;
    for (ZqFile* file = first; file; file = file->next_file.load()) files.push_back(file);
    ASSERT_EQ(files.size(), 4u);
    SlowDecoder::Reset();
    dr_->SetThumbnailDecoder(SlowDecoder::Decode, SlowDecoder::Dispose);
    auto thumbnail_of = [&](const wxThreadEvent& e) {
        for (ZqFile* file : files)
            if (PreviewEventCopyName(e.GetString()) == PreviewCopyName(*file)) return file;
        return static_cast<ZqFile*>(nullptr);
    };

    // Page one's first thumbnail is held in the decoder while page two is asked for.
    ASSERT_EQ(dr_->PreviewThumbnails(&query_, {files[0], files[1]}), 2);
    ASSERT_TRUE(SlowDecoder::WaitEntered(1));
    ASSERT_EQ(dr_->PreviewThumbnails(&query_, {files[2], files[3]}), 2);
    SlowDecoder::Release(100);
    std::set<ZqFile*> shown;
    while (shown.size() < 2) {
        auto e = inbox_.WaitForType(wxEVT_PREVIEW_THUMBNAIL, 60s);
        ASSERT_TRUE(e) << "page two's thumbnails did not all come";
        std::unique_ptr<int> picture(static_cast<int*>(EventClientData(*e)));
        EXPECT_TRUE(picture);
        EXPECT_EQ(e->GetInt(), 1);
        EXPECT_EQ(e->GetExtraLong(), query_.scan_generation.load());
        ZqFile* file = thumbnail_of(*e);
        EXPECT_TRUE(file == files[2] || file == files[3]) << U(e->GetString());
        EXPECT_TRUE(shown.insert(file).second) << "twice: " << U(e->GetString());
    }
    EXPECT_FALSE(inbox_.WaitForType(wxEVT_PREVIEW_THUMBNAIL, 300ms)) << "an older page's thumbnail was posted";
    {
        std::lock_guard<std::mutex> lock(SlowDecoder::mutex);
        EXPECT_EQ(SlowDecoder::disposed, std::vector<int>{1}) << "the held one of page one is not wanted";
    }

    // All four copies are there now: the page is decoded from them in its order,
    // and a preview asked for while the first is held comes next.
    SlowDecoder::Reset();
    ASSERT_EQ(dr_->PreviewThumbnails(&query_, files), 4);
    ASSERT_TRUE(SlowDecoder::WaitEntered(1));
    dr_->SetPreviewDecoder(nullptr);
    ASSERT_EQ(dr_->PreviewFile(&query_, files[3]), 0);
    SlowDecoder::Release(100);
    std::vector<std::string> order;
    for (int i = 0; i < 5; ++i) {
        auto e = inbox_.WaitFor([](const wxThreadEvent& ev) {
            return ev.GetEventType() == wxEVT_PREVIEW_THUMBNAIL || ev.GetEventType() == wxEVT_PREVIEW_SELECTED_FILE;
        }, 60s);
        ASSERT_TRUE(e) << "after " << order.size() << " of 5";
        if (e->GetEventType() == wxEVT_PREVIEW_THUMBNAIL) delete static_cast<int*>(EventClientData(*e));
        ZqFile* file = thumbnail_of(*e);
        ASSERT_NE(file, nullptr);
        size_t at = size_t(std::find(files.begin(), files.end(), file) - files.begin());
        order.push_back((e->GetEventType() == wxEVT_PREVIEW_THUMBNAIL ? "thumbnail " : "preview ") +
                        std::to_string(at));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"thumbnail 0", "preview 3", "thumbnail 1", "thumbnail 2",
                                               "thumbnail 3"}));
    dr_->SetThumbnailDecoder(nullptr);
}

// Two found files of one name (as 100/IMG_0001.JPG and 101/IMG_0001.JPG) get a
// copy each: both thumbnails come, each of its own file's bytes, and a preview
// of the second shows the second; the files' paths are left as they were.
TEST_F(HelperSession, SameNamedFilesGetCopiesOfTheirOwn) {
    ZqFile* first = ScannedJpeg({{"photo.jpg", 0x10000}, {"photo2.jpg", 0x30000}});
    ASSERT_NE(first, nullptr);
    ZqFile* second = first->next_file.load();
    ASSERT_NE(second, nullptr);
    for (ZqFile* file : {first, second}) {
        file->name = "IMG_0001.JPG";
        file->path = "/recovered/IMG_0001.JPG";
    }
    ASSERT_EQ(first->DiskName(), second->DiskName());
    const std::string sample = std::string(PICTAVO_SOURCE_DIR) + "/scripts/sample/";
    const std::string bytes_of_first = ReadFile(sample + "photo.jpg"), bytes_of_second = ReadFile(sample + "photo2.jpg");
    ASSERT_NE(bytes_of_first, bytes_of_second);
    dr_->SetThumbnailDecoder(nullptr);
    dr_->SetPreviewDecoder(nullptr);

    ASSERT_EQ(dr_->PreviewThumbnails(&query_, {first, second}), 2);
    std::map<std::string, std::string> copies;  // copy name -> its bytes
    while (copies.size() < 2) {
        auto e = inbox_.WaitForType(wxEVT_PREVIEW_THUMBNAIL, 60s);
        ASSERT_TRUE(e) << "a thumbnail did not come; " << copies.size() << " came";
        EXPECT_EQ(e->GetInt(), 1) << U(e->GetString());
        EXPECT_TRUE(copies.emplace(PreviewEventCopyName(e->GetString()), ReadFile(U(e->GetString()))).second)
            << "twice: " << U(e->GetString());
    }
    ASSERT_EQ(copies.count(PreviewCopyName(*first)), 1u);
    ASSERT_EQ(copies.count(PreviewCopyName(*second)), 1u);
    EXPECT_EQ(copies[PreviewCopyName(*first)], bytes_of_first);
    EXPECT_EQ(copies[PreviewCopyName(*second)], bytes_of_second);
    // The extension stays last, for a decoder that goes by it.
    EXPECT_EQ(PreviewCopyName(*first).substr(PreviewCopyName(*first).size() - 4), ".JPG");

    ASSERT_EQ(dr_->PreviewFile(&query_, second), 0);
    auto shown = inbox_.WaitForType(wxEVT_PREVIEW_SELECTED_FILE, 60s);
    ASSERT_TRUE(shown);
    EXPECT_EQ(PreviewEventCopyName(shown->GetString()), PreviewCopyName(*second));
    EXPECT_EQ(ReadFile(U(shown->GetString())), bytes_of_second);
    for (ZqFile* file : {first, second}) EXPECT_EQ(file->path.utf8(), "/recovered/IMG_0001.JPG");
}

// The scan's state is recorded before StartScan returns, so a stop pressed at
// once is not lost behind the scan's start.
TEST_F(HelperSession, StopPressedAtOnceStopsTheScan) {
    BuildImage(Work("long.img"), 256u << 20, SpreadLayout(250, 1 << 20));
    ZqDir* partition = Import(Work("long.img"));
    ASSERT_NE(partition, nullptr);
    query_.file_type_selection = 1;
    dr_->StartScan(&query_);
    ASSERT_TRUE(dr_->StopScan(&query_, kAckMs));
    EXPECT_EQ(gOperateFileStatus.load(), ScanState::kStopped);
    EXPECT_TRUE(inbox_.WaitFor([&](const wxThreadEvent& e) { return IsScanEvent(e, kScanEventEnded); }));
    EXPECT_TRUE(dr_->WaitScanFinished(&query_, kAckMs));
    EXPECT_LT(CountFiles(partition), 250) << "the stop was lost";
}

TEST_F(HelperSession, PauseResumeAndALateFileAfterBackIsDropped) {
    std::string image = Work("long.img");
    ZqDir* partition = StartLongScan();
    ASSERT_NE(partition, nullptr);
    long generation = query_.scan_generation;

    ASSERT_TRUE(dr_->PauseScan(&query_, kAckMs));
    int paused_count = CountFiles(partition);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(CountFiles(partition), paused_count) << "nothing arrives while paused";
    ASSERT_LT(paused_count, 250) << "the scan ended before the pause";

    ASSERT_TRUE(dr_->ResumeScan(&query_, kAckMs));
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (CountFiles(partition) == paused_count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_GT(CountFiles(partition), paused_count) << "the scan goes on after resume";

    // Back while the scan is paused and unfinished: the bounded wait gives up,
    // the results go, and what the resumed scan still sends is dropped.
    ASSERT_TRUE(dr_->PauseScan(&query_, kAckMs));
    EXPECT_FALSE(dr_->DeletePodDirChild(&query_, 200));
    EXPECT_EQ(partition->first_child.load(), nullptr);
    EXPECT_EQ(query_.scan_generation.load(), 0);
    uint64_t dropped_before = dr_->StaleMessagesDropped();
    ASSERT_TRUE(dr_->ResumeScan(&query_, kAckMs));
    deadline = std::chrono::steady_clock::now() + 60s;
    while (dr_->StaleMessagesDropped() == dropped_before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_GT(dr_->StaleMessagesDropped(), dropped_before) << "late messages of the left scan are dropped";
    ASSERT_TRUE(dr_->StopScan(&query_, kAckMs));
    EXPECT_TRUE(dr_->WaitScansIdle(60000));
    EXPECT_EQ(partition->first_child.load(), nullptr) << "nothing was filed after Back";
    // The helper was told to free the results only once its scan had ended.
    std::string freed = "FreeSubPodDir: freed the scan results of " + image;
    deadline = std::chrono::steady_clock::now() + 30s;
    while (helper_.StdoutText().find(freed) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_NE(helper_.StdoutText().find(freed), std::string::npos) << helper_.StdoutText();
    EXPECT_EQ(helper_.StdoutText().find("FreeSubPodDir: stopping the scan"), std::string::npos) << helper_.StdoutText();
    for (const auto& e : inbox_.TakeAll()) {
        if (e->GetEventType() != wxEVT_SCAN_PARTITION_TASK) continue;
        EXPECT_EQ(e->GetExtraLong(), generation);
        EXPECT_FALSE(DomainDr::IsCurrentScanEvent(&query_, *e)) << "the page drops them all";
    }

    // The same partition scanned again starts afresh and ends normally.
    auto events = ScanToEnd(1);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()->GetInt(), -1);
    EXPECT_EQ(CountFiles(partition), 250);
}

// The next scan starts while the left one has not ended: the helper stops the
// old one first, and its end and late messages must not touch the new one.
TEST_F(HelperSession, ALateFinishDoesNotEndTheNextScan) {
    std::string long_image = Work("long.img");
    BuildImage(long_image, 256u << 20, SpreadLayout(250, 1 << 20));
    std::string short_image = Work("short.img");
    std::vector<std::pair<std::string, uint64_t>> pngs;
    for (int i = 1; i <= 20; ++i) pngs.emplace_back("chart.png", i * 8192);
    BuildImage(short_image, 1 << 20, pngs);
    ZqDir* first = Import(long_image);
    ASSERT_NE(first, nullptr);
    ZqDir* first_device = device_;

    ASSERT_EQ(dr_->AddDeviceAndPartition(&query_, wxString::FromUTF8(short_image)), 0);
    auto added = inbox_.WaitForType(wxEVT_ADD_DEVICE_PARTITION);
    ASSERT_TRUE(added);
    std::unique_ptr<ZqDir> second_device(static_cast<ZqDir*>(EventClientData(*added)));
    ASSERT_TRUE(second_device && second_device->first_child);
    ZqDir* second = second_device->first_child;

    query_.partition = first;
    query_.file_type_selection = 1;
    dr_->StartScan(&query_);
    ASSERT_TRUE(inbox_.WaitFor([&](const wxThreadEvent& e) { return IsNewFolderEvent(e); }));
    ASSERT_TRUE(dr_->PauseScan(&query_, kAckMs));
    EXPECT_FALSE(dr_->DeletePodDirChild(&query_, 100));

    query_.partition = second;
    dr_->StartScan(&query_);
    long generation = query_.scan_generation;
    ASSERT_TRUE(dr_->WaitScansIdle(60000));
    int ends = 0;
    for (const auto& e : inbox_.TakeAll())
        if (e->GetEventType() == wxEVT_SCAN_PARTITION_TASK && e->GetExtraLong() == generation && e->GetInt() == -1)
            ++ends;
    EXPECT_EQ(ends, 1) << "only the new scan's own end ends it";
    EXPECT_EQ(CountFiles(second), 20);
    EXPECT_FALSE(second->dir_map.count("jpg")) << "nothing of the old scan is filed under the new one";
    EXPECT_EQ(first->first_child.load(), nullptr);
    device_ = first_device;
}

// True once every thread of pid is stopped by a signal (bounded wait).
bool AllThreadsStopped(pid_t pid) {
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (int tries = 0; tries < 2000; ++tries) {
        bool all = true;
        DIR* dir = opendir(tasks.c_str());
        if (!dir) return false;
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            std::string stat = ReadFile(tasks + "/" + entry->d_name + "/stat");
            size_t paren = stat.rfind(')');
            if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'T') all = false;
        }
        closedir(dir);
        if (all) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// A helper that does not answer: the pause gives up at its limit and says so,
// and once the helper goes on, a stop is answered and ends the scan.
TEST_F(HelperSession, AnUnansweredPauseTimesOut) {
    ZqDir* partition = StartLongScan();
    ASSERT_NE(partition, nullptr);
    ASSERT_EQ(kill(helper_.pid(), SIGSTOP), 0);
    ASSERT_TRUE(AllThreadsStopped(helper_.pid()));
    auto start = std::chrono::steady_clock::now();
    bool paused = dr_->PauseScan(&query_, 300);
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(kill(helper_.pid(), SIGCONT), 0);
    EXPECT_FALSE(paused) << "the caller is told";
    EXPECT_GE(waited, 250ms);
    EXPECT_LT(waited, 10s);
    EXPECT_TRUE(dr_->StopScan(&query_, kAckMs));
    EXPECT_TRUE(inbox_.WaitFor([&](const wxThreadEvent& e) { return IsScanEvent(e, kScanEventEnded); }));
}

TEST_F(HelperSession, StopEndsTheScan) {
    ZqDir* partition = StartLongScan();
    ASSERT_NE(partition, nullptr);
    ASSERT_TRUE(dr_->StopScan(&query_, kAckMs));
    EXPECT_EQ(gOperateFileStatus.load(), ScanState::kStopped);
    EXPECT_TRUE(inbox_.WaitFor([&](const wxThreadEvent& e) { return IsScanEvent(e, kScanEventEnded); }));
    EXPECT_TRUE(dr_->WaitScanFinished(&query_, kAckMs));
    int kept = CountFiles(partition);
    EXPECT_LT(kept, 250);
    EXPECT_GE(kept, 1);
}

TEST_F(HelperSession, RecoveryBatchStoppedInTheMiddle) {
    std::string image = Work("many.img");
    const int kFiles = 400;
    BuildImage(image, kFiles * 4096 + 8192, SpreadLayout(kFiles, 4096));
    ZqDir* partition = Import(image);
    ASSERT_NE(partition, nullptr);
    ScanToEnd(1);
    ASSERT_EQ(CountFiles(partition), kFiles);
    SelectAll(partition);
    std::string out = Work("out");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    query_.output_folder = wxString::FromUTF8(out);
    dr_->StartRecovery(&query_);
    auto first = inbox_.WaitFor([&](const wxThreadEvent& e) {
        return e.GetEventType() == wxEVT_WRITE_FILE_TASK && e.GetInt() == 1;
    });
    ASSERT_TRUE(first);
    dr_->StopRecovery(&query_);
    auto end = inbox_.WaitFor([&](const wxThreadEvent& e) {
        return e.GetEventType() == wxEVT_WRITE_FILE_TASK && e.GetInt() == 0 && DomainDr::IsCurrentRecoveryEvent(&query_, e);
    });
    ASSERT_TRUE(end);
    int recovered = query_.recovered, skipped = query_.skipped;
    EXPECT_EQ(query_.failed.load(), 0);
    EXPECT_EQ(recovered + skipped, kFiles);
    EXPECT_GE(recovered, 1);
    EXPECT_GT(skipped, 0) << "the stop overtook the rest of the batch";
    EXPECT_EQ(query_.pending.load(), 0);
    std::string bytes = ReadFile(std::string(PICTAVO_SOURCE_DIR) + "/scripts/sample/photo.jpg");
    int on_disk = 0;
    for (int i = 0; i < kFiles; ++i) {
        std::string target = out + "/jpg/" + std::to_string((i + 1) * 8) + ".jpg";
        if (!FileUtil::Exists(target)) continue;
        ++on_disk;
        EXPECT_EQ(ReadFile(target), bytes) << target;
    }
    EXPECT_EQ(on_disk, recovered);

    // A stop asked for at once, before the batch's own thread has put it
    // together, still stops it: at most the few copies already sent are made.
    std::string again = Work("again");
    ASSERT_EQ(mkdir(again.c_str(), 0755), 0);
    query_.output_folder = wxString::FromUTF8(again);
    dr_->StartRecovery(&query_);
    dr_->StopRecovery(&query_);
    ASSERT_TRUE(inbox_.WaitFor([&](const wxThreadEvent& e) {
        return e.GetEventType() == wxEVT_WRITE_FILE_TASK && e.GetInt() == 0 && DomainDr::IsCurrentRecoveryEvent(&query_, e);
    }));
    EXPECT_EQ(query_.recovered.load() + query_.skipped.load(), kFiles);
    EXPECT_LE(query_.recovered.load(), 8) << "the stop was lost";
    EXPECT_EQ(query_.failed.load(), 0);
}

TEST_F(HelperSession, DeadHelperReleasesEveryWaiter) {
    ZqDir* partition = StartLongScan();
    ASSERT_NE(partition, nullptr);
    ASSERT_TRUE(dr_->PauseScan(&query_, kAckMs));

    helper_.Kill();
    EXPECT_TRUE(inbox_.WaitForType(wxEVT_HELPER_LOST, 30s)) << "the lost event";
    EXPECT_TRUE(dr_->IsHelperLost());
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(dr_->ResumeScan(&query_, kAckMs));
    EXPECT_TRUE(dr_->WaitScanFinished(&query_, kAckMs));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "no wait runs to its limit";
    bool ended = false;
    for (const auto& e : inbox_.TakeAll()) ended |= IsScanEvent(*e, kScanEventEnded);
    EXPECT_TRUE(ended) << "the scan page is told the scan ended";

    // A recovery asked for now ends at once, every file failed.
    SelectAll(partition);
    std::string out = Work("out");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    auto end = Recover(out);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->GetInt(), 0);
    EXPECT_EQ(query_.failed.load(), CountFiles(partition));
}

}  // namespace

// A movie of 64 MiB (random bytes in its media box) at 4 KiB of an image, copied
// at the helper's test pace of 16 MiB/s (4 s): the batch's bytes move within the file,
// and a stop in the middle leaves no part of it behind and reports it skipped.
class PacedCopy : public HelperSession {
protected:
    static constexpr uint64_t kMedia = uint64_t{64} << 20;
    std::vector<std::pair<std::string, std::string>> HelperEnvironment() const override {
        return {{"PICTAVO_AUTHORIZATION", "environment"}, {"PICTAVO_TEST_COPY_PACE", "16777216"}};
    }
    // Scans the movie's image and ticks the movie alone; its target.
    std::string ScanTheMovieAndTickIt() {
        std::string image = Work("movie.img");
        EXPECT_TRUE(WriteLargeMovieImage(image, kMedia));
        ZqDir* partition = Import(image);
        if (!partition) return {};
        ScanToEnd(2);
        EXPECT_TRUE(partition->dir_map.count("mp4")) << "the movie was not found";
        if (!partition->dir_map.count("mp4")) return {};
        ZqDir* folder = partition->dir_map["mp4"];
        partition->check_state = 2;  // some of it
        folder->check_state = 1;
        for (ZqFile* file = folder->first_file; file; file = file->next_file) file->selected = 1;
        EXPECT_EQ(folder->first_file.load()->size, LargeMovieSize(kMedia));
        std::string out = Work("out");
        EXPECT_EQ(mkdir(out.c_str(), 0755), 0);
        query_.output_folder = wxString::FromUTF8(out);
        query_.write_report = true;
        return out + "/mp4/" + std::to_string(kLargeMovieOffset / 512) + ".mp4";
    }
    bool IsBatchEvent(const wxThreadEvent& e, int code) const {
        return e.GetEventType() == wxEVT_WRITE_FILE_TASK && e.GetInt() == code &&
               DomainDr::IsCurrentRecoveryEvent(&query_, e);
    }
};

TEST_F(PacedCopy, TheBatchsBytesMoveWithinALargeFile) {
    const std::string target = ScanTheMovieAndTickIt();
    ASSERT_FALSE(target.empty());
    dr_->StartRecovery(&query_);
    std::vector<uint64_t> moved;
    for (;;) {
        auto e = inbox_.WaitFor([&](const wxThreadEvent& ev) {
            return IsBatchEvent(ev, kWriteFileProgress) || IsBatchEvent(ev, kWriteFileCopied);
        }, 60s);
        ASSERT_TRUE(e) << "the copy neither moved nor ended";
        if (e->GetInt() == kWriteFileCopied) break;
        moved.push_back(query_.bytes_in_flight.load());
    }
    ASSERT_GE(moved.size(), 3u) << "the bytes did not move within the file";
    EXPECT_TRUE(std::is_sorted(moved.begin(), moved.end()));
    EXPECT_GT(moved.front(), 0u);
    EXPECT_LT(moved.back(), query_.bytes_total.load());
    ASSERT_TRUE(inbox_.WaitFor([&](const wxThreadEvent& e) { return IsBatchEvent(e, kWriteBatchOver); }));
    EXPECT_EQ(query_.recovered.load(), 1);
    EXPECT_EQ(query_.bytes_answered.load(), query_.bytes_total.load());
    EXPECT_EQ(query_.bytes_in_flight.load(), 0u) << "an answered file is no longer in flight";
    EXPECT_EQ(ReadFile(target).size(), LargeMovieSize(kMedia));
}

// The helper holds the copy 4 MiB into the movie until a stop comes: a stop, or
// the helper's end, lands in the middle however slowly the machine runs.
class StoppedCopy : public PacedCopy {
protected:
    std::vector<std::pair<std::string, std::string>> HelperEnvironment() const override {
        auto environment = PacedCopy::HelperEnvironment();
        environment.emplace_back("PICTAVO_TEST_COPY_HOLD", std::to_string(4u << 20));
        return environment;
    }
};

TEST_F(StoppedCopy, AStopInTheMiddleLeavesNoPartOfTheFileAndReportsItSkipped) {
    const std::string target = ScanTheMovieAndTickIt();
    ASSERT_FALSE(target.empty());
    dr_->StartRecovery(&query_);
    ASSERT_TRUE(inbox_.WaitFor([&](const wxThreadEvent& e) { return IsBatchEvent(e, kWriteFileProgress); }, 60s));
    ASSERT_TRUE(FileUtil::Exists(target)) << "the copy is under way";
    dr_->StopRecovery(&query_);
    ASSERT_TRUE(inbox_.WaitFor([&](const wxThreadEvent& e) { return IsBatchEvent(e, kWriteBatchOver); }));
    EXPECT_EQ(query_.recovered.load(), 0);
    EXPECT_EQ(query_.failed.load(), 0);
    EXPECT_EQ(query_.skipped.load(), 1);
    EXPECT_FALSE(FileUtil::Exists(target)) << "part of a stopped copy was left";
    const std::string report = ReadFile(U(query_.output_folder) + "/recovery-report.csv");
    EXPECT_NE(report.find(",mp4,skipped\n"), std::string::npos) << report;
}


TEST_F(StoppedCopy, AHelperLostInTheMiddleLeavesNoPartOfTheFileAndReportsItFailed) {
    const std::string target = ScanTheMovieAndTickIt();
    ASSERT_FALSE(target.empty());
    dr_->StartRecovery(&query_);
    ASSERT_TRUE(inbox_.WaitFor([&](const wxThreadEvent& e) { return IsBatchEvent(e, kWriteFileProgress); }, 60s));
    ASSERT_TRUE(FileUtil::Exists(target)) << "the copy is under way";
    helper_.Kill();
    ASSERT_TRUE(inbox_.WaitFor([&](const wxThreadEvent& e) { return IsBatchEvent(e, kWriteBatchOver); }));
    EXPECT_EQ(query_.recovered.load(), 0);
    EXPECT_EQ(query_.failed.load(), 1);
    EXPECT_FALSE(FileUtil::Exists(target)) << "part of a copy cut off by the lost helper was left";
    const std::string report = ReadFile(U(query_.output_folder) + "/recovery-report.csv");
    EXPECT_NE(report.find(",mp4,failed\n"), std::string::npos) << report;
}
