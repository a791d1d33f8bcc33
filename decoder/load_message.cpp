// The line the library writes when it is loaded and unloaded. There is no
// system debugger-output sink here: the line goes where TARNVID_DEBUG_OUTPUT
// says ("stderr", or a file to append to) and nowhere when it is unset.
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void write_load_line() {
    const char* sink = std::getenv("TARNVID_DEBUG_OUTPUT");
    if (sink == nullptr || *sink == '\0') {
        return;
    }
    static const char kLine[] = "\n\rIn DLLEntryPoint: DllMain\r\n";
    if (std::strcmp(sink, "stderr") == 0) {
        std::fputs(kLine, stderr);
        return;
    }
    if (FILE* f = std::fopen(sink, "a")) {
        std::fputs(kLine, f);
        std::fclose(f);
    }
}

__attribute__((constructor)) void on_load() {
    write_load_line();
}
__attribute__((destructor)) void on_unload() {
    write_load_line();
}

}  // namespace
