/*
 * Loads an XML skin description into one global map and answers lookups of rectangles, colours and
 * fonts from it. LoadFace streams the file through expat, whose callbacks track the path of the
 * open element and store its attributes as a wxRect. Rect reads that map, and Colour and Font
 * reinterpret the rectangle it returns. The map has no lock, so loading or clearing must not
 * overlap with lookups on another thread.
 */
#include "domain/domain_face.h"

#include <expat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <wx/settings.h>

FaceConfigMap gFaceConfigMap;

namespace {
// Each entry is a full path, not a bare name: inside face and then toolwindow it holds "/face" and
// "/face/toolwindow", so the innermost entry is already the map key.
struct ParseState {
    std::vector<std::string> paths;  // the open elements, innermost last
};

void XMLCALL StartElement(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* state = static_cast<ParseState*>(data);
    std::string parent = state->paths.empty() ? std::string() : state->paths.back();
    // Pushed before the return below, because EndElement pops for elements without attributes too.
    // Those elements get no map entry, so Has is false for them.
    state->paths.push_back(parent + "/" + name);
    if (!attributes || !attributes[0]) return;
    wxRect rect(0, 0, 0, 0);
    for (int i = 0; attributes[i] && attributes[i + 1]; i += 2) {
        int value = std::atoi(attributes[i + 1]);
        if (std::strcmp(attributes[i], "x") == 0) rect.x = value;
        else if (std::strcmp(attributes[i], "y") == 0) rect.y = value;
        else if (std::strcmp(attributes[i], "width") == 0) rect.width = value;
        else rect.height = value;
    }
    wxString key = wxString::FromUTF8(state->paths.back());
    auto found = gFaceConfigMap.find(key);
    // An element path seen again, in this file or a later one, overwrites the rectangle in place:
    // the last one wins, and the pointer in the map stays the same.
    if (found != gFaceConfigMap.end()) {
        *found->second = rect;
    } else {
        gFaceConfigMap[key] = new wxRect(rect);
    }
}

void XMLCALL EndElement(void* data, const XML_Char*) {
    auto* state = static_cast<ParseState*>(data);
    if (!state->paths.empty()) state->paths.pop_back();
}
}  // namespace

int DomainFace::LoadFace(const wxString& path) {
    std::string file_path = path.utf8_string();
    FILE* file = std::fopen(file_path.c_str(), "r");
    if (!file) return -1;
    ParseState state;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, StartElement, EndElement);
    char block[1024];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0) {
        if (XML_Parse(parser, block, static_cast<int>(n), 0) == XML_STATUS_ERROR) {
            std::fprintf(stderr, "%s at line %lu ->%s\n", XML_ErrorString(XML_GetErrorCode(parser)),
                         static_cast<unsigned long>(XML_GetCurrentLineNumber(parser)), file_path.c_str());
            break;
        }
    }
    // A zero length with the final flag tells expat that the input has ended.
    XML_Parse(parser, block, 0, 1);
    XML_ParserFree(parser);
    std::fclose(file);
    return 0;
}

wxRect DomainFace::Rect(const wxString& key) {
    auto found = gFaceConfigMap.find(key);
    return found == gFaceConfigMap.end() ? wxRect(0, 0, 0, 0) : *found->second;
}

// Each part is cut to one byte, so 255 stays 255 but 256 becomes 0. A missing key gives opaque
// black, from the zero rectangle.
wxColour DomainFace::Colour(const wxString& key) {
    wxRect r = Rect(key);
    return wxColour(static_cast<unsigned char>(r.x), static_cast<unsigned char>(r.y),
                    static_cast<unsigned char>(r.width), wxALPHA_OPAQUE);
}

wxFont DomainFace::Font(const wxString& key, bool bold) {
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    // Height serves as the point size because attributes other than x, y and width land there:
    // size="12" gives 12 points.
    int size = Rect(key).height;
    if (size > 0) font.SetPointSize(size);
    if (bold) font.MakeBold();
    return font;
}

bool DomainFace::Has(const wxString& key) { return gFaceConfigMap.count(key) != 0; }

std::vector<wxString> DomainFace::MissingKeys(const std::vector<wxString>& keys) {
    std::vector<wxString> missing;
    for (const wxString& key : keys)
        if (!Has(key)) missing.push_back(key);
    return missing;
}

void DomainFace::Clear() {
    // The map holds plain pointers, so clearing it alone would leak the rectangles.
    for (auto& entry : gFaceConfigMap) delete entry.second;
    gFaceConfigMap.clear();
}
