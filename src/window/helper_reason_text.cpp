#include "window/helper_reason_text.h"

#include <wx/intl.h>

#include "wire/copy_answer.h"

namespace {

// An error of the system (strerror's English) as the user should read it;
// empty for the rest.
wxString SystemErrorText(const wxString& error) {
    if (error == "Permission denied" || error == "Operation not permitted") return _("permission denied");
    if (error == "No space left on device") return _("the disk is full");
    return wxString();
}

}  // namespace

wxString HelperReasonText(const wxString& why) {
    // An image the helper would not import.
    if (why == "it is empty: nothing to scan") return _("it is empty: there is nothing to scan");
    if (why == "not a regular file or a block device") return _("it is neither a file nor a disk");
    wxString rest;
    if (why.StartsWith("cannot be opened as the user: ", &rest)) {
        if (rest == "Permission denied" || rest == "Operation not permitted") return _("you are not allowed to read it");
        if (rest == "No such file or directory") return _("it is not there");
        return wxString::Format(_("it cannot be opened (%s)"), rest);
    }
    // A file the helper could not copy.
    if (why == kCopyStoppedReason) return _("the copy was stopped");
    if (why == "nothing scanned to copy it from") return _("nothing has been scanned to copy it from");
    if (why == "refused: it lies on the disk or image being scanned")
        return _("the copy would be written to the disk or image being scanned");
    if (why.StartsWith("refused: ")) return _("the found file's pieces do not fit the disk or image");
    if (why.StartsWith("read error at byte ")) return _("the disk reports a read error");
    if (why.StartsWith("the data ends at byte ")) return _("the disk or image ends before the file does");
    if (why == "the copy is missing or shorter than the found file")
        return _("the copy is missing or shorter than the found file");
    if (why.StartsWith("cannot write the copy: ", &rest) || why.StartsWith("cannot create the copy as you: ", &rest)) {
        const wxString error = SystemErrorText(rest);
        return error.empty() ? _("the copy cannot be written") : wxString::Format(_("the copy cannot be written: %s"), error);
    }
    return wxString();
}

wxString PreviewFailureReasonText(const wxString& why) {
    if (why.empty()) return wxString();
    const wxString known = HelperReasonText(why);
    return known.empty() ? _("the helper could not copy the file") : known;
}
