// The update check against hostile and honest servers on 127.0.0.1, plain and
// over TLS with a throwaway certificate, and the reading of the update file on
// its own: every way a server can stretch the check ends in a failure that
// says which limit held, never in a version.
#include <gtest/gtest.h>

#include <wx/dir.h>
#include <wx/evtloop.h>
#include <wx/mstream.h>
#include <wx/timer.h>
#include <wx/unix/evtloop.h>

#include <string>
#include <vector>

#include "common/app_paths.h"
#include "common/events.h"
#include "common/product_paths.h"
#include "domain/domain_option.h"
#include "domain/update_document.h"
#include "domain/update_fetch.h"
#include "local_web_server.h"

namespace {

// Runs DomainOption's update check from address to version against a LocalWebServer whose answers
// each test scripts, then feeds documents straight to the reader behind it. A check has two
// stages, fetching and reading the document, and each reports its own error; a version comes out
// when both succeed. The table tests call CheckForUpdate and wait for its result, while the tests
// on an option object start the check in the background, which needs the fetch settings in place
// first and, to deliver its answer, a running event loop.
std::string Product() { return GetWholeProductAlias().utf8_string(); }

// The name stands before the version because the reader takes the attribute after the one whose
// value is the product name.
std::string UpdateFile(const std::string& version) {
    return "<?xml version=\"1.0\"?><products><p name=\"" + Product() + "\" version=\"" + version + "\"/></products>";
}

// 145,000 elements inside each other: about 1 MB, under the size cap.
std::string DeepDocument(int levels) {
    // Each level costs seven bytes, three to open and four to close, so 145,000 levels make
    // 1,015,000 bytes.
    std::string open, close;
    open.reserve(levels * 3);
    close.reserve(levels * 4);
    for (int i = 0; i < levels; ++i) {
        open += "<a>";
        close += "</a>";
    }
    return open + close;
}

// Error codes are compared as text so that a failed check prints words. The callers wrap one side
// in std::string, which makes the comparison go by content and not by pointer.
const char* Name(UpdateFetchError e) { return UpdateFetchErrorText(e); }
const char* Name(UpdateDocumentError e) { return UpdateDocumentErrorText(e); }

// ------------------------------------------------------------- hostile servers

TEST(UpdateFetch, EveryLimitHoldsAndEveryFailureSaysWhich) {
    const std::string newer = "3.3.0";
    const std::string running = GetProductVersion().utf8_string();
    std::string many_headers;
    // Each line is short, 54 to 56 bytes, but together they come to about 56 KB, so it is their
    // sum or number that has to be refused.
    for (int i = 0; i < 1000; ++i) many_headers += "X-Filler-" + std::to_string(i) + ": " + std::string(40, 'f') + "\r\n";
    std::string deep = DeepDocument(145000);
    // Were the document over the size cap, it would be refused for its size and the depth limit
    // would go untested.
    ASSERT_LT(deep.size(), DomainOption::kMaxUpdateBytes);

    // The expected fetch and document errors are kept apart: a document refused after a good
    // download has fetch kNone, and a failed fetch leaves document at kNone because nothing was
    // read.
    struct Case {
        const char* what;
        bool tls;
        // The answer to each request; url is the server's own base address.
        std::function<WebAnswer(const std::string& url, const std::string& path)> answer;
        UpdateFetchError fetch;
        UpdateDocumentError document;
        std::string version;
        long deadline_ms = 15000;
        uint64_t then_sent_at_most = 0;  // 0: not looked at
    };
    auto reply = [](int status, std::string body, std::string headers = "") {
        // Captures by value, since the returned function is called long after reply's own
        // parameters are gone.
        return [=](const std::string&, const std::string&) { return WebAnswer::Reply(status, body, headers); };
    };
    const Case cases[] = {
        {"a newer version over https", true, reply(200, UpdateFile(newer)), UpdateFetchError::kNone,
         UpdateDocumentError::kNone, newer},
        {"the running version over https", true, reply(200, UpdateFile(running)), UpdateFetchError::kNone,
         UpdateDocumentError::kNone, running},
        {"a newer version over http", false, reply(200, UpdateFile(newer)), UpdateFetchError::kNone,
         UpdateDocumentError::kNone, newer},
        {"145,000 levels deep", true, reply(200, deep), UpdateFetchError::kNone, UpdateDocumentError::kTooDeep, ""},
        {"an endless header line", true,
         [](const std::string&, const std::string&) {
             // The header line never ends, so the client has to stop by counting bytes. The case
             // also bounds what the server managed to send to 64 MiB (64u << 20), which shows that
             // the client hung up early.
             WebAnswer a;
             a.bytes = "HTTP/1.1 200 OK\r\nX-Endless: ";
             a.then = WebAnswer::kEndlessHeaderLine;
             return a;
         },
         UpdateFetchError::kHeadersTooLarge, UpdateDocumentError::kNone, "", 15000, 64u << 20},
        {"a thousand header lines", false, reply(200, UpdateFile(newer), many_headers),
         UpdateFetchError::kHeadersTooLarge, UpdateDocumentError::kNone, ""},
        // A byte every 2 s never lets one wait run out: only a deadline for the
        // whole check ends it (shortened here so the test is quick).
        {"a byte every 2 s", true,
         [](const std::string&, const std::string&) {
             WebAnswer a;
             a.bytes = "HTTP/1.1 200 OK\r\n";
             a.then = WebAnswer::kTrickle;
             a.trickle = "X-Slow: " + std::string(100, 's');
             a.interval = std::chrono::milliseconds(2000);
             return a;
         },
         UpdateFetchError::kDeadline, UpdateDocumentError::kNone, "", 5000},
        {"a huge Content-Length", true,
         [](const std::string&, const std::string&) {
             WebAnswer a;
             // Announces 64 GiB but sends ten bytes of body and then holds the connection. The
             // refusal has to come from the announced length; waiting for the bytes would end in
             // kDeadline instead.
             a.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 68719476736\r\n\r\n<products>";
             a.then = WebAnswer::kHold;
             return a;
         },
         UpdateFetchError::kBodyTooLarge, UpdateDocumentError::kNone, ""},
        {"a body longer than the cap, no length given", false,
         [](const std::string&, const std::string&) {
             WebAnswer a;
             // With no Content-Length the body lasts until the connection closes, so the size is
             // known only by counting what arrives. Twice the cap makes sure that the count passes
             // it.
             a.bytes = "HTTP/1.0 200 OK\r\n\r\n" + std::string(2 * DomainOption::kMaxUpdateBytes, ' ');
             return a;
         },
         UpdateFetchError::kBodyTooLarge, UpdateDocumentError::kNone, ""},
        {"404", true, reply(404, UpdateFile(newer)), UpdateFetchError::kStatus, UpdateDocumentError::kNone, ""},
        {"500", false, reply(500, UpdateFile(newer)), UpdateFetchError::kStatus, UpdateDocumentError::kNone, ""},
        {"a redirect to http", true,
         [](const std::string&, const std::string&) {
             // The expected error is kRedirect, not a failed connection: the step down from https
             // is refused as such.
             return WebAnswer::Reply(302, "", "Location: http://127.0.0.1:1/pictavo-update.xml\r\n");
         },
         UpdateFetchError::kRedirect, UpdateDocumentError::kNone, ""},
        {"a redirect to https is followed", true,
         [=](const std::string& url, const std::string& path) {
             // The first request is sent on to /moved.xml on the same server, and the second gets
             // the document. The first path recorded is still the original one, as the check below
             // the table expects.
             if (path == "/moved.xml") return WebAnswer::Reply(200, UpdateFile(newer));
             return WebAnswer::Reply(301, "", "Location: " + url + "/moved.xml\r\n");
         },
         UpdateFetchError::kNone, UpdateDocumentError::kNone, newer},
        {"redirects without end", true,
         [](const std::string& url, const std::string& path) {
             // Every hop adds an x to the path, so no address comes up twice. Looking for a
             // repeated address would not end this chain; a limit on the number of hops does.
             return WebAnswer::Reply(302, "", "Location: " + url + path + "x\r\n");
         },
         UpdateFetchError::kRedirect, UpdateDocumentError::kNone, ""},
        {"a 3xx without a place", true, reply(302, ""), UpdateFetchError::kStatus, UpdateDocumentError::kNone, ""},
        {"a version that is no number", true, reply(200, UpdateFile("latest")), UpdateFetchError::kNone,
         UpdateDocumentError::kNotAVersion, ""},
        {"not XML", true, reply(200, "<html><body>Not found"), UpdateFetchError::kNone, UpdateDocumentError::kNotXml,
         ""},
    };
    for (const Case& c : cases) {
        std::unique_ptr<LocalWebServer> server;
        std::string base;
        // The server's address is known only once it is up, so the handler holds base by reference
        // and reads it when a request comes in. base is filled below, before the first request is
        // made. An empty list of names gives a plain http server.
        server = std::make_unique<LocalWebServer>(
            [&](const std::string& path) { return c.answer(base, path); },
            c.tls ? std::vector<std::string>{"127.0.0.1"} : std::vector<std::string>{});
        ASSERT_EQ(server->error(), "") << c.what;
        base = server->Url("");
        UpdateFetchSettings settings;
        settings.deadline_ms = c.deadline_ms;
        // Makes the throwaway certificate acceptable, so that the https cases fail for the reason
        // they name and not for their certificate.
        settings.trusted_certificates = server->certificate_file();
        UpdateCheckResult result = DomainOption::CheckForUpdate(server->Url("/pictavo-update.xml"), settings);
        EXPECT_EQ(Name(result.fetch), std::string(Name(c.fetch))) << c.what << ": " << result.detail;
        EXPECT_EQ(Name(result.document), std::string(Name(c.document))) << c.what << ": " << result.detail;
        EXPECT_EQ(result.version.utf8_string(), c.version) << c.what;
        // A result is ok exactly when the case expects a version.
        EXPECT_EQ(result.ok(), !c.version.empty()) << c.what;
        // Shows that the request reached the server; a check that failed before connecting would
        // prove nothing about the limit.
        ASSERT_FALSE(server->paths().empty()) << c.what;
        EXPECT_EQ(server->paths()[0], "/pictavo-update.xml") << c.what;
        // The endless line stopped at a cap, far below what the server would send.
        if (c.then_sent_at_most) {
            EXPECT_LT(server->bytes_sent(), c.then_sent_at_most) << c.what;
        }
    }
}

TEST(UpdateFetch, CertificatesAreChecked) {
    // The answer itself is a good update file with a high version, so nothing but the certificate
    // can stop the check. The second case trusts that certificate, but it was issued for
    // other.example and not for the address being called.
    LocalWebServer server([](const std::string&) { return WebAnswer::Reply(200, UpdateFile("9.0")); },
                          {"other.example"});
    ASSERT_EQ(server.error(), "");
    struct Case {
        const char* what;
        std::string trusted;
    } cases[] = {
        {"a certificate the system's store does not know", ""},
        {"a trusted certificate for another name", server.certificate_file()},
    };
    for (const Case& c : cases) {
        UpdateFetchSettings settings;
        settings.trusted_certificates = c.trusted;
        UpdateCheckResult result = DomainOption::CheckForUpdate(server.Url("/pictavo-update.xml"), settings);
        EXPECT_EQ(Name(result.fetch), std::string(Name(UpdateFetchError::kCertificate))) << c.what << ": " << result.detail;
        EXPECT_FALSE(result.ok()) << c.what;
    }
}

TEST(UpdateFetch, AddressesThatAreNoWebAddresses) {
    // Covers a missing scheme, schemes other than http and https, a missing host, and a port above
    // 65535. All of them must end as kBadAddress, not as a connection error.
    for (const char* url : {"-update.xml", "ftp://127.0.0.1/x-update.xml", "file:///etc/passwd", "http://",
                            "http://127.0.0.1:99999/x", ""}) {
        UpdateCheckResult result = DomainOption::CheckForUpdate(url, UpdateFetchSettings());
        EXPECT_EQ(Name(result.fetch), std::string(Name(UpdateFetchError::kBadAddress))) << url;
    }
}

// The address the program ships with is fetched by this build: the
// connection for its host goes to a local server holding a certificate for
// that host, which the check trusts through the tests' setting. The name
// checked, the path asked for and the way the result arrives are the
// program's own.
TEST(UpdateFetch, TheShippedAddressIsFetchedOverHttps) {
    DomainOption option(wxString::FromUTF8(std::string(PICTAVO_STAGED_DATA) + "/option.cfg"));
    ASSERT_TRUE(option.Init());
    std::string address = option.UpdateAddress().utf8_string();
    ASSERT_EQ(address.rfind("https://", 0), 0u) << address;
    std::string host = address.substr(8, address.find('/', 8) - 8);
    std::string path = address.substr(8 + host.size());
    // The redirection below is written for port 443, so it would not match an address that names
    // another port.
    ASSERT_EQ(host.find(':'), std::string::npos) << "the shipped address names no port: " << address;

    LocalWebServer server([](const std::string&) { return WebAnswer::Reply(200, UpdateFile("3.3.0")); }, {host});
    ASSERT_EQ(server.error(), "");
    UpdateFetchSettings settings;
    settings.trusted_certificates = server.certificate_file();
    // Sends connections meant for this host on port 443 to the local server's port, while the
    // address, and so the name checked in the certificate, stays the shipped one.
    settings.connect_to = host + ":443:127.0.0.1:" + std::to_string(server.port());
    option.SetUpdateFetchSettings(settings);

    // The result comes back as an event, which is handled only while an event loop is active and
    // running.
    wxConsoleEventLoop loop;
    wxEventLoopActivator active(&loop);
    wxEvtHandler target;
    // Still "unset" at the end means that the timer stopped the loop before any answer came, which
    // an empty answer would not tell apart.
    wxString answer = "unset";
    target.Bind(wxEVT_CHECK_FOR_UPDATE, [&](wxThreadEvent& event) {
        answer = event.GetString();
        loop.Exit();
    });
    wxTimer limit;  // far beyond the check's own deadline
    limit.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { loop.Exit(); });
    limit.StartOnce((DomainOption::kUpdateTimeoutSeconds + 60) * 1000);
    ASSERT_TRUE(option.StartCheckVersionNoForUpdate(&target));
    loop.Run();
    EXPECT_EQ(answer, "3.3.0");
    // Exactly one request, for the shipped path.
    EXPECT_EQ(server.paths(), std::vector<std::string>{path});
}

// The program closes while its check waits on a silent server: the check ends
// with the option object, and no thread of it runs on into the program's exit
// (where it would meet libraries already torn down).
TEST(UpdateFetch, ACheckEndsWithItsOptionObject) {
    // Linux lists each thread of a process as an entry in /proc/self/task, so counting the entries
    // counts the threads.
    auto threads = [] {
        wxDir tasks("/proc/self/task");
        wxString name;
        int count = 0;
        for (bool more = tasks.GetFirst(&name); more; more = tasks.GetNext(&name)) ++count;
        return count;
    };
    WebAnswer silent;
    silent.then = WebAnswer::kHold;
    LocalWebServer server([&](const std::string&) { return silent; }, {"update.example.org"});
    ASSERT_EQ(server.error(), "");
    // Taken once the server is up, so the threads it already runs are in both counts.
    const int before = threads();
    {
        DomainOption option(wxString::FromUTF8(std::string(PICTAVO_STAGED_DATA) + "/option.cfg"));
        ASSERT_TRUE(option.Init());
        std::string address = option.UpdateAddress().utf8_string();
        std::string host = address.substr(8, address.find('/', 8) - 8);
        UpdateFetchSettings settings;
        settings.trusted_certificates = server.certificate_file();
        settings.connect_to = host + ":443:127.0.0.1:" + std::to_string(server.port());
        option.SetUpdateFetchSettings(settings);
        wxEvtHandler target;
        ASSERT_TRUE(option.StartCheckVersionNoForUpdate(&target));
        // Without this the check might have ended already, and the destructor at the end of the
        // block would have nothing to stop.
        ASSERT_TRUE(option.IsCheckRunning());
    }
    // Counted at once, with no waiting, so the destructor must not return before the check's
    // thread is gone.
    EXPECT_EQ(threads(), before);
}

// ------------------------------------------------------------ the update file

TEST(UpdateDocument, ReadsThisProductsVersionWithinItsLimits) {
    const std::string name = Product();
    // The attributes are called n and v here, unlike in UpdateFile: the reader goes by the order
    // and values of attributes, not by their names.
    auto entry = [&](const std::string& version) { return "<p n=\"" + name + "\" v=\"" + version + "\"/>"; };
    auto nest = [](int levels, const std::string& inner) {
        std::string s;
        for (int i = 0; i < levels; ++i) s += "<a>";
        s += inner;
        for (int i = 0; i < levels; ++i) s += "</a>";
        return s;
    };
    // Expanded, the version would be only 80 characters, eight times ten. It is refused because
    // the document declares entities, not because of its size.
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
        "<r><p n=\"" + name + "\" v=\"&b;\"/></r>";
    // The root counts as a level: r with kMaxUpdateDocumentDepth - 1 elements nested in it just
    // fits, and one more is too deep. The case of open elements keeps the first 435,000
    // characters, which are all opening tags; the document is unfinished too, yet kTooDeep must
    // win over kNotXml, so depth is checked during reading.
    struct Case {
        const char* what;
        std::string document;
        UpdateDocumentError error;
        const char* version;
    } cases[] = {
        {"one entry", "<r>" + entry("3.2.12") + "</r>", UpdateDocumentError::kNone, "3.2.12"},
        {"a later entry wins", "<r>" + entry("1.0") + "<x/>" + entry("3.4") + "</r>", UpdateDocumentError::kNone, "3.4"},
        {"the first match in an element", "<r><p a=\"" + name + "\" b=\"2.0\" c=\"" + name + "\" d=\"9.0\"/></r>",
         UpdateDocumentError::kNone, "2.0"},
        {"entries deeper down are not products", "<r><g>" + entry("9.0") + "</g></r>", UpdateDocumentError::kNoEntry, ""},
        {"the version before the name", "<r><p v=\"3.2.12\" n=\"" + name + "\"/></r>", UpdateDocumentError::kNoEntry, ""},
        {"the name as the last attribute", "<r><p n=\"" + name + "\"/></r>", UpdateDocumentError::kNoEntry, ""},
        {"nested as deep as allowed", "<r>" + entry("5.0") + nest(kMaxUpdateDocumentDepth - 1, "") + "</r>",
         UpdateDocumentError::kNone, "5.0"},
        {"one level deeper", "<r>" + entry("5.0") + nest(kMaxUpdateDocumentDepth, "") + "</r>",
         UpdateDocumentError::kTooDeep, ""},
        {"145,000 open elements", nest(145000, "").substr(0, 145000 * 3),
         UpdateDocumentError::kTooDeep, ""},
        {"entities", laughs, UpdateDocumentError::kEntities, ""},
        {"larger than the cap", "<r>" + entry("5.0") + std::string(kMaxUpdateDocumentBytes, ' ') + "</r>",
         UpdateDocumentError::kTooLarge, ""},
        {"cut short", "<r>" + entry("5.0"), UpdateDocumentError::kNotXml, ""},
        {"empty", "", UpdateDocumentError::kNotXml, ""},
        {"another product only", "<r><p n=\"Other\" v=\"9.0\"/></r>", UpdateDocumentError::kNoEntry, ""},
    };
    for (const Case& c : cases) {
        UpdateDocumentResult result = ReadUpdateDocument(c.document, name);
        EXPECT_EQ(Name(result.error), std::string(Name(c.error))) << c.what;
        // On an error the version must be empty, even where a valid 5.0 entry came before the
        // point of failure.
        EXPECT_EQ(result.version, c.version) << c.what;
    }
}

// The stream form reads through the same reader, so a deep or oversized
// document is refused there too rather than built into a tree.
TEST(UpdateDocument, TheStreamFormHasTheSameLimits) {
    // This form returns just the version, so each refusal shows as an empty string. The oversized
    // document starts with a complete, valid file and goes over the cap through trailing spaces
    // alone.
    struct Case {
        const char* what;
        std::string document;
        const char* version;
    } cases[] = {
        {"an entry", UpdateFile("3.4.1"), "3.4.1"},
        {"145,000 levels deep", DeepDocument(145000), ""},
        {"larger than the cap", UpdateFile("3.4.1") + std::string(DomainOption::kMaxUpdateBytes, ' '), ""},
    };
    for (const Case& c : cases) {
        wxMemoryInputStream stream(c.document.data(), c.document.size());
        EXPECT_EQ(DomainOption::CreateXmlFromInputStream(&stream).utf8_string(), c.version) << c.what;
    }
    // No stream at all gives an empty version too.
    EXPECT_TRUE(DomainOption::CreateXmlFromInputStream(nullptr).empty());
}

// Anything the user would read as "up to date" must be a real version.
TEST(UpdateDocument, OnlyDottedNumbersAreVersions) {
    // Pins the limits from both sides: a part of 18 digits passes and one of 19 does not, 16 parts
    // pass and 17 do not. A single number is enough, but empty parts, letters and a trailing space
    // are refused.
    struct Case {
        const char* text;
        bool version;
    } cases[] = {
        {"3.2.12", true}, {"10", true}, {"0.0.1", true}, {"123456789012345678.1", true},
        {"", false}, {"latest", false}, {"3.2.x", false}, {"3..2", false}, {".3", false}, {"4.0.", false},
        {"v4", false}, {"3.2.12 ", false}, {"1234567890123456789", false}, {"1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16", true},
        {"1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsDottedVersion(c.text), c.version) << "\"" << c.text << "\"";
}

}  // namespace
