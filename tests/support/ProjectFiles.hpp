#pragma once

#include "RunVelbo.hpp"

#include <functional>
#include <map>
#include <set>
#include <string>

namespace velbo::test {

// A project folder written from a table of relative path -> contents.
using Files = std::map<std::string, std::string>;

inline void writeFiles(const TempDir& dir, const Files& files) {
    for (const auto& [name, bytes] : files) dir.write(name, bytes);
}

// The message of the RuzodiError (or other exception) that `body` throws; "" when none.
inline std::string errorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// A minimal film that does not use the script library: `extra` is appended to the
// default export's keys and the frame function returns `frame`.
inline std::string rawFilm(const std::string& extra = "", const std::string& frame =
                               "({ tSecs: t, width: 320, height: 180, layers: [{ sceneId: 'a', root: { kind: 'node', x: 0, y: 0, w: 0, h: 0 } }] })") {
    return "export default { title: 'Raw', width: 320, height: 180, duration: 2, fps: 30,\n"
           "  scenes: [{ id: 'a', name: 'A', start: 0, duration: 2 }]" + (extra.empty() ? "" : ", " + extra) + " };\n"
           "(globalThis as any).__velboEvalFrame = (t: number) => " + frame + ";\n";
}

// `text` with "{dir}" replaced by the folder's path.
inline std::string withFolder(std::string text, const std::filesystem::path& folder) {
    if (auto at = text.find("{dir}"); at != std::string::npos) text.replace(at, 5, folder.string());
    return text;
}

// The names of everything in a folder.
inline std::set<std::string> fileNames(const std::filesystem::path& folder) {
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) out.insert(entry.path().filename().string());
    return out;
}

// Output is written through a hidden ".velbo-" folder beside it, which never stays behind.
inline bool leftWorkingFolders(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".velbo-", 0) == 0) return true;
    return false;
}

} // namespace velbo::test
