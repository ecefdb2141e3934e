// The engine's option parser on random argument vectors, and the pattern search
// (exact, folded, with wildcards) against a plain reference on random texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine_internal.h"
#include "engine/pattern_search.h"

namespace {

// Zero bytes split the input into arguments, so "-a\0b" gives "search", "-a" and "b". The text
// after the last zero is pushed too, even when empty. Since the loop stops at 64, at most 65
// arguments reach the parser.
void parse(const uint8_t* data, size_t size) {
    std::vector<std::string> args = {"search"};
    std::string cur;
    for (size_t i = 0; i < size && args.size() < 64; ++i) {
        if (data[i] == 0) {
            args.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(static_cast<char>(data[i]));
        }
    }
    args.push_back(cur);
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must not change from here on. The null
    // added below ends the vector as it does for main.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto* state = static_cast<EngineState*>(calloc(1, sizeof(EngineState)));
    initialize_state(state, static_cast<int>(args.size()), argv.data());
    int r = process_command_line(state, static_cast<int>(args.size()), argv.data());
    if (state->num_types < 0 || state->num_types > kMaxSearchTypes) abort();
    // An early exit may leave the sizes unset, so they are checked only for kSearchDone.
    if (r == kSearchDone && (state->chunk < 1 || state->block < 1)) abort();
    free_state(state);
    free(state);
}

bool same(uint8_t p, uint8_t t, int cs) { return memwildcardcmp(&p, &t, 1, cs) == 0; }

void search(const uint8_t* data, size_t size) {
    if (size < 3) return;
    size_t len = 1 + data[0] % 12;
    int cs = data[1] & 1;
    const uint8_t* pattern = data + 2;
    if (size < 2 + len) return;
    const uint8_t* text = pattern + len;
    size_t text_len = size - 2 - len;
    int table[256];
    init_bm_table(pattern, table, static_cast<int>(len), cs, SEARCH_FORWARD);
    const uint8_t* got = bm_search(pattern, static_cast<int>(len), text, text_len, table, cs, SEARCH_FORWARD);
    const uint8_t* want = nullptr;
    // The bound adds rather than subtracts: with a text shorter than the pattern, text_len - len
    // would wrap round to a huge value.
    for (size_t s = 0; s + len <= text_len && !want; ++s) {
        bool ok = true;
        for (size_t k = 0; k < len && ok; ++k) ok = same(pattern[k], text[s + k], cs);
        if (ok) want = text + s;
    }
    if (got != want) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The remaining bits of this byte are unused.
    if (data[0] & 1)
        parse(data + 1, size - 1);
    else
        search(data + 1, size - 1);
    return 0;
}
