#include "cli/cli_types.h"

#include <sstream>

// The helper scans the engine's types of each kind, and the engine names each find
// by what it holds (a RIFF file as avi, wav or webp, a compound document as doc, xls,
// ppt, mbd, vis or sdw, a ZIP by its content, a box file by its brand, an Ogg file by
// its first stream, an XML document by its root); these are the names that come back.
// The engine's rows are not shared with the client, so a kind lists, for each of its
// rows, every name that row gives: the heic row gives heif too, mp4 m4v, 3gp 3g2, ogg
// oga, ogv and spx, the xml row svg and htm, the tif rows dng, cr2, nef and arw (by
// the camera that wrote the file), the psd row psb, the pnm row ppm, pgm, pbm and pam, and
// the txt row txt, md, ini, log, sh, py, pl, csv and json. The full scan also holds containers
// no kind asks for. Every type a scan reports must be here (the client tests check it
// over the carving fixtures).
const ScanKind kScanKinds[] = {
    {"all", 0,
     "jpg gif bmp png heic heif avif webp tif dng cr2 nef arw psd psb mpg avi wav wmv mov mp4 m4v m4a 3gp 3g2 "
     "mkv webm mp3 ogg oga ogv spx opus flac pdf htm doc xls ppt mbd vis sdw ole zip jar sxw sxc sxi sxd docx "
     "xlsx pptx odt ods odp odg ott ots otp epub rar exe dll cpp sqlite rtf xml svg ppm pgm pbm pam xcf "
     "txt md ini log sh py pl csv json"},
    {"photo", 1, "jpg png gif bmp heic heif avif webp tif dng cr2 nef arw psd psb ppm pgm pbm pam xcf"},
    {"media", 2, "mpg avi wav wmv mov mp4 m4v m4a 3gp 3g2 mkv webm mp3 ogg oga ogv spx opus flac"},
    {"document", 4,
     "pdf doc htm xls ppt cpp sxw sxc sxi docx xlsx pptx odt ods odp epub sqlite rtf xml svg txt md ini log sh py pl "
     "csv json"},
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
