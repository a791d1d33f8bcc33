// The picture finder behind `tarn repair`, on unfinished movies built from a
// real JPEG picture: whole pictures are found at their exact places, damage
// between them is passed over, and a picture cut by the end of the file or
// by the next picture's start is left out.
#include "byte_source.h"
#include "picture_salvage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tarn::reliability {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Picture() {
    const char* src = std::getenv("TARN_SOURCE_DIR");
    std::ifstream in(std::string(src ? src : ".") + "/fuzz/corpus/tarnpic_decode/small_420.jpg",
                     std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Salvage, FindsEveryWholePictureAndOnlyThose) {
    const Bytes jpeg = Picture();
    ASSERT_GT(jpeg.size(), 100u);
    const Bytes junk = {0xFF, 0x00, 0x12, 0xFF, 0xD9, 0xFF, 0xFF, 0x34};
    const Bytes half(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2));
    struct Case {
        const char* name;
        std::vector<const Bytes*> parts;
        std::vector<std::size_t> whole;  // indexes of the parts that are found
    };
    const std::vector<Case> cases = {
        {"three pictures", {&jpeg, &jpeg, &jpeg}, {0, 1, 2}},
        {"last one cut by the end", {&jpeg, &jpeg, &half}, {0, 1}},
        {"junk between", {&jpeg, &junk, &jpeg}, {0, 2}},
        {"cut, then a new start", {&half, &jpeg}, {1}},
        {"nothing whole", {&half}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file(8, 0);  // the reserved media data header
        std::vector<std::size_t> starts;
        for (const Bytes* part : c.parts) {
            starts.push_back(file.size());
            file.insert(file.end(), part->begin(), part->end());
        }
        front::MemorySource src(file);
        const auto found = front::salvage_pictures(src, 8);
        ASSERT_EQ(found.size(), c.whole.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].offset, starts[c.whole[i]]);
            EXPECT_EQ(found[i].size, jpeg.size());
        }
    }
}

}  // namespace
}  // namespace tarn::reliability
