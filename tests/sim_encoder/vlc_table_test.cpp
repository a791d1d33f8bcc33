/*
 * Tests the coefficient codes by feeding chosen levels to the stream writer without a forward
 * transform. Run/level events are packed into blocks, encode_intra_levels writes them as a stream,
 * and ffmpeg's picture is compared with one that reconstruct computes from the same levels. A
 * wrong code changes what ffmpeg decodes and so shows up as wrong samples.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "ffmpeg_tool.h"
#include "sim/encoder/intra_stream.h"
#include "sim/encoder/vlc_tables.h"

namespace tarn::sim {
namespace {

constexpr int kWidth = 352, kHeight = 288;
constexpr int kQuantiser = 1;

// What a conforming decoder reconstructs from one block of levels.
void reconstruct(const BlockLevels& levels, std::uint8_t* out, int stride) {
    double coefficient[64];
    // Level 128 gives 1024, and a block with nothing else comes out flat at 1024 / 8 = 128.
    coefficient[0] = 8.0 * levels[0];
    for (int p = 1; p < 64; ++p) {
        int v = 2 * levels[static_cast<std::size_t>(p)] * kQuantiser * kDefaultIntraMatrix[p] / 16;
        // MPEG-1 makes even values odd by one step towards zero: level 3 with a matrix entry of 16
        // gives 6, then 5; level -3 gives -5.
        if (v % 2 == 0 && v != 0) {
            v += v > 0 ? -1 : 1;
        }
        coefficient[p] = std::clamp(v, -2048, 2047);
    }
    const auto c = [](int k) { return k == 0 ? 1.0 / std::sqrt(2.0) : 1.0; };
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            double sum = 0.0;
            for (int v = 0; v < 8; ++v) {
                for (int u = 0; u < 8; ++u) {
                    sum += c(u) * c(v) * coefficient[v * 8 + u] *
                           std::cos((2 * x + 1) * u * std::numbers::pi / 16) *
                           std::cos((2 * y + 1) * v * std::numbers::pi / 16);
                }
            }
            out[y * stride + x] =
                static_cast<std::uint8_t>(std::clamp(std::lround(sum / 4.0), 0L, 255L));
        }
    }
}

// Lays run/level events into blocks in scan order, starting a new block when
// the next event does not fit.
std::vector<BlockLevels> pack_events(const std::vector<std::pair<int, int>>& events) {
    std::vector<BlockLevels> blocks;
    BlockLevels block{};
    block[0] = 128;
    int index = 0;
    for (const auto& [run, level] : events) {
        // index is the last scan position used, and 63 is the final one. From 40, a run of 22
        // lands on 63 and fits; 23 starts a new block. Runs must stay at 62 or below to fit even
        // an empty block.
        if (index + run + 1 > 63) {
            blocks.push_back(block);
            block = BlockLevels{};
            // The DC level varies from block to block, so DC differences are coded too and a block
            // in the wrong place shows.
            block[0] = static_cast<std::int16_t>(96 + blocks.size() % 64);
            index = 0;
        }
        index += run + 1;
        block[kZigzag[index]] = static_cast<std::int16_t>(level);
    }
    blocks.push_back(block);
    return blocks;
}

// Every run/level pair the code table holds, both signs, and the escapes
// around it: long runs, levels just past the table, and both escape forms
// (levels up to 127 in 8 bits, 128 to 255 in 16) at their limits.
TEST(CoefficientCodes, FfmpegDecodesEveryCodeAndEscape) {
    std::vector<std::pair<int, int>> events;
    for (int run = 0; run < 32; ++run) {
        for (int level = 1; level <= 41; ++level) {
            // Takes the coded pairs, the first level past them and always 41. In the MPEG-1 table
            // run 31 has only level 1, so it yields 1, 2 and 41.
            if (ac_code(run, level).length > 0 || level == 41 ||
                ac_code(run, level - 1).length > 0) {
                events.emplace_back(run, level);
                events.emplace_back(run, -level);
            }
        }
    }
    for (int run : {32, 40, 62}) {
        events.emplace_back(run, 1);
        events.emplace_back(run, -1);
    }
    for (int level : {127, 128, 129, 200, 255}) {
        events.emplace_back(0, level);
        events.emplace_back(5, -level);
    }
    const auto blocks = pack_events(events);
    const int mb_width = kWidth / 16;
    // The picture holds 22 x 18 x 6 = 2376 blocks.
    ASSERT_LE(blocks.size(), static_cast<std::size_t>(mb_width * (kHeight / 16) * 6));

    // Blocks past the supplied ones are expected to decode as mid-grey, hence 128.
    Yuv420Picture expected{kWidth, kHeight, std::vector<std::uint8_t>(kWidth * kHeight, 128),
                           std::vector<std::uint8_t>(kWidth * kHeight / 4, 128),
                           std::vector<std::uint8_t>(kWidth * kHeight / 4, 128)};
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // Blocks 0 to 3 of a macroblock are luma, 4 is Cb, 5 is Cr. Block 139 is macroblock 23, n
        // 1, so row 16, column 24.
        const int mb = static_cast<int>(i / 6), n = static_cast<int>(i % 6);
        const int mb_row = mb / mb_width, mb_col = mb % mb_width;
        if (n < 4) {
            const int row = mb_row * 16 + (n / 2) * 8, col = mb_col * 16 + (n % 2) * 8;
            reconstruct(blocks[i], expected.y.data() + row * kWidth + col, kWidth);
        } else {
            auto& plane = n == 4 ? expected.cb : expected.cr;
            reconstruct(blocks[i], plane.data() + mb_row * 8 * (kWidth / 2) + mb_col * 8,
                        kWidth / 2);
        }
    }

    test::TempDir dir;
    const auto decoded = test::ffmpeg_decode(
        encode_intra_levels(kWidth, kHeight, kQuantiser, blocks), kWidth, kHeight, dir);
    ASSERT_EQ(decoded.width, kWidth) << "ffmpeg did not decode the stream";
    const auto worst = [](const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
        int most = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            most = std::max(most, std::abs(int{a[i]} - int{b[i]}));
        }
        return most;
    };
    // Decoders may differ from the exact inverse transform by one step.
    EXPECT_LE(worst(decoded.y, expected.y), 1);
    EXPECT_LE(worst(decoded.cb, expected.cb), 1);
    EXPECT_LE(worst(decoded.cr, expected.cr), 1);
}

}  // namespace
}  // namespace tarn::sim
