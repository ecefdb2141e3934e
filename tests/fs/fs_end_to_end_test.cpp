// A scan reads the file system first, end to end: the real helper (under
// systemd-socket-activate on a private socket) and the real pictavo-cli on cards
// made by the real tools. An imported image shows its partitions; listed files
// come back by name into their folders, deleted ones too; carving adds only what
// the file system does not list; the copy follows runs and refuses runs that do
// not fit the partition.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "fs_images.h"
#include "support/client_runs.h"
#include "support/helper_process.h"
#include "support/protocol_client.h"
#include "wire/commands.h"
#include "wire/copy_answer.h"
#include "wire/pod_json.h"

namespace {

using namespace std::chrono_literals;

class FileSystemScan : public testing::Test {
protected:
    void SetUp() override {
        if (BuiltHelperPath().empty()) GTEST_SKIP() << "PictavoHelper is not built";
        folder_ = FreshFolder(testing::UnitTest::GetInstance()->current_test_info()->name());
        card_ = MakeFat32Card(folder_);
        ASSERT_EQ(card_.skip, "");
    }
    void TearDown() override {
        helpers_.StopAll();
        Shell("rm -rf " + Quote(folder_));
    }
    // One client run with a helper of its own.
    std::string Cli(const std::string& arguments) { return helpers_.ClientCommand(PICTAVO_CLI_PATH) + arguments; }
    // The client's command, up to its arguments, for the helper on socket.
    static std::string CliAt(const std::string& socket) { return ClientAt(socket, PICTAVO_CLI_PATH); }
    // A file-system-only scan of image by the client command cli: *found gets its found list.
    testing::AssertionResult ScanFileSystem(const std::string& cli, const std::string& image, std::string* found) {
        const std::string list = folder_ + "/found-" + std::to_string(lists_++) + ".csv";
        std::string printed;
        if (RunShell(cli + "scan --file-system-only --image " + Quote(image) + " --found-list " + Quote(list),
                     &printed) != 0)
            return testing::AssertionFailure() << printed;
        *found = ReadFile(list);
        return testing::AssertionSuccess();
    }
    // A helper of this test's own with image imported, spoken to over client.
    static testing::AssertionResult Import(const std::string& image, HelperProcess* helper, ProtocolClient* client) {
        std::string error;
        HelperOptions options;
        options.environment = {{"PICTAVO_AUTHORIZATION", "environment"}};
        if (!helper->Start(options, &error)) return testing::AssertionFailure() << error;
        if (!client->Connect(helper->socket_path()) || !client->SendHandshake())
            return testing::AssertionFailure() << "no connection to " << helper->socket_path();
        client->Send("COMMAND:GetDeviceList:{}");
        if (!client->WaitForPrefix("COMMAND:GetDeviceList:", 30s)) return testing::AssertionFailure() << "no device list";
        client->Send("COMMAND:AddDeviceAndPartition:{" + image + "}");
        if (!client->WaitForPrefix("COMMAND:AddDeviceAndPartition:", 30s))
            return testing::AssertionFailure() << "no answer to the import";
        return testing::AssertionSuccess();
    }
    // The found lists of the card's photos by carving alone and with the file system first.
    testing::AssertionResult ScanForPhotos(std::string* carved, std::string* both) {
        const std::string carved_list = folder_ + "/carved.csv", both_list = folder_ + "/both.csv";
        std::string printed;
        if (RunShell(Cli("scan --no-file-system --kind photo --image " + Quote(card_.image) + " --found-list " +
                         Quote(carved_list)),
                     &printed) != 0 ||
            RunShell(Cli("scan --kind photo --image " + Quote(card_.image) + " --found-list " + Quote(both_list)),
                     &printed) != 0)
            return testing::AssertionFailure() << printed;
        *carved = ReadFile(carved_list);
        *both = ReadFile(both_list);
        return testing::AssertionSuccess();
    }
    static size_t JpegRows(const std::string& list) {
        size_t rows = 0;
        for (size_t at = list.find(",jpg,"); at != std::string::npos; at = list.find(",jpg,", at + 1)) ++rows;
        return rows;
    }
    std::string folder_;
    int lists_ = 0;
    MadeVolume card_;
    HelperPerRun helpers_;
};

TEST_F(FileSystemScan, AnImageWithAPartitionTableShowsItsPartitions) {
    std::string printed;
    ASSERT_EQ(RunShell(Cli("list --image " + Quote(card_.image)), &printed), 0) << printed;
    EXPECT_NE(printed.find("CARD"), std::string::npos) << printed;
    EXPECT_NE(printed.find(card_.image + "#1"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("UNKNOW"), std::string::npos) << printed;
}

// Every file the card's file system lists comes back byte-exact in its folder under
// the partition's name, deleted ones and those of a deleted folder too; a second
// recovery into the same folder overwrites nothing.
TEST_F(FileSystemScan, ListedFilesComeBackByNameIntoTheirFolders) {
    const std::string out = folder_ + "/out";
    std::string printed;
    ASSERT_EQ(RunShell(Cli("recover --image " + Quote(card_.image) + " --out " + Quote(out)), &printed), 0) << printed;
    for (const ExpectedFile& f : card_.files) {
        SCOPED_TRACE(f.path);
        EXPECT_TRUE(ReadFile(out + "/CARD/" + f.path) == f.data) << printed;
        EXPECT_NE(printed.find(f.path), std::string::npos) << "scan lists it\n" << printed;
    }
    EXPECT_NE(printed.find("deleted"), std::string::npos) << printed;
    EXPECT_NE(printed.find("live"), std::string::npos) << printed;

    printed.clear();
    ASSERT_EQ(RunShell(Cli("recover --file-system-only --image " + Quote(card_.image) + " --out " + Quote(out)),
                       &printed),
              0)
        << printed;
    EXPECT_TRUE(ReadFile(out + "/CARD/DCIM/a (1).bin") == card_.files[0].data) << printed;
    EXPECT_TRUE(ReadFile(out + "/CARD/DCIM/a.bin") == card_.files[0].data) << "the first stays as it was";
}

// The found list carries path, state and date; the E01 made from the card lists
// the same files as the raw card.
TEST_F(FileSystemScan, TheFoundListHasPathStateAndDateAndAnE01ListsTheSame) {
    const std::string raw_list = folder_ + "/raw.csv", e01_list = folder_ + "/e01.csv";
    std::string printed;
    ASSERT_EQ(RunShell(Cli("scan --file-system-only --image " + Quote(card_.image) + " --found-list " +
                           Quote(raw_list)),
                       &printed),
              0)
        << printed;
    const std::string raw = ReadFile(raw_list);
    EXPECT_EQ(raw.rfind("name,offset,size,type,path,state,date,mark\n", 0), 0u) << raw;
    EXPECT_NE(raw.find(",DCIM/a.bin,live,20"), std::string::npos) << raw;
    EXPECT_NE(raw.find(",Trash/_one.bin,deleted,20"), std::string::npos) << raw;

    ASSERT_TRUE(Shell("timeout 120 ewfacquire -u -q -t " + Quote(folder_ + "/card") + " -c fast " +
                      Quote(card_.image) + " >/dev/null 2>&1"));
    printed.clear();
    ASSERT_EQ(RunShell(Cli("scan --file-system-only --image " + Quote(folder_ + "/card.E01") + " --found-list " +
                           Quote(e01_list)),
                       &printed),
              0)
        << printed;
    EXPECT_EQ(ReadFile(e01_list), raw);
}

// The helper opens an image's files as the client; the file-system reader, which
// runs as an unprivileged user, lists root-only (0600) E01 and split raw sets all
// the same. The names by which the image's library opens the files are gone once
// it has, and none is left after the helper has ended.
TEST_F(FileSystemScan, RootOnlyImagesAreListedAndLeaveNoNamesBehind) {
    std::string raw;
    ASSERT_TRUE(ScanFileSystem(Cli(""), card_.image, &raw));
    ASSERT_NE(raw.find(",DCIM/a.bin,live,"), std::string::npos) << raw;
    const std::string card = Quote(card_.image);
    struct Case {
        const char* what;
        std::string command, image;
    };
    // Uncompressed in 1 MiB segments, the card's E01 has 50 files.
    const std::vector<Case> cases = {
        {"E01", "timeout 120 ewfacquire -u -q -t card -c fast " + card + " >/dev/null 2>&1 && chmod 600 card.E01",
         folder_ + "/card.E01"},
        {"split raw", "timeout 60 split -b 16M -d -a 3 --numeric-suffixes=1 " + card + " part. && chmod 600 part.*",
         folder_ + "/part.001"},
        {"E01 in many segments",
         "mkdir many && timeout 120 ewfacquire -u -q -t many/card -c none -S 1MiB " + card +
             " >/dev/null 2>&1 && chmod 600 many/*",
         folder_ + "/many/card.E01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Shell("cd " + Quote(folder_) + " && " + c.command)) << c.command;
        const std::string tmp = folder_ + "/tmp-" + std::to_string(&c - cases.data());
        ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
        HelperProcess helper;
        HelperOptions options;
        options.environment = {{"PICTAVO_AUTHORIZATION", "environment"}, {"TMPDIR", tmp}};
        std::string error, found;
        ASSERT_TRUE(helper.Start(options, &error)) << error;
        ASSERT_TRUE(ScanFileSystem(CliAt(helper.socket_path()), c.image, &found));
        EXPECT_EQ(found, raw) << helper.StderrText();
        // The client is gone, and so the helper ends.
        EXPECT_TRUE(helper.WaitExit(30s)) << helper.StderrText();
        helper.Kill();
        std::string left;
        RunShell("find " + Quote(tmp) + " -mindepth 1", &left);
        EXPECT_EQ(left, "");
    }
}

// Carving alone finds no names; with the file system first, a carved find that is
// a listed file is not reported a second time.
TEST_F(FileSystemScan, ACarvedFindThatIsAListedFileIsReportedOnce) {
    // A picture that carving finds: on the card, and so listed too.
    const std::string photo = ReadFile(std::string(PICTAVO_CARVE_FIXTURES) + "/camera.jpg");
    WriteFile(folder_ + "/camera.jpg", photo);
    ASSERT_TRUE(Shell("MTOOLS_SKIP_CHECK=1 mcopy -i " + Quote(card_.image + "@@1048576") + " " +
                      Quote(folder_ + "/camera.jpg") + " ::/DCIM/camera.jpg"));
    std::string carved, both;
    ASSERT_TRUE(ScanForPhotos(&carved, &both));
    EXPECT_EQ(carved.find("DCIM/camera.jpg"), std::string::npos) << carved;
    ASSERT_NE(carved.find(",jpg,"), std::string::npos) << carved;
    EXPECT_NE(both.find(",DCIM/camera.jpg,live,"), std::string::npos) << both;
    // Its JPEG appears once: by name, not again by its offset.
    EXPECT_EQ(JpegRows(both), 1u) << both;
}

// A live picture in pieces: carving reads on from its start as if it were in one
// piece, a guess of the wrong bytes. The listing knows the pieces; the picture is
// reported once, by name, and the guess not at all.
TEST_F(FileSystemScan, ACarvedGuessAtAListedFileInPiecesIsNotReportedBesideIt) {
    const std::string photo = ReadFile(std::string(PICTAVO_CARVE_FIXTURES) + "/camera.jpg");
    WriteFile(folder_ + "/camera.jpg", photo);
    // A hole of 40 KiB (80 clusters) with a file of 4 clusters behind it; the picture
    // is written from the hole's start (the volume's hint where to look for free
    // clusters is set back to it), so it breaks off in its coded data.
    WriteFile(folder_ + "/hole.bin", Pattern(7, 40960));
    WriteFile(folder_ + "/after.bin", Pattern(8, 2048));
    const std::string at = "MTOOLS_SKIP_CHECK=1 timeout 60 ";
    const std::string img = " -i " + Quote(card_.image + "@@1048576") + " ";
    ASSERT_TRUE(Shell(at + "mcopy" + img + Quote(folder_ + "/hole.bin") + " ::/hole.bin") &&
                Shell(at + "mcopy" + img + Quote(folder_ + "/after.bin") + " ::/after.bin") &&
                Shell(at + "mdel" + img + "::/hole.bin"));
    ASSERT_TRUE(MoveNextFreeClusterBack(card_.image, 1 << 20, 84));
    ASSERT_TRUE(Shell(at + "mcopy" + img + Quote(folder_ + "/camera.jpg") + " ::/DCIM/split.jpg"));
    const Listing listing = ListInChild({card_.image});
    const FsFile* split = listing.Find("DCIM/split.jpg");
    ASSERT_NE(split, nullptr);
    ASSERT_GE(split->runs.size(), 2u) << "the picture is not in pieces";
    std::string carved, both;
    ASSERT_TRUE(ScanForPhotos(&carved, &both));
    ASSERT_NE(carved.find(",jpg,"), std::string::npos) << "carving finds no guess at the picture: " << carved;
    EXPECT_NE(both.find(",DCIM/split.jpg,live,"), std::string::npos) << both;
    EXPECT_EQ(JpegRows(both), 1u) << both;
}

// The found list's line that holds text, or "".
std::string LineWith(const std::string& list, const std::string& text) {
    const size_t at = list.find(text);
    if (at == std::string::npos) return "";
    const size_t start = list.rfind('\n', at) + 1, end = list.find('\n', at);
    return list.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Two deleted pictures whose data, where the listing says it lies, no longer holds a
// JPEG, and whose pieces are nowhere else (every cluster after them is free). One lost
// its end: carving finds nothing whole at its start, so the listed one is offered by
// name, marked possibly damaged in the found list and the scan's output, and comes
// back as its data lies. Amid the other's coded data lies now the end of another picture: carving
// finds a whole JPEG at its start (to that end), and that is what is offered, once,
// not the listed one beside it.
TEST_F(FileSystemScan, ADeletedFileWhoseDataBreaksIsOfferedMarkedUnlessCarvingFindsItWhole) {
    const std::string end_lost = ReadFile(std::string(PICTAVO_CARVE_FIXTURES) + "/camera.jpg");
    const std::string middle_lost = ReadFile(std::string(PICTAVO_CARVE_FIXTURES) + "/photo.jpg");
    WriteFile(folder_ + "/end.jpg", end_lost);
    WriteFile(folder_ + "/middle.jpg", middle_lost);
    const std::string at = "MTOOLS_SKIP_CHECK=1 timeout 60 ";
    const std::string img = " -i " + Quote(card_.image + "@@1048576") + " ";
    // The one that loses its end last: only free clusters after it.
    ASSERT_TRUE(Shell(at + "mcopy" + img + Quote(folder_ + "/middle.jpg") + " '::/DCIM/Old Photo Middle.jpg'") &&
                Shell(at + "mcopy" + img + Quote(folder_ + "/end.jpg") + " '::/DCIM/Old Photo End.jpg'") &&
                Shell(at + "mdel" + img + "'::/DCIM/Old Photo Middle.jpg' '::/DCIM/Old Photo End.jpg'"));
    const Listing listing = ListInChild({card_.image});
    const FsFile* end_file = listing.Find("DCIM/Old Photo End.jpg");
    const FsFile* middle_file = listing.Find("DCIM/Old Photo Middle.jpg");
    ASSERT_TRUE(end_file && middle_file && end_file->runs.size() == 1 && middle_file->runs.size() == 1);
    const uint64_t end_at = end_file->runs[0].offset, middle_at = middle_file->runs[0].offset;
    // Overwritten as later files would: the last 2 KiB of one with zeros, 4 KiB amid the
    // other's coded data with another picture's last 4 KiB.
    std::string overwritten_end = end_lost;
    overwritten_end.replace(end_lost.size() - 2048, 2048, std::string(2048, '\0'));
    FILE* image = fopen(card_.image.c_str(), "r+b");
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(fseek(image, static_cast<long>(card_.volume_offset + end_at + end_lost.size() - 2048), SEEK_SET), 0);
    ASSERT_EQ(fwrite(std::string(2048, '\0').data(), 1, 2048, image), 2048u);
    ASSERT_EQ(fseek(image, static_cast<long>(card_.volume_offset + middle_at + middle_lost.size() / 2), SEEK_SET), 0);
    ASSERT_EQ(fwrite(end_lost.data() + end_lost.size() - 4096, 1, 4096, image), 4096u);
    ASSERT_EQ(fclose(image), 0);

    const std::string list = folder_ + "/found.csv", out = folder_ + "/out";
    std::string printed;
    ASSERT_EQ(RunShell(Cli("scan --kind photo --image " + Quote(card_.image) + " --found-list " + Quote(list)),
                       &printed),
              0)
        << printed;
    std::string found;
    found = ReadFile(list);
    const std::string marked = LineWith(found, ",DCIM/Old Photo End.jpg,");
    EXPECT_EQ(marked.rfind("Old Photo End.jpg," + std::to_string(end_at) + ",", 0), 0u) << found;
    EXPECT_NE(marked.find(",deleted,"), std::string::npos) << found;
    EXPECT_EQ(marked.substr(marked.rfind(',') + 1), "possibly damaged") << found;
    EXPECT_NE(printed.find("DCIM/Old Photo End.jpg  (possibly damaged)"), std::string::npos) << printed;
    EXPECT_EQ(found.find("Old Photo Middle.jpg"), std::string::npos) << found;
    const std::string carved = LineWith(found, "," + std::to_string(middle_at) + ",");
    EXPECT_NE(carved.find(",jpg,,carved,"), std::string::npos) << found;

    std::string recovered;
    ASSERT_EQ(RunShell(Cli("recover --kind photo --image " + Quote(card_.image) + " --out " + Quote(out)), &recovered),
              0)
        << recovered;
    EXPECT_TRUE(ReadFile(out + "/CARD/DCIM/Old Photo End.jpg") == overwritten_end) << "the data as it lies";
}

// A file whose data the file system keeps in its own record (ext4 inline data) lies at
// no place on the disk: the found list gives it no offset, the scan's output says
// where it is, and recover picks it from such a list by its path.
TEST_F(FileSystemScan, DataInTheFileSystemRecordHasNoOffsetAndIsPickedByItsPath) {
    const MadeVolume ext4 = MakeExt4(folder_);
    ASSERT_EQ(ext4.skip, "");
    const std::string list = folder_ + "/found.csv", out = folder_ + "/out";
    std::string printed;
    ASSERT_EQ(RunShell(Cli("scan --file-system-only --image " + Quote(ext4.image) + " --found-list " + Quote(list)),
                       &printed),
              0)
        << printed;
    const std::string found = ReadFile(list);
    EXPECT_EQ(LineWith(found, ",tiny.txt,").rfind("tiny.txt,,40,", 0), 0u) << found;
    EXPECT_EQ(found.find(std::to_string(kPodInRecordOffsets).substr(0, 12)), std::string::npos) << found;
    EXPECT_NE(printed.find("tiny.txt  (in the file-system record)"), std::string::npos) << printed;
    // Only the file in the record, picked from the list by its path.
    const std::string one = LineWith(found, ",tiny.txt,");
    WriteFile(list, "name,offset,size,type,path,state,date,mark\n" + one + "\n");
    printed.clear();
    ASSERT_EQ(RunShell(Cli("recover --file-system-only --image " + Quote(ext4.image) + " --found-list " +
                           Quote(list) + " --out " + Quote(out)),
                       &printed),
              0)
        << printed;
    EXPECT_NE(printed.find("Recovered 1 of 1"), std::string::npos) << printed;
    std::string where;
    RunShell("cd " + Quote(out) + " && find . -name tiny.txt", &where);
    EXPECT_TRUE(ReadFile(out + "/" + where.substr(0, where.find('\n'))) == ext4.files[0].data) << where << printed;
}

// The copy follows a listed file's runs; runs that leave the partition, do not add
// up to the size, or are too many are refused: no file, a log line that says why,
// and an answer that says the copy failed and why (a file of that size already at
// the target does not make it a success).
TEST_F(FileSystemScan, TheCopyFollowsRunsAndRefusesRunsThatDoNotFit) {
    HelperProcess helper;
    ProtocolClient client;
    ASSERT_TRUE(Import(card_.image, &helper, &client));
    ASSERT_TRUE(client.Send("COMMAND:FindRecoveryDirList:{" + std::to_string(1024) + ":" + card_.image + "#1}"));
    bool finished = false;
    std::vector<std::string> messages = client.CollectUntilFinish(120s, &finished);
    ASSERT_TRUE(finished);
    PodFileRecord big;
    for (const std::string& m : messages) {
        const std::string prefix = "COMMAND:FindRecoveryDirList:file:";
        PodFileRecord r;
        if (m.rfind(prefix, 0) == 0 && ParsePodFileRecordText(m.substr(prefix.size()), &r) &&
            r.original_path.find("long name") != std::string::npos)
            big = r;
    }
    ASSERT_FALSE(big.original_path.empty());
    const std::string data = card_.files[2].data;
    ASSERT_EQ(big.size, data.size());
    // The same bytes cut into three runs: the copy follows them.
    PodFileRecord pieces = big;
    pieces.runs = {{big.offset, 10000}, {big.offset + 10000, 15000}, {big.offset + 25000, 5000}};
    struct Case {
        const char* what;
        std::vector<sPodRun> runs;
        bool copied;
        const char* said;
    };
    const std::vector<Case> cases = {
        {"three runs", pieces.runs, true, ""},
        {"one beyond the partition", {{big.offset, 10000}, {uint64_t{1} << 40, 20000}}, false, "within the partition"},
        {"short of the size", {{big.offset, 10000}, {big.offset + 10000, 100}}, false, "add up to"},
        {"an empty run", {{big.offset, 30000}, {big.offset, 0}}, false, "empty"},
        {"too many", std::vector<sPodRun>(kPodFileMaxRuns, sPodRun{big.offset, 1}), false, "runs"},
    };
    // A preview's copy is answered as a recovery's is, so the desktop program can say why.
    int n = 0;
    for (const char* command : {kCmdRecoverySelectedFile, kCmdPreviewSelectedFile}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(command) + ": " + c.what);
            const std::string kAnswer = std::string("COMMAND:") + command + ":";
            PodFileRecord r = big;
            r.runs = c.runs;
            if (r.runs.size() == kPodFileMaxRuns) r.size = kPodFileMaxRuns - 1;  // and so they do not add up either
            r.path = folder_ + "/copy" + std::to_string(n++);
            // A refused copy leaves what is there alone: here a file of the found size.
            const std::string earlier(data.size(), 'e');
            if (!c.copied) WriteFile(r.path, earlier);
            ASSERT_TRUE(client.Send(kAnswer + PodFileRecordToJson(r)));
            auto reply = client.WaitForPrefix(kAnswer, 30s);
            ASSERT_TRUE(reply);
            CopyAnswer answer;
            ASSERT_TRUE(ReadCopyAnswer(reply->substr(kAnswer.size()), &answer)) << *reply;
            EXPECT_EQ(answer.target, r.path) << *reply;
            EXPECT_EQ(answer.failed, !c.copied) << *reply;
            EXPECT_TRUE(ReadFile(r.path) == (c.copied ? data : earlier));
            if (c.copied) {
                EXPECT_EQ(*reply, kAnswer + "{" + r.path + "}") << "a success is answered as it always was";
            } else {
                EXPECT_EQ(answer.reason.rfind("refused: ", 0), 0u) << answer.reason;
                EXPECT_NE(answer.reason.find(c.said), std::string::npos) << answer.reason;
                EXPECT_EQ(answer.reason.find(folder_), std::string::npos) << "no path in the reason: " << answer.reason;
                EXPECT_NE(helper.StderrText().find(c.said), std::string::npos) << helper.StderrText();
            }
        }
    }
    EXPECT_NE(helper.StderrText().find("RecoveryFile: refused"), std::string::npos);
}

// Pause, resume and stop reach the file-system pass too: on a large card the
// library's look for lost folders' files takes a while, and a stop ends it there.
TEST_F(FileSystemScan, PauseResumeAndStopLandInTheFileSystemPass) {
    const std::string card = folder_ + "/large.img";
    ASSERT_TRUE(Shell("truncate -s 32G " + Quote(card) + " && timeout 120 mkfs.vfat -F 32 " + Quote(card) +
                      " >/dev/null 2>&1"));
    HelperProcess helper;
    ProtocolClient client;
    ASSERT_TRUE(Import(card, &helper, &client));
    // The file-system pass alone. The stop goes to a paused pass: a running one
    // may end on its own before the stop arrives (this card is empty).
    ASSERT_TRUE(client.Send("COMMAND:FindRecoveryDirList:{1024:" + card + "}"));
    const std::string finish = "COMMAND:FindRecoveryDirList:finish";
    std::vector<std::string> seen;
    const char* const controls[] = {"PauseSearch:{1}", "ResumeSearch:{2}", "PauseSearch:{3}", "StopSearch:{4}"};
    for (const std::string control : controls) {
        ASSERT_TRUE(client.Send("COMMAND:" + control));
        const std::string answer = "COMMAND:" + control.substr(0, control.find(':')) + ":{}";
        ASSERT_TRUE(client.WaitForPrefix(answer, 30s, &seen)) << control;
    }
    bool finished = false;
    for (const std::string& m : seen) finished = finished || m.rfind(finish, 0) == 0;
    ASSERT_TRUE(finished || client.WaitForPrefix(finish, 120s))
        << "the helper said:\n" << helper.StdoutText() << helper.StderrText();
    const std::string said = helper.StdoutText();
    // Paused twice: the stop landed in the pass, which was cut and never said how
    // many files it listed. Otherwise the resumed pass ran to its end before the
    // second pause (which then found the scan ended, or carving).
    const size_t first = said.find("PauseSearch: the scan is paused");
    ASSERT_NE(first, std::string::npos) << said;
    const size_t second = said.find("PauseSearch: the scan is paused", first + 1);
    if (second == std::string::npos) {
        EXPECT_NE(said.find("PauseSearch: no running scan"), std::string::npos) << said;
        return;
    }
    EXPECT_NE(said.find("StopSearch: the scan is stopping"), std::string::npos) << said;
    const size_t listed = said.find("files listed by the file system");
    EXPECT_TRUE(listed == std::string::npos || listed < second) << "the pass went on after the stop:\n" << said;
}

}  // namespace
