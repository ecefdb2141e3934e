// Box files (MP4, M4A, 3GP, QuickTime, HEIC, AVIF): the top-level box walk, crafted
// cases through the type table, and a movie whose media data reaches far past the bytes
// a look at the candidate holds, carved by the whole engine from an image file.
#include <fcntl.h>
#include <unistd.h>

#include "cases.h"

namespace {

// The case table passes byte counts as signed numbers, next to entries that give -1. Converting
// before the subtraction keeps the arithmetic signed, and the explicit cast avoids a narrowing
// conversion inside the braces, which C++ rejects.
int64_t i64(size_t v) { return static_cast<int64_t>(v); }

// Size is the whole box, its 8 header bytes included, so box("free", 8) is a bare header. A
// smaller size would make resize cut into the header, and a type that is not four characters long
// would shift the contents.
Bytes box(const std::string& type, size_t size, uint8_t fill = 0x42) {
    Bytes b;
    append_u32be(b, static_cast<uint32_t>(size));
    append(b, type);
    b.resize(size, fill);
    return b;
}

// A box with the 64-bit size form.
Bytes large_box(const std::string& type, size_t size) {
    // The 32-bit size field holds 1 to announce that the real size follows the type as eight
    // bytes, high half first. The header is therefore 16 bytes and size must be at least that.
    // Tests that patch a bare 16-byte header find the high half 8 bytes and the low half 4 bytes
    // from its end.
    Bytes b;
    append_u32be(b, 1);
    append(b, type);
    append_u32be(b, static_cast<uint32_t>(static_cast<uint64_t>(size) >> 32));
    append_u32be(b, static_cast<uint32_t>(size));
    b.resize(size, 0x43);
    return b;
}

// The fixed part is 16 bytes: size, type, major brand and version. Each compatible brand adds 4,
// so four brands give a box of 32 bytes. Brands must have exactly four characters, or the declared
// size no longer matches the bytes written.
Bytes file_type(const std::string& major, const std::vector<std::string>& compatible) {
    Bytes b;
    append_u32be(b, static_cast<uint32_t>(16 + 4 * compatible.size()));
    append(b, "ftyp" + major);
    append_u32be(b, 0x200);
    for (const std::string& c : compatible) append(b, c);
    return b;
}

Bytes join(const std::vector<Bytes>& parts) {
    Bytes b;
    for (const Bytes& p : parts) append(b, p);
    return b;
}

// Bytes after a file that are no top-level box.
Bytes tail(Bytes b) { return with_tail(std::move(b), 64, 0x11); }

// Expected lengths mostly come from the size of the built input before its tail is added, so a box
// can change size without touching its case. Cases that give 152 or subtract a literal depend on
// the exact box sizes here.
TEST(BoxFiles, WalkCases) {
    const Bytes mp4_type = file_type("isom", {"isom", "iso2", "avc1", "mp41"});
    const Bytes data_first = join({mp4_type, box("free", 8), box("mdat", 300), box("moov", 120)});
    const Bytes movie_first = join({mp4_type, box("moov", 120), box("mdat", 300)});
    const Bytes wide = join({file_type("qt  ", {"qt  "}), box("wide", 8), box("mdat", 200), box("moov", 80)});
    const Bytes song = join({file_type("M4A ", {"M4A ", "isom"}), box("moov", 90), box("mdat", 100)});
    const Bytes phone3gp = join({file_type("3gp4", {"3gp4", "isom"}), box("mdat", 100), box("moov", 90)});
    const Bytes heic = join({file_type("heic", {"mif1", "heic"}), box("meta", 200), box("mdat", 400)});
    const Bytes avif = join({file_type("mif1", {"mif1", "avif", "miaf"}), box("meta", 150), box("mdat", 90)});
    // Neither heic nor avif is among the brands, so the heic row still takes the file but names it
    // heif.
    const Bytes heif = join({file_type("mif1", {"mif1", "miaf"}), box("meta", 150), box("mdat", 90)});
    // Movies list picture brands too; only an image collection is a picture.
    const Bytes movie_with_heic_brand = join({file_type("isom", {"isom", "heic"}), box("moov", 60), box("mdat", 60)});
    // 5000 would fit the 32-bit field; the case is about the longer header form, not about a large
    // value.
    const Bytes large = join({mp4_type, box("moov", 60), large_box("mdat", 5000)});
    // Movie fragments repeat moof and mdat, so a repeated mdat must not end the walk the way a
    // second moov does in two_movies.
    const Bytes fragments = join({mp4_type, box("moov", 60), box("moof", 40), box("mdat", 70), box("moof", 40),
                                  box("mdat", 70), box("mfra", 30)});
    const Bytes no_data = join({mp4_type, box("moov", 120), box("free", 40)});
    const Bytes no_movie = join({mp4_type, box("free", 8), box("mdat", 300)});
    // The first file is 32 + 60 + 60 = 152 bytes, and the walk has to stop right there although a
    // well-formed box follows. two_movies ends at the same 152, at its second moov.
    const Bytes two_types = join({mp4_type, box("moov", 60), box("mdat", 60), mp4_type, box("moov", 60)});
    const Bytes two_movies = join({mp4_type, box("moov", 60), box("mdat", 60), box("moov", 60), box("mdat", 60)});
    Bytes zero_size = join({mp4_type, box("moov", 60), box("mdat", 60), box("free", 16)});
    // The last box starts 16 bytes before the end, and its size field is its first four bytes.
    // Size 0 means the box runs to the end of the input, so the same bytes give a length only once
    // that end is known; otherwise the case expects needs_more.
    put_u32be(zero_size, zero_size.size() - 16, 0);
    Bytes zero_data = join({mp4_type, box("moov", 60), box("mdat", 60)});
    put_u32be(zero_data, zero_data.size() - 60, 0);
    Bytes zero_heic = join({file_type("heic", {"mif1", "heic"}), box("meta", 200), box("mdat", 40)});
    put_u32be(zero_heic, zero_heic.size() - 40, 0);
    Bytes over_picture = join({file_type("heic", {"mif1", "heic"}), box("meta", 200)});
    append(over_picture, large_box("mdat", 16));
    // The patched field is the low half of the 64-bit size. With the 24-byte file-type box and the
    // 200-byte meta box in front, the total is 256 MiB + 1, so the limit applies to the whole file
    // and not to one box. The input holds few of those bytes, yet the answer is a rejection and
    // not a request for more.
    put_u32be(over_picture, over_picture.size() - 4, (256u << 20) - 200 - 24 + 1);  // one byte past 256 MiB
    const Bytes large_heic = join({file_type("heic", {"mif1", "heic"}), box("meta", 200), large_box("mdat", 300)});
    Bytes tiny = join({mp4_type, box("moov", 60), box("mdat", 60), box("free", 16)});
    // A size of 4 is less than the 8-byte header, so it cannot be a box. The file ends where this
    // one starts, at 168 - 16 = 152.
    put_u32be(tiny, tiny.size() - 16, 4);
    Bytes over = join({mp4_type, box("moov", 60)});
    append(over, large_box("mdat", 16));
    // Only the high half is set; the low half keeps the 16 that large_box wrote.
    put_u32be(over, over.size() - 8, 1);  // 4 GiB and 16 bytes: past the largest movie
    Bytes big_type = mp4_type;
    // The declared 2000 bytes exceed the whole input, so the case also checks that an overlong
    // file-type box is rejected before more data is asked for.
    put_u32be(big_type, 0, 2000);
    Bytes odd_type = mp4_type;
    // 18 is not 16 plus a multiple of 4, so the brand list would end inside a brand.
    put_u32be(odd_type, 0, 18);
    Bytes other_brand = data_first;
    // Offset 8 is the major brand and 16 to 28 are the four compatible ones; offset 12 is the
    // version and stays. All five must change, since a known compatible brand left behind could
    // still place the file in a family.
    put_text(other_brand, 8, "crx ");
    put_text(other_brand, 16, "crx ");
    put_text(other_brand, 20, "crx ");
    put_text(other_brand, 24, "crx ");
    put_text(other_brand, 28, "crx ");
    // No file-type box here: the movie starts directly with moov, and the preview below with pnot.
    const Bytes old_movie = join({box("moov", 80), box("wide", 8), box("mdat", 200)});
    const Bytes preview = join({box("pnot", 20), box("PICT", 30), box("moov", 50), box("mdat", 40)});
    const Bytes clip = fixture("clip.mp4");

    // After the expectation, the second number limits how many bytes are shown, with -1 for all of
    // them, and a final true says that the data's end is the input's end. That flag decides cut
    // boxes: data_first short by 50 bytes is accepted at the shortened length with it, while short
    // by one byte without it needs more.
    const std::vector<Case> cases = {
        {"media data first", "mp4", tail(data_first), Expect::accept(data_first.size(), "mp4")},
        {"movie box first", "mp4", tail(movie_first), Expect::accept(movie_first.size(), "mp4")},
        {"brand qt", "mov", tail(wide), Expect::accept(wide.size(), "mov")},
        {"brand M4A", "m4a", tail(song), Expect::accept(song.size(), "m4a")},
        {"brand 3gp4", "3gp", tail(phone3gp), Expect::accept(phone3gp.size(), "3gp")},
        {"brand heic", "heic", tail(heic), Expect::accept(heic.size(), "heic")},
        {"image collection with avif", "avif", tail(avif), Expect::accept(avif.size(), "avif")},
        {"bare image collection", "heic", tail(heif), Expect::accept(heif.size(), "heif")},
        {"movie listing heic", "mp4", tail(movie_with_heic_brand), Expect::accept(movie_with_heic_brand.size(), "mp4")},
        {"64-bit media data size", "mp4", tail(large), Expect::accept(large.size(), "mp4")},
        {"fragmented movie", "mp4", tail(fragments), Expect::accept(fragments.size(), "mp4")},
        {"file ends at the data's end", "mp4", data_first, Expect::accept(data_first.size(), "mp4"), 0, -1,
         Guard::after, true},
        {"a few bytes after the file end the input", "mp4", with_tail(data_first, 5), Expect::accept(data_first.size(), "mp4"),
         0, -1, Guard::after, true},
        {"last box cut by the input's end", "mp4", data_first, Expect::accept(data_first.size() - 50, "mp4"), 0,
         i64(data_first.size()) - 50, Guard::after, true},
        {"committed movie", "mp4", tail(clip), Expect::accept(clip.size(), "mp4")},
        {"old movie from its movie box", "qt", tail(old_movie), Expect::accept(old_movie.size(), "mov")},
        {"preview box walk", "vjpeg", tail(preview), Expect::accept(preview.size(), "mov")},
        // Each family's row passes over the others' files after their file-type box.
        {"mp4 passed over by m4a", "m4a", tail(data_first), Expect::reject(8)},
        {"mp4 passed over by mov", "mov", tail(data_first), Expect::reject(8)},
        {"heic passed over by mp4", "mp4", tail(heic), Expect::reject(8)},
        {"avif passed over by heic", "heic", tail(avif), Expect::reject(8)},
        {"brand of no family", "mp4", tail(other_brand), Expect::reject(8)},
        {"movie without media data", "mp4", tail(no_data), Expect::reject(8)},
        {"media data without movie", "mp4", tail(no_movie), Expect::reject(8)},
        {"picture without meta", "heic", tail(join({file_type("heic", {"mif1"}), box("mdat", 50)})), Expect::reject(8)},
        {"a second file-type box starts the next file", "mp4", two_types, Expect::accept(152, "mp4")},
        {"a second movie box starts the next file", "mp4", two_movies, Expect::accept(152, "mp4")},
        {"box of size 0 runs to the input's end", "mp4", zero_size, Expect::accept(zero_size.size(), "mp4"), 0, -1,
         Guard::after, true},
        {"media data of size 0 runs to the input's end", "mp4", with_tail(zero_data, 200),
         Expect::accept(zero_data.size() + 200, "mp4"), 0, -1, Guard::after, true},
        {"picture whose media data has size 0", "heic", with_tail(zero_heic, 100),
         Expect::accept(zero_heic.size() + 100, "heic"), 0, -1, Guard::after, true},
        {"box of size 0 before the input's end is known", "mp4", zero_size, Expect::needs_more()},
        {"box of size 4 ends the walk", "mp4", tiny, Expect::accept(tiny.size() - 16, "mp4")},
        {"box past the largest movie", "mp4", tail(over), Expect::reject(8)},
        {"box past the largest picture", "heic", tail(over_picture), Expect::reject(8)},
        {"64-bit box within the largest picture", "heic", tail(large_heic), Expect::accept(large_heic.size(), "heic")},
        {"file-type box too long", "mp4", tail(big_type), Expect::reject(8)},
        {"file-type box of odd size", "mp4", tail(odd_type), Expect::reject(8)},
        {"file-type box cut by the data", "mp4", data_first, Expect::needs_more(), 0, 20},
        {"box header past the data", "mp4", data_first, Expect::needs_more(), 0, i64(mp4_type.size()) + 4},
        {"box past the data", "mp4", data_first, Expect::needs_more(), 0, i64(data_first.size()) - 1},
    };
    for (const Case& c : cases) check_case(c);
}

// A movie of 300 MiB of media data (a hole in a sparse file) after its movie box, and a
// second one behind it: each found whole, with only its box headers read past the look
// at its candidate.
TEST(BoxFiles, MediaDataFarPastTheLookAtTheCandidate) {
    const uint64_t data_size = 300ull << 20;
    Bytes head = join({file_type("isom", {"isom", "mp41"}), box("moov", 400)});
    // Only the 16-byte header is written; the size patched in next makes the box claim 300 MiB,
    // header included.
    append(head, large_box("mdat", 16));
    put_u32be(head, head.size() - 8, static_cast<uint32_t>(data_size >> 32));
    put_u32be(head, head.size() - 4, static_cast<uint32_t>(data_size));
    // data_size already counts the mdat header, so the 16 bytes in head are taken off once: 440 -
    // 16 + 314572800 = 314573224.
    const uint64_t movie = head.size() - 16 + data_size;
    // The second start is rounded up to a multiple of 4096. The first movie ends 424 bytes into a
    // block, which leaves 3672 bytes, enough for the 24-byte free box before the next movie
    // begins.
    const uint64_t starts[] = {4096, 4096 + ((movie + 4095) / 4096) * 4096};
    // This box sits right behind the media data. It is counted in the expected length only if the
    // walk jumps the full 300 MiB and reads the header there.
    const Bytes free_tail = box("free", 24);

    const ImageFile image;
    const int fd = open(image.path().c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    for (uint64_t s : starts) {
        ASSERT_EQ(pwrite(fd, head.data(), head.size(), static_cast<off_t>(s)), static_cast<ssize_t>(head.size()));
        // Writing past the current end extends the file and leaves a hole that reads as zeros, so
        // the media data takes almost no disk space.
        ASSERT_EQ(pwrite(fd, free_tail.data(), free_tail.size(), static_cast<off_t>(s + movie)),
                  static_cast<ssize_t>(free_tail.size()));
    }
    // These bytes form no box, so the second movie has to end by its own boxes and not because the
    // image stops.
    const Bytes after(700, 0x11);
    const uint64_t end = starts[1] + movie + free_tail.size();
    ASSERT_EQ(pwrite(fd, after.data(), after.size(), static_cast<off_t>(end)), static_cast<ssize_t>(after.size()));
    close(fd);

    const Carved expected = {{starts[0], movie + free_tail.size()}, {starts[1], movie + free_tail.size()}};
    EXPECT_EQ(carve_file(image.path(), "mp4"), expected);
}

// Media data of size 0 runs to the input's end: a movie 300 MiB before it is found to
// there (within the largest movie), a picture is not (past the largest picture).
TEST(BoxFiles, SizeZeroMediaDataRunsToTheInputsEndWithinTheLimit) {
    const uint64_t image_size = 300ull << 20;
    Bytes picture = join({file_type("heic", {"mif1", "heic"}), box("meta", 200), box("mdat", 8)});
    put_u32be(picture, picture.size() - 8, 0);
    Bytes movie = join({file_type("isom", {"isom", "mp41"}), box("moov", 400), box("mdat", 8)});
    put_u32be(movie, movie.size() - 8, 0);
    // To the image's end the picture would span 300 MiB less 4096 bytes, over its 256 MiB limit,
    // while the movie spans 299 MiB. The movie lies inside the range the picture claims, so
    // rejecting the picture must not skip over it.
    const uint64_t picture_at = 4096, movie_at = 1 << 20;

    const ImageFile image;
    const int fd = open(image.path().c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, picture.data(), picture.size(), picture_at), static_cast<ssize_t>(picture.size()));
    ASSERT_EQ(pwrite(fd, movie.data(), movie.size(), movie_at), static_cast<ssize_t>(movie.size()));
    // Growing the file to 300 MiB is what makes the size-0 boxes long. Without it the image would
    // end right after the movie's last header, and the picture would be only about 1 MiB, well
    // within its limit.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(image_size)), 0);
    close(fd);

    const Carved expected = {{movie_at, image_size - movie_at}};
    EXPECT_EQ(carve_file(image.path(), "heic,mp4"), expected);
}

}  // namespace
