/*
 * Extends a spec's scratch comment in place, silently cutting what does not fit.
 */
#include <cstring>

#include "engine/engine_state.h"

void append_comment(SearchSpec* spec, const char* text) {
    size_t used = strnlen(spec->comment, kCommentSize - 1);
    // With 60 bytes used, 3 remain beside the terminator.
    size_t room = kCommentSize - 1 - used;
    size_t len = strnlen(text, room);
    memcpy(spec->comment + used, text, len);
    spec->comment[used + len] = '\0';
}
