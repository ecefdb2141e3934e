#include "cli/cli_types.h"

#include <sstream>

#include "found_names.h"
#include "wire/scan_mask.h"

// The helper scans the engine's types of each kind, and the engine names each find
// by what it holds (a RIFF file as avi, wav or webp, a compound document as doc, xls,
// ppt, mbd, vis or sdw, a ZIP by its content, a box file by its brand, an Ogg file by
// its first stream, an XML document by its root); these are the names that come back.
// Each row of the engine's type table says which kinds it is scanned for and the names
// its finds take; found_names.h is made from them at build time. The full scan also
// holds containers no kind asks for.
const ScanKind kScanKinds[] = {
    {"all", 0, kFoundByFullScan},
    {"photo", kScanPhotos, kFoundByPhotos},
    {"media", kScanMedia, kFoundByMedia},
    {"document", kScanDocuments, kFoundByDocuments},
};
const int kScanKindCount = sizeof(kScanKinds) / sizeof(kScanKinds[0]);

namespace {

std::set<std::string> TypesOf(const ScanKind& kind) {
    std::set<std::string> types;
    std::istringstream in(kind.types);
    for (std::string type; in >> type;) types.insert(type);
    return types;
}

}  // namespace

const ScanKind* FindScanKind(const std::string& name) {
    for (const ScanKind& kind : kScanKinds)
        if (name == kind.name) return &kind;
    return nullptr;
}

std::string KnownTypes() {
    std::set<std::string> seen;
    std::string list;
    for (const ScanKind& kind : kScanKinds) {
        std::istringstream in(kind.types);
        for (std::string type; in >> type;)
            if (seen.insert(type).second) list += (list.empty() ? "" : " ") + type;
    }
    return list;
}

bool KindFinds(int mask, const std::string& type) {
    if (mask == 0) return TypesOf(kScanKinds[0]).count(type) != 0;
    for (const ScanKind& kind : kScanKinds)
        if (kind.mask != 0 && (mask & kind.mask) && TypesOf(kind).count(type)) return true;
    return false;
}

bool MaskForTypes(const std::set<std::string>& types, int* mask, std::string* problem) {
    int bits = 0;
    bool full = false;
    for (const std::string& type : types) {
        int kind_bit = 0;
        for (const ScanKind& kind : kScanKinds)
            if (kind.mask != 0 && TypesOf(kind).count(type)) {
                kind_bit = kind.mask;
                break;
            }
        if (kind_bit == 0 && !KindFinds(0, type)) {
            *problem = "unknown type \"" + type + "\"";
            return false;
        }
        bits |= kind_bit;
        full |= kind_bit == 0;
    }
    if (full) {
        for (const std::string& type : types)
            if (!KindFinds(0, type)) {
                *problem = "no one scan finds all of these types: the full scan does not look for \"" + type + "\"";
                return false;
            }
    }
    *mask = full ? 0 : bits;
    return true;
}
