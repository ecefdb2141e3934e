#include "cli/cli_types.h"

#include <sstream>

// The helper scans these engine types for each mask, and the engine names each
// find by what it holds (a RIFF file as avi or wav, a compound document as doc,
// xls or ppt); these are the names that come back. The full scan holds a few
// containers no kind asks for.
const ScanKind kScanKinds[] = {
    {"all", 0, "jpg gif bmp png mpg avi wav wmv mov pdf htm doc xls ppt ole zip sxw sxc sxi sx jar rar exe dll"},
    {"photo", 1, "jpg png gif bmp"},
    {"media", 2, "mpg avi wav wmv mov"},
    {"document", 4, "pdf doc htm xls ppt cpp sxw sxc sxi"},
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
