// Where a file the file system listed goes when it is recovered: under the output
// folder, <partition>/<its folders>/<its name>. The parts come from the disk (its
// names are whatever was written there): each becomes one plain name in a folder,
// never "." or "..", no '/' or control characters, at most 200 bytes.
#pragma once

#include <string>

// One name made safe to stand in a folder.
std::string SafeNamePart(const std::string& part);
// "<partition>/<folder>/<folder>" for original_path ("DCIM/100/IMG.JPG" gives
// "<partition>/DCIM/100"), every part made safe.
std::string ListedFolderPath(const std::string& partition_name, const std::string& original_path);
// The last part of original_path, made safe.
std::string ListedFileName(const std::string& original_path);
// The type folder a listed file is filed under: its name's extension in lower
// case when that is 1 to 8 letters and digits, else "".
std::string ListedTypeFolder(const std::string& name);
