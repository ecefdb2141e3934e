/*
 * Downloads one small file with libcurl and sorts the ways it can end into UpdateFetchError
 * values. FetchUpdateFile checks the address with IsWebAddress, sets the limits and runs a
 * blocking transfer, during which libcurl calls OnHeader, OnBody and OnProgress. These share a
 * Transfer, where they count bytes, collect the body and note why they stopped, since libcurl
 * itself reports only that a callback refused. ErrorOf reads those notes before the result code,
 * and the body is passed on only for status 200.
 */
#include "domain/update_fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace {

// The state of one fetch, reached by the callbacks through their data pointer. It only borrows
// settings, so both must stay valid while the transfer runs.
struct Transfer {
    const UpdateFetchSettings* settings = nullptr;
    size_t header_bytes = 0;
    bool headers_too_large = false;
    bool body_started = false;
    bool body_too_large = false;
    bool cancelled = false;
    std::string body;
};

int OnProgress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(data);
    // cancel is not null here, because FetchUpdateFile installs this callback only when it is set.
    transfer->cancelled = transfer->settings->cancel->load();
    return transfer->cancelled ? 1 : 0;  // non-zero abandons the transfer
}

// libcurl hands over whole header lines; it refuses a single line longer than
// its own limit before we see it.
size_t OnHeader(char*, size_t size, size_t count, void* data) {
    auto* transfer = static_cast<Transfer*>(data);
    size_t n = size * count;
    // The sum runs over the whole fetch, so the headers of redirect answers count against the same
    // cap: with 32768 allowed, 20000 bytes before a redirect and 13000 after it stop the transfer.
    transfer->header_bytes += n;
    if (transfer->header_bytes > transfer->settings->max_header_bytes) {
        transfer->headers_too_large = true;
        return 0;  // stops the transfer
    }
    return n;
}

// The announced length is checked before the body starts (CURLOPT_MAXFILESIZE);
// this catches a body sent without one, or longer than announced.
size_t OnBody(char* bytes, size_t size, size_t count, void* data) {
    auto* transfer = static_cast<Transfer*>(data);
    size_t n = size * count;
    transfer->body_started = true;
    // Checked before appending, so the body never grows past the cap; a body of exactly the cap
    // still passes.
    if (transfer->body.size() + n > transfer->settings->max_body_bytes) {
        transfer->body_too_large = true;
        return 0;
    }
    try {  // nothing may throw through libcurl
        transfer->body.append(bytes, n);
    } catch (...) {
        transfer->body_too_large = true;
        return 0;
    }
    return n;
}

// Uses libcurl's own URL parser, so the address is read here as the transfer will read it. With no
// flags given, the parser guesses no scheme and refuses an address that lacks one.
bool IsWebAddress(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    char* scheme = nullptr;
    char* host = nullptr;
    // Each string is looked at only after its own get succeeded. One that was not fetched stays
    // null, which curl_free accepts.
    bool ok = curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
              curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host[0] != 0 &&
              (std::string(scheme) == "http" || std::string(scheme) == "https");
    curl_free(scheme);
    curl_free(host);
    return ok;
}

UpdateFetchError ErrorOf(CURLcode code, const Transfer& transfer) {
    // The callbacks' own notes come first: a stop they caused reaches code only as a write error
    // or an aborted callback, which would end as kTransfer below.
    if (transfer.cancelled) return UpdateFetchError::kCancelled;
    if (transfer.headers_too_large) return UpdateFetchError::kHeadersTooLarge;
    if (transfer.body_too_large) return UpdateFetchError::kBodyTooLarge;
    // libcurl refuses a header line longer than its own limit with this code.
    if (code == CURLE_OUT_OF_MEMORY && !transfer.body_started) return UpdateFetchError::kHeadersTooLarge;
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return UpdateFetchError::kDeadline;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: return UpdateFetchError::kUnreachable;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE: return UpdateFetchError::kCertificate;
    // The first address was checked to be http or https: a protocol refused
    // now is where a redirect pointed.
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_TOO_MANY_REDIRECTS: return UpdateFetchError::kRedirect;
    case CURLE_FILESIZE_EXCEEDED: return UpdateFetchError::kBodyTooLarge;
    default: return UpdateFetchError::kTransfer;
    }
}

}  // namespace

UpdateFetchResult FetchUpdateFile(const std::string& url, const UpdateFetchSettings& settings) {
    // Fetches may start on several threads at once; call_once lets one of them set libcurl up and
    // makes the others wait until it is done.
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    UpdateFetchResult result;
    if (!IsWebAddress(url)) {
        result.error = UpdateFetchError::kBadAddress;
        result.detail = "not an http or https address";
        return result;
    }
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    // Declared at function level because libcurl keeps only the pointer to this list, which must
    // therefore last through the transfer.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> connect_to(nullptr, curl_slist_free_all);
    if (!curl) {
        result.error = UpdateFetchError::kTransfer;
        result.detail = "no transfer handle";
        return result;
    }
    Transfer transfer;
    transfer.settings = &settings;
    char error_text[CURL_ERROR_SIZE] = "";
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    // Plain http is accepted for the first address only. A redirect may lead from http up to
    // https, but not to http again.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(settings.max_redirects));
    // Covers the whole transfer, redirects included, so a server that trickles bytes cannot
    // stretch it.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, settings.deadline_ms);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // a worker thread: no alarm signals
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.max_body_bytes));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    // Without a cancel flag the progress callback stays off, as it is by default.
    if (settings.cancel) {
        // Called at least once a second, also while nothing arrives.
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    }
    // The peer check follows the certificate to a trusted issuer, and the host check at 2 wants it
    // made out to the name in the address. With the first alone, a valid certificate for another
    // server would pass.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.trusted_certificates.empty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, settings.trusted_certificates.c_str());
        // Leaves the given file as the only source of trust; a default certificate directory built
        // into libcurl could otherwise still be used.
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
    if (!settings.connect_to.empty()) {
        connect_to.reset(curl_slist_append(nullptr, settings.connect_to.c_str()));
        curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get());
    }

    CURLcode code = curl_easy_perform(c);
    // Read after a failure too, so the result carries the status of an answer that came before
    // things went wrong.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
    if (code != CURLE_OK || transfer.headers_too_large || transfer.body_too_large || transfer.cancelled) {
        result.error = ErrorOf(code, transfer);
        // libcurl does not fill the buffer for every error, so the general text for the code
        // stands in when it is empty.
        result.detail = error_text[0] ? error_text : curl_easy_strerror(code);
        return result;
    }
    // To libcurl a 404 page is a completed transfer with CURLE_OK, so the status needs its own
    // check, and the page is not handed on as the body.
    if (result.status != 200) {
        result.error = UpdateFetchError::kStatus;
        result.detail = "the server answered " + std::to_string(result.status);
        return result;
    }
    result.body = std::move(transfer.body);
    return result;
}

// The switch has no default, so a compiler that checks enum coverage can point out a new error
// without a text.
const char* UpdateFetchErrorText(UpdateFetchError error) {
    switch (error) {
    case UpdateFetchError::kNone: return "fetched";
    case UpdateFetchError::kBadAddress: return "the address is not an http or https address";
    case UpdateFetchError::kUnreachable: return "the server cannot be reached";
    case UpdateFetchError::kDeadline: return "no complete answer within the deadline";
    case UpdateFetchError::kCertificate: return "the server's certificate was not accepted";
    case UpdateFetchError::kRedirect: return "a redirect left https or went on too long";
    case UpdateFetchError::kStatus: return "the server did not answer 200";
    case UpdateFetchError::kHeadersTooLarge: return "the answer's headers are too large";
    case UpdateFetchError::kBodyTooLarge: return "the update file is too large";
    case UpdateFetchError::kTransfer: return "the transfer failed";
    case UpdateFetchError::kCancelled: return "the program closed meanwhile";
    }
    return "unknown";
}
