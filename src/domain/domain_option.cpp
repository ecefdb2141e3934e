/*
 * Reads the option file's seven values, runs the update check on a thread of its own, and loads
 * and saves the window size as a small XML file. Init fills values_, and its fifth entry is the
 * address that StartCheckVersionNoForUpdate hands to RunUpdateCheck. That thread calls
 * CheckForUpdate and reports through the finish callback, which queues the version to the target.
 * Object and thread meet only in the shared CheckState, so Init has to come before a check.
 */
#include "domain/domain_option.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stream.h>
#include <wx/uri.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/app_paths.h"
#include "common/events.h"
#include "common/system_log.h"

DomainOption* kOption = nullptr;

// Shared by the option object and its checking thread, so either may go first.
struct DomainOption::CheckState {
    // Guards target and running. The fetch settings point straight at cancel, outside this lock,
    // which is why it is atomic.
    std::mutex mutex;
    wxEvtHandler* target = nullptr;
    bool running = false;
    std::atomic<bool> cancel{false};
};

DomainOption::DomainOption(const wxString& path) : file_path_(path), check_(std::make_shared<CheckState>()) {}

// The target goes first, so a check that ends during the join queues nothing to it. The join is
// needed because destroying a joinable std::thread ends the process.
DomainOption::~DomainOption() {
    DetachUpdateTarget();
    check_->cancel = true;
    if (check_thread_.joinable()) check_thread_.join();
}

bool DomainOption::IsCheckRunning() const {
    std::lock_guard<std::mutex> lock(check_->mutex);
    return check_->running;
}

// Once this returns no further event reaches the old target, since finish tests and uses it under
// the same mutex. The check itself runs on and still clears running.
void DomainOption::DetachUpdateTarget() {
    std::lock_guard<std::mutex> lock(check_->mutex);
    check_->target = nullptr;
}

// On success the parsed tree stays in document_, where Init reads it.
bool DomainOption::CheckIntegrity() {
    if (!wxFileName::FileExists(file_path_)) return false;
    wxLogNull quiet;
    return document_.Load(file_path_, "UTF-8") && document_.GetRoot() != nullptr;
}

// Values count by position, not by name: the first seven elements inside the root's first element.
// With fewer than seven it returns false, and those read so far stay in values_.
bool DomainOption::Init() {
    if (!CheckIntegrity()) return false;
    wxXmlNode* group = document_.GetRoot()->GetChildren();
    while (group && group->GetType() != wxXML_ELEMENT_NODE) group = group->GetNext();
    wxXmlNode* node = group ? group->GetChildren() : nullptr;
    for (int i = 0; i < 7; ++i) {
        while (node && node->GetType() != wxXML_ELEMENT_NODE) node = node->GetNext();
        if (!node) return false;
        values_[i] = node->GetNodeContent().Strip(wxString::both);
        // The file holds only the stem of the address: "abc" becomes "abc-update.xml".
        if (i == 4) values_[i] += "-update.xml";
        node = node->GetNext();
    }
    return true;
}

// When several elements match the product, the last one wins; without a match the result is empty.
wxString DomainOption::GetVersionNo(const wxXmlDocument& document, const wxString& product) {
    wxString result;
    if (!document.GetRoot()) return result;
    std::string name = product.utf8_string();
    for (wxXmlNode* child = document.GetRoot()->GetChildren(); child; child = child->GetNext()) {
        if (child->GetType() != wxXML_ELEMENT_NODE) continue;
        std::vector<std::string> texts;
        for (wxXmlAttribute* a = child->GetAttributes(); a; a = a->GetNext()) texts.push_back(a->GetValue().utf8_string());
        // The views point into texts, so they are made only after the last push_back: growing the
        // vector could move the strings.
        std::vector<std::string_view> values(texts.begin(), texts.end());
        std::string version;
        if (VersionAfterProduct(values, name, &version)) result = wxString::FromUTF8(version);
    }
    return result;
}

wxString DomainOption::CreateXmlFromInputStream(wxInputStream* stream) {
    if (!stream || !stream->IsOk()) return wxString();
    // One byte past the cap is enough to know the document is too large.
    std::string body;
    char buffer[4096];
    while (!stream->Eof() && body.size() <= kMaxUpdateBytes) {
        stream->Read(buffer, sizeof buffer);
        size_t n = stream->LastRead();
        // A read that yields nothing without reaching the end would otherwise loop forever.
        if (n == 0) break;
        body.append(buffer, n);
    }
    UpdateDocumentResult read = ReadUpdateDocument(body, GetWholeProductAlias().utf8_string());
    return wxString::FromUTF8(read.version);
}

// A failed fetch sets fetch, an unusable document sets document; either way detail says why and
// version stays empty.
UpdateCheckResult DomainOption::CheckForUpdate(const wxString& url, const UpdateFetchSettings& settings) {
    UpdateCheckResult result;
    UpdateFetchResult fetched = FetchUpdateFile(url.utf8_string(), settings);
    if (fetched.error != UpdateFetchError::kNone) {
        result.fetch = fetched.error;
        result.detail = std::string(UpdateFetchErrorText(fetched.error)) + ": " + fetched.detail;
        return result;
    }
    UpdateDocumentResult read = ReadUpdateDocument(fetched.body, GetWholeProductAlias().utf8_string());
    if (read.error != UpdateDocumentError::kNone) {
        result.document = read.error;
        result.detail = UpdateDocumentErrorText(read.error);
        return result;
    }
    result.version = wxString::FromUTF8(read.version);
    return result;
}

wxString DomainOption::DoGetVersionNoForUpdate(const wxString& url, int timeout_seconds) {
    UpdateFetchSettings settings;
    settings.deadline_ms = timeout_seconds * 1000L;
    return CheckForUpdate(url, settings).version;
}

namespace {
// Holding a share of the state keeps it alive, and with it the cancel flag that settings points
// to.
struct UpdateCheck {
    std::shared_ptr<void> state;  // DomainOption::CheckState
    wxString url;
    UpdateFetchSettings settings;
    void (*finish)(const std::shared_ptr<void>&, const wxString&);
};

// Owns argument and frees it. finish is called after a failure too, with an empty version;
// otherwise running would stay true and block every later check.
void RunUpdateCheck(void* argument) {
    std::unique_ptr<UpdateCheck> check(static_cast<UpdateCheck*>(argument));
    UpdateCheckResult result = DomainOption::CheckForUpdate(check->url, check->settings);
    if (!result.ok())
        SystemLog("Update check of %s failed: %s", check->url.utf8_str().data(), result.detail.c_str());
    check->finish(check->state, result.version);
}
}  // namespace

bool DomainOption::StartCheckVersionNoForUpdate(wxEvtHandler* target) {
    // An address that is no web address at all (an empty value 5 leaves just
    // "-update.xml") does nothing; any http or https address runs the check.
    wxURI url(values_[4]);
    if ((url.GetScheme() != "http" && url.GetScheme() != "https") || url.GetServer().empty() || !target) return false;
    {
        std::lock_guard<std::mutex> lock(check_->mutex);
        if (check_->running) return false;
        check_->running = true;
        check_->target = target;
    }
    auto finish = [](const std::shared_ptr<void>& state, const wxString& version) {
        auto* s = static_cast<CheckState*>(state.get());
        std::lock_guard<std::mutex> lock(s->mutex);
        // Cleared before the event is queued, so a receiver that starts the next check at once is
        // not refused.
        s->running = false;
        if (s->target) s->target->QueueEvent(NewTaskEvent(wxEVT_CHECK_FOR_UPDATE, 0, 0, nullptr, version));
    };
    // The check before this one has reported already (running was false): its
    // thread is ending or has ended.
    if (check_thread_.joinable()) check_thread_.join();
    auto* check = new UpdateCheck{check_, values_[4], fetch_settings_, finish};
    check->settings.cancel = &check_->cancel;
    try {
        check_thread_ = std::thread(RunUpdateCheck, check);
    } catch (const std::system_error&) {
        // No thread started, so RunUpdateCheck never took ownership of check.
        delete check;
        std::lock_guard<std::mutex> lock(check_->mutex);
        check_->running = false;
        return false;
    }
    return true;
}

// On false, geometry is left untouched, so the caller's defaults survive.
bool LoadWindowGeometry(const wxString& path, WindowGeometry* geometry) {
    if (!wxFileName::FileExists(path)) return false;
    wxLogNull quiet;
    wxXmlDocument document;
    if (!document.Load(path, "UTF-8") || !document.GetRoot() || document.GetRoot()->GetName() != "window") return false;
    const wxXmlNode* root = document.GetRoot();
    long width = 0, height = 0;
    // A size no screen has is someone's typing, not a window.
    constexpr long kLargest = 100000;
    // A missing attribute reads as empty text, which ToLong rejects. 100000 still passes; 0 and
    // 100001 do not.
    if (!root->GetAttribute("width").ToLong(&width) || !root->GetAttribute("height").ToLong(&height) || width <= 0 ||
        height <= 0 || width > kLargest || height > kLargest)
        return false;
    geometry->width = int(width);
    geometry->height = int(height);
    geometry->maximised = root->GetAttribute("maximised") == "1";
    return true;
}

bool SaveWindowGeometry(const wxString& path, const WindowGeometry& geometry) {
    wxXmlDocument document;
    auto* root = new wxXmlNode(wxXML_ELEMENT_NODE, "window");
    root->AddAttribute("width", wxString::Format("%d", geometry.width));
    root->AddAttribute("height", wxString::Format("%d", geometry.height));
    root->AddAttribute("maximised", geometry.maximised ? "1" : "0");
    // The document owns root from here and frees it.
    document.SetRoot(root);
    wxLogNull quiet;
    return document.Save(path);
}
