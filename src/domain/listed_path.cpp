#include "domain/listed_path.h"

#include <vector>

namespace {

constexpr size_t kMaxPartBytes = 200;

std::vector<std::string> Split(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

}  // namespace

std::string SafeNamePart(const std::string& part) {
    std::string out;
    for (unsigned char c : part) out += (c < 0x20 || c == 0x7f || c == '/' || c == '\\') ? '_' : static_cast<char>(c);
    if (out.size() > kMaxPartBytes) {
        size_t cut = kMaxPartBytes;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
        out.resize(cut);
    }
    if (out.empty() || out == "." || out == "..") out = "_" + out;
    return out;
}

std::string ListedFolderPath(const std::string& partition_name, const std::string& original_path) {
    std::string folder = SafeNamePart(partition_name);
    std::vector<std::string> parts = Split(original_path);
    for (size_t i = 0; i + 1 < parts.size(); ++i) folder += "/" + SafeNamePart(parts[i]);
    return folder;
}

std::string ListedFileName(const std::string& original_path) {
    std::vector<std::string> parts = Split(original_path);
    return SafeNamePart(parts.empty() ? std::string() : parts.back());
}

std::string ListedTypeFolder(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    std::string ext = name.substr(dot + 1);
    if (ext.empty() || ext.size() > 8) return "";
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return "";
    }
    return ext;
}
