// The per-scan state and its command-line options. Nothing here ends the process:
// every problem comes back as a SearchResult with one line on standard error.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "engine/engine_internal.h"
#include "engine/scan_memo.h"

namespace {

// Relative on purpose of use: initialize_state joins it to the working directory of that moment,
// so a later change of directory leaves the stored path alone.
constexpr const char* kDefaultConfigFile = "pictavo-carve.conf";
// A letter takes a value when a ':' stands right after it, as in getopt; process_command_line
// looks at exactly that next character. A letter added here also needs a case in its switch, or
// the option is accepted and does nothing.
constexpr const char* kOptionLetters = "o:b:c:t:s:i:k:hqmQTadvVwn";

// Returns a malloc'ed string that the caller owns. An existing path comes back with its symbolic
// links resolved; a missing one is only joined to the working directory, and copied unchanged when
// that fails too. path must not be null, since its first character is read once realpath has
// failed.
char* absolute_or_copy(const char* path) {
    char* resolved = realpath(path, nullptr);
    if (resolved) return resolved;
    // The path need not exist yet: make it absolute against the working directory.
    if (path[0] != '/') {
        char* cwd = getcwd(nullptr, 0);
        if (cwd) {
            // The two extra bytes are the slash and the terminator: "/tmp" and "output" need 4 + 1
            // + 6 + 1 = 12.
            size_t n = strlen(cwd) + 1 + strlen(path) + 1;
            auto* joined = static_cast<char*>(malloc(n));
            if (joined) snprintf(joined, n, "%s/%s", cwd, path);
            free(cwd);
            if (joined) return joined;
        }
    }
    return strdup(path);
}

// Takes ownership of value and frees the old string, so the field must hold null or a malloc'ed
// string. Callers build value before the call, which lets a setter be given the very path the
// state already holds.
void replace(char** field, char* value) {
    free(*field);
    *field = value;
}

// A whole decimal number in [low, high], or false.
bool parse_int(const char* text, long low, long high, int* out) {
    if (!text || !*text) return false;
    // strtol reports overflow through errno but never clears it, so an error left by an earlier
    // call would make a good number fail.
    errno = 0;
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    // The check on end turns down trailing text such as "12k", and also a text of blanks alone,
    // where strtol stops at the start. Comparing as long comes before the cast, so nothing is cut
    // as long as low and high fit an int. On false, out is left as it was.
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    *out = static_cast<int>(v);
    return true;
}

// Adds the names one at a time, so those before a bad name stay in the table until free_state. An
// empty name is an error wherever it stands: "jpg,,png", "jpg," and "" all end in
// kSearchUnknownType.
int add_type_list(EngineState* state, const char* list) {
    const char* name = list;
    for (;;) {
        const char* comma = strchr(name, ',');
        size_t len = comma ? static_cast<size_t>(comma - name) : strlen(name);
        char one[32];
        // The longest name that fits is 31 characters, leaving one byte for the terminator.
        if (len == 0 || len >= sizeof(one)) {
            fprintf(stderr, "%s: unknown file type \"%.*s\" in \"%s\"\n", state->program_name,
                    static_cast<int>(len > 64 ? 64 : len), name, list);
            return kSearchUnknownType;
        }
        memcpy(one, name, len);
        one[len] = '\0';
        // Checking the name first gives the next call's 0 a single meaning: it stands for an
        // unknown name or a full table, and only the full table is left.
        if (!find_builtin_type(one) && strcmp(one, "all") != 0) {
            fprintf(stderr, "%s: unknown file type \"%s\"\n", state->program_name, one);
            return kSearchUnknownType;
        }
        // The zero maximum keeps the limits of the table's own rows.
        if (!set_search_def(state, one, 0, 0)) {
            fprintf(stderr, "%s: too many file types (at most %d entries)\n", state->program_name,
                    kMaxSearchTypes);
            return kSearchUnknownType;
        }
        if (!comma) return kSearchDone;
        name = comma + 1;
    }
}

}  // namespace

// Written by hand: a change to kOptionLetters, to the defaults in initialize_state or to the
// ranges in process_command_line has to be repeated here.
const char* engine_usage_text() {
    return "Usage: pictavo-carve [options] -i INPUT\n"
           "  -t list  types to search, separated by \",\" (default: all)\n"
           "  -i path  the image file or block device to scan\n"
           "  -o dir   write found files into dir/<type>/ (default: ./output)\n"
           "  -q       quick mode: look for headers at block boundaries only\n"
           "  -Q       quiet: no progress and no input messages\n"
           "  -k n     chunk size in MiB (default 4)\n"
           "  -b n     block size in bytes (default 512)\n"
           "  -s n     skip n blocks at the start of the input\n"
           "  -w       write the audit file only, no found files\n"
           "  -n       also write the files found inside other found files (a picture in an\n"
           "           archive or a document), left out by default\n"
           "  -c file  configuration file (kept out of the inputs)\n"
           "  -d       leave out the pointer blocks among the data of files carved from an\n"
           "           ext2 or ext3 volume (on by itself when the input starts with one;\n"
           "           without its superblock the block size is -b's, 1024 or more)\n"
           "  -T       name photos and videos by the date they give of themselves\n"
           "           (\"2020-08-27 23.16.12.jpg\", \" (1)\" before the suffix on a clash)\n"
           "  -v -a -m  accepted, no effect\n"
           "  -h       this text\n"
           "  -V       the version\n";
}

const char* engine_notice_text() {
    return "Pictavo file carver. Finds pictures, media and documents in raw data by their "
           "signatures.\n";
}

// Modes add up; no setter clears one again.
void set_mode(EngineState* state, int mode) { state->mode |= mode; }
// Given several bits, answers 1 as soon as one of them is set.
int get_mode(const EngineState* state, int mode) { return (state->mode & mode) != 0; }
void set_chunk(EngineState* state, int chunk) { state->chunk = chunk; }
void set_skip(EngineState* state, int skip) { state->skip = skip; }
void set_block(EngineState* state, int block) { state->block = block; }
// A null path clears the input. The path is stored as given, unlike the output directory and
// configuration file, which are made absolute.
void set_input_file(EngineState* state, const char* path) {
    replace(&state->input_file, path ? strdup(path) : nullptr);
}
void set_output_directory(EngineState* state, const char* path) {
    replace(&state->output_directory, absolute_or_copy(path));
}
void set_config_file(EngineState* state, const char* path) {
    replace(&state->config_file, absolute_or_copy(path));
}

// Must run before the other functions here. It overwrites the state without freeing anything, so a
// used state has to go through free_state first.
void initialize_state(EngineState* state, int argc, char** argv) {
    memset(state, 0, sizeof(*state));
    state->chunk = 4;
    state->block = 512;
    // Borrowed from the C library, so free_state leaves it alone. It names the running process,
    // whatever argv[0] holds.
    state->program_name = program_invocation_short_name;
    state->config_file = absolute_or_copy(kDefaultConfigFile);
    state->output_directory = absolute_or_copy("output");
    time_t now = time(nullptr);
    struct tm local {};
    char when[64] = "";
    if (localtime_r(&now, &local)) strftime(when, sizeof(when), "%a %b %e %H:%M:%S %Y", &local);
    state->start_time = strdup(when);
    // The invocation is kept whole only while it fits; longer ones are cut.
    size_t used = 0;
    for (int i = 0; i < argc && argv && argv[i]; ++i) {
        // snprintf returns the length it wanted to write, which reveals a cut. With 10 bytes left,
        // "abcdefghij" and its blank want 11, so 9 characters are kept and the loop ends.
        int n = snprintf(state->invocation + used, sizeof(state->invocation) - used, "%s ", argv[i]);
        if (n < 0 || used + static_cast<size_t>(n) >= sizeof(state->invocation)) {
            state->invocation[sizeof(state->invocation) - 1] = '\0';
            break;
        }
        used += static_cast<size_t>(n);
    }
}

// Pointers and counts are reset as well, so a second call finds no string or table entry to free
// twice.
void free_state(EngineState* state) {
    free(state->config_file);
    free(state->input_file);
    free(state->output_directory);
    free(state->start_time);
    state->config_file = state->input_file = state->output_directory = state->start_time = nullptr;
    for (int i = 0; i < state->num_types && i < kMaxSearchTypes; ++i) {
        SearchSpec* spec = &state->search_spec[i];
        free(spec->extension);
        free(spec->header);
        free(spec->footer);
        for (int m = 0; m < spec->marker_count && m < kMaxMarkers; ++m) free(spec->markers[m].value);
        spec->extension = nullptr;
        spec->header = spec->footer = nullptr;
        // The marker values keep their old pointers; the zero count is what stops them from being
        // used again.
        spec->marker_count = 0;
    }
    state->num_types = 0;
    free_scan_memo(state);
}

// Applies options from left to right and stops at the first problem, with the earlier ones already
// in force. A repeated -t adds types, while a repeated -i, -o, -c, -k, -b or -s replaces the
// value. -h and -V return at once, so whatever follows them goes unchecked.
int process_command_line(EngineState* state, int argc, char** argv) {
    const char* prog = state->program_name;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!arg) break;
        // Since the input comes with -i, nothing may follow "--"; it is accepted only as the last
        // argument.
        if (strcmp(arg, "--") == 0) {
            if (i + 1 < argc) {
                fprintf(stderr, "%s: unexpected argument \"%s\" (the input is given with -i)\n",
                        prog, argv[i + 1]);
                return kSearchBadOption;
            }
            break;
        }
        // A lone "-" counts as a stray argument, not as standard input.
        if (arg[0] != '-' || arg[1] == '\0') {
            fprintf(stderr, "%s: unexpected argument \"%s\" (the input is given with -i)\n", prog,
                    arg);
            return kSearchBadOption;
        }
        for (const char* letter = arg + 1; *letter; ++letter) {
            // ':' is ruled out first because strchr would find it among the letters, where it is
            // only a marker.
            const char* spec = *letter != ':' ? strchr(kOptionLetters, *letter) : nullptr;
            if (!spec) {
                fprintf(stderr, "%s: unknown option -%c\n", prog, *letter);
                return kSearchBadOption;
            }
            const char* value = nullptr;
            if (spec[1] == ':') {
                // "-k8", "-k 8" and "-qk8" all work. A separate value is taken whatever it looks
                // like, so "-i -q" names an input called "-q"; advancing i keeps the outer loop
                // from reading it again as an option.
                if (letter[1]) {
                    value = letter + 1;
                } else if (i + 1 < argc && argv[i + 1]) {
                    value = argv[++i];
                } else {
                    fprintf(stderr, "%s: option -%c needs a value\n", prog, *letter);
                    return kSearchBadOption;
                }
            }
            int number = 0;
            switch (*letter) {
                case 't': {
                    int r = add_type_list(state, value);
                    if (r != kSearchDone) return r;
                    break;
                }
                case 'i': set_input_file(state, value); break;
                case 'o': set_output_directory(state, value); break;
                case 'c': set_config_file(state, value); break;
                case 'k':
                    if (!parse_int(value, 1, 1024, &number)) {
                        fprintf(stderr, "%s: bad chunk size \"%s\" (1 to 1024 MiB)\n", prog, value);
                        return kSearchBadOption;
                    }
                    set_chunk(state, number);
                    break;
                case 'b':
                    if (!parse_int(value, 1, 1048576, &number)) {
                        fprintf(stderr, "%s: bad block size \"%s\" (1 to 1048576 bytes)\n", prog,
                                value);
                        return kSearchBadOption;
                    }
                    set_block(state, number);
                    break;
                case 's':
                    if (!parse_int(value, 0, INT_MAX, &number)) {
                        fprintf(stderr, "%s: bad skip count \"%s\"\n", prog, value);
                        return kSearchBadOption;
                    }
                    set_skip(state, number);
                    break;
                case 'q': set_mode(state, ENGINE_QUICK); break;
                case 'Q': set_mode(state, ENGINE_QUIET); break;
                case 'v': set_mode(state, ENGINE_VERBOSE); break;
                case 'd': set_mode(state, ENGINE_INDIRECT); break;
                case 'a': set_mode(state, ENGINE_ALL_HEADERS); break;
                case 'w': set_mode(state, ENGINE_AUDIT_ONLY); break;
                case 'm': set_mode(state, ENGINE_MULTI_INPUT); break;
                case 'n': set_mode(state, ENGINE_NESTED); break;
                case 'T': state->time_stamp = 1; break;
                case 'h': return kSearchHelp;
                case 'V': return kSearchVersion;
                default: break;
            }
            if (value) break;  // the value used the rest of this argument
        }
    }
    return kSearchDone;
}
