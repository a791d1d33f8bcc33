/*
 * Cuts input into pieces, feeds them to LineReader and drains next() after each, to show that the
 * lines don't depend on where the pieces end.
 */
#include <gtest/gtest.h>

#include "sim/line_reader.h"

namespace tarn::sim {
namespace {

std::vector<std::string> lines_of(const std::string& input, std::size_t split) {
    LineReader reader;
    std::vector<std::string> out;
    for (std::size_t at = 0; at < input.size(); at += split) {
        std::string piece = input.substr(at, split);
        reader.feed(piece.data(), piece.size());
        while (auto line = reader.next()) {
            out.push_back(line->text);
        }
    }
    return out;
}

TEST(LineReader, SameLinesWhateverTheSplit) {
    const std::string input = "START\nUSERLOGIN demo demo\r\n\nGETTIME\npartial";
    // The carriage return stays in the text, an empty line counts, and "partial" never comes out
    // because no line feed ends it.
    const std::vector<std::string> expected = {"START", "USERLOGIN demo demo\r", "", "GETTIME"};
    for (std::size_t split = 1; split <= input.size(); ++split) {
        EXPECT_EQ(lines_of(input, split), expected) << "split " << split;
    }
}

TEST(LineReader, OverlongLineIsCutOnceAndTheNextLineSurvives) {
    std::string input(LineReader::kMaxLine * 3, 'x');
    input += "\nGETTIME\n";
    // Small pieces make the line pass the limit across many feeds, while the full size does it in
    // one.
    for (std::size_t split : {std::size_t{1000}, input.size()}) {
        LineReader reader;
        std::vector<LineReader::Line> got;
        for (std::size_t at = 0; at < input.size(); at += split) {
            std::string piece = input.substr(at, split);
            reader.feed(piece.data(), piece.size());
            while (auto line = reader.next()) {
                got.push_back(*line);
            }
        }
        // What follows the first kMaxLine characters is dropped up to the line feed and must not
        // come out as further lines.
        ASSERT_EQ(got.size(), 2u) << "split " << split;
        EXPECT_TRUE(got[0].overlong);
        EXPECT_EQ(got[0].text.size(), LineReader::kMaxLine);
        EXPECT_FALSE(got[1].overlong);
        EXPECT_EQ(got[1].text, "GETTIME");
    }
}

}  // namespace
}  // namespace tarn::sim
