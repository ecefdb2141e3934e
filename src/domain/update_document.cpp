/*
 * Reads one product's version out of an XML document in a single expat pass. ReadUpdateDocument
 * checks the size and feeds all bytes to the parser, whose callbacks share a ReadState: OnStart
 * tracks the depth and looks for the version with VersionAfterProduct, OnEnd undoes the depth, and
 * OnEntity ends the parse. Afterwards the first reason that applies becomes the error, and a
 * version is handed back only once IsDottedVersion accepts it.
 */
#include "domain/update_document.h"

#include <expat.h>

namespace {

struct ReadState {
    XML_Parser parser = nullptr;
    std::string_view product;
    int depth = 0;
    UpdateDocumentError stopped = UpdateDocumentError::kNone;
    bool found = false;
    std::string version;
};

// XML_FALSE makes the stop final. XML_Parse then reports a plain failure, so the reason is kept in
// the state to tell a stop from malformed XML.
void Stop(ReadState* state, UpdateDocumentError why) {
    state->stopped = why;
    XML_StopParser(state->parser, XML_FALSE);
}

void XMLCALL OnStart(void* data, const XML_Char*, const XML_Char** attributes) {
    auto* state = static_cast<ReadState*>(data);
    // The root has depth 1, so 32 nested elements pass and the 33rd stops the parse.
    if (++state->depth > kMaxUpdateDocumentDepth) return Stop(state, UpdateDocumentError::kTooDeep);
    if (state->depth != 2) return;  // only the root's children are products
    try {  // nothing may throw through the parser
        std::vector<std::string_view> values;
        // expat passes names and values in turn, ended by a null. The views point into its memory
        // and hold only during this callback, which is why the version is copied out.
        for (const XML_Char** a = attributes; a[0] && a[1]; a += 2) values.emplace_back(a[1]);
        std::string version;
        if (VersionAfterProduct(values, state->product, &version)) {
            state->found = true;
            state->version = std::move(version);
        }
    } catch (...) {
        Stop(state, UpdateDocumentError::kTooLarge);
    }
}

void XMLCALL OnEnd(void* data, const XML_Char*) { --static_cast<ReadState*>(data)->depth; }

void XMLCALL OnEntity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                      const XML_Char*, const XML_Char*) {
    Stop(static_cast<ReadState*>(data), UpdateDocumentError::kEntities);
}

}  // namespace

bool VersionAfterProduct(const std::vector<std::string_view>& values, std::string_view product,
                         std::string* version) {
    // Ending one short of the last value means a product name with nothing after it is no match;
    // written as i + 1, the test also holds for an empty list.
    for (size_t i = 0; i + 1 < values.size(); ++i) {
        if (values[i] == product) {
            *version = std::string(values[i + 1]);
            return true;
        }
    }
    return false;
}

bool IsDottedVersion(std::string_view text) {
    int groups = 0, digits = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            if (++digits > 18) return false;
        } else if (c == '.' && digits > 0) {
            ++groups;
            digits = 0;
        } else {
            return false;
        }
    }
    // Each dot closed a group, so the last one is added here: "3.2.12" has two dots and three
    // groups. digits is 0 for empty text and after a trailing dot, which refuses both "" and "3.".
    return digits > 0 && groups + 1 <= 16;
}

UpdateDocumentResult ReadUpdateDocument(std::string_view bytes, std::string_view product) {
    UpdateDocumentResult result;
    // This cap also keeps the size within int for XML_Parse below.
    if (bytes.size() > kMaxUpdateDocumentBytes) {
        result.error = UpdateDocumentError::kTooLarge;
        return result;
    }
    ReadState state;
    state.product = product;
    state.parser = XML_ParserCreate(nullptr);
    if (!state.parser) {
        result.error = UpdateDocumentError::kNotXml;
        return result;
    }
    XML_SetUserData(state.parser, &state);
    XML_SetElementHandler(state.parser, OnStart, OnEnd);
    XML_SetEntityDeclHandler(state.parser, OnEntity);
    bool parsed = XML_Parse(state.parser, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(state.parser);

    // A stop is looked at first because it makes the parse fail too. A document that breaks off
    // after naming a version counts as malformed, and that version is not used.
    if (state.stopped != UpdateDocumentError::kNone)
        result.error = state.stopped;
    else if (!parsed)
        result.error = UpdateDocumentError::kNotXml;
    else if (!state.found)
        result.error = UpdateDocumentError::kNoEntry;
    else if (!IsDottedVersion(state.version))
        result.error = UpdateDocumentError::kNotAVersion;
    else
        result.version = std::move(state.version);
    return result;
}

const char* UpdateDocumentErrorText(UpdateDocumentError error) {
    switch (error) {
    case UpdateDocumentError::kNone: return "read";
    case UpdateDocumentError::kTooLarge: return "the update file is too large";
    case UpdateDocumentError::kTooDeep: return "the update file is nested too deep";
    case UpdateDocumentError::kEntities: return "the update file declares entities";
    case UpdateDocumentError::kNotXml: return "the update file is not well-formed XML";
    case UpdateDocumentError::kNoEntry: return "the update file names no version of this product";
    case UpdateDocumentError::kNotAVersion: return "the update file's version is not a dotted number";
    }
    return "unknown";
}
