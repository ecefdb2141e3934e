// ZIP and its office kin, PDF, HTML, C source, RAR, executables.
#include <algorithm>
#include <cstring>

#include "cases.h"

namespace {

// One stored entry for zip(). The 0x08 bit of flags moves the sizes out of the local header into a
// descriptor after the data; other bits are copied into the header and leave the layout as it is.
// A folder is an entry with empty data and a name ending in a slash.
struct ZipEntry {
    std::string name;
    Bytes data;
    uint16_t flags = 0;
};

// prefix: the offsets count from that many bytes before the archive (a program's, in a
// self-extracting archive).
Bytes zip(const std::vector<ZipEntry>& entries, const std::string& comment = "", uint32_t prefix = 0) {
    // The local entries gather in b while their directory headers gather in central, so one pass
    // over the entries builds both. The directory can only be joined on after the loop, because it
    // has to follow the last entry.
    Bytes b;
    Bytes central;
    for (const ZipEntry& e : entries) {
        // Taken before the entry's own bytes are appended, so it is where its local header starts.
        // With prefix 1024 the first entry is recorded at 1024, although it is byte 0 of what
        // zip() returns.
        const uint32_t at = prefix + static_cast<uint32_t>(b.size());
        // With this bit set the local header gives both sizes as 0, so a reader cannot step over
        // the data by the header alone and has to find the entry's end in another way.
        const bool descriptor = e.flags & 0x08;
        const uint32_t size = descriptor ? 0 : static_cast<uint32_t>(e.data.size());
        append(b, "PK\x03\x04");
        append_u16le(b, 10);
        append_u16le(b, e.flags);
        append_u16le(b, 0);
        append_u32le(b, 0);
        append_u32le(b, 0x1234);
        append_u32le(b, size);
        append_u32le(b, size);
        // The name length sits at byte 26 and the extra length, here 0, at byte 28. The fixed part
        // is thus 30 bytes, the name starts at byte 30 of the entry and the data follow right
        // after the name.
        append_u16le(b, static_cast<uint16_t>(e.name.size()));
        append_u16le(b, 0);
        append(b, e.name);
        append(b, e.data);
        // 16 bytes: signature, checksum and both sizes. The checksum is the same made-up 0x1234 as
        // in the header, so these archives only suit readers that do not verify it.
        if (descriptor) {
            append(b, "PK\x07\x08");
            append_u32le(b, 0x1234);
            append_u32le(b, static_cast<uint32_t>(e.data.size()));
            append_u32le(b, static_cast<uint32_t>(e.data.size()));
        }
        // The directory header is 46 bytes and the name. Only the signature, the name length at
        // byte 28, the local header's offset at byte 42 and the name carry real values; filler
        // covers the rest, so the entry's true sizes are not to be had from here.
        append(central, "PK\x01\x02");
        append(central, filler(24, 0));
        append_u16le(central, static_cast<uint16_t>(e.name.size()));
        append(central, filler(12, 0));
        append_u32le(central, at);
        append(central, e.name);
    }
    // Must be taken before central is appended, or it would give the directory's end. It counts
    // the prefix like the entry offsets do, so all offsets in the archive share one origin.
    const uint32_t cd_at = prefix + static_cast<uint32_t>(b.size());
    append(b, central);
    // The end record is 22 bytes without its comment. The comment's length is its last field, so
    // an archive cut inside the comment still shows how many bytes are to come.
    append(b, "PK\x05\x06");
    append_u32le(b, 0);
    append_u16le(b, static_cast<uint16_t>(entries.size()));
    append_u16le(b, static_cast<uint16_t>(entries.size()));
    append_u32le(b, static_cast<uint32_t>(central.size()));
    append_u32le(b, cd_at);
    append_u16le(b, static_cast<uint16_t>(comment.size()));
    append(b, comment);
    return b;
}

// Signed form of a size, for the int64_t fields of Expect and Case. Convert before negating:
// -i64(1024) is -1024, while negating the size_t itself would wrap to a huge value.
int64_t i64(size_t v) { return static_cast<int64_t>(v); }

// check_case builds a new Harness for each row, so no row can lean on what an earlier one found.
// The 64 bytes of tail make the expected size prove that the extractor stopped at the archive's
// end and not at the end of the data.
TEST(DocumentExtractors, ZipCases) {
    const Bytes notes = text("Shopping list: flour, eggs, butter, sugar, milk, lemons, salt and pepper.\n");
    // 356 bytes: the notes are 74, so the entries take 30 + 8 + 74 = 112 and 30 + 9 + 74 = 113,
    // the directory 54 + 55 = 109 and the end record 22. The cuts at 100, at 40 before the end and
    // at 1 before the end therefore fall in the first entry, the directory and the end record.
    const Bytes plain = zip({{"list.txt", notes}, {"again.txt", notes}});
    const Bytes commented = zip({{"list.txt", notes}}, "a comment");
    // The first entry's name alone is meant to give the jar suffix; the manifest comes second.
    const Bytes jar = zip({{"Main.class", notes}, {"META-INF/MANIFEST.MF", notes}});
    const Bytes folder = zip({{"docs/", {}}, {"docs/list.txt", notes}});
    // The entry with the descriptor comes first, so the second entry is only reached by getting
    // past data whose length the header gives as 0.
    const Bytes descriptor = zip({{"stream.bin", notes, 0x08}, {"list.txt", notes}});
    const Bytes odt = zip({{"mimetype", text("application/vnd.oasis.opendocument.text")}, {"content.xml", notes}});
    const Bytes epub = zip({{"mimetype", text("application/epub+zip")}, {"OEBPS/a.xhtml", notes}});
    // Part names as in an office document but no mimetype entry, so nothing says which kind it is
    // and the plain zip suffix is expected.
    const Bytes unnamed_odf = zip({{"content.xml", notes}, {"styles.xml", notes}});
    // The content types entry is last here and first in xlsx: its place among the entries must not
    // matter. With word_without_types, which lacks it, the word part alone is not enough.
    const Bytes docx = zip({{"_rels/.rels", notes}, {"word/document.xml", notes}, {"[Content_Types].xml", notes}});
    const Bytes xlsx = zip({{"[Content_Types].xml", notes}, {"xl/workbook.xml", notes}});
    const Bytes word_without_types = zip({{"word/document.xml", notes}});
    // A stored archive inside: its end record points at its own start, not the outer one's.
    const Bytes outer = zip({{"inner.zip", plain}, {"list.txt", notes}});
    // The directory starts at 356 - 22 - 109 = 225. The formula counts both names as 8 letters,
    // and its last - 1 makes up for again.txt having 9.
    Bytes wrong_directory = plain;
    put_text(wrong_directory, wrong_directory.size() - 22 - 2 * (46 + 8) - 1, "X");  // first central header's signature
    const Bytes sxw = fixture("minutes.sxw");
    const Bytes zip64 = fixture("zip64.zip");
    // The archive's candidate is at 1024, but the file expected of it starts 1024 bytes earlier:
    // start is -1024, the size 1024 + 356 = 1380, and next is still 356, counted from the
    // candidate. The name follows the file's start, so it comes from sector 6144 and not 6146.
    constexpr size_t kProgram = 1024;
    Bytes sfx = filler(kProgram, 0x4D);
    // The same entries as plain, so plain.size() is this archive's length too; the prefix changes
    // the values of its offsets but not their width.
    append(sfx, zip({{"list.txt", notes}, {"again.txt", notes}}, "", kProgram));
    Bytes sfx_other = sfx;
    // Overwrites the first entry's name in its local header, 30 bytes in, with one of the same
    // length. The directory still says list.txt, so the offsets lead to a header that does not
    // match and the bytes before the archive must not be claimed as its program.
    put_text(sfx_other, kProgram + 30, "lost.txt");
    // Entries added after an end record, then a directory of them all: one archive.
    const Bytes added = fixture("added.zip");
    // An archive right after another's end record is an archive of its own.
    Bytes back_to_back = plain;
    append(back_to_back, jar);

    const std::vector<Case> cases = {
        {"zip to its end record", "zip", with_tail(plain, 64), Expect::accept(plain.size(), "zip")},
        {"zip with a comment", "zip", with_tail(commented, 64), Expect::accept(commented.size(), "zip")},
        {"zip whose first entry is a class file", "zip", with_tail(jar, 64), Expect::accept(jar.size(), "jar")},
        {"zip whose first entry is a folder", "zip", with_tail(folder, 64), Expect::accept(folder.size(), "zip")},
        {"zip with a data descriptor entry", "zip", with_tail(descriptor, 64), Expect::accept(descriptor.size(), "zip")},
        {"zip holding a stored zip", "zip", with_tail(outer, 64), Expect::accept(outer.size(), "zip")},
        {"zip64 end records", "zip", with_tail(zip64, 64), Expect::accept(zip64.size(), "zip")},
        {"zip added to after its end record", "zip", with_tail(added, 64), Expect::accept(added.size(), "zip")},
        {"zip with another right after it", "zip", with_tail(back_to_back, 64), Expect::accept(plain.size(), "zip")},
        {"odt named by its mimetype", "zip", with_tail(odt, 64), Expect::accept(odt.size(), "odt")},
        {"odt by the odt type", "odt", with_tail(odt, 64), Expect::accept(odt.size(), "odt")},
        {"odt passed over whole by docx", "docx", with_tail(odt, 64), Expect::reject(i64(odt.size()))},
        {"epub named by its mimetype", "epub", with_tail(epub, 64), Expect::accept(epub.size(), "epub")},
        {"content.xml without a mimetype is a zip", "zip", with_tail(unnamed_odf, 64),
         Expect::accept(unnamed_odf.size(), "zip")},
        {"docx named by its content types and word part", "docx", with_tail(docx, 64), Expect::accept(docx.size(), "docx")},
        {"xlsx named by its content types and xl part", "zip", with_tail(xlsx, 64), Expect::accept(xlsx.size(), "xlsx")},
        {"word part without content types is a zip", "zip", with_tail(word_without_types, 64),
         Expect::accept(word_without_types.size(), "zip")},
        {"sxw document by the sxw type", "sxw", with_tail(sxw, 64), Expect::accept(sxw.size(), "sxw")},
        {"sxw document by the zip type", "zip", with_tail(sxw, 64), Expect::accept(sxw.size(), "sxw")},
        {"sxw document passed over by sxc", "sxc", with_tail(sxw, 64), Expect::reject(i64(sxw.size()))},
        // Cut at each structure: the end record and its comment lie past the data.
        {"zip cut in its entries", "zip", plain, Expect::needs_more(), 0, 100},
        {"zip cut in its central directory", "zip", plain, Expect::needs_more(), 0, i64(plain.size()) - 40},
        {"zip cut in its end record", "zip", plain, Expect::needs_more(), 0, i64(plain.size()) - 1},
        {"zip cut in its comment", "zip", commented, Expect::needs_more(), 0, i64(commented.size()) - 3},
        {"end record whose directory is not there", "zip", with_tail(wrong_directory, 64), Expect::reject(4)},
        // Reported from the program's first byte, as the program and its archive.
        {"zip after a program, its offsets counting from the program", "zip", with_tail(sfx, 64),
         Expect{false, i64(plain.size()), {{-i64(kProgram), plain.size() + kProgram, "exe"}}}, kProgram},
        {"zip after a program whose first entry names another file", "zip", with_tail(sfx_other, 64),
         Expect::reject(4), kProgram, -1, Guard::after, true},
    };
    for (const Case& c : cases) check_case(c);
}

TEST(DocumentExtractors, ZipEndRecordsAreSearchedOnceForAllCandidates) {
    // Two archives back to back, then a run of local headers whose end record never
    // comes: each candidate is answered from what the earlier ones searched.
    const Bytes notes = text("Shopping list: flour, eggs, butter, sugar, milk, lemons, salt and pepper.\n");
    // 188 bytes: an entry of 112, a directory of 54 and the end record of 22. The second archive's
    // candidate is therefore at 188.
    const Bytes first = zip({{"list.txt", notes}});
    // Starts with a folder entry of no data and has two entries where the first archive has one,
    // so the two archives differ in length and a mix-up of their end records would show in the
    // sizes.
    const Bytes second = zip({{"docs/", {}}, {"docs/b.txt", notes}});
    Bytes both = first;
    append(both, second);
    // One Harness for both runs, unlike the table tests: what the first run leaves in the state is
    // there for the second, which must still get its own end record and not the first archive's.
    Harness h("zip");
    Outcome one = h.run(with_tail(both, 64), 0);
    ASSERT_EQ(one.files.size(), 1u);
    EXPECT_EQ(one.files[0].size, first.size());
    // The same bytes again, with only the candidate moved on to the second archive. Sizes and next
    // count from the candidate, so both are expected to be the second archive's length alone.
    Outcome two = h.run(with_tail(both, 64), first.size());
    ASSERT_EQ(two.files.size(), 1u);
    EXPECT_EQ(two.files[0].size, second.size());
    EXPECT_EQ(two.next, i64(second.size()));
}

// A self-extracting archive (a program, then an archive whose offsets count from the
// program's first byte) is found whole by the zip type, from the program's first byte,
// and the exe type's find of the program alone is then dropped. When the exe type came
// first, the zip type gives the rest: the two together are the file, each part once.
TEST(DocumentExtractors, SelfExtractingArchiveIsFoundWholeOrInItsTwoParts) {
    // The 12288 bytes of the program are the length the exe type finds, so the archive's part
    // starts at 8192 + 12288 = 20480 in the image. A new setup.exe built on another program needs
    // this number changed with it.
    const Bytes file = fixture("setup.exe");
    const uint64_t program = 12288;  // accessibility.dll
    // The file starts at 8192, a multiple of 512, with other bytes before and after it, so neither
    // its start nor its end coincides with the image's.
    Bytes bytes(8192, 0x11);
    const uint64_t at = bytes.size();
    append(bytes, file);
    bytes.resize(bytes.size() + 4096, 0x11);
    const ImageFile image;
    image.write(bytes);
    const Carved whole = {{at, file.size()}};
    const Carved parts = {{at, program}, {at + program, file.size() - program}};
    // The order of the type list is what is tested: with zip first the program is reported as part
    // of the whole, with exe first it has already been reported and must not be given twice.
    EXPECT_EQ(carve_file(image.path(), "zip,exe"), whole);
    Carved found = carve_file(image.path(), "exe,zip");
    // Sorted because the check is on which parts are found, not on the order they are reported in.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, parts);
}

// 58 bytes of header and first object, the body, then 7 bytes of end marker with its line ends:
// 665 bytes for the default body. The object stands right after the header line, so obj falls
// within the first 100 bytes.
Bytes pdf_plain(size_t body = 600) {
    Bytes b = text("%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    append(b, filler(body, 'x'));
    append(b, "\n%%EOF\n");
    return b;
}

// l_value is the length the file claims and total the length it has, kept apart so that a test can
// make them disagree. The prefix must stay shorter than total - 6, or the resize would cut into
// it.
Bytes pdf_linearized(const std::string& l_value, size_t total = 1200) {
    Bytes b = text("%PDF-1.5\n1 0 obj\n<< /Linearized 1 /L " + l_value + " /H [ 600 120 ] /N 1 >>\nendobj\n");
    // Leaves room for exactly the 6 bytes of the end marker and its line end, so with the default
    // total the marker starts at 1194 and the file ends at 1200.
    b.resize(total - 6, 'y');
    append(b, "%%EOF\n");
    return b;
}

TEST(DocumentExtractors, PdfCases) {
    const Bytes plain = pdf_plain();
    const int64_t plain_len = i64(plain.size());
    // Has the header and the end marker but no object. It is to be given up 100 bytes after the 7
    // that candidates are passed over by, at 107, without a search for the end marker.
    Bytes no_obj = text("%PDF-1.4\n");
    append(no_obj, filler(700, 'z'));
    append(no_obj, "%%EOF\n");
    Bytes crlf = pdf_plain();
    // The final line feed becomes CR LF, making 666 bytes; bare drops it, leaving 664 that end
    // with the marker itself. Both must be measured to their own last byte.
    crlf.back() = '\r';
    crlf.push_back('\n');
    Bytes bare = pdf_plain();
    bare.pop_back();
    Bytes updated = pdf_plain();
    // An update adds objects and a second end marker after the first, so stopping at the first
    // would lose the newer part of the document.
    append(updated, "2 0 obj\n<< /Type /Page >>\nendobj\nxref\n0 1\ntrailer\n<< /Prev 9 >>\n%%EOF\n");
    Bytes updated_twice = updated;
    // The second update starts straight with xref, without an object before it, and ends in CR LF,
    // so both ways an update can begin and two line ends are covered.
    append(updated_twice, "xref\n0 1\ntrailer\n<< /Prev 700 >>\n%%EOF\r\n");
    Bytes update_cut = pdf_plain();
    // An object begins after the end marker and no further marker comes, so the file is known to
    // go on and its end is not in the data yet.
    append(update_cut, "3 0 obj\n<< /Type /Page >>\n");
    const Bytes lin = pdf_linearized("1200");
    // Position of the length's first digit, 37. The trailing blank in the search keeps it from
    // stopping at /Linearized. The value comes after this point, so the same position holds for
    // the rows with other lengths.
    const size_t after_l = std::string(reinterpret_cast<const char*>(lin.data()), lin.size()).find("/L ") + 3;

    const std::vector<Case> cases = {
        {"pdf to its first %%EOF and one byte", "pdf", with_tail(plain, 100), Expect::accept(plain.size(), "pdf")},
        {"pdf of 300 bytes", "pdf", pdf_plain(400), Expect::needs_more(), 0, 300},
        {"pdf without obj in its first 100 bytes", "pdf", no_obj, Expect::reject(7 + 100)},
        {"pdf ending with CR LF", "pdf", with_tail(crlf, 100, 0), Expect::accept(crlf.size(), "pdf")},
        {"pdf without a line end", "pdf", with_tail(bare, 100, 0), Expect::accept(bare.size(), "pdf")},
        {"pdf with an incremental update", "pdf", with_tail(updated, 100, 0), Expect::accept(updated.size(), "pdf")},
        {"pdf with two updates", "pdf", with_tail(updated_twice, 100, 0), Expect::accept(updated_twice.size(), "pdf")},
        {"pdf whose update lies past the data", "pdf", update_cut, Expect::needs_more()},
        // An update may follow in the bytes after the data.
        {"pdf cut right after its line end", "pdf", plain, Expect::needs_more(), 0, plain_len},
        {"pdf without %%EOF", "pdf", Bytes(plain.begin(), plain.end() - 7), Expect::needs_more()},
        {"linearized pdf of its /L length", "pdf", with_tail(lin, 600), Expect::accept(1200, "pdf")},
        {"linearized /L 0", "pdf", with_tail(pdf_linearized("0"), 600), Expect::reject(i64(after_l))},
        // Below 15 the end marker would be looked for before the candidate.
        {"linearized /L 5", "pdf", with_tail(pdf_linearized("5"), 600), Expect::reject(i64(after_l))},
        {"linearized /L 14", "pdf", with_tail(pdf_linearized("14"), 600), Expect::reject(i64(after_l))},
        {"linearized /L past the data", "pdf", pdf_linearized("5000"), Expect::needs_more()},
        {"linearized /L above the limit", "pdf", pdf_linearized("99999999"), Expect::reject(i64(after_l))},
        // The byte after %%EOF lies past the data.
        {"pdf whose %%EOF ends the data", "pdf", plain, Expect::needs_more(), 0, plain_len - 1},
    };
    // The rows cut at 665 and at 664 both ask for more: in the one an update could still follow,
    // in the other even the line end after the marker is out of sight.
    for (const Case& c : cases) check_case(c);
}

TEST(DocumentExtractors, HtmlAndSourceCases) {
    const Bytes page = text("<html>\n<head><title>Club</title></head>\n<body><p>Meeting on Saturday.</p></body>\n</html>");
    // The closing tag mixes its cases, so comparing with an all-lower or an all-upper spelling
    // would both miss it.
    const Bytes upper = text("<HTML>\n<HEAD><TITLE>Club</TITLE></HEAD>\n<BODY>Saturday.</BODY>\n</HtMl>");
    // Byte 8 is the h of the head tag, within the 16 bytes looked at after the opening tag's first
    // 5. A control byte there means the data are not text, and the candidate is passed over to 5 +
    // 16 = 21.
    Bytes binary = page;
    binary[8] = 0x01;

    // 12 bytes of comment before the include. The candidate is at the include, so the file found
    // has to reach back: start -12, size 12 + 52 = 64, next 52.
    const std::string before = "/* tools */\n";
    const std::string source = "#include <stdio.h>\nint main(void) {\n    return 0;\n}\n";
    Bytes cpp = text(before + source);
    // The 0x01 ends the text run. Without a byte that is not text the run would reach the end of
    // the data, and the answer would be to ask for more.
    cpp.push_back(0x01);
    cpp = with_tail(cpp, 40, 0x02);
    const int64_t n = i64(source.size());
    // Every byte of the text run is the file's, its last line end too.
    Expect cpp_found{false, n, {{-i64(before.size()), static_cast<uint64_t>(i64(before.size()) + n), "cpp"}}};
    const std::string windows = "#include \"club.h\"\r\n/* Grüße, Zoë */\r\nint members = 4;\r\n";
    Bytes crlf = text(windows);
    crlf.push_back(0);
    crlf = with_tail(crlf, 40, 0);
    // The name stands without quote or angle bracket, so only the 8 bytes of #include are passed
    // over, although the text is long enough and has int in it.
    Bytes no_opener = text("#include stdio.h\nint main(void) { return 0; } and more text here\x01");
    // 14 bytes of text, then bytes that are none: below the 50 needed, so the whole run is passed
    // over.
    Bytes short_run = text("#include <a.h>\x01");
    short_run = with_tail(short_run, 60, 0x01);
    // The call is to puts because printf has the letters int in it. The text run is 65 bytes:
    // everything but the 0x01 and the 10 bytes of tail, hence the 11 taken off below.
    Bytes no_int = text("#include <stdio.h>\nvoid f(void) { puts(\"hello there, nobody\"); }\n\x01");
    no_int = with_tail(no_int, 10, 0x01);
    const int64_t no_int_run = i64(no_int.size()) - 11;
    // The text run is the # alone, so the extractor must step on by that one byte; the long rest
    // of the line lies past the control byte and must not count towards the run.
    Bytes one = text("#\x01<include the rest of a line that is long enough to count>");
    // A real source in a cluster of its own, the block before ending in text of another file.
    const Bytes tally = fixture("tally.c");
    Bytes on_disk = text("notes of another file\n");
    // 490 zeros before the 22 bytes of text fill one block of 512, so the source starts at 512
    // with text right before it. Going back to the start of the text run would take in the other
    // file's line.
    on_disk.insert(on_disk.begin(), 512 - on_disk.size(), 0);
    append(on_disk, tally);
    append(on_disk, filler(600, 0));

    Bytes inside_data = filler(80, 0x02);
    // 0xC1 cannot occur in UTF-8, so the text run begins after 0x9C, with q and the bracket. The
    // file starts at 80 + 5 = 85 and the include, the candidate, is at 97; a plain walk back over
    // text would start two bytes early, at 83.
    append(inside_data, Bytes{0x02, 0xC1, 0x9C, 'q', ')'});
    append(inside_data, text(before + source));
    inside_data.push_back(0x01);
    inside_data = with_tail(inside_data, 40, 0x02);

    const std::vector<Case> cases = {
        {"html page to its closing tag", "htm", with_tail(page, 30), Expect::accept(page.size(), "htm")},
        {"html in upper case", "htm", with_tail(upper, 30), Expect::accept(upper.size(), "htm")},
        {"html with a control byte after the tag", "htm", with_tail(binary, 30), Expect::reject(5 + 16)},
        {"html without closing tag", "htm", Bytes(page.begin(), page.end() - 7), Expect::needs_more()},
        // The 16 bytes after the tag would be read past the data.
        {"html with 15 bytes", "htm", page, Expect::needs_more(), 0, 15},

        {"c source from the start of its text run", "cpp", cpp, cpp_found, before.size()},
        {"c source with CR LF and UTF-8 in a comment", "cpp", crlf, Expect::accept(windows.size(), "cpp")},
        // The quick scan takes the block for the file's start, the every-byte scan the run's.
        {"c source from its block to the end of its text", "cpp", on_disk, Expect::accept(tally.size(), "cpp"), 512,
         -1, Guard::after, false, 0, true},
        // The every-byte scan: from the run's start less the other data's last bytes (no
        // UTF-8, then two that are text), to the end of its text.
        {"c source inside other data", "cpp", inside_data, Expect{false, n, {{-i64(before.size()), static_cast<uint64_t>(i64(before.size()) + n), "cpp"}}}, 80 + 5 + before.size()},
        {"c source without quote or angle bracket", "cpp", with_tail(no_opener, 10, 1), Expect::reject(8)},
        {"c source shorter than 50 text bytes", "cpp", short_run, Expect::reject(14)},
        // Not C; the rest of the run is passed over with it.
        {"c source without int", "cpp", no_int, Expect::reject(no_int_run)},
        {"c source whose text runs to the end of the data", "cpp", text(source + source), Expect::needs_more()},
        {"c source run of one byte", "cpp", with_tail(one, 10, 1), Expect::reject(1)},
    };
    for (const Case& c : cases) check_case(c);
}

// C sources that start with a comment, a header guard or a definition: the extractor
// finds them from their first block and tells them from other texts that start so.
TEST(DocumentExtractors, SourceStartsCases) {
    // Indexes into the cpp type's rows, passed as Case::row. They must keep the order of the type
    // table, or a text would be run with another row's start.
    enum Row { kInclude, kComment, kLineComment, kIf, kDefine };
    const std::string licence =
        "/* Seed counter for the garden club.\n * Copyright 2026 the club; free to copy. */\n\n";
    const std::string body =
        "#include <stdio.h>\n\nint main(void) {\n    printf(\"%d seeds\\n\", 12);\n    return 0;\n}\n";
    const Bytes commented = text(licence + body);
    const Bytes line_comments = text("// Rows of the club's beds.\n// Free to copy.\n#include <vector>\n\n"
                                     "int rows(const std::vector<int>& beds) { return beds.size(); }\n");
    const Bytes guard =
        text("#ifndef SEEDS_H\n#define SEEDS_H\n\n/* Seeds left in a bed. */\nint seeds(const char *bed);\n\n#endif\n");
    // The include has blanks between the # and its name, which a search for the bytes of #include
    // would miss.
    const Bytes defined = text("#define ROWS 4\n#  include \"beds.h\"\n\nstatic int rows = ROWS;\n");
    const Bytes windows = text("/* Grüße an alle Gärtner. */\r\n#include \"beds.h\"\r\nint beds = 4;\r\n");
    // A form feed is a control byte, yet it is ordinary between the pages of a source and must not
    // end the text run.
    const Bytes paged = text(licence + "\f\n" + body + "\f\n/* Page two. */\n");
    // Texts that start like a source but hold no preprocessor line.
    const Bytes css = text("/* Club styles */\nbody { margin: 0; }\n@media print {\n#menu { display: none; }\n}\n");
    // The letters int are in points here, and in point and international in the prose below, so
    // finding them does not make a text a C source.
    const Bytes script = text("// Club page script\nconst points = parseInt(\"4\", 10);\nconsole.log(points);\n");
    const Bytes prose = text("/* notes */\nThe point of the meeting was the international seed swap.\n");
    // The include stands in the middle of a line. A directive has only blanks before its # on the
    // line, so this one must not count.
    const Bytes mentioned = text("/* Write #include <seeds.h> to count the points of a bed. */\nsee the notes\n");
    // What follows a last line without line end decides about it: before zeros or the end of the
    // input it is kept, before other bytes such as 0x01, 0x02 or 0xFF the rows expect it cut off
    // as chance text.
    const std::string unended = licence + body.substr(0, body.size() - 1);  // no line end after its last line
    // Takes its bytes by value, so the shared texts stay as they are for the other rows.
    auto then = [](Bytes b, const std::string& more) {
        append(b, more);
        return b;
    };
    const auto all = [](const Bytes& b) { return static_cast<int64_t>(b.size()); };

    const std::vector<Case> cases = {
        {"source from its licence comment, slack after it", "cpp", with_tail(commented, 40, 0),
         Expect::accept(commented.size(), "cpp"), 0, -1, Guard::after, false, kComment},
        {"c++ source from its line comments", "cpp", with_tail(line_comments, 40, 0),
         Expect::accept(line_comments.size(), "cpp"), 0, -1, Guard::after, false, kLineComment},
        {"header from its guard", "cpp", with_tail(guard, 40, 0), Expect::accept(guard.size(), "cpp"), 0, -1,
         Guard::after, false, kIf},
        {"source from a definition, blanks around the #", "cpp", with_tail(defined, 40, 0),
         Expect::accept(defined.size(), "cpp"), 0, -1, Guard::after, false, kDefine},
        // Random bytes after a file are often printable at first: the source ends with its last line.
        {"printable bytes after the last line are left out", "cpp", with_tail(then(commented, "Qz~ 7"), 40, 0x01),
         Expect::accept(commented.size(), "cpp"), 0, -1, Guard::after, false, kComment},
        {"CR LF lines and UTF-8, another file after them", "cpp", with_tail(then(windows, "x"), 40, 0xFF),
         Expect::accept(windows.size(), "cpp"), 0, -1, Guard::after, false, kComment},
        {"form feeds between the pages of a source", "cpp", with_tail(paged, 40, 0),
         Expect::accept(paged.size(), "cpp"), 0, -1, Guard::after, false, kComment},
        {"a last line without line end before slack is kept", "cpp", with_tail(text(unended), 40, 0),
         Expect::accept(unended.size(), "cpp"), 0, -1, Guard::after, false, kComment},
        {"a last line without line end is kept at the input's end", "cpp", text(unended),
         Expect::accept(unended.size(), "cpp"), 0, -1, Guard::after, true, kComment},
        {"an include row's source is cut back too", "cpp", with_tail(then(text(body), "ab"), 40, 0x02),
         Expect::accept(body.size(), "cpp"), 0, -1, Guard::after, false, kInclude},
        {"css is no c source", "cpp", with_tail(css, 40, 0x01), Expect::reject(all(css)), 0, -1, Guard::after, false,
         kComment},
        {"a script is no c source", "cpp", with_tail(script, 40, 0x01), Expect::reject(all(script)), 0, -1,
         Guard::after, false, kLineComment},
        {"prose with int is no c source", "cpp", with_tail(prose, 40, 0), Expect::reject(all(prose)), 0, -1,
         Guard::after, false, kComment},
        {"an include named inside a line is no directive", "cpp", with_tail(mentioned, 40, 0),
         Expect::reject(all(mentioned)), 0, -1, Guard::after, false, kComment},
        {"source whose text runs to the end of the data", "cpp", commented, Expect::needs_more(), 0, -1, Guard::after,
         false, kComment},
        {"source whose data ends inside a UTF-8 sequence", "cpp", then(commented, "\xC3"), Expect::needs_more(), 0,
         -1, Guard::after, false, kComment},
    };
    // The same source gives three answers by what follows it: a find before slack, a find when the
    // data end the input, and a request for more when the data merely stop, since the text may go
    // on.
    for (const Case& c : cases) check_case(c);
}

// Marker block, archive header, file headers with their packed data, end block.
Bytes rar(const std::vector<Bytes>& files, uint16_t marker_size = 7, uint8_t archive_type = 's') {
    // The marker block is 7 bytes, and its last two are its own size, which marker_size overwrites
    // for the test of a block that claims to be 0 bytes long.
    Bytes b = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
    put_u16le(b, 5, marker_size);
    // The archive header is 13 bytes, as its size field says, so the first file header is at 7 +
    // 13 = 20. Its type byte is a parameter so that a test can put something else in its place.
    append(b, Bytes{0x90, 0xCF, archive_type, 0, 0});
    append_u16le(b, 13);
    append(b, filler(6, 0));
    for (const Bytes& data : files) {
        const std::string name = "file.txt";
        append(b, Bytes{0x11, 0x22, 't'});
        append_u16le(b, 0x8000);
        // The header's own size, 32 fixed bytes and the name, 40 in all. The packed data are not
        // counted in it: the next header is at this size plus the packed size that follows.
        append_u16le(b, static_cast<uint16_t>(32 + name.size()));
        append_u32le(b, static_cast<uint32_t>(data.size()));
        append_u32le(b, static_cast<uint32_t>(data.size()));
        append(b, filler(11, 0x20));
        append_u16le(b, static_cast<uint16_t>(name.size()));
        append_u32le(b, 0x20);
        append(b, name);
        append(b, data);
    }
    // The end block, 7 bytes by its own size field. An archive of one file of 300 bytes is thus 20
    // + 40 + 300 + 7 = 367 bytes, of two 707.
    append(b, Bytes{0xC4, 0x3D, '{', 0x00, 0x40, 0x07, 0x00});
    return b;
}

TEST(DocumentExtractors, RarCases) {
    const Bytes one = rar({filler(300, 0x61)});
    const Bytes two = rar({filler(300, 0x61), filler(300, 0x62)});
    Bytes zero_header = two;
    // The second file header is at 20 + 40 + 300 = 360 and its size field 5 bytes in. With 0 there
    // the walk from header to header cannot go on.
    put_u16le(zero_header, 360 + 5, 0);  // second file header's size
    // The zeros go in at 700, before the 7 bytes of the end block, and make the archive 715 bytes.
    // The file is expected to end 7 bytes past the start of the zeros, at 707.
    zero_header.insert(zero_header.end() - 7, 8, 0);  // an end marker of 8 zeros before the end block
    Bytes standstill = zero_header;
    // With the packed size, 7 bytes into the header, also 0, a step by header and data would be 0
    // bytes long, so the walk needs a stop of its own. The expected end is 707 again.
    put_u32le(standstill, 360 + 7, 0);  // and nothing packed after it
    // End of the first file's data, 360. The row's 200 bytes more take in the second header and
    // only part of its 300 packed bytes.
    const size_t first_end = 20 + 40 + 300;

    const std::vector<Case> cases = {
        {"rar through its end block", "rar", with_tail(one, 50, 0x33), Expect::accept(one.size(), "rar")},
        {"rar of two files", "rar", with_tail(two, 50, 0x33), Expect::accept(two.size(), "rar")},
        {"rar without an archive header", "rar", with_tail(rar({filler(10, 1)}, 7, 'x'), 50), Expect::reject(7)},
        // A marker size of 0 answered the candidate itself.
        {"rar marker block of size 0", "rar", with_tail(rar({filler(10, 1)}, 0), 50), Expect::reject(7 + 1)},
        // Literally cut after the first file.
        {"rar whose second file crosses the data's end", "rar", two, Expect::needs_more(), 0, i64(first_end) + 200},
        {"rar with an unreadable file header", "rar", with_tail(zero_header, 50, 0x33),
         Expect::accept(zero_header.size() - 7 - 8 + 7, "rar")},
        // Literally walked on the spot for ever.
        {"rar file header of size 0 with nothing packed", "rar", with_tail(standstill, 50, 0x33),
         Expect::accept(standstill.size() - 8, "rar")},
    };
    for (const Case& c : cases) check_case(c);
}

// MZ, PE header at 128, sections of 512 and 1024 bytes.
Bytes exe(uint16_t characteristics = 0x0102, uint16_t sections = 2, uint16_t pe_at = 128) {
    Bytes b = text("MZ");
    b.resize(2048, 0);
    put_u16le(b, 60, pe_at);
    // The explicit length keeps the two zero bytes in the string, which would otherwise end at the
    // first of them.
    put_text(b, pe_at, std::string("PE\0\0", 4));
    put_u16le(b, pe_at + 4, 0x14C);
    put_u16le(b, pe_at + 6, sections);
    put_u16le(b, pe_at + 20, 224);
    put_u16le(b, pe_at + 22, characteristics);
    put_u16le(b, pe_at + 24, 0x10B);
    // The section table follows the 24 bytes of signature and file header and the 224 of the
    // optional header, so it is at 376 by default. Its two entries of 40 bytes end at 456.
    const size_t table = pe_at + 248;
    put_text(b, table, ".text");
    // Length and file position of the section's data: .text takes 512 to 1024 and .data 1024 to
    // 2048, so the program ends at 2048, the full size of b.
    put_u32le(b, table + 16, 512);
    put_u32le(b, table + 20, 512);
    put_text(b, table + 40, ".data");
    put_u32le(b, table + 40 + 16, 1024);
    put_u32le(b, table + 40 + 20, 1024);
    return b;
}

// The certificate table, the debug data and the COFF symbols with their strings,
// each placed after the sections (which end at 2048).
Bytes exe_with(uint32_t certificate, uint32_t debug_data, uint32_t symbols, uint32_t strings_len, size_t total) {
    Bytes b = exe();
    // Must come before the writes below, since the string length lies past the 2048 bytes that
    // exe() returns.
    b.resize(total, 0);
    const size_t opt = 128 + 24;
    // The sections need addresses because the debug directory is given by address: 0x2000 has to
    // be traced through .data to file position 1024.
    put_u32le(b, 128 + 248 + 12, 0x1000);       // .text address
    put_u32le(b, 128 + 248 + 40 + 12, 0x2000);  // .data address
    put_u32le(b, opt + 92, 16);                 // data directories
    if (certificate) {
        // Each directory entry is 8 bytes, an address and a length. Entry 4, the certificate
        // table, is the exception that gives a file position, so 2048 is used as it stands.
        put_u32le(b, opt + 96 + 4 * 8, 2048);
        put_u32le(b, opt + 96 + 4 * 8 + 4, certificate);
    }
    // One debug entry of 28 bytes at 1024, whose fields at 16 and 24 give the length and file
    // position of the data. With 300 bytes at 2048 the file ends at 2348.
    if (debug_data) {
        put_u32le(b, opt + 96 + 6 * 8, 0x2000);  // the debug directory opens .data
        put_u32le(b, opt + 96 + 6 * 8 + 4, 28);
        put_u32le(b, 1024 + 16, debug_data);
        put_u32le(b, 1024 + 24, 2048);
    }
    // Symbols are 18 bytes each and the strings follow them. For 10 symbols the string length is
    // at 2048 + 180 = 2228. It counts its own 4 bytes, so 100 ends the file at 2328. All three
    // extras start at 2048, so a call should ask for only one.
    if (symbols) {
        put_u32le(b, 128 + 12, 2048);
        put_u32le(b, 128 + 16, symbols);
        put_u32le(b, 2048 + symbols * 18, strings_len);
    }
    return b;
}

TEST(DocumentExtractors, ExecutableCases) {
    const Bytes program = exe();
    Bytes not_pe = program;
    put_text(not_pe, 128, "NE");
    const Bytes dll = fixture("accessibility.dll");
    const Bytes signed_exe = exe_with(600, 0, 0, 0, 2648);
    const Bytes debug = exe_with(0, 300, 0, 0, 2348);
    const Bytes symbols = exe_with(0, 0, 10, 100, 2048 + 180 + 100);
    // The string length says 0, yet the 4 bytes of the length field are there and belong to the
    // file, which ends at 2232.
    const Bytes empty_strings = exe_with(0, 0, 10, 0, 2048 + 180 + 4);
    Bytes far_header = program;
    put_u32le(far_header, 60, 5000);
    // No symbols, but the string table where they would start.
    Bytes no_symbols = exe_with(0, 0, 0, 0, 2048 + 14);
    // A symbol position with a count of 0: the string table starts right at 2048, and its 14 bytes
    // take the file to 2062.
    put_u32le(no_symbols, 128 + 12, 2048);
    put_u32le(no_symbols, 2048, 14);
    // An installer's payload after the program, its header giving the length of all of
    // it: right after the program, or at the next 512-byte boundary.
    auto installer = [](Bytes b, size_t at, uint32_t total) {
        // The resize also fills any gap between the program and the payload with 0x5A, so the gap
        // is not zeros. The header is written over the payload's first 28 bytes.
        b.resize(at + total, 0x5A);
        put_u32le(b, at, 0);
        put_u32le(b, at + 4, 0xDEADBEEF);
        put_text(b, at + 8, "NullsoftInst");
        put_u32le(b, at + 20, 60);
        put_u32le(b, at + 24, total);
        return b;
    };
    const Bytes setup = installer(program, 2048, 700);
    // This program ends at 2328, so the next 512-byte boundary is 2560 and the file ends at 2560 +
    // 400 = 2960. Looking only right after the program would miss the header.
    const Bytes setup_aligned = installer(symbols, 2560, 400);
    // The payload's header lies within the 5000 bytes available but its end, at 72048, does not,
    // so the answer is to ask for more and not to report the program alone.
    const Bytes setup_cut = installer(program, 2048, 70000);

    const std::vector<Case> cases = {
        {"exe whose empty symbol table has its string table", "exe", with_tail(no_symbols, 100),
         Expect::accept(no_symbols.size(), "exe")},
        {"installer to the end of its payload", "exe", with_tail(setup, 100), Expect::accept(setup.size(), "exe")},
        {"installer payload at the next 512-byte boundary", "exe", with_tail(setup_aligned, 100),
         Expect::accept(setup_aligned.size(), "exe")},
        {"installer payload cut by the data asks for more", "exe", setup_cut, Expect::needs_more(), 0, 5000},
        {"exe of its last section's end", "exe", with_tail(program, 100), Expect::accept(2048, "exe")},
        {"dll of its last section's end", "exe", with_tail(exe(0x2102), 100), Expect::accept(2048, "dll")},
        {"committed dll", "exe", with_tail(dll, 100), Expect::accept(dll.size(), "dll")},
        {"exe to the end of its certificate table", "exe", with_tail(signed_exe, 100), Expect::accept(2648, "exe")},
        {"exe to the end of its debug data", "exe", with_tail(debug, 100), Expect::accept(2348, "exe")},
        {"exe to the end of its symbol strings", "exe", with_tail(symbols, 100), Expect::accept(symbols.size(), "exe")},
        {"exe string table of length 0 counts its length field", "exe", with_tail(empty_strings, 100),
         Expect::accept(empty_strings.size(), "exe")},
        {"exe without a new header", "exe", with_tail(exe(0x0102, 2, 0), 100), Expect::reject(2)},
        {"exe new header past 4096", "exe", with_tail(far_header, 100), Expect::reject(2)},
        {"exe new header not PE", "exe", with_tail(not_pe, 100), Expect::reject(2)},
        {"exe neither executable nor library", "exe", with_tail(exe(0x0100), 100), Expect::reject(2)},
        {"exe without sections", "exe", with_tail(exe(0x0102, 0), 100), Expect::reject(2)},
        // Cut at each structure.
        {"exe cut before its PE header", "exe", program, Expect::needs_more(), 0, 99},
        {"exe cut in its section table", "exe", program, Expect::needs_more(), 0, 128 + 248 + 50},
        {"exe cut in its sections", "exe", program, Expect::needs_more(), 0, 1500},
        {"exe cut in its certificate table", "exe", signed_exe, Expect::needs_more(), 0, 2300},
        {"exe cut before its string table", "exe", symbols, Expect::needs_more(), 0, 2100},
    };
    // Each cut falls inside one structure: 99 before the PE header at 128, 426 in the second
    // section entry, 1500 in .data, 2300 in the certificates and 2100 in the symbols, before the
    // string length at 2228.
    for (const Case& c : cases) check_case(c);
}

// Appended data whose length nothing gives: the program alone, marked as cut.
TEST(DocumentExtractors, ProgramWithAppendedArchiveIsMarkedCut) {
    // Lengths are given because the second signature ends in a zero byte, which a plain literal
    // would lose.
    for (const std::string& appended : {std::string("7z\xBC\xAF\x27\x1C", 6), std::string("Rar!\x1A\x07\x00", 7)}) {
        SCOPED_TRACE(appended.substr(0, 2));
        Harness h("exe");
        Bytes b = exe();
        append(b, appended);
        b = with_tail(b, 300, 0x33);
        const Outcome out = h.run(b);
        ASSERT_EQ(out.files.size(), 1u);
        // The size stays at the end of the last section: the appended bytes are noticed but not
        // taken in.
        EXPECT_EQ(out.files[0].size, 2048u);
        EXPECT_TRUE(out.files[0].possibly_damaged);
    }
    Harness h("exe");
    // The counterpart: zeros after the program are ordinary slack and must not mark it as cut.
    const Outcome plain = h.run(with_tail(exe(), 300, 0));
    ASSERT_EQ(plain.files.size(), 1u);
    EXPECT_FALSE(plain.files[0].possibly_damaged);
}

TEST(DocumentExtractors, LibrarySuffixLastsForOneReport) {
    Harness h("exe");
    // The library comes first on purpose: the second run, on the same Harness, would show a dll
    // suffix that had stuck in the shared type entry.
    Bytes both = exe(0x2102);
    append(both, exe(0x0102));
    both = with_tail(both, 100);
    Outcome first = h.run(both, 0);
    ASSERT_EQ(first.files.size(), 1u);
    EXPECT_EQ(first.files[0].name.substr(first.files[0].name.size() - 4), ".dll");
    // Checked between the runs, so it shows that the type's own extension is back in place as soon
    // as the first report is done.
    EXPECT_STREQ(h.spec()->extension, "exe");
    Outcome second = h.run(both, 2048);
    ASSERT_EQ(second.files.size(), 1u);
    EXPECT_EQ(second.files[0].name.substr(second.files[0].name.size() - 4), ".exe");
}

}  // namespace
