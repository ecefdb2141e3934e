// The desktop program's services on their own: the face file, the option
// file, the language file, version comparison and the update report, the
// update check against a real HTTP server on this machine, the picture
// utilities and where the data folder is found.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/unix/evtloop.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/timer.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/app_paths.h"
#include "common/events.h"
#include "common/file_util.h"
#include "common/image_util.h"
#include "common/product_paths.h"
#include "common/string_util.h"
#include "domain/domain_face.h"
#include "domain/domain_language.h"
#include "domain/domain_option.h"
#include "local_web_server.h"
#include "window/dh_recovery_partition_window.h"
#include "window/helper_reason_text.h"
#include "window/main_frame.h"
#include "window_test_util.h"

namespace {

// Gives each test a private folder of its own and an empty face map. DomainFace keeps its
// rectangles in a map shared by the whole process, so it is cleared both before and after a test.
// The tests write small input files into the folder with Write, hand the returned path to a
// service and compare what comes back. The folder and everything in it goes in TearDown.
class ShellServices : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = FileUtil::MakePrivateDir(PrivateTempRoot(), "pictavo-test");
        // A fatal failure in SetUp makes the test library skip the test body. Without this stop an
        // empty dir_ would turn the path Write builds into one like "/face.xml", in the root
        // folder.
        ASSERT_FALSE(dir_.empty());
        DomainFace::Clear();
    }
    void TearDown() override {
        DomainFace::Clear();
        FileUtil::RemoveTree(dir_);
    }
    std::string Write(const std::string& name, const std::string& text) {
        std::string path = dir_ + "/" + name;
        // The unnamed stream is flushed and closed at the end of this statement, so the file is
        // complete before the path is returned. Writing the same name again replaces the earlier
        // content, which the loops over cases rely on.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string dir_;
};

// ------------------------------------------------------------------ face file

TEST_F(ShellServices, FaceAttributesMapToTheRectangleByName) {
    // The expected rectangle is x, y, width, height. size and height fill the same field, so
    // size="12" gives {0, 0, 0, 12}, and attributes that are absent stay 0.
    struct Case {
        const char* xml;
        const char* key;
        wxRect expected;
    } cases[] = {
        {"<face><toolwindow height=\"52\"/></face>", "/face/toolwindow", {0, 0, 0, 52}},
        {"<face><a><b x=\"1\"/></a></face>", "/face/a/b", {1, 0, 0, 0}},
        {"<face><t size=\"12\"/></face>", "/face/t", {0, 0, 0, 12}},
        {"<face><t x=\"1\" y=\"2\" width=\"3\" height=\"4\"/></face>", "/face/t", {1, 2, 3, 4}},
        // atoi: blanks and a sign accepted, stops at the first non-digit, letters give 0
        {"<face><t x=\" -7\" y=\"12px\" width=\"abc\"/></face>", "/face/t", {-7, 12, 0, 0}},
        // two attributes for one field: the later wins
        {"<face><t size=\"3\" height=\"9\"/></face>", "/face/t", {0, 0, 0, 9}},
        // the same path twice: the second element is read
        {"<face><t x=\"1\"/><t y=\"5\"/></face>", "/face/t", {0, 5, 0, 0}},
        // keys are case-sensitive
        {"<face><T x=\"1\"/></face>", "/face/t", {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // The last row expects zeros for /face/t, which the row before it stored as {0, 5, 0, 0}.
        // Clearing first makes sure that only the row's own file can answer.
        DomainFace::Clear();
        ASSERT_EQ(DomainFace::LoadFace(Write("face.xml", c.xml)), 0);
        EXPECT_EQ(DomainFace::Rect(c.key), c.expected) << c.xml;
    }
}

TEST_F(ShellServices, FaceStoresOnlyElementsWithAttributesAndLookupsAddNothing) {
    ASSERT_EQ(DomainFace::LoadFace(Write("face.xml", "<face><toolwindow height=\"52\"/><a><b x=\"1\"/></a></face>")), 0);
    // Two entries, for toolwindow and b. The elements face and a are in the file too, but carry no
    // attributes and so are not stored.
    EXPECT_EQ(gFaceConfigMap.size(), 2u);
    EXPECT_FALSE(DomainFace::Has("/face/a"));
    // A missing key reads as the same zero rectangle that an element full of zeros would give.
    // Only Has and MissingKeys can tell the two apart.
    EXPECT_EQ(DomainFace::Rect("/face/missing"), wxRect(0, 0, 0, 0));
    EXPECT_EQ(gFaceConfigMap.size(), 2u);  // a missing key is not inserted
    // /face/a counts as missing although the element is in the file, because it has no rectangle
    // of its own. Only its child /face/a/b has one.
    EXPECT_EQ(DomainFace::MissingKeys({"/face/toolwindow", "/face/a", "/face/a/b"}),
              std::vector<wxString>{"/face/a"});
}

TEST_F(ShellServices, FaceColourAndBrokenOrMissingFiles) {
    ASSERT_EQ(DomainFace::LoadFace(Write("face.xml", "<face><c x=\"255\" y=\"128\" width=\"0\"/></face>")), 0);
    // x, y and width carry red, green and blue, here 255, 128 and 0. No height is given and the
    // colour still comes out opaque, with alpha 255.
    EXPECT_EQ(DomainFace::Colour("/face/c"), wxColour(255, 128, 0, 255));

    EXPECT_EQ(DomainFace::LoadFace(wxString::FromUTF8(dir_ + "/none.xml")), -1);

    // A parse error keeps what was complete before it.
    DomainFace::Clear();
    // The b element is closed by the wrong tag, yet the result is 0, while the absent file above
    // gives -1. A result of 0 therefore does not prove that the file was read to its end.
    EXPECT_EQ(DomainFace::LoadFace(Write("broken.xml", "<face><a x=\"3\"/><b y=\"4\"></face>")), 0);
    EXPECT_EQ(DomainFace::Rect("/face/a"), wxRect(3, 0, 0, 0));
}

TEST_F(ShellServices, ShippedFaceHoldsEveryKeyTheShellReads) {
    ASSERT_EQ(DomainFace::LoadFace(wxString::FromUTF8(std::string(PICTAVO_STAGED_DATA) + "/Themes/face.xml")), 0);
    // A key absent from the shipped theme would quietly read as a zero rectangle in the window. A
    // key added to MainFrameFaceKeys must be added to face.xml as well, or this fails.
    EXPECT_TRUE(DomainFace::MissingKeys(MainFrameFaceKeys()).empty());
}

// ---------------------------------------------------------------- option file

TEST_F(ShellServices, OptionFileShapes) {
    std::string seven =
        "<option><web><a>help</a><b>2</b><c>support</c><d>4</d><e>http://u/p</e><f>home</f><g>7</g></web></option>";
    DomainOption full(wxString::FromUTF8(Write("seven.cfg", seven)));
    EXPECT_TRUE(full.Init());
    EXPECT_EQ(full.HelpPage(), "help");
    EXPECT_EQ(full.SupportPage(), "support");
    EXPECT_EQ(full.UpdateAddress(), "http://u/p-update.xml");
    EXPECT_EQ(full.HomePage(), "home");
    EXPECT_EQ(full.Value(7), "7");

    DomainOption five(wxString::FromUTF8(Write("five.cfg", "<o><w><a>1</a><b>2</b><c>3</c><d>4</d><e>5</e></w></o>")));
    // Five values are too few for Init, but those that were read stay available, the fifth with
    // its suffix. The sixth and seventh read as empty, so callers can ask for them without
    // checking Init first.
    EXPECT_FALSE(five.Init());
    EXPECT_EQ(five.Value(5), "5-update.xml");
    EXPECT_TRUE(five.HomePage().empty());
    EXPECT_TRUE(five.Value(7).empty());

    // Building the object on an absent file does no harm. The failure shows only in CheckIntegrity
    // and Init, and the getters return empty text.
    DomainOption missing(wxString::FromUTF8(dir_ + "/none.cfg"));
    EXPECT_FALSE(missing.CheckIntegrity());
    EXPECT_FALSE(missing.Init());
    EXPECT_TRUE(missing.HelpPage().empty());

    DomainOption broken(wxString::FromUTF8(Write("broken.cfg", "<o><w><a>1</a>")));
    EXPECT_FALSE(broken.Init());
}

// The window's size between starts: only a whole, positive size is taken.
TEST_F(ShellServices, WindowGeometryFile) {
    // Parsing is stricter here than in the face file: there "12px" reads as 12, here "9x" refuses
    // the whole file. Width and height must both be present and above 0, and 99999999999 does not
    // fit a 32-bit int. Only maximised may be left out, and then it means false.
    struct Case {
        const char* text;  // null: no file
        bool loads;
        WindowGeometry expected;
    } cases[] = {
        {"<window width=\"1000\" height=\"700\" maximised=\"0\"/>", true, {1000, 700, false}},
        {"<window width=\"900\" height=\"600\" maximised=\"1\"/>", true, {900, 600, true}},
        {"<window width=\"900\" height=\"600\"/>", true, {900, 600, false}},
        {nullptr, false, {}},
        {"", false, {}},
        {"<window width=\"900\"/>", false, {}},
        {"<window width=\"0\" height=\"600\"/>", false, {}},
        {"<window width=\"-5\" height=\"600\"/>", false, {}},
        {"<window width=\"9x\" height=\"600\"/>", false, {}},
        {"<window width=\"900\" height=\"99999999999\"/>", false, {}},
        {"<other width=\"900\" height=\"600\"/>", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(no file)");
        std::string path = c.text ? Write("window.cfg", c.text) : dir_ + "/none.cfg";
        // These start values match no expected row, so a refused file that still changed the
        // output would be noticed. They also show that a file without maximised sets the flag to
        // false and does not leave it as it was.
        WindowGeometry geometry{1, 2, true};
        EXPECT_EQ(LoadWindowGeometry(wxString::FromUTF8(path), &geometry), c.loads);
        WindowGeometry want = c.loads ? c.expected : WindowGeometry{1, 2, true};
        EXPECT_EQ(geometry.width, want.width);
        EXPECT_EQ(geometry.height, want.height);
        EXPECT_EQ(geometry.maximised, want.maximised);
    }
    // What is saved is what loads.
    wxString path = wxString::FromUTF8(dir_ + "/saved.cfg");
    // Both rounds use the same path, so the second save has to replace the first file completely.
    // The flag is tried in both states.
    for (WindowGeometry saved : {WindowGeometry{1234, 876, true}, WindowGeometry{760, 560, false}}) {
        ASSERT_TRUE(SaveWindowGeometry(path, saved));
        WindowGeometry loaded;
        ASSERT_TRUE(LoadWindowGeometry(path, &loaded));
        EXPECT_EQ(loaded.width, saved.width);
        EXPECT_EQ(loaded.height, saved.height);
        EXPECT_EQ(loaded.maximised, saved.maximised);
    }
    // Saving does not create missing parent folders. It reports false and leaves it to the caller
    // to go on without a saved size.
    EXPECT_FALSE(SaveWindowGeometry(wxString::FromUTF8(dir_ + "/no/such/folder/window.cfg"), {900, 600, false}));
}

// The background at a larger size: the named column and row repeated, every
// other pixel the source's; a smaller size keeps the source's side.
TEST_F(ShellServices, GrowBackgroundRepeatsOneColumnAndOneRow) {
    // Each pixel holds its own position, red for x and green for y, so any pixel of the result
    // tells which source pixel it was copied from.
    wxImage source(10, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) source.SetRGB(x, y, x, y, 7);
    wxImage grown = ImageUtil::GrowBackground(wxBitmap(source), wxSize(15, 11), 4, 2).ConvertToImage();
    ASSERT_EQ(grown.GetSize(), wxSize(15, 11));
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 15; ++x) {
            // Growing from 10 to 15 adds five columns: 0 to 4 are the source's own, 5 to 9 repeat
            // column 4, and the rest are shifted by five, so x = 14 reads column 9. Rows work the
            // same way with three added: 3 to 5 repeat row 2, and y = 10 reads row 7.
            int from_x = x <= 4 ? x : x <= 9 ? 4 : x - 5;
            int from_y = y <= 2 ? y : y <= 5 ? 2 : y - 3;
            ASSERT_EQ(grown.GetRed(x, y), from_x) << x << "," << y;
            ASSERT_EQ(grown.GetGreen(x, y), from_y) << x << "," << y;
        }
    // The two sides are handled apart. The width of 5 is below the source's 10 and stays 10, while
    // the height still grows from 8 to 20.
    EXPECT_EQ(ImageUtil::GrowBackground(wxBitmap(source), wxSize(5, 20), 4, 2).GetSize(), wxSize(10, 20));
    EXPECT_EQ(ImageUtil::GrowBackground(wxBitmap(source), wxSize(1, 1), 4, 2).GetSize(), wxSize(10, 8));
    // A column or row outside the picture is taken at its edge.
    wxImage edge = ImageUtil::GrowBackground(wxBitmap(source), wxSize(12, 8), 99, 0).ConvertToImage();
    // Column 99 is taken as the last one, 9, so the two added columns 10 and 11 are copies of it.
    EXPECT_EQ(edge.GetRed(11, 0), 9);
}

// -------------------------------------------------------------- language file

TEST_F(ShellServices, LanguageFile) {
    // The language file lives under this global folder, so it must be set before the first call.
    // The test uses only EXPECT checks, so the line at its end that empties it again is reached
    // even when one of them fails.
    kAppSupportDir = wxString::FromUTF8(dir_);
    std::string path = dir_ + "/language.txt";
    // First start: no file; English, and the file is written with 58.
    EXPECT_EQ(DomainLanguage::GetDefaultLanguage(), 58);
    EXPECT_EQ(ReadFile(path), "58");
    // Only the numbers of the offered languages are taken; 59 is a valid number but not one of
    // them, so it falls back to 58. In the last row the first 8 bytes are all zeros, which is no
    // language either, and the 89 behind them is never seen.
    struct Case {
        const char* content;
        int expected;
    } cases[] = {
        {"89", 89}, {"112\n", 112}, {"46", 46}, {"47", 47}, {"80", 80}, {"110", 110},
        {"", 58}, {"de", 58}, {"59", 58}, {"-1", 58}, {"000000000089", 58},  // only 8 bytes are read
    };
    for (const Case& c : cases) {
        Write("language.txt", c.content);
        EXPECT_EQ(DomainLanguage::GetDefaultLanguage(), c.expected) << "\"" << c.content << "\"";
    }
    EXPECT_TRUE(DomainLanguage::SetDefaultLanguage(89));
    EXPECT_EQ(ReadFile(path), "89");
    kAppSupportDir.clear();
}

TEST_F(ShellServices, EveryLanguageLoadsItsCatalogue) {
    ScopedEnv data("PICTAVO_DATA_DIR", PICTAVO_STAGED_DATA);
    size_t count = 0;
    const LanguageEntry* entries = DomainLanguage::Entries(&count);
    ASSERT_EQ(count, 7u);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_TRUE(DomainLanguage::SelectLanguage(entries[i].number, "Language")) << entries[i].number;
        // A true result alone would not prove that the catalogue is in use, so a word is looked up
        // as well. English is left out because its text equals the key.
        if (entries[i].number != DomainLanguage::kEnglish) {
            EXPECT_NE(wxGetTranslation("Help"), "Help") << entries[i].label;
        }
    }
    DomainLanguage::SelectLanguage(89, "Themes");
    EXPECT_NE(wxGetTranslation("Help"), "Help");
    // The chosen language holds for the whole process. Going back to English matters to later
    // tests, such as the update report, which compare against English sentences.
    DomainLanguage::SelectLanguage(DomainLanguage::kEnglish, "Themes");
    EXPECT_EQ(wxGetTranslation("Help"), "Help");
}

// The helper's reasons (its own English words) read in German: each known one
// as its own sentence, an unknown one under a preview as a general sentence,
// and an unknown image refusal as the helper said it.
TEST_F(ShellServices, TheHelpersReasonsReadInTheUsersLanguage) {
    ScopedEnv data("PICTAVO_DATA_DIR", PICTAVO_STAGED_DATA);
    ASSERT_TRUE(DomainLanguage::SelectLanguage(89, "Themes"));
    // Byte numbers in the helper's words do not matter for the choice of sentence. For a failed
    // write the system's own reason picks the ending: a full disk and a denied permission have one
    // each, while "Stale file handle" gets the sentence without an ending.
    const struct {
        const char* helper;
        const char* german;
    } cases[] = {
        {"the copy was stopped", "das Kopieren wurde angehalten"},
        {"read error at byte 4096: Input/output error", "der Datenträger meldet einen Lesefehler"},
        {"the data ends at byte 8192; kept 4096 of 65536 bytes", "der Datenträger oder das Abbild endet vor der Datei"},
        {"cannot write the copy: No space left on device",
         "die Kopie kann nicht geschrieben werden: der Datenträger ist voll"},
        {"cannot create the copy as you: Permission denied",
         "die Kopie kann nicht geschrieben werden: Zugriff verweigert"},
        {"cannot write the copy: Stale file handle", "die Kopie kann nicht geschrieben werden"},
        {"refused: it lies on the disk or image being scanned",
         "die Kopie würde auf den durchsuchten Datenträger oder das Abbild geschrieben"},
        {"refused: run 2 is empty", "die Teile der gefundenen Datei passen nicht zum Datenträger oder Abbild"},
        {"nothing scanned to copy it from", "es wurde nichts durchsucht, aus dem kopiert werden könnte"},
        {"the copy is missing or shorter than the found file", "die Kopie fehlt oder ist kürzer als die gefundene Datei"},
        {"not a regular file or a block device", "es ist weder eine Datei noch ein Datenträger"},
        {"something the helper learnt later", "der Hilfsdienst konnte die Datei nicht kopieren"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PreviewFailureReasonText(wxString::FromUTF8(c.helper)), wxString::FromUTF8(c.german)) << c.helper;
    EXPECT_EQ(PreviewFailureReasonText(""), "") << "no reason, nothing under the text";
    EXPECT_EQ(ImageRefusalText("something the helper learnt later"), "something the helper learnt later");
    EXPECT_EQ(ImageRefusalText("cannot be opened as the user: Permission denied"),
              wxString::FromUTF8("Sie dürfen es nicht lesen"));
    DomainLanguage::SelectLanguage(DomainLanguage::kEnglish, "Themes");
}

// ------------------------------------------------- versions and update report

TEST(Versions, CompareNumericallyPartByPart) {
    // Parts are compared as numbers, so 3.2.9 is older than 3.2.12 although it sorts after it as
    // text. Missing parts count as 0, which makes 3.2 equal to 3.2.0. An empty part, a trailing
    // dot, a letter or a number too large makes the text no version at all, and two such texts are
    // equal.
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"3.2.9", "3.2.12", -1}, {"3.2.12", "3.2.12", 0}, {"3.2.12", "3.2.9", 1}, {"3.2", "3.2.0", 0},
        {"3.2", "3.2.1", -1},    {"10.0", "9.9", 1},      {"3.2.12", "3.10", -1},
        // not dotted numbers: never newer than a real version
        {"3.2.12", "3.2.x", 1},  {"3.2.12", "", 1},        {"3.2.12", "3..2", 1}, {"3.2.12", "v4", 1},
        {"3.2.12", "4.0.", 1},   {"3.2.12", "99999999999999999999999", 1}, {"abc", "def", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StringUtil::CompareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(Versions, UpdateReportTellsWhatTheUserSees) {
    wxString name = GetWholeProductAlias();
    // An empty newest version is how a failed check reaches the report, whatever the cause of the
    // failure.
    UpdateReport failed = MakeUpdateReport("3.2.12", "", name);
    EXPECT_EQ(failed.kind, UpdateReport::kFailed);
    EXPECT_EQ(failed.text, wxGetTranslation("Update failed!Please check if the network is available."));
    UpdateReport newer = MakeUpdateReport("3.2.12", "3.3.0", name);
    EXPECT_EQ(newer.kind, UpdateReport::kNewer);
    EXPECT_EQ(newer.text, "A new version of " + name + "(3.3.0) is available. Click Yes to open download page.");
    // A text that is no version is reported like an older one, so the user is not sent to the
    // download page for it. The sentence names the running version, not the one the server gave.
    for (const char* same_or_older : {"3.2.12", "3.2.9", "garbage"}) {
        UpdateReport latest = MakeUpdateReport("3.2.12", same_or_older, name);
        EXPECT_EQ(latest.kind, UpdateReport::kLatest) << same_or_older;
        EXPECT_EQ(latest.text, "This version of " + name + "(3.2.12) is the latest version.");
    }
}

// ------------------------------------------------------------- update check

// A local server that answers every request with the update file, or never.
enum class UpdateServerMode { kServe, kSilent };
// The handler copies mode and body, because the server goes on calling it after this function has
// returned and the caller's string may be gone.
std::unique_ptr<LocalWebServer> UpdateServer(UpdateServerMode mode, const std::string& body) {
    return std::make_unique<LocalWebServer>([=](const std::string&) {
        if (mode == UpdateServerMode::kServe) return WebAnswer::Reply(200, body);
        WebAnswer silent;
        silent.then = WebAnswer::kHold;
        return silent;
    });
}

std::string UpdateFile(const std::string& products) { return "<?xml version=\"1.0\"?><products>" + products + "</products>"; }

TEST(UpdateCheck, ReadsTheNewestVersionFromALocalServer) {
    std::string name = GetWholeProductAlias().utf8_string();
    // In each entry the first attribute is compared with the product name and the second is the
    // version, whatever they are called. With version written first, "3.2.12" is taken for the
    // name, nothing matches and the result is empty. In the last row the entry itself is good, but
    // the blanks after it push the body over kMaxUpdateBytes, so all of it is refused.
    struct Case {
        const char* what;
        std::string body;
        const char* expected;
    } cases[] = {
        {"newer", UpdateFile("<p name=\"" + name + "\" version=\"3.3.0\"/>"), "3.3.0"},
        {"same", UpdateFile("<p name=\"" + name + "\" version=\"3.2.12\"/>"), "3.2.12"},
        {"older", UpdateFile("<p name=\"" + name + "\" version=\"3.2.9\"/>"), "3.2.9"},
        {"names only count by position", UpdateFile("<q a=\"" + name + "\" b=\"4.0\" c=\"x\"/>"), "4.0"},
        {"a later entry wins", UpdateFile("<p n=\"" + name + "\" v=\"1.0\"/><p n=\"" + name + "\" v=\"3.4\"/>"), "3.4"},
        {"version before name", UpdateFile("<p version=\"3.2.12\" name=\"" + name + "\"/>"), ""},
        {"no entry", UpdateFile("<p name=\"Other\" version=\"9.0\"/>"), ""},
        {"broken XML", "<products><p name=", ""},
        {"too large", UpdateFile("<p n=\"" + name + "\" v=\"5.0\"/>" + std::string(DomainOption::kMaxUpdateBytes, ' ')), ""},
    };
    for (const Case& c : cases) {
        auto server = UpdateServer(UpdateServerMode::kServe, c.body);
        // The version comes back as the server gave it, even when it is older, as with 3.2.9.
        // Deciding whether it is news is left to MakeUpdateReport.
        wxString version = DomainOption::DoGetVersionNoForUpdate(server->Url("/pictavo-update.xml"), 10);
        EXPECT_EQ(version.utf8_string(), c.expected) << c.what;
        // Exactly one request must have been made. For the rows that expect an empty version this
        // also shows that the server was really asked.
        EXPECT_EQ(server->paths(), std::vector<std::string>{"/pictavo-update.xml"}) << c.what;
    }
}

TEST(UpdateCheck, UnreachableOrInvalidAddressesFail) {
    // A port nobody listens on: bind one, then close it.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in address is 0, so the system picks a free one, and getsockname then tells which.
    // It has to be read before the socket is closed.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    int port = ntohs(address.sin_port);
    close(fd);
    EXPECT_TRUE(DomainOption::DoGetVersionNoForUpdate("http://127.0.0.1:" + std::to_string(port) + "/x-update.xml", 10).empty());
    // In order: no scheme, a scheme other than HTTP, no host, and a port above 65535.
    for (const char* url : {"-update.xml", "ftp://127.0.0.1/x-update.xml", "http:///x", "http://127.0.0.1:99999/x"})
        EXPECT_TRUE(DomainOption::DoGetVersionNoForUpdate(url, 10).empty()) << url;

    DomainOption empty;  // no option file: value 5 is empty, the check does nothing
    wxEvtHandler sink;
    EXPECT_FALSE(empty.StartCheckVersionNoForUpdate(&sink));
}

// The check runs on its own thread: while the server never answers, the event
// loop keeps serving a timer, and the result (empty) arrives once the time
// limit has passed.
TEST(UpdateCheck, ASilentServerNeitherBlocksTheLoopNorHangsTheCheck) {
    auto server = UpdateServer(UpdateServerMode::kSilent, "");
    // Empty elements count as values, so all seven are there and Init succeeds. The fifth gets its
    // suffix and becomes the address /pictavo-update.xml on the silent server.
    std::string cfg = "<o><w><a/><b/><c/><d/><e>" + server->Url("/pictavo") + "</e><f/><g/></w></o>";
    std::string dir = FileUtil::MakePrivateDir(PrivateTempRoot(), "pictavo-test");
    std::string path = dir + "/option.cfg";
    std::ofstream(path) << cfg;
    DomainOption option(wxString::FromUTF8(path));
    ASSERT_TRUE(option.Init());

    // A console loop: this process has no display; the frame's loop serves the
    // same events.
    wxConsoleEventLoop loop;
    wxEventLoopActivator active(&loop);
    wxEvtHandler target;
    bool answered = false;
    // Not empty at the start, so the later check for an empty answer passes only if the handler
    // really stored one.
    wxString answer = "unset";
    target.Bind(wxEVT_CHECK_FOR_UPDATE, [&](wxThreadEvent& event) {
        answered = true;
        answer = event.GetString();
        loop.Exit();
    });
    int ticks = 0;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { ++ticks; });
    timer.Start(50);
    wxTimer limit;  // far beyond the check's own limit
    limit.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { loop.Exit(); });
    // If the result never came, this would end the loop and the check on answered would fail,
    // where otherwise the test would hang. StartOnce takes milliseconds, hence the factor of 1000.
    limit.StartOnce((DomainOption::kUpdateTimeoutSeconds + 60) * 1000);

    ASSERT_TRUE(option.StartCheckVersionNoForUpdate(&target));
    EXPECT_TRUE(option.IsCheckRunning());
    // Refused because the first check is still waiting for the server. A second one is possible
    // only after IsCheckRunning has gone back to false, which is checked after the loop.
    EXPECT_FALSE(option.StartCheckVersionNoForUpdate(&target));  // one at a time
    loop.Run();
    timer.Stop();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(answer.empty());
    EXPECT_FALSE(option.IsCheckRunning());
    // The loop ran all along: at one tick per 50 ms, well over a few seconds' worth.
    EXPECT_GT(ticks, 20);
    FileUtil::RemoveTree(dir);
}

// ----------------------------------------------------------------- pictures

TEST_F(ShellServices, CutAndDecodePictures) {
    wxImage source(100, 100);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) source.SetRGB(x, y, x, y, 7);
    // The arguments are x, y, width and height. Pixel (0, 0) of the part is (10, 20) of the
    // source, and the last one, (29, 39), is (39, 59).
    wxBitmap part = ImageUtil::GetBackgroundImageFromPosition(wxBitmap(source), 10, 20, 30, 40);
    ASSERT_TRUE(part.IsOk());
    EXPECT_EQ(part.GetSize(), wxSize(30, 40));
    wxImage cut = part.ConvertToImage();
    EXPECT_EQ(cut.GetRed(0, 0), 10);
    EXPECT_EQ(cut.GetGreen(0, 0), 20);
    EXPECT_EQ(cut.GetRed(29, 39), 39);
    EXPECT_EQ(cut.GetGreen(29, 39), 59);

    wxImage two(2, 1);
    two.SetRGB(0, 0, 255, 0, 10);
    two.SetRGB(1, 0, 1, 2, 3);
    std::string png = dir_ + "/two.png";
    ASSERT_TRUE(two.SaveFile(wxString::FromUTF8(png), wxBITMAP_TYPE_PNG));
    int w = 0, h = 0;
    unsigned char* rgb = ImageUtil::GetImageRGBData(wxString::FromUTF8(png), w, h);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    // Three bytes per pixel, red, green, blue, from left to right and without alpha, so a picture
    // of 2 by 1 fills six bytes.
    EXPECT_EQ(std::vector<int>(rgb, rgb + 6), (std::vector<int>{255, 0, 10, 1, 2, 3}));
    // The caller owns the buffer and must release it with free, not delete.
    std::free(rgb);

    // The file starts with a proper PNG signature but has no picture behind it, so it fails in
    // decoding and not in recognising the type. Here and for an absent file the result is null and
    // there is nothing to free.
    EXPECT_EQ(ImageUtil::GetImageRGBData(wxString::FromUTF8(Write("bad.png", "\x89PNG\r\n\x1a\nnot")), w, h), nullptr);
    EXPECT_EQ(ImageUtil::GetImageRGBData(wxString::FromUTF8(dir_ + "/none.png"), w, h), nullptr);
}

TEST_F(ShellServices, MaskBecomesAlpha) {
    wxImage image(2, 1);
    image.SetRGB(0, 0, 1, 2, 3);
    image.SetRGB(1, 0, 9, 9, 9);
    // The first pixel has the mask colour and so becomes fully transparent, alpha 0. The other
    // becomes opaque, 255. The mask itself is gone afterwards, leaving alpha as the only record of
    // transparency.
    image.SetMaskColour(1, 2, 3);
    ImageUtil::ConvertMaskToAlpha(image);
    ASSERT_TRUE(image.HasAlpha());
    EXPECT_FALSE(image.HasMask());
    EXPECT_EQ(image.GetAlpha(0, 0), 0);
    EXPECT_EQ(image.GetAlpha(1, 0), 255);
}

// Theme addresses are file URLs, so a data folder with a blank or "#" works.
TEST_F(ShellServices, ThemePicturesLoadFromAFolderWithAwkwardCharacters) {
    // In the toolkit's file addresses "#" separates an archive from the entry inside it, so an
    // unescaped one in the folder name would cut the path short before default.zip.
    std::string odd = dir_ + "/my data #1";
    ASSERT_TRUE(FileUtil::MkdirAll(odd + "/Themes", 0700));
    std::ifstream in(std::string(PICTAVO_STAGED_DATA) + "/Themes/default.zip", std::ios::binary);
    std::ofstream(odd + "/Themes/default.zip", std::ios::binary) << in.rdbuf();
    ScopedEnv data("PICTAVO_DATA_DIR", odd.c_str());
    EXPECT_EQ(AppUtil::getInstallDirectory().utf8_string(), odd);
    wxBitmap bg = ImageUtil::GetBitmapResource("image/base/bg.png");
    ASSERT_TRUE(bg.IsOk());
    EXPECT_GT(bg.GetWidth(), 0);
    EXPECT_FALSE(ImageUtil::GetBitmapResource("image/base/none.png").IsOk());
    // The two loaders report an absent picture differently: the one above returns a bitmap that is
    // not IsOk, this one a null pointer.
    EXPECT_EQ(ImageUtil::GetBitmapResourceP("image/base/none.png"), nullptr);
}

TEST_F(ShellServices, DataFolderNeverComesFromTheCommandName) {
    ScopedEnv unset("PICTAVO_DATA_DIR", nullptr);
    wxString found = AppUtil::getInstallDirectory();
    EXPECT_FALSE(found.empty());
    // The path must be absolute, since a relative one would point elsewhere whenever the working
    // folder changes.
    EXPECT_TRUE(found.StartsWith("/")) << found;
    EXPECT_EQ(GetProductOptionFile(), found + "/option.cfg");
    kAppSupportDir.clear();
    // The path is simply the support folder with the file name added, so with an empty folder it
    // lands in the root. kAppSupportDir must therefore be set before the language is read or
    // saved.
    EXPECT_EQ(GetLanguageFilePath(), "/language.txt");
    EXPECT_EQ(IsSupportFixedDisk(), 1);
    EXPECT_EQ(GetProductAlias(), GetWholeProductAlias());
    EXPECT_FALSE(GetProductAlias().Contains("+"));
    // Only the length is checked, because the year itself depends on when the program was built.
    EXPECT_EQ(StringUtil::GetCompileYear().length(), 4u);
}

}  // namespace
