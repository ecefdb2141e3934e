// pictavo-cli: the headless client. Lists devices and partitions, scans a
// partition or an imported image, shows progress and counts per type, and
// recovers the picked types into <out>/<type>/<name>, all through DomainDr.
#include <signal.h>
#include <unistd.h>

#include <wx/init.h>
#include <wx/time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/event_inbox.h"
#include "common/events.h"
#include "common/file_util.h"
#include "common/product_paths.h"
#include "domain/domain_dr.h"
#include "wire/helper_label.h"
#include "wire/log_text.h"

namespace {

std::atomic<bool> gInterrupted{false};
void OnInterrupt(int signal_number) {
    gInterrupted = true;
    // The first interrupt asks the helper to stop; a second one ends the program
    // even when the helper no longer answers.
    signal(signal_number, SIG_DFL);
}
void CatchInterrupts() {
    gInterrupted = false;
    signal(SIGINT, OnInterrupt);
    signal(SIGTERM, OnInterrupt);
}

constexpr int kAckTimeoutMs = 15000;
constexpr int kReplyTimeoutMs = 60000;

struct Settings {
    std::string command;
    std::string image;
    std::string partition;
    std::string out;
    int mask = 0;
    std::set<std::string> types;
    bool quiet = false;
};

void Usage(FILE* to) {
    std::fprintf(to,
                 "usage: pictavo-cli list\n"
                 "       pictavo-cli scan    (--image FILE | --partition PATH) [--kind KIND] [--types LIST]\n"
                 "       pictavo-cli recover (--image FILE | --partition PATH) --out DIR [--kind KIND] [--types LIST]\n"
                 "\n"
                 "  list            show the devices and partitions the helper offers\n"
                 "  scan            look for lost files and count them per type\n"
                 "  recover         scan, then copy the found files to DIR/<type>/<name>\n"
                 "  --image FILE    scan a disk-image file\n"
                 "  --partition P   scan the partition whose path is P (see list)\n"
                 "  --kind KIND     all (default), photo, media or document\n"
                 "  --types LIST    only these types, e.g. jpg,png (by file extension)\n"
                 "  --out DIR       where recovered files go (made when missing)\n"
                 "  --quiet         no progress display\n"
                 "\n"
                 "The helper's socket is %s unless %s names another.\n",
                 kHelperSocketPath, kSocketPathEnv);
}

bool ParseArguments(int argc, char** argv, Settings* s) {
    if (argc < 2) return false;
    s->command = argv[1];
    if (s->command != "list" && s->command != "scan" && s->command != "recover") return false;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](std::string* into) {
            if (i + 1 >= argc) return false;
            *into = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--image") {
            if (!value(&s->image)) return false;
        } else if (arg == "--partition") {
            if (!value(&s->partition)) return false;
        } else if (arg == "--out") {
            if (!value(&s->out)) return false;
        } else if (arg == "--kind") {
            if (!value(&text)) return false;
            static const std::map<std::string, int> kinds = {
                {"all", 0}, {"photo", 1}, {"media", 2}, {"document", 4}};
            auto it = kinds.find(text);
            if (it == kinds.end()) {
                std::fprintf(stderr, "pictavo-cli: unknown kind \"%s\"\n", text.c_str());
                return false;
            }
            s->mask = it->second;
        } else if (arg == "--types") {
            if (!value(&text)) return false;
            size_t start = 0;
            while (start <= text.size()) {
                size_t comma = text.find(',', start);
                std::string type = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                if (!type.empty()) s->types.insert(type);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        } else if (arg == "--quiet") {
            s->quiet = true;
        } else {
            std::fprintf(stderr, "pictavo-cli: unknown option \"%s\"\n", arg.c_str());
            return false;
        }
    }
    if (s->command == "list") return true;
    if (s->image.empty() == s->partition.empty()) {
        std::fprintf(stderr, "pictavo-cli: give exactly one of --image and --partition\n");
        return false;
    }
    if (s->command == "recover" && s->out.empty()) {
        std::fprintf(stderr, "pictavo-cli: recover needs --out\n");
        return false;
    }
    return true;
}

std::string Utf8(const wxString& text) { return std::string(text.utf8_str()); }

// Texts from the helper (volume labels, device and image paths) on a terminal:
// control characters would act as terminal commands, so they show as '?'.
std::string Shown(const wxString& text) { return LogText(Utf8(text)); }

std::string Size(uint64_t bytes) { return Utf8(FileUtil::ZLGetFormatSizeFromBytes(bytes)); }

// Counts per type folder, walked from first links while the work thread appends.
std::vector<std::pair<std::string, int>> CountPerType(ZqDir* partition) {
    std::vector<std::pair<std::string, int>> counts;
    for (ZqDir* folder = partition->first_child; folder; folder = folder->next_brother) {
        int n = 0;
        for (ZqFile* file = folder->first_file; file; file = file->next_file) ++n;
        counts.emplace_back(Utf8(folder->name), n);
    }
    return counts;
}

std::string CountsText(const std::vector<std::pair<std::string, int>>& counts) {
    std::string text;
    for (const auto& [name, n] : counts) text += (text.empty() ? "" : "  ") + name + " " + std::to_string(n);
    return text.empty() ? "nothing yet" : text;
}

// The progress display: a bar redrawn in place on a terminal, plain lines otherwise.
class Progress {
public:
    Progress(bool quiet) : quiet_(quiet), terminal_(isatty(STDOUT_FILENO) == 1) {}

    void Show(const char* what, int percent, const std::string& detail, bool force = false) {
        if (quiet_) return;
        if (terminal_) {
            const int width = 30;
            int filled = std::clamp(percent, 0, 100) * width / 100;
            std::string bar(filled, '#');
            bar.append(width - filled, '.');
            std::printf("\r\033[K%s [%s] %3d%%  %s", what, bar.c_str(), percent, detail.c_str());
            std::fflush(stdout);
            drawn_ = true;
        } else if (force || percent / 10 != last_decile_ || detail != last_detail_) {
            std::printf("%s %d%%: %s\n", what, percent, detail.c_str());
            std::fflush(stdout);
        }
        last_decile_ = percent / 10;
        last_detail_ = detail;
    }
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
    int last_decile_ = -1;
    std::string last_detail_;
};

std::unique_ptr<wxThreadEvent> WaitFor(EventInbox& inbox, wxEventType type, DomainDr* dr, int timeout_ms) {
    wxLongLong deadline = wxGetLocalTimeMillis() + timeout_ms;
    for (;;) {
        long left = (deadline - wxGetLocalTimeMillis()).ToLong();
        if (left <= 0) return nullptr;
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
    std::printf("%s%s\n", Shown(device->name).c_str(), device->removable ? "  (removable)" : "");
    for (ZqDir* part = device->first_child; part; part = part->next_brother) {
        std::printf("  %-32s %s  %s, %s free\n", Shown(part->name).c_str(), Shown(part->path).c_str(),
                    Size(part->size).c_str(), Size(part->free_size).c_str());
    }
}

int Run(const Settings& s) {
    std::string error;
    DomainDr* dr = DomainDr::Create(DomainDr::Options::FromEnvironment(), &error);
    if (!dr) {
        std::fprintf(stderr, "pictavo-cli: %s\n", error.c_str());
        return 1;
    }
    EventInbox inbox;
    RecoveryQueryObject query;
    query.partition_page = query.scan_page = query.browser = query.recovery_dialog = &inbox;
    query.file_type_selection = s.mask;
    std::unique_ptr<ZqDir> image_device;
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
        std::fprintf(stderr, "pictavo-cli: the helper did not send the device list\n");
        return finish(1);
    }
    if (listed->GetInt() != 0) {
        std::fprintf(stderr, "pictavo-cli: the helper's device list could not be read\n");
        return finish(1);
    }
    if (s.command == "list" || !s.partition.empty()) {
        if (s.command == "list") {
            if (!query.device_list || !query.device_list->first_child) std::printf("No devices.\n");
            for (ZqDir* d = query.device_list ? query.device_list->first_child.load() : nullptr; d;
                 d = d->next_brother)
                PrintTree(d);
            return finish(0);
        }
        for (ZqDir* d = query.device_list ? query.device_list->first_child.load() : nullptr; d && !query.partition;
             d = d->next_brother)
            for (ZqDir* p = d->first_child; p; p = p->next_brother)
                if (Utf8(p->path) == s.partition) query.partition = p;
        if (!query.partition) {
            std::fprintf(stderr, "pictavo-cli: no partition with path %s (see pictavo-cli list)\n", s.partition.c_str());
            return finish(1);
        }
    } else {
        char* absolute = realpath(s.image.c_str(), nullptr);
        if (!absolute) {
            std::fprintf(stderr, "pictavo-cli: %s: %s\n", s.image.c_str(), std::strerror(errno));
            return finish(1);
        }
        std::string image = absolute;
        std::free(absolute);
        wxString refusal;
        if (dr->AddDeviceAndPartition(&query, wxString::FromUTF8(image), &refusal) != 0) {
            std::fprintf(stderr, "pictavo-cli: %s: %s\n", image.c_str(), Utf8(refusal).c_str());
            return finish(1);
        }
        auto event = WaitFor(inbox, wxEVT_ADD_DEVICE_PARTITION, dr, kReplyTimeoutMs);
        image_device.reset(event ? static_cast<ZqDir*>(EventClientData(*event)) : nullptr);
        if (!image_device || !image_device->first_child) {
            std::fprintf(stderr, "pictavo-cli: the helper could not open %s\n", image.c_str());
            return finish(1);
        }
        query.partition = image_device->first_child;
    }

    ZqDir* partition = query.partition;
    std::printf("Scanning %s (%s)\n", Shown(partition->path).c_str(), Size(partition->size).c_str());
    CatchInterrupts();
    Progress progress(s.quiet);
    dr->StartScan(&query);
    int percent = 0;
    bool ended = false, stopped = false, unacknowledged = false;
    while (!ended) {
        if (gInterrupted && !stopped) {
            stopped = true;
            progress.Done();
            std::printf("Stopping the scan...\n");
            if (!dr->StopScan(&query, kAckTimeoutMs)) {
                unacknowledged = !dr->IsHelperLost();
                break;
            }
        }
        auto event = inbox.Wait(std::chrono::milliseconds(250));
        if (!event) {
            if (dr->IsHelperLost()) break;
            continue;
        }
        if (event->GetEventType() == wxEVT_HELPER_LOST) break;
        if (event->GetEventType() != wxEVT_SCAN_PARTITION_TASK || !DomainDr::IsCurrentScanEvent(&query, *event))
            continue;
        if (event->GetInt() == -1) {
            ended = true;
        } else if (event->GetInt() > 0) {
            percent = event->GetInt();
        }
        progress.Show("scan", percent, CountsText(CountPerType(partition)));
    }
    progress.Show("scan", percent, CountsText(CountPerType(partition)), true);
    progress.Done();
    if (!ended && !unacknowledged) {
        std::fprintf(stderr, "pictavo-cli: the helper was lost during the scan\n");
        return finish(1);
    }

    auto counts = CountPerType(partition);
    int total = 0;
    for (const auto& [name, n] : counts) total += n;
    std::printf("Found %d file%s%s\n", total, total == 1 ? "" : "s", stopped ? " (scan stopped)" : "");
    for (const auto& [name, n] : counts) std::printf("  %-8s %d\n", name.c_str(), n);
    if (unacknowledged) {
        // The scan counts as stopped; a helper that does not answer is not asked to copy.
        std::fprintf(stderr, "pictavo-cli: the helper did not acknowledge the stop; the scan counts as stopped\n");
        return finish(1);
    }
    if (s.command == "scan") return finish(0);

    // Pick: every file of the chosen types (all types when none were named).
    int picked = 0;
    for (ZqDir* folder = partition->first_child; folder; folder = folder->next_brother) {
        bool take = s.types.empty() || s.types.count(Utf8(folder->name)) != 0;
        folder->check_state = take ? 1 : 0;
        for (ZqFile* file = folder->first_file; file; file = file->next_file) {
            file->selected = take ? 1 : 0;
            picked += take;
        }
    }
    partition->check_state = picked > 0 ? 1 : 0;
    if (total == 0) {
        std::printf("Nothing to recover.\n");
        return finish(0);
    }
    if (picked == 0) {
        std::printf("Nothing selected: none of the found files is of the types asked for.\n");
        return finish(1);
    }
    if (!FileUtil::MkdirAll(s.out, 0777)) {
        std::fprintf(stderr, "pictavo-cli: cannot make %s: %s\n", s.out.c_str(), std::strerror(errno));
        return finish(1);
    }
    char* absolute = realpath(s.out.c_str(), nullptr);
    query.output_folder = wxString::FromUTF8(absolute ? absolute : s.out.c_str());
    std::free(absolute);

    CatchInterrupts();
    dr->StartRecovery(&query);
    int answered = 0;
    bool over = false, stop_sent = false;
    std::vector<std::string> failures;
    while (!over) {
        if (gInterrupted && !stop_sent) {
            stop_sent = true;
            progress.Done();
            std::printf("Stopping the recovery...\n");
            dr->StopRecovery(&query);
        }
        auto event = inbox.Wait(std::chrono::milliseconds(250));
        if (!event) {
            if (dr->IsHelperLost()) break;
            continue;
        }
        if (event->GetEventType() == wxEVT_HELPER_LOST) break;
        if (event->GetEventType() != wxEVT_WRITE_FILE_TASK) continue;
        if (event->GetInt() == -1) {
            progress.Done();
            std::fprintf(stderr, "pictavo-cli: %s\n", Utf8(event->GetString()).c_str());
            return finish(1);
        }
        if (!DomainDr::IsCurrentRecoveryEvent(&query, *event)) continue;
        if (event->GetInt() == 0) {
            over = true;
            continue;
        }
        ++answered;
        if (event->GetInt() == 2) failures.push_back(Utf8(event->GetString()));
        progress.Show("recover", picked ? answered * 100 / picked : 100,
                      std::to_string(answered) + " of " + std::to_string(picked));
    }
    progress.Done();
    for (const std::string& path : failures) std::fprintf(stderr, "pictavo-cli: could not copy %s\n", path.c_str());
    int recovered = query.recovered, failed = query.failed, skipped = query.skipped;
    if (!over) failed = picked - recovered - skipped;
    std::printf("Recovered %d of %d file%s into %s", recovered, picked, picked == 1 ? "" : "s", s.out.c_str());
    if (failed) std::printf(", %d failed", failed);
    if (skipped) std::printf(", %d skipped", skipped);
    std::printf("\n");
    if (!over) std::fprintf(stderr, "pictavo-cli: the helper was lost during the recovery\n");
    return finish(over && failed == 0 && skipped == 0 ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        Usage(stdout);
        return 0;
    }
    if (!ParseArguments(argc, argv, &settings)) {
        Usage(stderr);
        return 2;
    }
    wxInitializer initializer;
    if (!initializer.IsOk()) {
        std::fprintf(stderr, "pictavo-cli: cannot initialise the toolkit\n");
        return 1;
    }
    kAppSupportDir = DefaultAppSupportDir();
    return Run(settings);
}
