// Texts without a signature (plain text, scripts, CSV, JSON) and Netpbm pictures: where
// a text starts, where its run of text ends, and what it is named.
#include "cases.h"
#include "engine/extractors.h"
#include "engine/scan_memo.h"
#include "engine/text_run.h"

#include <random>

namespace {

int64_t i64(size_t v) { return static_cast<int64_t>(v); }

Bytes lines(const std::string& first, int count) {
    std::string s = first;
    for (int i = 0; i < count; ++i) s += "line " + std::to_string(i) + " of a note kept on the card\n";
    return text(s);
}

// before, then the text at the next block start, then after.
Bytes placed(const Bytes& before, const Bytes& body, const Bytes& after) {
    Bytes b = before;
    b.resize(512, before.empty() ? 0 : before.back());
    append(b, body);
    append(b, after);
    return b;
}

TEST(TextExtractors, WhereATextStartsAndEnds) {
    const Bytes note = lines("Shopping, Saturday\n", 6);
    const Bytes zeros(40, 0);
    const Bytes noise = {0x11, 0x9C, 0x02, 0xF7, 0x05};
    Bytes no_line_end = note;
    append(no_line_end, text("and a last line with no line feed"));
    // A UTF-8 text, then bytes of something else that are no UTF-8.
    Bytes utf8 = lines("Grüße vom See\n", 4);
    Bytes utf8_then_noise = utf8;
    append(utf8_then_noise, Bytes{'a', 'b', 0xE9, 'c', 0x01});
    // A Latin-1 text goes on after its first letter from the code page.
    Bytes latin1 = lines("Caf\xE9 de la gare, menu du jour\n", 4);
    const Bytes short_note = text("milk\nbread\n");
    const Bytes json = text("{\"garden\": {\"rows\": [4, 1, -2.5e3], \"name\": \"north \\\"bed\\\"\"},\n \"metric\": true, "
                            "\"units\": null, \"reminders\": [\"water at 6\", \"water at 7\"]}");
    Bytes json_then_text = json;
    append(json_then_text, text(" trailing words\n"));
    // The first bytes decide whether a block is looked at any further: tab, form feed
    // and escape are text there too, and the test reaches just as far as a text must.
    const Bytes controls = lines("Name\tSize\f\x1b[1mbold\x1b[0m and plain\n", 4);
    const Bytes ninety_six = text(std::string(40, 'a') + "\n" + std::string(54, 'b') + "\n");
    const Bytes ninety_five = text(std::string(40, 'a') + "\n" + std::string(53, 'b') + "\n");
    Bytes control_then_more = {0x01};
    append(control_then_more, filler(64, 'x'));

    const std::vector<Case> cases = {
        {"a note after zeros, then slack", "txt", placed({}, note, zeros), Expect::accept(note.size(), "txt"), 512},
        {"a note after other bytes, then other bytes", "txt", placed(noise, note, noise), Expect::accept(note.size(), "txt"),
         512},
        // The 64 bytes before it are text: this block lies inside a text.
        {"a block inside a text", "txt", placed(text(std::string(512, 'x')), note, zeros), Expect::reject(512), 512},
        {"a last line without its line feed, then other bytes", "txt", placed(noise, no_line_end, noise),
         Expect::accept(note.size(), "txt"), 512},
        {"a last line without its line feed, then slack", "txt", placed({}, no_line_end, zeros),
         Expect::accept(no_line_end.size(), "txt"), 512},
        {"a UTF-8 text ends at a byte that is no UTF-8", "txt", placed({}, utf8_then_noise, zeros),
         Expect::accept(utf8.size(), "txt"), 512},
        {"a text in an 8-bit code page", "txt", placed({}, latin1, zeros), Expect::accept(latin1.size(), "txt"), 512},
        {"too short to tell from a name inside other data", "txt", placed({}, short_note, zeros), Expect::reject(11),
         512},
        {"not on a block: the search goes on at the next one", "txt", placed({}, note, zeros), Expect::reject(507), 517},
        {"tab, form feed and escape among the first bytes", "txt", placed(noise, controls, control_then_more),
         Expect::accept(controls.size(), "txt"), 512},
        {"a control byte just after the shortest text", "txt", placed(noise, ninety_six, control_then_more),
         Expect::accept(ninety_six.size(), "txt"), 512},
        {"a control byte as the shortest text's last byte", "txt", placed(noise, ninety_five, control_then_more),
         Expect::reject(512), 512, -1, Guard::after, false, 0, true},
        {"JSON to its closing bracket", "txt", placed({}, json_then_text, zeros), Expect::accept(json.size(), "json"),
         512},
        {"JSON by the json type", "json", placed({}, json_then_text, zeros), Expect::accept(json.size(), "json"), 512},
        {"a note is not reported by the json type", "json", placed({}, note, zeros), Expect{false, i64(note.size()), {}},
         512},
    };
    for (const Case& c : cases) check_case(c);
}

// The every-byte scan: a text may begin anywhere in the block it is handed, after a byte
// no text holds, and the other data's last bytes before it are no part of it.
TEST(TextExtractors, WhereATextStartsOffABlock) {
    const Bytes note = lines("Shopping, Saturday\n", 6);
    const Bytes script = lines("#!/bin/sh\n", 4);
    const Bytes notes = lines("# Notes\n", 4);
    const Bytes notes2 = lines("## Notes\n", 4);
    const Bytes json = text("{\"rows\": [4, 1], \"name\": \"north bed\", \"reminders\": [\"water at 6\", "
                            "\"water at 7\", \"weed on Sunday\", \"cut back\"]}\n");
    const Bytes help = lines("*usr_03.txt*\tFor version 9.0\n", 4);
    const Bytes docstring = lines("\"\"\"Random numbers.\"\"\"\n", 4);
    const Bytes titled = lines("Club 2.6 Release Notes\n======================\n", 4);
    const Bytes short_under = lines("Club 2.6 Release Notes\n========\n", 4);
    const Bytes page = lines("<!DOCTYPE html><html><head>\n", 4);
    const Bytes directive = lines(".. _beds:\n", 4);
    const Bytes zeros(40, 0);
    // At 512, 20 bytes of other data that hold control bytes, then these, then the text.
    auto off_block = [&](const Bytes& last, const Bytes& body) {
        Bytes b(512, 0);
        append(b, Bytes{0x9C, 0x02, 0x11, 0xF7, 0x05, 0x11, 0x9C, 0x02, 0x11, 0xF7, 0x05, 0x11, 0x9C, 0x02, 0x11,
                        0xF7, 0x05, 0x11, 0x9C, 0x02});
        append(b, last);
        append(b, body);
        append(b, zeros);
        return b;
    };
    auto at = [](size_t start, const Bytes& body, const char* suffix) {
        return Expect{false, i64(start + body.size()), {{i64(start), body.size(), suffix}}};
    };
    Bytes two = text("milk\nbread\n");
    two.push_back(0x01);
    append(two, note);
    const std::vector<Case> cases = {
        {"a note right after a control byte", "txt", off_block({}, note), at(20, note, "txt"), 512},
        {"after bytes that are no UTF-8", "txt", off_block({0xC1, 0x9C}, note), at(22, note, "txt"), 512},
        {"after a UTF-8 character of the other data", "txt", off_block({0xC3, 0xA9}, note), at(22, note, "txt"), 512},
        {"after an escape", "txt", off_block({'x', 0x1B}, note), at(22, note, "txt"), 512},
        {"after a carriage return with no line feed", "txt", off_block({'x', '\r'}, note), at(22, note, "txt"), 512},
        {"a script's #! some bytes in", "txt", off_block(text("Qz!a\"|"), script), at(26, script, "sh"), 512},
        // From the doctype (in a scan the html type reports it first).
        {"a page's tags after its doctype", "txt", off_block(text("O\xF9"), page), at(22, page, "txt"), 512},
        {"a heading's # two bytes in", "txt", off_block(text("k;"), notes), at(22, notes, "md"), 512},
        {"a heading of two #", "txt", off_block({}, notes2), at(20, notes2, "md"), 512},
        {"a help file's star", "txt", off_block(text("@g"), help), at(22, help, "txt"), 512},
        {"a docstring's quotes", "txt", off_block(text("U"), docstring), at(21, docstring, "txt"), 512},
        {"an opener after other openers of the other data", "txt", off_block(text("#}L"), notes), at(23, notes, "md"),
         512},
        {"a title as long as its underline", "txt", off_block(text("=S"), titled), at(22, titled, "txt"), 512},
        {"a title longer than its underline", "txt", off_block({}, short_under), at(20, short_under, "txt"), 512},
        {"a directive of reStructuredText", "txt", off_block(text("S"), directive), at(21, directive, "txt"), 512},
        {"JSON's bracket a byte in", "txt", off_block(text("q"), json), at(21, json, "json"), 512},
        {"after a short run that is no text", "txt", off_block({}, two), at(32, note, "txt"), 512},
        // Indented text keeps its blanks.
        {"blanks before an opener", "txt", off_block({}, lines("  # indented\n", 4)),
         at(20, lines("  # indented\n", 4), "txt"), 512},
    };
    for (const Case& c : cases) check_case(c);
}

// A run of text that begins inside a file of another type, off a block start, is that
// file's own (a program's strings); at a block start it may be a file of its own.
TEST(TextExtractors, RunsInsideAnotherFindAreItsOwn) {
    const Bytes note = lines("Usage: tally [options]\n", 6);
    Bytes data(512, 0);
    append(data, Bytes(19, 'x'));
    data.push_back(0x01);
    append(data, note);
    append(data, Bytes(40, 0));
    Bytes aligned(512, 0);
    append(aligned, note);
    append(aligned, Bytes(40, 0));
    // The run begins before the find, its text (after the other data's last bytes) inside.
    Bytes straddling(512, 0);
    append(straddling, Bytes(19, 'x'));
    straddling.push_back(0x01);
    append(straddling, Bytes{'a', 'b', 0xC1, 0x9C});
    append(straddling, note);
    append(straddling, Bytes(40, 0));
    const struct {
        const char* what;
        const Bytes* bytes;
        uint64_t find_from;  // a program found from here to far after the block
        size_t found;        // files
    } rows[] = {{"off a block", &data, 412, 0},
                {"at a block start", &aligned, 412, 1},
                {"its first byte inside, its run begun before", &straddling, 534, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        Harness h("txt");
        scan_memo(h.state())->binary_finds.add(kChunkOffset + r.find_from, kChunkOffset + 4096);
        Outcome out = h.run(*r.bytes, 512, -1, kChunkOffset);
        EXPECT_EQ(out.files.size(), r.found);
    }
}

// The every-byte scan's block filter lets a block through exactly when a run of 96 text
// bytes may begin in it (at its first byte, or after a byte no text holds), or one that
// reaches the end of the data does.
TEST(TextExtractors, TheEveryByteFilterPassesEveryBlockATextMayBeginIn) {
    auto reference = [](const Bytes& b, uint64_t available, uint64_t block) {
        const uint64_t n = std::min<uint64_t>(available, block + 96);
        for (uint64_t q = 0; q < std::min(block, available); ++q) {
            if (q > 0 && is_text_byte(b[q - 1])) continue;
            uint64_t p = q;
            while (p < n && is_text_byte(b[p])) ++p;
            if (p - q >= 96 || p == available) return true;
        }
        return false;
    };
    std::mt19937 random(17);
    std::vector<Bytes> blocks;
    for (int i = 0; i < 400; ++i) {
        Bytes b(1200);
        for (auto& x : b) x = static_cast<uint8_t>(random());
        // Mostly text with control bytes here and there, runs near 96 long.
        if (i % 2) {
            for (auto& x : b) x = static_cast<uint8_t>('a' + random() % 26);
            for (int k = 0; k < 12; ++k) b[random() % b.size()] = static_cast<uint8_t>(random() % 9);
        }
        blocks.push_back(b);
    }
    Bytes edge(1200, 'x');
    edge[511] = 0x01;  // a run from the block's last byte on
    blocks.push_back(edge);
    Bytes late(1200, 0x02);
    for (size_t k = 416; k < 512; ++k) late[k] = 'y';  // 96 text bytes that end with the block
    blocks.push_back(late);
    for (size_t i = 0; i < blocks.size(); ++i) {
        for (const uint64_t block : {512u, 4096u}) {
            for (const uint64_t available : {uint64_t{1200}, uint64_t{600}, uint64_t{520}, uint64_t{100}}) {
                if (available > blocks[i].size()) continue;
                SCOPED_TRACE(std::to_string(i) + " block " + std::to_string(block) + " available " + std::to_string(available));
                EXPECT_EQ(may_hold_text_start(blocks[i].data(), available, block), reference(blocks[i], available, block));
            }
        }
    }
}

TEST(TextExtractors, WhatATextIsNamed) {
    const struct {
        const char* first;
        const char* suffix;
    } rows[] = {
        {"#!/bin/sh\n", "sh"},       {"#!/usr/bin/env python3\n", "py"}, {"#!/usr/bin/perl -w\n", "pl"},
        {"# Notes\n\n", "md"},       {"[Desktop Entry]\n", "ini"},        {"2026-12-18 10:00:01 status installed\n", "log"},
        {"Start-Date: 2026-12-18\n", "log"}, {"plain words first\n", "txt"},
    };
    for (const auto& r : rows) {
        const Bytes body = lines(r.first, 4);
        check_case({r.first, "txt", placed({}, body, Bytes(8, 0)), Expect::accept(body.size(), r.suffix), 512});
    }
    Bytes table = text("date,shop,amount\n");
    for (int i = 0; i < 6; ++i) append(table, text("2026-01-0" + std::to_string(i + 1) + ",\"Kiosk, Ltd\",4.50\n"));
    check_case({"rows of a table", "txt", placed({}, table, Bytes(8, 0)), Expect::accept(table.size(), "csv"), 512});
    check_case({"rows of a table by the csv type", "csv", placed({}, table, Bytes(8, 0)),
                Expect::accept(table.size(), "csv"), 512});
}

// The test a block passes before a text's extractor sees it: one byte that is in no
// text, of every value, at every place of the bytes tested (the word-at-a-time and
// the byte-at-a-time parts alike), turns it away; a text byte there does not.
TEST(TextExtractors, EveryByteThatIsInNoTextTurnsABlockAway) {
    for (int64_t n : {96, 37, 16, 15, 1}) {
        for (int64_t at = 0; at < n; ++at) {
            for (int value = 0; value < 256; ++value) {
                Bytes block = text(std::string(static_cast<size_t>(n), 'a'));
                block[static_cast<size_t>(at)] = static_cast<uint8_t>(value);
                ASSERT_EQ(all_text_bytes(block.data(), n), is_text_byte(static_cast<uint8_t>(value)))
                    << n << " bytes, " << value << " at " << at;
            }
        }
    }
    EXPECT_TRUE(all_text_bytes(nullptr, 0));
}

TEST(TextExtractors, NetpbmHeaders) {
    Bytes p6 = text("P6\n# a comment\n3 2\n255\n");
    append(p6, filler(18, 3));
    Bytes p6_long = text("P6\n3 9\n255\n");
    append(p6_long, filler(81, 3));
    Bytes p5_deep = text("P5 2 2 65535\n");
    append(p5_deep, filler(8, 4));
    Bytes p4 = text("P4\n9 2\n");
    append(p4, Bytes{0xFF, 0x80, 0x7F, 0x00});
    Bytes pam = text("P7\nWIDTH 2\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n");
    append(pam, filler(16, 5));
    const Bytes p2 = text("P2\n3 2\n15\n0 3 7\n15 1 2\n");
    const Bytes p2_over = text("P2\n3 2\n15\n0 3 7\n16 1 2\n");
    const Bytes p1 = text("P1\n3 2\n0 1 0\n1 1 1\n");
    const Bytes wide = text("P6\n70000 2\n255\n");
    const std::vector<Case> cases = {
        {"P6 with a comment", "pnm", with_tail(p6, 64), Expect::accept(p6.size(), "ppm")},
        {"P5 with 16-bit samples", "pnm", with_tail(p5_deep, 64), Expect::accept(p5_deep.size(), "pgm")},
        {"P4 rows in whole bytes", "pnm", with_tail(p4, 64), Expect::accept(p4.size(), "pbm")},
        {"P7 from its header's fields", "pnm", with_tail(pam, 64), Expect::accept(pam.size(), "pam")},
        {"P2 after its last sample and line end", "pnm", with_tail(p2, 64), Expect::accept(p2.size(), "pgm")},
        {"P1 digit by digit", "pnm", with_tail(p1, 64), Expect::accept(p1.size(), "pbm")},
        {"P2 with a sample above its maximum", "pnm", with_tail(p2_over, 64), Expect::reject(1)},
        {"a side past 65535", "pnm", with_tail(wide, 64), Expect::reject(1)},
        {"P6 cut short asks for more", "pnm", with_tail(p6_long, 64), Expect::needs_more(), 0, i64(p6_long.size()) - 1},
    };
    for (const Case& c : cases) check_case(c);
}

}  // namespace
