// Command lines for the independent tools the tests check against (ffmpeg,
// ffprobe): every argument quoted for the shell, the tools kept quiet.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace tarn::testing {

inline std::string shell_quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// `tool` with only errors printed (and, for ffmpeg, no prompts and
// overwriting allowed), then the arguments.
inline std::string tool_command(const std::string& tool, const std::vector<std::string>& args) {
    std::string command = tool + " -hide_banner -loglevel error";
    if (tool == "ffmpeg")
        command += " -nostdin -y";
    for (const auto& arg : args)
        command += " " + shell_quoted(arg);
    return command;
}

// True when the tool exits 0.
inline bool run_tool(const std::string& tool, const std::vector<std::string>& args) {
    return std::system(tool_command(tool, args).c_str()) == 0;
}

}  // namespace tarn::testing
