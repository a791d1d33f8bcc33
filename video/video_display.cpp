// Each tick of the frame timer: take one frame, decode it, paint it
// stretched into the window, hand it to the recorder. And the background.
#include "video/bitmap_file.h"
#include "video/screen_format.h"
#include "video/video_ctrl.h"

#include "platform/gdi.h"

namespace video {

namespace pf = tarn::platform;

void CVideoCtrl::OnTimer(std::uintptr_t id) {
    if (id == kFrameTimerId)
        ConsumeFrame();
    pf::COleControl::OnTimer(id);
}

// Handles at most one picture per tick, so a filled queue drains at the timer's pace. Playback
// advances only while there is no frame store: with a store present, an empty queue means that the
// tick does nothing.
void CVideoCtrl::ConsumeFrame() {
    if (m_pData && !m_pData->IsQueueEmpty()) {
        FrameRecordPtr record = m_pData->TakeHead();
        if (!record)
            return;
        ++m_nFramesConsumed;
        DecodeAndShow(record.get());
        // Runs whether or not the picture could be decoded, so recording does not depend on the
        // display. The record is still owned here and lives until both steps are done.
        RecordFrame(*record);
        return;
    }
    if (!m_pData && m_bPlaying)
        DecodeAndShow(nullptr);
}

// The record is null during playback, where the input is the played file. If no decoder fits,
// result stays -1: nothing is painted and the size of the last good picture is kept.
void CVideoCtrl::DecodeAndShow(FrameRecord* record) {
    m_decodeSettings.reserved = 1;  // stands for the window handle; not read
    m_decodeSettings.output_mode = 23;
    m_decodeSettings.conversion_variant = 0;

    pf::CDC* dc = GetDC();
    const int depth = dc ? dc->GetDeviceCaps(pf::BITSPIXEL) : 0;

    int result = -1;
    std::int32_t width = m_nWidth;
    std::int32_t height = m_nHeight;
    if (!m_bPlaying) {
        if (record && record->frameType() == kFrameTypeJpeg && m_hJpeg) {
            result =
                jpeg_decode(m_hJpeg, record, &m_decodeSettings, &width, &height, m_rgbFrame.data());
        } else if (record && record->frameType() == kFrameTypeMpeg && m_pMpegStream) {
            record->position = 0;
            result = mpeg_decode(m_pMpegStream, record, &m_decodeSettings, &width, &height,
                                 m_rgbFrame.data());
        }
    } else if (!m_bPlayJpeg) {
        if (m_pMpegStream) {
            result = mpeg_file_decode(m_pMpegStream, &m_decodeSettings, &width, &height,
                                      m_rgbFrame.data());
        }
    } else if (m_hJpeg) {
        result = jpeg_decode(m_hJpeg, m_pPlayFile.get(), &m_decodeSettings, &width, &height,
                             m_rgbFrame.data());
    }
    // A size the buffers cannot hold is never believed.
    if (result == 0 && width > 0 && height > 0 && width <= kMaxPictureWidth &&
        height <= kMaxPictureHeight) {
        m_nWidth = width;
        m_nHeight = height;
    } else {
        result = -1;
    }

    // Comes before painting and is reached even without a device context, so a snapshot does not
    // depend on the window being drawn.
    WritePendingSnapshot();

    if (result == 0 && dc) {
        pf::CBitmap& bitmap = m_screenBitmap;
        const pf::Surface* held = bitmap.surface();
        // The bitmap is made anew only when size or depth changes, for example from 352 by 240 to
        // 352 by 288.
        const bool fits = held && held->width() == m_nWidth && held->height() == m_nHeight &&
                          held->bits_per_pixel() == depth;
        if (fits || bitmap.CreateCompatibleBitmap(dc, m_nWidth, m_nHeight)) {
            pf::Surface* surface = bitmap.surface();
            ConvertToScreen(m_rgbFrame.data(), m_rgbFrame.size(), m_nWidth, m_nHeight,
                            surface->bits_per_pixel(), surface->data(), surface->size_bytes());
            pf::CDC memory;
            memory.CreateCompatibleDC(dc);
            memory.SelectObject(&bitmap);
            pf::CRect client;
            GetClientRect(&client);
            dc->SetStretchBltMode(pf::HALFTONE);
            dc->StretchBlt(client.left, client.top, client.right, client.bottom + 3, &memory, 0, 0,
                           m_nWidth, m_nHeight, pf::SRCCOPY);
            memory.DeleteDC();
            ++m_nPicturesShown;
            // Playback has no record, so the header of the last live frame stays in place.
            if (record)
                m_lastShownHeader = record->header;
        }
    }
    // Pairs with GetDC at the top; a return added in between would have to release the context
    // too.
    if (dc)
        ReleaseDC(dc);
}

// Paints the background only, reading its file again on each call. A decoded picture that it
// covers comes back when DecodeAndShow next paints one.
void CVideoCtrl::OnDraw(pf::CDC* dc, const pf::CRect& bounds, const pf::CRect& /*invalid*/) {
    BackgroundPicture picture;
    const BackgroundStatus status = LoadBackgroundBitmap(kBackgroundFile, picture);
    if (status != BackgroundStatus::Ok) {
        // No usable background picture (missing, or headers that do not
        // describe the file): the plain blue background.
        pf::CBrush blue(TranslateColor(pf::RGB(0, 0, 255)));
        dc->FillRect(&bounds, &blue);
        return;
    }
    if (picture.bytesPerPixel != 3)
        return;
    const int depth = dc->GetDeviceCaps(pf::BITSPIXEL);
    // Four bytes a pixel is the most ConvertToScreen produces, so one buffer size suits each
    // depth: 640 by 480 gives 1228800 bytes, of which 16-bit output fills 614400 and the rest is
    // zero.
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(picture.width) * picture.height * 4);
    ConvertToScreen(picture.rows.data(), picture.rows.size(), picture.width, picture.height, depth,
                    bits.data(), bits.size());
    pf::CBitmap bitmap;
    if (!bitmap.CreateCompatibleBitmap(dc, picture.width, picture.height))
        return;
    bitmap.SetBitmapBits(static_cast<std::uint32_t>(bits.size()), bits.data());
    pf::CDC memory;
    memory.CreateCompatibleDC(dc);
    memory.SelectObject(&bitmap);
    dc->SetStretchBltMode(pf::HALFTONE);
    dc->StretchBlt(bounds.left, bounds.top, bounds.right, bounds.bottom + 3, &memory, 0, 0,
                   picture.width, picture.height, pf::SRCCOPY);
    memory.DeleteDC();
}

}  // namespace video
