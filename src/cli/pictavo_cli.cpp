// pictavo-cli: the headless client. Lists devices and partitions, scans a
// partition or an imported image, shows progress and counts per type, writes the
// found list, and recovers the picked types or listed files into
// <out>/<type>/<name>, all through DomainDr.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/init.h>
#include <wx/time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "cli/cli_types.h"
#include "cli/found_list.h"
#include "common/event_inbox.h"
#include "common/events.h"
#include "common/file_util.h"
#include "common/product_paths.h"
#include "domain/domain_dr.h"
#include "domain/domain_dr_platform.h"
#include "domain/output_folder.h"
#include "wire/helper_label.h"
#include "wire/log_text.h"
#include "wire/pod.h"
#include "wire/scan_mask.h"

namespace {

// Set in the signal handler and polled by the scan and recovery loops, which do the actual
// stopping; the handler itself does no more than set it and restore the default action.
std::atomic<bool> gInterrupted{false};
void OnInterrupt(int signal_number) {
    gInterrupted = true;
    // The first interrupt asks the helper to stop; a second one ends the program
    // even when the helper no longer answers.
    signal(signal_number, SIG_DFL);
}
// Called before the scan and again before the recovery. Clearing the flag keeps the interrupt that
// ended a scan from also ending the copying of what it found, and the handler must be installed
// again because OnInterrupt removed it.
void CatchInterrupts() {
    gInterrupted = false;
    signal(SIGINT, OnInterrupt);
    signal(SIGTERM, OnInterrupt);
}

// How long StopScan may wait for the helper's answer. When it runs out with the helper still
// connected, the scan counts as stopped and the run fails.
constexpr int kAckTimeoutMs = 15000;
// The limit for the device list and for opening an image, both awaited through WaitFor.
constexpr int kReplyTimeoutMs = 60000;
// Exit statuses besides 0 and 1.
constexpr int kUsageStatus = 2;
constexpr int kIncompleteStatus = 130;  // stopped by an interrupt before its end

// Filled once by ParseArguments and read-only afterwards. Run and ScanAndRecover rely on its
// checks: for scan and recover an image or a partition is given, and recover has an output folder.
struct Settings {
    std::string command;
    std::string image;
    std::string partition;
    std::string out;
    std::string found_list;  // scan: written; recover: read
    // Null when --kind was not given; the types then decide the scan.
    const ScanKind* kind = nullptr;
    // 0 is the full scan. The deep bit is already in it, while the two file-system options are
    // added in Run.
    int mask = 0;
    // Empty means no filter, here and in the functions that take a set of types.
    std::set<std::string> types;
    std::vector<ListedFile> listed;  // recover --found-list
    bool quiet = false;
    bool deep = false;
    bool name_by_date = false;  // recover: photos and videos named by the date they give
    bool no_file_system = false;    // carve only
    bool file_system_only = false;  // list what the file system knows, no carving
    bool help = false;
    bool version = false;
};

void Usage(FILE* to) {
    // Each kind's types, wrapped below its name.
    std::string kinds;
    // Names are padded to ten columns after two blanks, so types start at column 12 as on the
    // wrapped lines. A kind's name must not be longer than ten characters, or the padding length
    // would wrap round to a huge number.
    for (int i = 0; i < kScanKindCount; ++i) {
        std::string line = std::string("  ") + kScanKinds[i].name + std::string(10 - std::strlen(kScanKinds[i].name), ' ');
        std::istringstream types(kScanKinds[i].types);
        for (std::string type; types >> type;) {
            // The 1 is the blank before the type: at 74 columns a four-letter type would make 79,
            // so it goes on a new line. A line that ends in a blank has no type yet and needs no
            // separator.
            if (line.size() + 1 + type.size() > 78) {
                kinds += line + "\n";
                line = std::string(12, ' ');
            } else if (line.back() != ' ') {
                line += ' ';
            }
            line += type;
        }
        kinds += line + "\n";
    }
    std::fprintf(to,
                 "usage: pictavo-cli list    [--image FILE]\n"
                 "       pictavo-cli scan    (--image FILE [--partition P] | --partition PATH) [--kind KIND]\n"
                 "                           [--types LIST] [--deep] [--found-list FILE]\n"
                 "                           [--no-file-system | --file-system-only]\n"
                 "       pictavo-cli recover (--image FILE [--partition P] | --partition PATH) --out DIR [--kind KIND]\n"
                 "                           [--types LIST] [--deep] [--found-list FILE] [--name-by-date]\n"
                 "                           [--no-file-system | --file-system-only]\n"
                 "       pictavo-cli --help | --version\n"
                 "\n"
                 "  list              show the devices and partitions the helper offers (with --image:\n"
                 "                    the partitions the image holds)\n"
                 "  scan              read what the file systems still list (names, folders, dates),\n"
                 "                    then look for lost files by their contents; count them per type\n"
                 "                    and list the named ones with their path, state and date\n"
                 "  recover           scan, then copy the files the file system listed to\n"
                 "                    DIR/<partition>/<their folders>/<name>, the others to\n"
                 "                    DIR/<type>/<name>; nothing is ever overwritten (\" (1)\")\n"
                 "  --image FILE      scan every partition of a disk image (raw, split raw .001,\n"
                 "                    E01, VMDK, VHD, AFF)\n"
                 "  --partition P     scan the partition whose path is P (see list); with --image,\n"
                 "                    only the image's partition with that path, number or name\n"
                 "  --no-file-system  only look for files by their contents\n"
                 "  --file-system-only  only read what the file systems list\n"
                 "  --kind KIND       all (default), photo, media or document\n"
                 "  --types LIST      only these types, e.g. jpg,png; the scan looks for the smallest\n"
                 "                    kind that holds them\n"
                 "  --deep            deep scan: also files that do not start on a sector; slower\n"
                 "  --found-list F    scan: write the found files to F (JSON when F ends in .json,\n"
                 "                    else CSV: name,offset,size,type,path,state,date,mark; no\n"
                 "                    offset for data kept in the file-system record); recover: copy\n"
                 "                    only the files\n"
                 "                    listed in such a file (edit it to pick single files)\n"
                 "  --out DIR         where recovered files go (made when missing; not on the\n"
                 "                    scanned disk)\n"
                 "  --name-by-date    recover: name photos and videos by the date they were made,\n"
                 "                    as the file system or the file itself gives it\n"
                 "                    (\"2020-08-27 23.16.12.jpg\", \" (1)\" on a clash); a file the\n"
                 "                    file system lists keeps its own name\n"
                 "  --quiet           no progress display\n"
                 "\n"
                 "Kinds and the types they find:\n%s"
                 "\n"
                 "Exit status: 0 done, 1 failed, 2 bad arguments, 130 stopped by an interrupt\n"
                 "before the scan's end (what was found so far is still listed or recovered).\n"
                 "The helper's socket is %s unless %s names another.\n",
                 kinds.c_str(), kHelperSocketPath, kSocketPathEnv);
}

// Complains about the arguments on standard error; the caller then exits with 2.
bool Refuse(const std::string& why) {
    // The false result lets a check complain and fail in one return statement.
    std::fprintf(stderr, "pictavo-cli: %s (see pictavo-cli --help)\n", why.c_str());
    return false;
}

// Options are read first, in any order, and checked against each other afterwards. For recover the
// found list is read here too, so a bad list ends with status 2 before the helper is contacted.
// True with help or version set means that the remaining checks were skipped.
bool ParseArguments(int argc, char** argv, Settings* s) {
    if (argc < 2) return Refuse("no command given; the commands are list, scan and recover");
    s->command = argv[1];
    if (s->command == "--help" || s->command == "-h" || s->command == "help") {
        s->help = true;
        return true;
    }
    if (s->command == "--version" || s->command == "-V") {
        s->version = true;
        return true;
    }
    if (s->command != "list" && s->command != "scan" && s->command != "recover")
        return Refuse("unknown command \"" + s->command + "\"; the commands are list, scan and recover");
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        bool missing = false;
        // Takes the next argument whatever it looks like, a leading dash included, and moves i
        // past it. A missing value is only noted here; the test at the end of the loop body
        // reports it for all options alike.
        auto value = [&](std::string* into) {
            if (i + 1 >= argc) {
                missing = true;
                return false;
            }
            *into = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--help" || arg == "-h") {
            s->help = true;
            return true;
        } else if (arg == "--version" || arg == "-V") {
            s->version = true;
            return true;
        } else if (arg == "--image") {
            value(&s->image);
        } else if (arg == "--partition") {
            value(&s->partition);
        } else if (arg == "--out") {
            value(&s->out);
        } else if (arg == "--found-list") {
            value(&s->found_list);
        } else if (arg == "--kind") {
            // A repeated option replaces the earlier value, while repeated --types add up in the
            // set.
            if (value(&text)) {
                s->kind = FindScanKind(text);
                if (!s->kind) return Refuse("unknown kind \"" + text + "\"; the kinds are all, photo, media and document");
            }
        } else if (arg == "--types") {
            if (value(&text)) {
                size_t start = 0;
                // Empty pieces are dropped: "jpg,,png," gives jpg and png. After the last comma
                // start equals the text's size, where substr still works and yields an empty
                // piece; no further comma then ends the loop. A lone "," leaves the set empty and
                // is refused.
                while (start <= text.size()) {
                    size_t comma = text.find(',', start);
                    std::string type =
                        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                    if (!type.empty()) s->types.insert(type);
                    if (comma == std::string::npos) break;
                    start = comma + 1;
                }
                if (s->types.empty()) return Refuse("--types needs at least one type");
            }
        } else if (arg == "--quiet") {
            s->quiet = true;
        } else if (arg == "--deep") {
            s->deep = true;
        } else if (arg == "--name-by-date") {
            s->name_by_date = true;
        } else if (arg == "--no-file-system") {
            s->no_file_system = true;
        } else if (arg == "--file-system-only") {
            s->file_system_only = true;
        } else {
            return Refuse("unknown option \"" + arg + "\" for " + s->command);
        }
        if (missing) return Refuse(arg + " needs a value");
    }
    if (s->no_file_system && s->file_system_only)
        return Refuse("--no-file-system and --file-system-only leave nothing to do together");
    // list leaves here, before types are matched with scans and before a found list would be read.
    if (s->command == "list") return s->partition.empty() || Refuse("list takes --image, not --partition");
    if (s->image.empty() && s->partition.empty()) return Refuse("give --image or --partition");
    if (s->command == "recover" && s->out.empty()) return Refuse("recover needs --out");

    // Types and kinds are settled here, before anything is scanned.
    std::string problem;
    // Stays 0, the full scan, unless the types given or those in the found list narrow it.
    int types_mask = 0;
    if (!s->types.empty() && !MaskForTypes(s->types, &types_mask, &problem))
        return Refuse(problem + "; the known types are: " + KnownTypes());
    // With both options the kind decides what is scanned and the types only filter its finds, so a
    // type the kind cannot find would wait for files that never come.
    if (s->kind && !s->types.empty()) {
        for (const std::string& type : s->types)
            if (!KindFinds(s->kind->mask, type))
                return Refuse(std::string("a scan for ") + s->kind->name + " does not find \"" + type + "\"");
    }
    if (s->command == "recover" && !s->found_list.empty()) {
        std::string error;
        if (!ReadFoundList(s->found_list, &s->listed, &error)) return Refuse(error);
        if (s->listed.empty()) return Refuse(s->found_list + ": lists no files");
        std::set<std::string> listed_types;
        for (const ListedFile& f : s->listed) listed_types.insert(f.type);
        // The list's own types choose the scan when neither --types nor --kind does: a list of
        // photo types alone needs just the photo scan. A list with a type no scan knows is refused
        // here as well.
        if (s->types.empty() && !s->kind && !MaskForTypes(listed_types, &types_mask, &problem))
            return Refuse(s->found_list + ": " + problem);
    }
    s->mask = s->kind ? s->kind->mask : types_mask;
    // Added last because KindFinds and MaskForTypes take exactly 0 as the full scan; with the deep
    // bit in it, the mask of a full scan is no longer 0.
    if (s->deep) s->mask |= static_cast<int>(kScanDeep);
    return true;
}

std::string Utf8(const wxString& text) { return std::string(text.utf8_str()); }

// Texts from the helper (volume labels, device and image paths) on a terminal:
// control characters would act as terminal commands, so they show as '?'.
std::string Shown(const wxString& text) { return LogText(Utf8(text)); }

std::string Size(uint64_t bytes) { return Utf8(FileUtil::ZLGetFormatSizeFromBytes(bytes)); }

using Clock = std::chrono::steady_clock;

// The steady clock keeps speed and duration right when the system time is changed during a scan.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// "0.4 s", "1:05" or "1:02:05".
std::string ClockText(double seconds) {
    char text[32];
    if (seconds < 10) {
        std::snprintf(text, sizeof(text), "%.1f s", seconds > 0 ? seconds : 0.0);
        return text;
    }
    // Rounded before it is split, so that the parts carry over: 59.6 becomes 60 and reads "1:00",
    // 3599.5 reads "1:00:00".
    unsigned long s = static_cast<unsigned long>(seconds + 0.5);
    if (s >= 3600)
        std::snprintf(text, sizeof(text), "%lu:%02lu:%02lu", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof(text), "%lu:%02lu", s / 60, s % 60);
    return text;
}

// Files and bytes per type folder, walked from first links while the work thread
// appends; only the types asked for when some were named.
struct TypeCount {
    std::string name;
    int files = 0;
    uint64_t bytes = 0;
};
// Each child of the partition is a type folder, with its files in a chain. The result is a copy,
// so totals taken from it agree with the lines printed from it. A folder without files is kept,
// with a count of 0.
std::vector<TypeCount> CountPerType(ZqDir* partition, const std::set<std::string>& types) {
    std::vector<TypeCount> counts;
    for (ZqDir* folder = partition->first_child; folder; folder = folder->next_brother) {
        TypeCount count{Utf8(folder->name)};
        if (!types.empty() && !types.count(count.name)) continue;
        for (ZqFile* file = folder->first_file; file; file = file->next_file) {
            count.files++;
            count.bytes += file->size;
        }
        counts.push_back(count);
    }
    return counts;
}

// For example "jpg 12  png 3", in folder order.
std::string CountsText(const std::vector<TypeCount>& counts) {
    std::string text;
    for (const TypeCount& c : counts) text += (text.empty() ? "" : "  ") + c.name + " " + std::to_string(c.files);
    return text.empty() ? "nothing yet" : text;
}

// The progress display: a bar redrawn in place on a terminal, plain lines otherwise.
class Progress {
public:
    // Settled once: output sent to a file or pipe gets plain lines without escape codes.
    Progress(bool quiet) : quiet_(quiet), terminal_(isatty(STDOUT_FILENO) == 1) {}

    // pace (speed, time left) is shown but does not make a new line by itself.
    void Show(const char* what, int percent, const std::string& detail, const std::string& pace = "",
              bool force = false) {
        if (quiet_) return;
        std::string shown = pace.empty() ? detail : detail + "  " + pace;
        if (terminal_) {
            const int width = 30;
            // The clamp keeps both string lengths from going negative. 45 percent fills 45 * 30 /
            // 100 = 13 places and leaves 17 dots.
            int filled = std::clamp(percent, 0, 100) * width / 100;
            std::string bar(filled, '#');
            bar.append(width - filled, '.');
            // Goes back to the start of the line and clears it, so a shorter text leaves no rest
            // of a longer one. The flush is needed because no newline ends the line.
            std::printf("\r\033[K%s [%s] %3d%%  %s", what, bar.c_str(), percent, shown.c_str());
            std::fflush(stdout);
            drawn_ = true;
        } else if (percent / 10 != last_decile_ || (force && detail != last_detail_)) {
            // Printed when the tens of the percentage change (38 to 41, not 41 to 44), or on force
            // when the detail differs from the last one printed. The pace is left out of that
            // comparison, as it changes nearly each time.
            std::printf("%s %d%%: %s\n", what, percent, shown.c_str());
            std::fflush(stdout);
            last_detail_ = detail;
        }
        last_decile_ = percent / 10;
    }
    // Call before printing anything else: it ends the line the bar stands on. Forgetting the last
    // tenth and detail lets the next phase print its first line even when it starts at the same
    // percentage.
    void Done() {
        if (drawn_) std::printf("\n");
        drawn_ = false;
        last_decile_ = -1;
        last_detail_.clear();
    }

private:
    bool quiet_;
    bool terminal_;
    bool drawn_ = false;
    // -1 matches no tenth of 0 to 100, so the first call prints even at 0 percent.
    int last_decile_ = -1;
    std::string last_detail_;
};

// Speed and time left of a scan of size bytes that is percent done after elapsed seconds.
std::string PaceText(uint64_t size, int percent, double elapsed) {
    // Nothing can be told at 0 percent, and the divisions below need both values above 0. The rate
    // so far is taken to hold: 25 percent of 1,000,000 bytes in 10 seconds is 25,000 bytes a
    // second, with 10 * 75 / 25 = 30 seconds left.
    if (percent <= 0 || elapsed <= 0) return "";
    double done = static_cast<double>(size) * percent / 100;
    std::string text = Size(static_cast<uint64_t>(done / elapsed)) + "/s";
    if (percent < 100) text += ", " + ClockText(elapsed * (100 - percent) / percent) + " left";
    return text;
}

// Returns the next event of the type wanted and drops the others on the way, so it is used only
// before a scan starts, when no progress can be lost. Null means a timeout or a lost helper;
// callers tell them apart with IsHelperLost.
std::unique_ptr<wxThreadEvent> WaitFor(EventInbox& inbox, wxEventType type, DomainDr* dr, int timeout_ms) {
    wxLongLong deadline = wxGetLocalTimeMillis() + timeout_ms;
    for (;;) {
        long left = (deadline - wxGetLocalTimeMillis()).ToLong();
        if (left <= 0) return nullptr;
        // Waits at most half a second at a time, so a lost helper is noticed well before a long
        // timeout is over.
        auto event = inbox.Wait(std::chrono::milliseconds(std::min(left, 500L)));
        if (!event) {
            if (dr->IsHelperLost()) return nullptr;
            continue;
        }
        if (event->GetEventType() == wxEVT_HELPER_LOST) return nullptr;
        if (event->GetEventType() == type) return event;
    }
}

void PrintTree(ZqDir* device) {
    std::printf("%s  %s%s\n", Shown(device->name).c_str(), Size(device->size).c_str(),
                device->removable ? "  (removable)" : "");
    // The paths printed here are what --partition is compared with; for an image, the order of
    // these lines also gives the partition numbers.
    for (ZqDir* part = device->first_child; part; part = part->next_brother) {
        // Free space is known only where a file system is mounted.
        std::string free = part->IsMounted() ? ", " + Size(part->free_size) + " free" : "";
        std::printf("  %-32s %s  %s%s\n", Shown(part->name).c_str(), Shown(part->path).c_str(),
                    Size(part->size).c_str(), free.c_str());
    }
}

// Why an image cannot be scanned, checked as this user before the helper is
// asked; "" when it looks readable.
std::string ImageProblem(const std::string& image) {
    struct stat st;
    if (stat(image.c_str(), &st) != 0) return std::strerror(errno);
    // What the path is comes before whether it can be read: a folder or a device may be readable
    // and still be no image. A block device gets its own message since it can be scanned another
    // way.
    if (S_ISBLK(st.st_mode)) return "is a block device: scan it with --partition (see pictavo-cli list)";
    if (!S_ISREG(st.st_mode)) return "is not a regular file";
    if (access(image.c_str(), R_OK) != 0)
        return std::string(std::strerror(errno)) + ": the helper opens an image as the user who asks for it";
    return "";
}

// The files of the partition a scan found, as the found list holds them.
std::vector<ListedFile> FoundFiles(ZqDir* partition, const std::set<std::string>& types) {
    // Uses the same type filter as CountPerType, so the number of entries agrees with the total
    // reported to the user.
    std::vector<ListedFile> files;
    for (ZqDir* folder = partition->first_child; folder; folder = folder->next_brother) {
        std::string type = Utf8(folder->name);
        if (!types.empty() && !types.count(type)) continue;
        for (ZqFile* file = folder->first_file; file; file = file->next_file) {
            const bool in_record = PodOffsetInRecord(file->offset);
            // The values follow the order of ListedFile's members. Several neighbours are strings,
            // so a swap would compile and put the wrong text in a column.
            files.push_back({Utf8(file->name), in_record ? 0 : file->offset, file->size, type,
                             file->original_path.utf8(), StateText(file->state), DateText(file->modified_time),
                             MarkText(file->possibly_damaged), in_record});
        }
    }
    return files;
}

// The files the file system listed, with their state, modified date and path.
void PrintListedFiles(ZqDir* partition, const std::set<std::string>& types) {
    bool header = false;
    for (ZqDir* folder = partition->first_child; folder; folder = folder->next_brother) {
        if (!types.empty() && !types.count(Utf8(folder->name))) continue;
        for (ZqFile* file = folder->first_file; file; file = file->next_file) {
            // Carved finds carry no entry from a file system; they appear in the counts per type.
            // The heading waits for the first file that passes, so a scan with carved finds alone
            // prints none.
            if (file->state == kPodFileCarved) continue;
            if (!header) std::printf("Files the file system lists:\n");
            header = true;
            std::string date = DateText(file->modified_time);
            // The marks after the path: possibly damaged, data kept in the file-system record.
            std::string marks;
            if (file->possibly_damaged) marks += std::string("  (") + MarkText(file->possibly_damaged) + ")";
            if (PodOffsetInRecord(file->offset)) marks += "  (in the file-system record)";
            std::printf("  %-18s %-19s %10s  %s%s\n", StateText(file->state), date.empty() ? "-" : date.c_str(),
                        Size(file->size).c_str(), LogText(file->original_path.utf8()).c_str(), marks.c_str());
        }
    }
}

// A listed file is found again by type, offset and size; one whose data the file
// system keeps in its record (it has no offset) by type, path and size.
using FileKey = std::tuple<std::string, uint64_t, uint64_t, std::string>;
// The part that does not identify the file is blanked, so both sides compare equal: a jpg at 4096
// of 200 bytes is {jpg, 4096, 200, ""} whatever its path. The name is not in the key, so editing
// it in a list does not change which file is meant.
FileKey KeyOf(const std::string& type, uint64_t offset, uint64_t size, const std::string& path, bool in_record) {
    return in_record ? FileKey{type, 0, size, path} : FileKey{type, offset, size, ""};
}
// The scan's side of the match. It has to agree with what KeysOf makes from a list that FoundFiles
// produced.
FileKey KeyOf(const std::string& type, const ZqFile* file) {
    return KeyOf(type, file->offset, file->size, file->original_path.utf8(), PodOffsetInRecord(file->offset));
}
std::set<FileKey> KeysOf(const std::vector<ListedFile>& files) {
    std::set<FileKey> keys;
    for (const ListedFile& f : files) keys.insert(KeyOf(f.type, f.offset, f.size, f.path, f.in_record));
    return keys;
}

// Ticks the files to recover: those of the types asked for, and when a found list
// was given, only the listed ones. Returns the count.
int Pick(ZqDir* partition, const Settings& s) {
    // Built once for the whole walk, so each found file costs one lookup and not a pass over the
    // list.
    const std::set<FileKey> listed = KeysOf(s.listed);
    int picked = 0;
    for (ZqDir* folder = partition->first_child; folder; folder = folder->next_brother) {
        std::string type = Utf8(folder->name);
        bool take_type = s.types.empty() || s.types.count(type) != 0;
        int in_folder = 0;
        for (ZqFile* file = folder->first_file; file; file = file->next_file) {
            bool take = take_type && (s.listed.empty() || listed.count(KeyOf(type, file)) != 0);
            // Written for files not taken as well, so no earlier tick survives. The ticks carry
            // the choice: the recovery is started without a list of files.
            file->selected = take ? 1 : 0;
            in_folder += take;
        }
        // A folder is ticked when at least one of its files is, and the partition likewise below.
        folder->check_state = in_folder > 0 ? 1 : 0;
        picked += in_folder;
    }
    partition->check_state = picked > 0 ? 1 : 0;
    return picked;
}

// How many listed files the scan has found so far.
size_t ListedFoundSoFar(ZqDir* partition, const std::vector<ListedFile>& listed) {
    // Matches by the same keys as Pick. It goes by the list alone and leaves the --types filter
    // aside.
    const std::set<FileKey> wanted = KeysOf(listed);
    size_t found = 0;
    for (ZqDir* folder = partition->first_child; folder; folder = folder->next_brother) {
        std::string type = Utf8(folder->name);
        for (ZqFile* file = folder->first_file; file; file = file->next_file)
            found += wanted.count(KeyOf(type, file));
    }
    return found;
}

// Scans one partition and, for recover, copies what was picked. The exit status.
int ScanAndRecover(DomainDr* dr, EventInbox& inbox, RecoveryQueryObject& query, const Settings& s, ZqDir* partition) {
    auto finish = [](int status) { return status; };
    // The whole disk holds every partition on it: any of them mounted read-write counts.
    bool whole_disk = partition->parent && partition->path == partition->parent->path;
    // For a whole disk this walks all its partitions, otherwise it looks at the one and ends. It
    // only warns; the scan goes on.
    for (ZqDir* part = whole_disk ? partition->parent->first_child.load() : partition; part;
         part = whole_disk ? part->next_brother.load() : nullptr)
        if (part->IsMounted() && !part->readonly)
            std::fprintf(stderr,
                         "pictavo-cli: warning: %s is mounted read-write at %s; whatever is written there during "
                         "the scan may overwrite lost files: unmount it, or mount it read-only, first\n",
                         Shown(part->path).c_str(), Shown(part->dir).c_str());
    std::printf("Scanning %s (%s)\n", Shown(partition->path).c_str(), Size(partition->size).c_str());
    // Done before the scan starts, so an interrupt from here on asks for an orderly stop and does
    // not end the program at once.
    CatchInterrupts();
    Progress progress(s.quiet);
    Clock::time_point started = Clock::now();
    dr->StartScan(&query);
    int percent = 0;
    // ended: the helper's last event came. stopped: a stop was asked for, by the user or because
    // the list was complete. unacknowledged: the helper is there but did not answer the stop.
    // all_listed: the stop came from a complete list, so it does not count as an interruption.
    bool ended = false, stopped = false, unacknowledged = false, all_listed = false;
    std::string trouble;  // why the helper ended the scan early or read nothing ("" for neither)
    // -1 makes the first look happen at 0 percent.
    int listed_checked_at = -1;
    auto show = [&](bool force) {
        progress.Show("scan", percent, CountsText(CountPerType(partition, s.types)),
                      PaceText(partition->size, percent, SecondsSince(started)), force);
    };
    while (!ended) {
        // A found list names every file wanted: once all are found, the rest is not
        // scanned. Looked at once a percent, since it walks every file found.
        if (!s.listed.empty() && !stopped && percent != listed_checked_at) {
            listed_checked_at = percent;
            if (ListedFoundSoFar(partition, s.listed) >= s.listed.size()) {
                all_listed = stopped = true;
                // After an acknowledged stop the loop goes on until the end event arrives; stopped
                // keeps the request from being sent twice.
                if (!dr->StopScan(&query, kAckTimeoutMs)) {
                    // A failed stop has two causes. A lost helper leaves this false and is
                    // reported as lost below; otherwise the helper is connected but silent.
                    unacknowledged = !dr->IsHelperLost();
                    break;
                }
            }
        }
        if (gInterrupted && !stopped) {
            stopped = true;
            progress.Done();
            std::printf("Stopping the scan...\n");
            if (!dr->StopScan(&query, kAckTimeoutMs)) {
                unacknowledged = !dr->IsHelperLost();
                break;
            }
        }
        // The short wait bounds how long an interrupt goes unnoticed while the helper sends
        // nothing.
        auto event = inbox.Wait(std::chrono::milliseconds(250));
        if (!event) {
            if (dr->IsHelperLost()) break;
            continue;
        }
        if (event->GetEventType() == wxEVT_HELPER_LOST) break;
        // Partitions are scanned one after another through the same inbox and query, so an event
        // left from an earlier scan must not move this one's progress or end it.
        if (event->GetEventType() != wxEVT_SCAN_PARTITION_TASK || !DomainDr::IsCurrentScanEvent(&query, *event))
            continue;
        // -1 ends the scan and its text may say why; a positive value is the percentage. 0 changes
        // nothing and just redraws the counts.
        if (event->GetInt() == -1) {
            ended = true;
            trouble = Utf8(event->GetString());
        } else if (event->GetInt() > 0) {
            percent = event->GetInt();
        }
        show(false);
    }
    // Forced, so that plain-line output also shows the last counts when the percentage has stayed
    // within the same tenth.
    show(true);
    progress.Done();
    // The remaining way out of the loop is a lost helper. This returns before anything is listed,
    // written or copied.
    if (!ended && !unacknowledged) {
        std::fprintf(stderr, "pictavo-cli: the helper was lost during the scan\n");
        return finish(1);
    }

    // What the scan found: per type, with bytes, and how long it took.
    auto counts = CountPerType(partition, s.types);
    int total = 0;
    uint64_t bytes = 0;
    for (const TypeCount& c : counts) {
        total += c.files;
        bytes += c.bytes;
    }
    // A stop because every listed file was found is a full success; a stop by interrupt is not.
    bool incomplete = stopped && !all_listed;
    std::printf("Found %d file%s (%s) in %s%s\n", total, total == 1 ? "" : "s", Size(bytes).c_str(),
                ClockText(SecondsSince(started)).c_str(),
                incomplete ? ": the scan was stopped, so it is incomplete" : "");
    for (const TypeCount& c : counts) std::printf("  %-8s %6d  %s\n", c.name.c_str(), c.files, Size(c.bytes).c_str());
    if (all_listed) std::printf("Every listed file was found; the rest was not scanned.\n");
    PrintListedFiles(partition, s.types);
    // Comes after the counts, so the user still sees what was found, but before a found list is
    // written or files are copied.
    if (unacknowledged) {
        // The scan counts as stopped; a helper that does not answer is not asked to copy.
        std::fprintf(stderr, "pictavo-cli: the helper did not acknowledge the stop; the scan counts as stopped\n");
        return finish(1);
    }
    // A scan the helper cut short on an error of its own is incomplete too, and fails.
    const bool cut_short = trouble.rfind("failed:", 0) == 0;
    if (cut_short) {
        // The 7 skips "failed:", and the digits after it are an errno value. Text without a number
        // gives 0, which leads to the general message.
        const int error = std::atoi(trouble.c_str() + 7);
        std::fprintf(stderr, "pictavo-cli: the scan ended early: %s; what it found is incomplete\n",
                     error == ENOMEM ? "the helper ran out of memory"
                     : error != 0    ? std::strerror(error)
                                     : "an error in the helper (its log says which)");
    }
    // The scan's own result, kept until the end: a failure outweighs an interruption. The recovery
    // below can make it worse but not better.
    int done_status = cut_short ? 1 : incomplete ? kIncompleteStatus : 0;
    if (s.command == "scan") {
        if (!s.found_list.empty()) {
            std::string list_error;
            // Also written after an interrupted or cut-short scan, with what was found up to then;
            // the exit status tells that it is not complete.
            if (!WriteFoundList(s.found_list, FoundFiles(partition, s.types), &list_error)) {
                std::fprintf(stderr, "pictavo-cli: %s\n", list_error.c_str());
                return finish(1);
            }
            std::printf("Listed %d file%s in %s\n", total, total == 1 ? "" : "s", s.found_list.c_str());
        }
        return finish(done_status);
    }

    int picked = Pick(partition, s);
    // A notice only: the listed files that were found are still copied.
    if (!s.listed.empty() && picked < static_cast<int>(s.listed.size()))
        std::fprintf(stderr, "pictavo-cli: %d of the %zu listed files were not found in this scan\n",
                     static_cast<int>(s.listed.size()) - picked, s.listed.size());
    // Finding nothing is no failure here, so the scan's own status stands.
    if (total == 0 && s.listed.empty()) {
        std::printf("Nothing to recover.\n");
        return finish(done_status);
    }
    // Reached only with a found list: without one, Pick takes the same files that total counts.
    // Listed files that cannot be found are a failure, unlike an empty scan.
    if (picked == 0) {
        std::printf("Nothing selected: none of the found files is of the types or in the list asked for.\n");
        return finish(1);
    }
    // Made only once there is something to copy, so a run that picks nothing leaves no new folder
    // behind.
    if (!FileUtil::MkdirAll(s.out, 0777)) {
        std::fprintf(stderr, "pictavo-cli: cannot make %s: %s\n", s.out.c_str(), std::strerror(errno));
        return finish(1);
    }
    // realpath resolves existing paths only, so it has to come after the folder is made. If it
    // still fails, the path is used as given. The text it returns is allocated and is freed below,
    // once the query holds its own copy.
    char* absolute = realpath(s.out.c_str(), nullptr);
    query.output_folder = wxString::FromUTF8(absolute ? absolute : s.out.c_str());
    query.name_by_date = s.name_by_date;
    std::free(absolute);

    // Armed again for the copying: a first interrupt now stops the recovery, even if an earlier
    // one ended the scan.
    CatchInterrupts();
    started = Clock::now();
    dr->StartRecovery(&query);
    // Counts copied and failed files alike, as both have had their answer.
    int answered = 0;
    bool over = false, stop_sent = false;
    std::vector<std::string> failures;
    while (!over) {
        if (gInterrupted && !stop_sent) {
            stop_sent = true;
            progress.Done();
            std::printf("Stopping the recovery...\n");
            // Unlike the stop of a scan, no acknowledgement is waited for here. The loop reads on
            // until the batch ends, so files answered in the meantime are still counted.
            dr->StopRecovery(&query);
        }
        auto event = inbox.Wait(std::chrono::milliseconds(250));
        if (!event) {
            if (dr->IsHelperLost()) break;
            continue;
        }
        if (event->GetEventType() == wxEVT_HELPER_LOST) break;
        if (event->GetEventType() != wxEVT_WRITE_FILE_TASK) continue;
        // Tested before the check for the current recovery, so this error ends the run whether or
        // not the event belongs to it.
        if (event->GetInt() == -1) {
            progress.Done();
            std::fprintf(stderr, "pictavo-cli: %s\n", Utf8(event->GetString()).c_str());
            return finish(1);
        }
        if (!DomainDr::IsCurrentRecoveryEvent(&query, *event)) continue;
        // The batch is over, after a stop as well as after the last file.
        if (event->GetInt() == 0) {
            over = true;
            continue;
        }
        if (event->GetInt() == kWriteFileCopied || event->GetInt() == kWriteFileFailed) ++answered;
        if (event->GetInt() == kWriteFileFailed) failures.push_back(Utf8(event->GetString()));
        // The percentage goes by bytes, so it moves within a large file too.
        const uint64_t total = query.bytes_total, done = query.bytes_answered + query.bytes_in_flight;
        // The cap keeps the figure at 100 or below. Without a byte total it goes by files: 3
        // answered of 12 picked show 25 percent.
        progress.Show("recover", total ? static_cast<int>(std::min<uint64_t>(done, total) * 100 / total)
                                 : picked ? answered * 100 / picked : 100,
                      std::to_string(answered) + " of " + std::to_string(picked));
    }
    progress.Done();
    for (const std::string& path : failures) {
        // Why, from the helper (known once the batch is over).
        auto why = over ? query.failure_reasons.find(path) : query.failure_reasons.end();
        if (why != query.failure_reasons.end())
            std::fprintf(stderr, "pictavo-cli: could not copy %s: %s\n", LogText(path).c_str(),
                         LogText(why->second).c_str());
        else
            std::fprintf(stderr, "pictavo-cli: could not copy %s\n", LogText(path).c_str());
    }
    int recovered = query.recovered, failed = query.failed, skipped = query.skipped;
    // With the helper lost, files without an answer count as failed: of 10 picked, 6 recovered and
    // 1 skipped leave 3.
    if (!over) failed = picked - recovered - skipped;
    std::printf("Recovered %d of %d file%s into %s in %s", recovered, picked, picked == 1 ? "" : "s", s.out.c_str(),
                ClockText(SecondsSince(started)).c_str());
    if (failed) std::printf(", %d failed", failed);
    if (skipped) std::printf(", %d skipped", skipped);
    std::printf("\n");
    if (!over) std::fprintf(stderr, "pictavo-cli: the helper was lost during the recovery\n");
    if (!over || failed != 0) return finish(1);
    // Files skipped after a requested stop are an interruption; skipped without one, they make the
    // run a failure.
    if (skipped != 0) return finish(stop_sent ? kIncompleteStatus : 1);
    return finish(done_status);
}


// Checks what can be checked locally first (the image, the output folder, the socket), then
// connects, fetches the device list, opens the image and handles the chosen partitions in turn.
// Once dr exists, each return has to go through finish, which frees it and the device list.
int Run(const Settings& s) {
    std::string image;
    if (!s.image.empty()) {
        // The absolute path is what gets checked and later sent to the helper; messages about a
        // bad path show it as the user typed it. A null result means it could not be resolved, and
        // errno says why.
        char* absolute = realpath(s.image.c_str(), nullptr);
        std::string problem = absolute ? ImageProblem(absolute) : std::strerror(errno);
        if (absolute) image = absolute;
        std::free(absolute);
        if (!problem.empty()) {
            std::fprintf(stderr, "pictavo-cli: %s: %s\n", s.image.c_str(), problem.c_str());
            return 1;
        }
    }

    if (s.command == "recover") {
        // Refused at once, before a scan is spent and before anything is made.
        OutputFolderCheck check = CheckOutputFolder(image.empty() ? s.partition : image, s.out);
        // The source compared with the output folder is the image file when one is given,
        // otherwise the partition.
        if (!check.allowed()) {
            std::fprintf(stderr, "pictavo-cli: cannot recover into %s: %s\n", s.out.c_str(), check.reason.c_str());
            return 1;
        }
    }

    DomainDr::Options options = DomainDr::Options::FromEnvironment();
    struct stat socket_st;
    // Tells only that something exists at the path, not that a helper listens there; a failed
    // connection is reported after Create.
    if (lstat(options.socket_path.c_str(), &socket_st) != 0) {
        // Nothing to connect to: say so rather than try an installation or polkit.
        std::fprintf(stderr, "pictavo-cli: %s\n", HelperNotRunningText(options.socket_path, options.development).c_str());
        return 1;
    }
    // Every event of the client comes to this inbox, which the waits below read.
    EventInbox inbox;
    // Set before Create so that no event goes elsewhere. The inbox lives on the stack of Run and
    // outlasts dr, because finish deletes dr before Run returns.
    options.events = &inbox;
    std::string error;
    DomainDr* dr = DomainDr::Create(options, &error);
    if (!dr) {
        // The hint that follows depends on how this message begins; if its wording changes, the
        // polkit advice no longer appears.
        std::fprintf(stderr, "pictavo-cli: %s\n", error.c_str());
        // The pre-authorisation's refusal: what would let this user in.
        if (error.rfind("You do not have permission", 0) == 0)
            std::fprintf(stderr,
                         "pictavo-cli: polkit did not grant this user the action %s; an administrator can "
                         "grant it in a polkit rule\n",
                         kHelperRightName);
        return 1;
    }
    RecoveryQueryObject query;
    // The file-system options are bits beside the types. ParseArguments has refused both together,
    // so at most one of them is added.
    query.file_type_selection = s.mask | (s.no_file_system ? static_cast<int>(kScanNoFileSystem) : 0) |
                                (s.file_system_only ? static_cast<int>(kScanFileSystemOnly) : 0);
    std::unique_ptr<ZqDir> image_device;
    // dr goes first, as a scan's work thread may append to the tree that is deleted after it.
    // image_device frees itself when Run returns.
    auto finish = [&](int status) {
        delete dr;
        delete query.device_list;
        query.device_list = nullptr;
        return status;
    };

    // The device list comes first: an image is added to it.
    dr->FindDevicePartition(&query);
    auto listed = WaitFor(inbox, wxEVT_GET_DEVICE_LIST, dr, kReplyTimeoutMs);
    if (!listed) {
        // A null event alone does not say what happened: a closed connection points to missing
        // permission, a timeout to a helper that is slow or stuck.
        if (dr->IsHelperLost())
            std::fprintf(stderr,
                         "pictavo-cli: the helper closed the connection before sending the device list; most "
                         "likely it does not let this user in. A user may use the helper when polkit grants the "
                         "action %s, or, where polkit does not run, when they are root or in the group named by "
                         "PICTAVO_ALLOWED_GROUP in the helper's service settings "
                         "(systemctl edit %s.service). The helper's log says which.\n",
                         kHelperRightName, HELPER_LABEL);
        else
            std::fprintf(stderr, "pictavo-cli: the helper did not send the device list in time\n");
        return finish(1);
    }
    if (listed->GetInt() != 0) {
        std::fprintf(stderr, "pictavo-cli: the helper's device list could not be read\n");
        return finish(1);
    }
    if (s.image.empty()) {
        if (s.command == "list") {
            if (!query.device_list || !query.device_list->first_child) std::printf("No devices.\n");
            for (ZqDir* d = query.device_list ? query.device_list->first_child.load() : nullptr; d;
                 d = d->next_brother)
                PrintTree(d);
            return finish(0);
        }
        // The outer loop ends with the first device that yields a match. The path must match
        // exactly.
        for (ZqDir* d = query.device_list ? query.device_list->first_child.load() : nullptr; d && !query.partition;
             d = d->next_brother)
            for (ZqDir* p = d->first_child; p; p = p->next_brother)
                if (Utf8(p->path) == s.partition) query.partition = p;
        if (!query.partition) {
            std::fprintf(stderr, "pictavo-cli: no partition with path %s (see pictavo-cli list)\n", s.partition.c_str());
            return finish(1);
        }
    } else {
        wxString refusal;
        // A non-zero result is a refusal known at once, with its reason. Otherwise the answer
        // comes later as an event.
        if (dr->AddDeviceAndPartition(&query, wxString::FromUTF8(image), &refusal) != 0) {
            std::fprintf(stderr, "pictavo-cli: %s: %s\n", image.c_str(), Utf8(refusal).c_str());
            return finish(1);
        }
        auto event = WaitFor(inbox, wxEVT_ADD_DEVICE_PARTITION, dr, kReplyTimeoutMs);
        if (event && event->GetInt() == kImageRefused) {
            std::fprintf(stderr, "pictavo-cli: %s: the helper refused it: %s\n", image.c_str(),
                         Utf8(event->GetString()).c_str());
            return finish(1);
        }
        // The tree carried by the event now belongs to image_device. A timeout or a lost helper
        // gives null and ends in the same message as an image without partitions.
        image_device.reset(event ? static_cast<ZqDir*>(EventClientData(*event)) : nullptr);
        if (!image_device || !image_device->first_child) {
            std::fprintf(stderr, "pictavo-cli: the helper could not open %s (its log says why)\n", image.c_str());
            return finish(1);
        }
        if (s.command == "list") {
            PrintTree(image_device.get());
            return finish(0);
        }
    }
    // An image: every partition it holds, or the one --partition names (by path,
    // number or name); else the partition --partition names.
    std::vector<ZqDir*> partitions;
    if (image_device) {
        // Numbers start at 1, in the order list prints them. Every partition that fits is taken,
        // so two with the same name are both scanned.
        int number = 0;
        for (ZqDir* p = image_device->first_child; p; p = p->next_brother) {
            ++number;
            if (s.partition.empty() || Utf8(p->path) == s.partition || std::to_string(number) == s.partition ||
                Utf8(p->name) == s.partition)
                partitions.push_back(p);
        }
        if (partitions.empty()) {
            std::fprintf(stderr, "pictavo-cli: %s holds no partition %s (see pictavo-cli list --image)\n",
                         image.c_str(), s.partition.c_str());
            return finish(1);
        }
    } else {
        partitions.push_back(query.partition);
    }
    int status = 0;
    for (ZqDir* partition : partitions) {
        // One query serves all partitions in turn and is pointed at the next one before each scan.
        query.partition = partition;
        const int one = ScanAndRecover(dr, inbox, query, s, partition);
        // A failure outweighs an interrupted run, which outweighs success.
        if (one == 1 || (one == kIncompleteStatus && status == 0)) status = one;
        // Without the helper the remaining partitions would fail as well. After any other failure
        // the next partition is still tried, and the failure stays in status.
        if (one == 1 && dr->IsHelperLost()) break;
        if (gInterrupted) break;
    }
    return finish(status);
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    // Arguments come before the toolkit starts, so mistakes and --help are answered even where it
    // cannot be initialised.
    if (!ParseArguments(argc, argv, &settings)) return kUsageStatus;
    if (settings.help) {
        Usage(stdout);
        return 0;
    }
    // Its destructor shuts the toolkit down, so it must stay in scope until Run has returned.
    wxInitializer initializer;
    if (!initializer.IsOk()) {
        std::fprintf(stderr, "pictavo-cli: cannot initialise the toolkit\n");
        return 1;
    }
    if (settings.version) {
        std::printf("pictavo-cli %s\n", Utf8(GetProductVersion()).c_str());
        return 0;
    }
    kAppSupportDir = DefaultAppSupportDir();
    return Run(settings);
}
