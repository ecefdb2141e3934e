// Hammers the update file's reader: any bytes either name a dotted version of
// the product or say why not, within the size and depth limits, never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "domain/update_document.h"

namespace {

void Check(bool ok) {
    if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The product name of the seeds; a short one matches by chance more often.
    for (std::string_view product : {std::string_view("Pictavo"), std::string_view("P")}) {
        UpdateDocumentResult result = ReadUpdateDocument(bytes, product);
        Check((result.error == UpdateDocumentError::kNone) == !result.version.empty());
        if (result.error == UpdateDocumentError::kNone) Check(IsDottedVersion(result.version));
        if (size > kMaxUpdateDocumentBytes) Check(result.error == UpdateDocumentError::kTooLarge);
    }
    return 0;
}
