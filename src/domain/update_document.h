// The update file: which version of this product it names. Read by a streaming
// parser that never builds a tree, with a cap on size and on nesting, so a
// hostile server can neither exhaust memory nor the stack. No wx, so the
// fuzzer can drive it alone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

enum class UpdateDocumentError {
    kNone,
    kTooLarge,     // more than kMaxUpdateDocumentBytes
    kTooDeep,      // elements nested deeper than kMaxUpdateDocumentDepth
    kEntities,     // declares entities: a version list needs none
    kNotXml,       // not well-formed
    kNoEntry,      // no element names this product
    kNotAVersion,  // the entry's version is no dotted number ("3.2.12")
};

struct UpdateDocumentResult {
    UpdateDocumentError error = UpdateDocumentError::kNone;
    std::string version;  // set when error is kNone
};

constexpr size_t kMaxUpdateDocumentBytes = 1024 * 1024;
constexpr int kMaxUpdateDocumentDepth = 32;

// The root's child elements are products. In a child's attributes, in document
// order, the first whose value is product and that has a next attribute names
// the version in that next one; a later matching child replaces an earlier.
UpdateDocumentResult ReadUpdateDocument(std::string_view bytes, std::string_view product);

// The rule for one element, over its attribute values in document order:
// true and *version set when it names product.
bool VersionAfterProduct(const std::vector<std::string_view>& values, std::string_view product,
                         std::string* version);

// "3.2.12": one to 16 groups of one to 18 digits joined by single dots.
bool IsDottedVersion(std::string_view text);

// A short English phrase for logs ("nested too deep").
const char* UpdateDocumentErrorText(UpdateDocumentError error);
