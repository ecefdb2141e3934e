// Client memory per found file: files N found-file records, as the helper sends
// them, under one partition the way the client's work thread does (record parsed,
// filed under its type folder, checked against duplicates), and prints the heap
// bytes that stay in use per found file. Usage: client_memory_bench [N, default
// 1000000]
#include <malloc.h>

#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "domain/domain_reply.h"
#include "domain/zq_dir.h"
#include "wire/pod.h"
#include "wire/pod_json.h"

namespace {

size_t HeapInUse() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

}  // namespace

int main(int argc, char** argv) {
    wxInitializer initializer;
    const long count = argc > 1 ? std::atol(argv[1]) : 1000000;
    const char* types[] = {"jpg", "png", "gif", "bmp", "avi", "wav", "pdf", "doc"};
    ZqDir partition;
    // The records are made before the figure is taken: only what the client keeps counts.
    size_t before = HeapInUse();
    for (long i = 0; i < count; ++i) {
        const uint64_t offset = 4096 + static_cast<uint64_t>(i) * 8192;
        const std::string name = std::to_string(offset / 512) + "." + types[i % 8];
        sPodFile* record = NewPodFile(name.c_str());
        record->offset = offset;
        record->size = 3000 + static_cast<uint64_t>(i % 5000);
        record->block_size = 512;
        std::string json = ConvertPodFileToJson(record);
        FreePodFile(record);
        ZqFile* file = BuildFoundFile(json);
        bool filed = false;
        if (!file || (FileFoundFile(&partition, file, &filed), !filed)) {
            std::fprintf(stderr, "record %ld was not filed\n", i);
            return 1;
        }
    }
    size_t after = HeapInUse();
    std::printf("found files         %ld\n", count);
    std::printf("client heap bytes   %zu\n", after - before);
    std::printf("bytes per found file %.1f\n", static_cast<double>(after - before) / static_cast<double>(count));
    std::printf("sizeof(ZqFile)      %zu\n", sizeof(ZqFile));
    return 0;
}
