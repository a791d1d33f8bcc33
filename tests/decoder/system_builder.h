// Wraps video elementary bytes into an MPEG-1 system stream (ISO/IEC 11172-1)
// with chosen packet sizes, packet headers and interleaved other streams.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace tarn::test {

enum class PacketHeader {
    plain,              // 0000 1111
    pts,                // presentation time stamp, 5 bytes
    pts_dts,            // both time stamps, 10 bytes
    stuffing_std_both,  // two stuffing bytes, STD fields, both stamps: 14 bytes
};

class SystemBuilder {
  public:
    void pack() {
        code(0xBA);
        append({0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x1B, 0x83});
    }

    // System header listing the given stream ids (0xB8..0xFF).
    void system_header(const std::vector<uint8_t>& ids) {
        code(0xBB);
        size_t length = 6 + 3 * ids.size();
        append({static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
        append({0x80, 0x1B, 0x83, 0x04, 0xE1, 0xFF});
        for (uint8_t id : ids)
            append({id, 0xE0, 0x2E});
    }

    void packet(uint8_t id, const uint8_t* payload, size_t size,
                PacketHeader header = PacketHeader::plain) {
        std::vector<uint8_t> head;
        switch (header) {
            case PacketHeader::plain:
                head = {0x0F};
                break;
            case PacketHeader::pts:
                head = {0x21, 0x00, 0x01, 0x00, 0x01};
                break;
            case PacketHeader::pts_dts:
                head = {0x31, 0x00, 0x01, 0x00, 0x01, 0x11, 0x00, 0x01, 0x00, 0x01};
                break;
            case PacketHeader::stuffing_std_both:
                head = {0xFF, 0xFF, 0x60, 0x2E, 0x31, 0x00, 0x01,
                        0x00, 0x01, 0x11, 0x00, 0x01, 0x00, 0x01};
                break;
        }
        size_t length = head.size() + size;
        code(id);
        append({static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
        append(head);
        bytes_.insert(bytes_.end(), payload, payload + size);
    }

    void packet(uint8_t id, const std::vector<uint8_t>& payload,
                PacketHeader header = PacketHeader::plain) {
        packet(id, payload.data(), payload.size(), header);
    }

    void end_code() { code(0xB9); }

    // The video bytes as packets of stream 0xE0 whose payload sizes cycle
    // through `sizes`; `between(k)` may add other structures after packet k.
    void video(const std::vector<uint8_t>& es, const std::vector<size_t>& sizes,
               PacketHeader header,
               const std::function<void(SystemBuilder&, size_t)>& between = {}) {
        size_t at = 0;
        for (size_t k = 0; at < es.size(); ++k) {
            size_t n = std::min(sizes[k % sizes.size()], es.size() - at);
            packet(0xE0, es.data() + at, n, header);
            at += n;
            if (between)
                between(*this, k);
        }
    }

    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    void code(uint8_t id) { append({0x00, 0x00, 0x01, id}); }
    void append(const std::vector<uint8_t>& more) {
        bytes_.insert(bytes_.end(), more.begin(), more.end());
    }
    std::vector<uint8_t> bytes_;
};

}  // namespace tarn::test
