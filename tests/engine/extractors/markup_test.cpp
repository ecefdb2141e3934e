// HTML pages, XML and SVG documents, RTF documents and SQLite databases, each
// measured by its own structure.
#include "cases.h"
#include "engine/scan_memo.h"

namespace {

// Signed, to match the readable lengths and offsets of the cases, where -1 stands for everything
// up to the end.
int64_t len(const Bytes& b) { return static_cast<int64_t>(b.size()); }

// The mark adds three bytes, which the expected sizes count as part of the page.
Bytes with_bom(const Bytes& b) {
    Bytes out = {0xEF, 0xBB, 0xBF};
    append(out, b);
    return out;
}

// Covers where a page ends: at its closing tag with the spaces and line end after it, or, without
// a closing tag, where its text stops.
TEST(MarkupExtractors, HtmlCases) {
    const Bytes page = text("<!DOCTYPE html>\n<html>\n<head><title>Club</title></head>\n<body>Saturday</body>\n</html>\n");
    // The two spaces and the CR LF behind the closing tag count towards the expected size.
    const Bytes crlf = text("<!doctype HTML>\r\n<html>\r\n<body>Saturday, with the minutes</body>\r\n</html>  \r\n");
    // Nothing follows the closing tag here, so the page must end exactly at its last angle
    // bracket.
    const Bytes bare = text("<html>\r\n<head><title>Club</title></head><body>Saturday</body></html>");
    Bytes control = page;
    // Offset 20 is the letter l of the <html> tag, so the bad byte comes after a complete doctype.
    control[20] = 0x01;
    // Generated documentation often has no closing tag: the page is its text.
    const Bytes generated = text("<!DOCTYPE html>\n<html><head><title>Index</title></head>\n<body><p>Contents</p>\n");
    // Such a page filling its blocks, the next page right after it: each is its own.
    Bytes filled = generated;
    while (filled.size() < 512) append(filled, text(std::string(std::min<size_t>(40, 512 - filled.size() - 1), 'x') + "\n"));
    // The padding loop adds at most what is still missing, down to a lone line end for the last
    // byte, so filled is exactly 512 bytes. The second page therefore begins on a block start, and
    // the first is expected to end there.
    Bytes two_pages = filled;
    append(two_pages, page);
    // A closing tag split over two lines, then text of something else with no line end.
    const Bytes split_tag = text("<html>\n<body>Saturday, the club met at noon</body>\n</HTML\n>");
    // The foreign text touches the closing bracket with no line end between, so the expected size
    // stops at the bracket and takes none of it.
    const Bytes split_then_text = with_tail(text(std::string(split_tag.begin(), split_tag.end()) + "zzzz gone"), 8, 0x11);
    Bytes legacy = page;
    // Offset 40 is the opening bracket of </title>. The byte is followed by a slash, so it is not
    // valid UTF-8 either, yet the page must still be measured to its full length.
    legacy[40] = 0xE9;  // a Latin-1 letter: text all the same

    // The cut cases shorten the readable length only: len(page) - 9 stops right after </body>, and
    // len(page) - 1 drops just the final line end. In both, the extractor must ask for more data
    // instead of settling on a size.
    const std::vector<Case> cases = {
        {"page without a closing tag, then slack", "html", with_tail(generated, 300, 0), Expect::accept(generated.size(), "htm")},
        {"page without a closing tag ends before the next page", "html", two_pages, Expect::accept(512, "htm")},
        {"closing tag over two lines, then other text", "htm", split_then_text, Expect::accept(split_tag.size(), "htm")},
        {"page in an 8-bit code page", "html", with_tail(legacy, 30), Expect::accept(page.size(), "htm")},
        {"page from its doctype to the line end", "html", with_tail(page, 30), Expect::accept(page.size(), "htm")},
        {"doctype in any case, CR LF and spaces before the line end", "html", with_tail(crlf, 30),
         Expect::accept(crlf.size(), "htm")},
        {"page from <html without a line end", "htm", with_tail(bare, 30), Expect::accept(bare.size(), "htm")},
        {"a control byte after the doctype", "html", with_tail(control, 30), Expect::reject(14 + 16)},
        {"page cut before </html>", "html", page, Expect::needs_more(), 0, len(page) - 9},
        // Whether a line end follows is known only with the next byte.
        {"page cut right after </html>", "html", page, Expect::needs_more(), 0, len(page) - 1},
        // Saved with a UTF-8 byte order mark: the page starts at the mark.
        {"page from the byte order mark before its doctype", "html", with_tail(with_bom(page), 30),
         Expect::accept(page.size() + 3, "htm"), 0, -1, Guard::after, false, 1},
        {"page from the byte order mark before <html", "htm", with_tail(with_bom(bare), 30),
         Expect::accept(bare.size() + 3, "htm"), 0, -1, Guard::after, false, 1},
    };
    for (const Case& c : cases) check_case(c);
}

// An XML document ends where its root element closes, plus the blank lines, comments and
// instructions after it. A rejection with 5 goes on right behind the five characters of "<?xml".
TEST(MarkupExtractors, XmlCases) {
    // 39 bytes with its line end. Offsets below are counted from decl.size(), so the declaration
    // can change without breaking them.
    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const Bytes doc = text(decl + "<crops>\n  <crop rows=\"4\">beans</crop>\n</crops>\n");
    // The inner </svg> closes only the nested picture; ending at the first closing tag would cut
    // the document short.
    const Bytes svg = text(decl + "<svg xmlns=\"http://www.w3.org/2000/svg\"><svg><rect/></svg></svg>\n");
    // Three of the five </a> strings are decoys, in the comment, the CDATA section and the
    // instruction. The real depth goes 1, 2, back to 1 at the first true closing tag, stays there
    // over <b/>, and reaches 0 at the last one. The doctype's inner subset also holds a bracket
    // that does not end the doctype.
    const Bytes tricky = text(decl + "<!DOCTYPE a [<!ELEMENT a ANY>]>\n<!-- </a> -->\n<a t=\"x>y\"><a>"
                              "<![CDATA[</a>]]><?pi </a>?></a><b/></a>\r\n");
    // The root opens and closes in one tag, so no closing tag ever comes.
    const Bytes empty_root = text(decl + "<a/>\n");
    const Bytes blank_lines = text(decl + "<a></a>\n\n  \r\n");
    // After the root: an editor's settings in a comment, a processing instruction.
    const Bytes trailing = text(decl + "<a></a>\n<!-- vim:set shiftwidth=4: -->\n<?done yes?>\n");
    // The first document keeps its comment but stops before the next declaration: 8 bytes of root
    // line and 13 of comment line make the 21 expected after the declaration.
    const Bytes then_another = text(decl + "<a></a>\n<!-- one -->\n" + decl + "<b/>\n");
    // An unclosed comment could run on into foreign data, so the document falls back to the 8
    // bytes of its root line.
    const Bytes open_comment = text(decl + "<a></a>\n<!-- never closed");
    // The suffix follows the root's name, not the type that was searched.
    const Bytes xhtml = text(decl + "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>Club</p></body></html>\n");
    // Begins with the same five characters as a declaration, but a hyphen follows where a
    // declaration has white space.
    const Bytes stylesheet = text("<?xml-stylesheet href=\"a.css\"?>\n<a></a>\n");
    // The new declaration arrives while <a> and <b> are still open, and a declaration can only
    // stand at a document's start.
    const Bytes second = text(decl + "<a><b>cut here" + decl + "<c></c>\n");
    const Bytes text_first = text(decl + "words <a></a>\n");
    Bytes control = doc;
    // Lands on the letter o of the <crops> tag. XML does not allow this character, so the document
    // is refused rather than ended early.
    control[decl.size() + 3] = 0x02;

    // The svg type rejects a complete document of another kind with its full length, so the scan
    // goes on behind it, while broken documents are passed by only 5 bytes. Of the cut cases, 10
    // bytes leave "<?xml vers", and len(doc) - 5 stops inside the closing tag, after "</cr".
    const std::vector<Case> cases = {
        {"xml to the end of its root", "xml", with_tail(doc, 30), Expect::accept(doc.size(), "xml")},
        {"svg named by its root, nested svg inside", "xml", with_tail(svg, 30), Expect::accept(svg.size(), "svg")},
        {"svg by the svg type", "svg", with_tail(svg, 30), Expect::accept(svg.size(), "svg")},
        {"xml passed over whole by the svg type", "svg", with_tail(doc, 30), Expect::reject(len(doc))},
        {"doctype, comment, quoted >, CDATA and a PI hide no end", "xml", with_tail(tricky, 30),
         Expect::accept(tricky.size(), "xml")},
        {"empty root element", "xml", with_tail(empty_root, 30), Expect::accept(empty_root.size(), "xml")},
        {"blank lines after the root are the document's", "xml", with_tail(blank_lines, 30),
         Expect::accept(blank_lines.size(), "xml")},
        {"blank lines after the root up to the input's end", "xml", blank_lines,
         Expect::accept(blank_lines.size(), "xml"), 0, -1, Guard::after, true},
        {"comments and instructions after the root are the document's", "xml", with_tail(trailing, 30),
         Expect::accept(trailing.size(), "xml")},
        {"a comment after the root, then another document", "xml", with_tail(then_another, 30),
         Expect::accept(decl.size() + 21, "xml")},
        {"a comment after the root that never closes is not the document's", "xml", with_tail(open_comment, 30),
         Expect::accept(decl.size() + 8, "xml")},
        {"an XHTML page is named htm", "xml", with_tail(xhtml, 30), Expect::accept(xhtml.size(), "htm")},
        {"a stylesheet instruction is no declaration", "xml", with_tail(stylesheet, 30), Expect::reject(5)},
        {"a second declaration: the first document was cut", "xml", with_tail(second, 30), Expect::reject(5)},
        {"text before the root", "xml", with_tail(text_first, 30), Expect::reject(5)},
        {"a control byte", "xml", with_tail(control, 30), Expect::reject(5)},
        {"xml cut in its declaration", "xml", doc, Expect::needs_more(), 0, 10},
        {"xml cut in its root", "xml", doc, Expect::needs_more(), 0, len(doc) - 5},
    };
    for (const Case& c : cases) check_case(c);
}

// Documents without a declaration: an SVG picture from its root, others from a doctype.
TEST(MarkupExtractors, UndeclaredXmlCases) {
    // Indexes of the rows that the xml and svg types have in the type table, one for each way a
    // document may start. The order must match the table's, because the harness picks the row by
    // this number.
    enum Row { kDeclaration, kSvgRoot, kDoctype };
    // As tools write it: no line end after the root.
    const Bytes svg = text("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">\n"
                           "  <path d=\"m 1 1 h 14 v 14 h -14 z\"/>\n</svg>");
    // The root is neither svg nor html, so the xml type must take it and the svg type must pass
    // over it. Cut to 12 bytes, only "no" of the name node is left, too little to decide whose
    // document it is.
    const Bytes bus = text("<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
                           "\"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n"
                           "<node>\n  <interface name=\"org.example.Club\">\n    <method name=\"Count\"/>\n"
                           "  </interface>\n</node>\n");
    // Here the doctype's name already tells that the document is a picture.
    const Bytes svg_doctype = text("<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
                                   "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n<svg><rect/></svg>\n");
    const Bytes page = text("<!DOCTYPE html>\n<html><body><svg><rect/></svg></body></html>\n");
    const Bytes old_page = text("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">\n<html></html>\n");
    // An SVG drawn inside a page, its root in the middle of a block.
    Bytes inline_svg = text("<p>");
    // The picture starts at offset 3, behind "<p>", and that is the candidate offset its case
    // uses. It is rejected with 4, the length of "<svg".
    append(inline_svg, svg);
    Bytes control = svg;
    // Offset 30 lies inside the quoted xmlns value, so the root's own start tag is spoilt.
    control[30] = 0x01;
    // Four bytes, matching the candidate offset 4. 0xF7 cannot occur in UTF-8, so the single
    // letter after it does not make the preceding bytes a text the picture could belong to.
    Bytes after_data = {0x11, 0x11, 0xF7, 'k'};
    append(after_data, svg);
    // The literal is split because a hex escape takes in every hex digit that follows, and the d
    // of "drawn" is one. The prefix is 13 bytes, the candidate offset of its case.
    Bytes after_line = text("\x11" "drawn here:\n");
    append(after_line, svg);

    // The two cases off a block start differ only in what comes before the root: stray binary
    // bytes leave the picture a file of its own, while a complete line of text claims it.
    // Rejections with 9 go on behind "<!DOCTYPE".
    const std::vector<Case> cases = {
        {"svg from its root", "xml", with_tail(svg, 30), Expect::accept(svg.size(), "svg"), 0, -1, Guard::after, false,
         kSvgRoot},
        {"svg from its root by the svg type", "svg", with_tail(svg, 30), Expect::accept(svg.size(), "svg"), 0, -1,
         Guard::after, false, kSvgRoot},
        {"svg from its root at the input's end", "svg", svg, Expect::accept(svg.size(), "svg"), 0, -1, Guard::after,
         true, kSvgRoot},
        {"svg from its root cut by the data", "svg", svg, Expect::needs_more(), 0, len(svg) - 3, Guard::after, false,
         kSvgRoot},
        {"svg root inside a block is another document's", "xml", with_tail(inline_svg, 30), Expect::reject(4), 3, -1,
         Guard::after, false, kSvgRoot},
        // The every-byte scan: the other data's last bytes (no UTF-8, then a letter) end
        // where the root begins.
        {"svg root after other data, off a block", "svg", with_tail(after_data, 30), Expect::accept(svg.size(), "svg"),
         4, -1, Guard::after, false, kSvgRoot},
        {"svg root after a text's line is that text's", "svg", with_tail(after_line, 30), Expect::reject(4), 13, -1,
         Guard::after, false, kSvgRoot},
        {"svg root with a control byte", "xml", with_tail(control, 30), Expect::reject(4), 0, -1, Guard::after, false,
         kSvgRoot},
        {"a root whose name only starts with svg", "xml", with_tail(text("<svgs><a/></svgs>\n"), 30), Expect::reject(4),
         0, -1, Guard::after, false, kSvgRoot},
        {"xml from its doctype", "xml", with_tail(bus, 30), Expect::accept(bus.size(), "xml"), 0, -1, Guard::after,
         false, kDoctype},
        {"xml from its doctype passed over whole by the svg type", "svg", with_tail(bus, 30), Expect::reject(len(bus)),
         0, -1, Guard::after, false, kDoctype},
        {"svg from its doctype", "svg", with_tail(svg_doctype, 30), Expect::accept(svg_doctype.size(), "svg"), 0, -1,
         Guard::after, false, kDoctype},
        // The html type finds these pages; found twice they would count twice.
        {"a doctype naming html is left to the html type", "xml", with_tail(page, 30), Expect::reject(9), 0, -1,
         Guard::after, false, kDoctype},
        {"a doctype naming HTML is left to the html type", "xml", with_tail(old_page, 30), Expect::reject(9), 0, -1,
         Guard::after, false, kDoctype},
        {"doctype cut before its name", "xml", bus, Expect::needs_more(), 0, 12, Guard::after, false, kDoctype},
    };
    for (const Case& c : cases) check_case(c);
}

// A document the every-byte scan finds inside a file of another type, off a block start,
// is that file's own (a program's manifest); at a block start it may be a file of its own.
TEST(MarkupExtractors, DocumentsInsideAnotherFindAreItsOwn) {
    // Both documents are well formed and complete, so in the rows below only their place decides
    // whether they are reported.
    const std::string manifest =
        "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>\n<assembly><trustInfo/></assembly>\n";
    const std::string page = "<html><body><p>Read me first.</p></body></html>\n";
    const struct {
        const char* what;
        const char* type;
        std::string doc;
        size_t at;
        size_t found;
    } rows[] = {
        {"a manifest off a block", "xml", manifest, 700, 0},
        {"a manifest at a block start", "xml", manifest, 1024, 1},
        {"a page off a block", "htm", page, 700, 0},
        {"a page at a block start", "htm", page, 1024, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // Control bytes instead of text, so no preceding text can claim the document. Offset 700
        // is 188 bytes into a block, while 1024 is a multiple of 512.
        Bytes data(r.at, 0x01);
        append(data, r.doc);
        // The zeros mark where the document's text ends.
        append(data, Bytes(40, 0));
        Harness h(r.type);
        // A program found from the chunk's start to far after the document.
        scan_memo(h.state())->binary_finds.add(kChunkOffset, kChunkOffset + 8192);
        // The same chunk offset as in the range added above: the candidate's absolute offset,
        // kChunkOffset + 700 or + 1024, must fall inside that range for the rule to apply.
        Outcome out = h.run(data, r.at, -1, kChunkOffset);
        EXPECT_EQ(out.files.size(), r.found);
    }
}

// A page's root element on a block start right after its doctype is that page's, not a
// page of its own that ends the run of text before it.
TEST(MarkupExtractors, ARootOnABlockStartAfterItsDoctype) {
    const std::string doctype = "<!DOCTYPE html>";
    const std::string page = doctype + "<html><body><p>Minutes of the club's meeting.</p></body></html>\n";
    // The same page with a line end between the doctype and the root, which moves the root from
    // offset 15 to 16.
    const std::string lf_page = doctype + "\n" + page.substr(doctype.size());
    for (const std::string& p : {page, lf_page}) {
        SCOPED_TRACE(p.substr(0, 20));
        // Places the page so that its root, not its doctype, falls on offset 512: the page starts
        // at 497 without the line end and at 496 with it. The expected size is the whole page,
        // counted from the doctype.
        const size_t at = 512 - (p.find("<html"));
        Bytes bytes(at, 0);
        append(bytes, p);
        append(bytes, Bytes(40, 0));
        check_case({"a page whose <html> starts a block", "html", bytes, Expect::accept(p.size(), "htm"), at});
    }
}

// An RTF document ends at the brace that closes its first group, plus the line end after it.
TEST(MarkupExtractors, RtfCases) {
    // The escaped braces around "not a group" are text and must not change the nesting depth.
    const Bytes doc = text("{\\rtf1\\ansi {\\fonttbl{\\f0 Times;}} \\{not a group\\} {\\b bold}\\par}\n");
    // The number after \bin gives the count of raw bytes that follow the space. Read as braces,
    // the first two of these six would close both open groups and end the document there, so they
    // have to be skipped by count. The real closing braces come after them.
    Bytes binary = text("{\\rtf1 {\\pict\\bin6 ");
    append(binary, Bytes{'}', '}', 0x00, 0x01, '{', '}'});
    append(binary, "}}\r\n");
    // A new "{\rtf1" inside open groups means that another document begins before this one was
    // closed.
    const Bytes second = text("{\\rtf1 cut {\\b here {\\rtf1 next}\n");
    Bytes control = doc;
    // Offset 12 is the brace that opens the font table. With it gone, the groups would balance
    // early, right after the font table, so the rejection shows that the control byte counts and
    // not only the braces.
    control[12] = 0x03;

    // A rejection with 5 goes on behind "{\rtf". The cut case stops after "\pa", before the
    // closing brace.
    const std::vector<Case> cases = {
        {"rtf to the brace closing its group", "rtf", with_tail(doc, 30), Expect::accept(doc.size(), "rtf")},
        {"raw \\bin data holds braces and any byte", "rtf", with_tail(binary, 30), Expect::accept(binary.size(), "rtf")},
        {"a second rtf start: the first was cut", "rtf", with_tail(second, 30), Expect::reject(5)},
        {"a control byte", "rtf", with_tail(control, 30), Expect::reject(5)},
        {"rtf cut before its last brace", "rtf", doc, Expect::needs_more(), 0, len(doc) - 3},
    };
    for (const Case& c : cases) check_case(c);
}

// The size comes from the database header alone: page size at offset 16 times page count at 28,
// both big-endian. Each broken copy changes one header field, and is rejected with 16, the length
// of the format string that opens the file.
TEST(MarkupExtractors, SqliteCases) {
    const Bytes db = fixture("garden.sqlite");
    Bytes big_pages = db;
    put_u16be(big_pages, 16, 1);  // 65536-byte pages
    // One page of 65536 bytes is the whole database, so the vector is brought to exactly that
    // length below.
    put_u32be(big_pages, 28, 1);
    big_pages.resize(65536, 0);
    Bytes stale = db;
    // SQLite's page count holds only if the number at offset 92 equals the change counter at 24.
    put_u32be(stale, 92, 12345);  // the page count was not written with the change counter
    Bytes fractions = db;
    // The format fixes this byte at 64, so a value just one higher must already be refused.
    fractions[21] = 65;
    Bytes odd_page = db;
    // 1000 lies within the allowed range of page sizes, so a range check alone would let it
    // through.
    put_u16be(odd_page, 16, 1000);

    // The header is 100 bytes long, so 99 readable bytes are one too few to judge it. With len(db)
    // - 1 the header is complete but the last page is not, and more data must still be asked for.
    const std::vector<Case> cases = {
        {"database of page size times page count", "sqlite", with_tail(db, 100), Expect::accept(db.size(), "sqlite")},
        {"page size 1 means 65536", "sqlite", with_tail(big_pages, 100), Expect::accept(65536, "sqlite")},
        {"a page count not kept up to date", "sqlite", with_tail(stale, 100), Expect::reject(16)},
        {"wrong payload fractions", "sqlite", with_tail(fractions, 100), Expect::reject(16)},
        {"a page size that is no power of two", "sqlite", with_tail(odd_page, 100), Expect::reject(16)},
        {"database cut in its header", "sqlite", db, Expect::needs_more(), 0, 99},
        {"database cut in its pages", "sqlite", db, Expect::needs_more(), 0, len(db) - 1},
    };
    for (const Case& c : cases) check_case(c);
}

}  // namespace
