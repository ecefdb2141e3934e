// Where a text document ends: at the end of its run of text. The run stops at the first
// byte that cannot be in a text (a control byte other than tab, line ends, form feed and
// escape, or DEL; in a UTF-8 text, a byte that is no part of a character, unless the
// text goes on after it as one in an older 8-bit code page), or at a block start, after the
// run's first block, whose bytes begin another document (a page's doctype, an XML
// declaration, a script's "#!", ...; not a root element right after the run's own
// doctype or declaration): a page with no closing tag, a file cut short, or
// one with no slack after it then never takes in the files after it. Every text
// extractor uses this one rule, and the last run walked is remembered, so a run of
// headers inside one long text costs one walk, not one a header.
#pragma once

#include <cstdint>

#include "engine/checked_bytes.h"
#include "engine/engine_state.h"

struct TextRun {
    int64_t end = 0;       // one past the run's last byte, from the candidate
    bool by_data = false;  // the readable bytes (or the type's limit) ended the run
    // The run stopped where a file's own end is plain: a zero byte (the slack after it),
    // the input's end, or the next document's block.
    bool clean_end = false;
};

// The run from offset from of the view (the candidate lies at absolute position base),
// read no further than limit.
TextRun text_run(EngineState* state, const CheckedBytes& v, uint64_t base, int64_t from, int64_t limit);

// The end of a document whose run is run: the run's end when it ended cleanly, else
// (the run went on into other bytes) one past its last line feed after from; the run's
// end when it holds no line feed there.
int64_t text_end(const CheckedBytes& v, const TextRun& run, int64_t from);

// Whether the bytes at off begin a document of their own (a block start inside a run).
bool starts_document(const CheckedBytes& v, int64_t off);

// Whether b can be in a text document.
bool is_text_byte(uint8_t b);

// Where a text begins whose run of text bytes begins at from, when that run may have
// begun inside other data (the every-byte scan): the other data's last bytes are often
// text bytes too. They end at its last byte that is no UTF-8, or is an escape, a form
// feed or a carriage return without its line feed (looked for until a few bytes pass
// without one); a character outside ASCII among the first bytes, with only ASCII after
// it on the first line, is theirs too; and a document's own first bytes on the first
// line (a doctype, a declaration, "#!", ...), a title as long as its underline of "="
// or "-", or a line's opener ("#", "<", "{", "[", "/*", "//", ...) a few bytes in after
// bytes that are neither blanks nor openers, begin the text.
// When those bytes have not ended kTextJunkLimit bytes on, from + kTextJunkLimit: no text
// begins there.
inline constexpr int64_t kTextJunkLimit = 128;
int64_t text_start(const CheckedBytes& v, int64_t from);

// Whether the text at off begins a run of its own in the every-byte scan: a byte no text
// holds (or the input's start) comes a few bytes before it, and the text that follows
// that byte starts at off. A root or a doctype inside a longer text belongs to it.
bool starts_run_here(const CheckedBytes& v, int64_t off, uint64_t absolute);

// The first offset in [from, to) of the view where a run of text begins: a text byte
// whose byte before cannot be in a text (or that is the input's start, absolute being
// the view's offset 0); to when there is none.
int64_t next_run_start(const CheckedBytes& v, int64_t from, int64_t to, uint64_t absolute);

// Whether each of the n bytes at d can be in a text document, a word at a time.
bool all_text_bytes(const uint8_t* d, int64_t n);

// Whether a text document found at absolute by the every-byte scan is the bytes of a file
// of another type around it (a program's strings or manifest, a picture's pixels): it
// lies inside that find, off a block start. chunk_offset is the current chunk's.
bool inside_binary_find(EngineState* state, uint64_t absolute, uint64_t chunk_offset);
// The every-byte scan: where the finds of other types around absolute (just after a block
// start) reach, so texts are looked for after it; absolute when none covers it.
uint64_t past_binary_finds(EngineState* state, uint64_t absolute, uint64_t chunk_offset);
