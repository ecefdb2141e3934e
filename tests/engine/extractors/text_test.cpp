// Texts without a signature (plain text, scripts, CSV, JSON) and Netpbm pictures: where
// a text starts, where its run of text ends, and what it is named.
#include "cases.h"
#include "engine/text_run.h"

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
         Expect::reject(512), 512},
        {"JSON to its closing bracket", "txt", placed({}, json_then_text, zeros), Expect::accept(json.size(), "json"),
         512},
        {"JSON by the json type", "json", placed({}, json_then_text, zeros), Expect::accept(json.size(), "json"), 512},
        {"a note is not reported by the json type", "json", placed({}, note, zeros), Expect{false, i64(note.size()), {}},
         512},
    };
    for (const Case& c : cases) check_case(c);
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
