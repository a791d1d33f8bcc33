// Playback of arbitrary files: the first byte chooses a movie or an MPEG
// file; the control plays a few pictures of it into its window.
#include "video/video_ctrl.h"

#include <unistd.h>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    static video::CVideoCtrl* ctrl = [] {
        auto* c = new video::CVideoCtrl;
        c->MoveWindow(64, 48);
        return c;
    }();
    const std::string path =
        "/tmp/tarn-video-fuzz-" + std::to_string(::getpid()) + ((data[0] & 1) ? ".mov" : ".mpg");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    if (ctrl->PlayStart(path)) {
        for (int i = 0; i < 6; ++i)
            ctrl->ConsumeFrame();
        ctrl->PlayStop();
    }
    std::remove(path.c_str());
    return 0;
}
