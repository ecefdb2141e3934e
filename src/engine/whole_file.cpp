#include "engine/whole_file.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine_internal.h"
#include "engine/found_file.h"
#include "engine/pattern_search.h"
#include "engine/scan_memo.h"
#include "wire/pod.h"

namespace {

// Names a file goes by besides its type's own extension.
const char* Canonical(const std::string& ext) {
    if (ext == "jpeg" || ext == "jpe" || ext == "jfif") return "jpg";
    if (ext == "tiff") return "tif";
    if (ext == "html") return "htm";
    if (ext == "m4v") return "mp4";
    if (ext == "jar" || ext == "whl" || ext == "apk") return "zip";
    return nullptr;
}

std::string Lower(const char* text) {
    std::string out = text ? text : "";
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

// The names of the type rows files of ext are read by: rows with an extractor, and a
// signature of their own (texts have none; they are checked as text elsewhere).
std::vector<std::string> RowNamesFor(const char* extension) {
    const std::string ext = Lower(extension);
    const char* alias = Canonical(ext);
    std::vector<std::string> names;
    int count = 0;
    const TypeRow* rows = builtin_types(&count);
    for (int i = 0; i < count; ++i) {
        const TypeRow& row = rows[i];
        if (!row.extractor || row.block_starts_only || row.header_len == 0) continue;
        // A program may carry what its headers do not describe after its sections (an
        // installer's payload, a signature): its extractor cannot tell where it ends.
        if (strcmp(row.name, "exe") == 0) continue;
        const bool fits = ext == row.extension || ext == row.name || (alias && (strcmp(alias, row.extension) == 0 ||
                                                                                 strcmp(alias, row.name) == 0));
        if (!fits) continue;
        bool seen = false;
        for (const std::string& n : names) seen = seen || n == row.name;
        if (!seen) names.push_back(row.name);
    }
    return names;
}

struct Finds {
    std::vector<std::pair<uint64_t, bool>> at_start;  // length, possibly damaged
};

int Record(uint64_t total, uint64_t, sPodFile* file, void* user_data) {
    if (total == 0 && file && file->offset == 0)
        static_cast<Finds*>(user_data)->at_start.push_back({file->size, file->possibly_damaged != 0});
    return 0;
}

bool HeaderAtStart(const SearchSpec& spec, const uint8_t* bytes, size_t size) {
    if (!spec.header || spec.header_len <= 0 || static_cast<size_t>(spec.header_len) > size) return false;
    return memwildcardcmp(spec.header, bytes, static_cast<uint64_t>(spec.header_len), spec.case_sensitive) == 0;
}

constexpr size_t kGuardBytes = 4096;

bool OnlyZerosFrom(const uint8_t* bytes, size_t from, size_t size) {
    for (size_t i = from; i < size; ++i)
        if (bytes[i]) return false;
    return true;
}

// One scan state holding the rows of names, each allowed the whole data.
class CheckState {
public:
    CheckState(const std::vector<std::string>& names, uint64_t size) {
        state_ = static_cast<EngineState*>(calloc(1, sizeof(EngineState)));
        partition_ = NewPodDir("check", nullptr, nullptr);
        if (!state_ || !partition_) return;
        state_->block = 512;
        state_->chunk = 4;
        state_->mode = ENGINE_QUIET;
        state_->callback = Record;
        state_->user_data = &finds_;
        for (const std::string& name : names) {
            int before = state_->num_types;
            if (!set_search_def(state_, name.c_str(), 0, 0)) return;
            // Each row keeps its own limit, or the data's length where that is more.
            for (int i = before; i < state_->num_types; ++i)
                if (state_->search_spec[i].max_len < size) state_->search_spec[i].max_len = size;
        }
        hang_type_folders(state_, partition_);
        ready_ = true;
    }
    ~CheckState() {
        if (state_) {
            free_scan_memo(state_);
            free_state(state_);
            free(state_);
        }
        FreePodDir(partition_);
    }
    CheckState(const CheckState&) = delete;
    CheckState& operator=(const CheckState&) = delete;

    bool ready() const { return ready_; }
    EngineState* state() { return state_; }
    Finds& finds() { return finds_; }

private:
    EngineState* state_ = nullptr;
    sPodDir* partition_ = nullptr;
    Finds finds_;
    bool ready_ = false;
};

}  // namespace

bool has_whole_file_rule(const char* extension) { return !RowNamesFor(extension).empty(); }

WholeFile check_whole_file(const uint8_t* bytes, size_t size, const char* extension) {
    const std::vector<std::string> names = RowNamesFor(extension);
    if (names.empty()) return WholeFile::kNoRule;
    if (!bytes || size == 0) return WholeFile::kNotStart;
    // Zeros follow the data, as an input's end: a file cut short runs into them (its
    // structure breaks there, or the extractor keeps it cut at their end), where a
    // whole one ends before them.
    std::vector<uint8_t> data(size + kGuardBytes, 0);
    memcpy(data.data(), bytes, size);
    CheckState check(names, data.size());
    if (!check.ready()) return WholeFile::kNoRule;
    EngineState* state = check.state();
    // The data is all there is: an extractor decides on it alone, to its end.
    state->data_begin = data.data();
    state->data_ends_input = 1;
    bool started = false;
    for (int i = 0; i < state->num_types; ++i) {
        SearchSpec* spec = &state->search_spec[i];
        if (!HeaderAtStart(*spec, bytes, size)) continue;
        started = true;
        reset_scan_memo(state);
        check.finds().at_start.clear();
        extract_file(state, 0, data.data(), data.size(), spec, 0);
        for (const auto& [length, damaged] : check.finds().at_start) {
            if (!damaged && length > 0 && length <= size && OnlyZerosFrom(bytes, length, size)) return WholeFile::kWhole;
        }
    }
    return started ? WholeFile::kBroken : WholeFile::kNotStart;
}
