// The face file: every position, size, colour and font size of the skin, read
// once at start-up into gFaceConfigMap under the element's path
// ("/face/toolwindow/logo"). Attributes x, y and width fill those fields; any
// other attribute name fills height; values are read like atoi.
#pragma once

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

#include <map>
#include <vector>

struct FaceConfigMapCmp {
    bool operator()(const wxString& a, const wxString& b) const { return a.compare(b) < 0; }
};
using FaceConfigMap = std::map<wxString, wxRect*, FaceConfigMapCmp>;
extern FaceConfigMap gFaceConfigMap;

class DomainFace {
public:
    // Fills gFaceConfigMap from the file: -1 when it cannot be opened, else 0
    // (also after a parse error, which is written to standard error; what was
    // complete before it stays).
    static int LoadFace(const wxString& path);
    // The rectangle stored under key; a zero rectangle when the file lacks it
    // (the lookup adds nothing to the store).
    static wxRect Rect(const wxString& key);
    // x, y, width as red, green, blue; fully opaque.
    static wxColour Colour(const wxString& key);
    // The default GUI font at the point size in the key's height (the default
    // size when the file gives none).
    static wxFont Font(const wxString& key, bool bold);
    static bool Has(const wxString& key);
    // The keys of the list that the store lacks.
    static std::vector<wxString> MissingKeys(const std::vector<wxString>& keys);
    // Empties the store (a test loads several files in one process).
    static void Clear();
};
