// The declarations a new project gets catch misspelt film and scene keys, while every
// key velbo reads, the extension points and the console type-check.
#include "tests/support/ProjectFiles.hpp"
#include "tests/support/TypeCheck.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <vector>

namespace velbo::test {
namespace {

namespace fs = std::filesystem;

// One file dropped into the project and the one diagnostic the compiler must give for it. The text
// is compared whole, without the file position in front, so a renamed type or a reworded
// suggestion fails the case as surely as a missing error.
struct DeclarationCase {
    std::string file;
    std::string source;
    std::string error; // "" when the file must type-check
};

// File names must differ, because the errors are collected per file name and a second case under
// the same name would overwrite the first file. A misspelling close to a real key is reported as
// TS2561 with a suggestion. A key with no near neighbour, like amount on a blur, is TS2353 without
// one.
const DeclarationCase cases[] = {
    {"film-typo.tsx",
     "import { defineRuzodi } from 'velbo';\n"
     "export default defineRuzodi({ title: 't', frme: () => null });\n",
     "error TS2561: Object literal may only specify known properties, but 'frme' does not exist in type 'FilmSpec'. "
     "Did you mean to write 'frame'?"},
    {"scene-typo.tsx",
     "import { defineRuzodi } from 'velbo';\n"
     "export default defineRuzodi({ title: 't', scenes: [{ id: 'a', duration: 1, backgrond: '#000' }] });\n",
     "error TS2561: Object literal may only specify known properties, but 'backgrond' does not exist in type 'SceneSpec'. "
     "Did you mean to write 'background'?"},
    {"blur-amount.tsx",
     "import { defineRuzodi } from 'velbo';\n"
     "export default defineRuzodi({ title: 't', frame: () => <rect w={9} h={9} effects={[{ kind: 'blur', amount: 8 }]} /> });\n",
     "error TS2353: Object literal may only specify known properties, and 'amount' does not exist in type 'BlurEffect'."},
    {"instrument-typo.tsx",
     "import { defineRuzodi, pattern } from 'velbo';\n"
     "export default defineRuzodi({ title: 't', sound: { music: [pattern('kik', 'x...')] } });\n",
     "error TS2345: Argument of type '\"kik\"' is not assignable to parameter of type 'Instrument'."},
    // Every key the runtime and the library read from the film and its scenes.
    {"every-key.tsx",
     "import { defineRuzodi, beatClock } from 'velbo';\n"
     "export default defineRuzodi({\n"
     "  title: 't', width: 320, height: 180, fps: 30, duration: 2, background: '#000', clock: beatClock(120),\n"
     "  frame: (t) => <rect w={10 * t} h={10} />, fonts: [{ family: 'Mine', src: 'mine.ttf' }],\n"
     "  chapters: [{ name: 'A', time: 0, end: 1 }], tempo: { bpm: 120, offset: 0, perBar: 4 },\n"
     "  soundCues: [{ name: 'hit', atSecs: 0.5 }], spoken: [{ text: 'hi', start: 0, end: 1 }],\n"
     "  audio: [{ src: 'a.wav', role: 'music', gainDb: -3 }], sfx: [{ kind: 'whoosh', atSecs: 0.2, pan: -1 }],\n"
     "  sound: { master: { loudness: -16, peak: -1 }, clock: { bpm: 120 }, music: [] }, synthesis: ['music', 'effects'],\n"
     "  referenceAudio: [{ src: 'r.wav' }], narrationAudio: [{ src: 'n.wav', role: 'voice' }], soundReference: false,\n"
     "  extra: { mine: 1 },\n"
     "  scenes: [{ id: 'a', name: 'A', start: 0, duration: 2, cues: [{ name: 'c', atSecs: 1 }], background: '#111',\n"
     "    extra: { level: 2 }, render: (ctx) => <rect w={10} h={Number(ctx.scene.extra?.level)}\n"
     "      effects={[{ kind: 'blur', radius: 4 }, { kind: 'grain', amount: 0.2 }, { kind: 'vignette', amount: 0.5 }, { kind: 'glass' }]} /> }],\n"
     "});\n",
     ""},
    // Keys of the project's own, declared by merging into the interface.
    {"merged.tsx",
     "import { defineRuzodi } from 'velbo';\n"
     "declare module 'velbo' { interface FilmSpec { palette?: string[] } }\n"
     "const film = defineRuzodi({ title: 't', palette: ['#fff'] });\n"
     "export default film;\n"
     "export const first: string | undefined = film.palette?.[0];\n",
     ""},
    // The templates' library list is ES2022 alone; console comes from the declarations.
    {"console.tsx",
     "console.log('x', { a: 1 }); console.info(); console.warn(1); console.error(new Error('e'));\n"
     "console.debug('%d', 2); console.dir([1]); console.assert(1 > 0, 'fine');\n"
     "export {};\n",
     ""},
};

// Starts from what init writes, swaps the starter film for the case files, compiles the lot once
// and sorts the diagnostics back to the files they belong to.
TEST(TypeDeclarations, MisspeltKeysFailAndEveryReadKeyChecks) {
    TempDir dir;
    fs::path project = dir.path() / "p";
    ASSERT_EQ(runVelbo({"init", project.string()}).status, 0);
    // With the starter film gone, the errors reported for film files come from the cases alone.
    fs::remove(project / "project.tsx");
    for (const DeclarationCase& c : cases) dir.write("p/" + c.file, c.source);

    // One compiler run for all files: each error line starts with the file's path.
    std::string output = typeCheck(project);
    // A list per file rather than one string, so an unexpected second error in a file also breaks
    // the comparison.
    std::map<std::string, std::vector<std::string>> errors;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // A diagnostic reads like film-typo.tsx(2,43): error TS2561: text, so everything before
        // the first bracket is the path, and filename() drops any folders. Lines without a bracket
        // or an error code, such as indented continuations, are skipped.
        size_t open = line.find('(');
        if (open == std::string::npos || line.find("error TS") == std::string::npos) continue;
        std::string file = fs::path(line.substr(0, open)).filename().string();
        // The message begins three characters after the closing bracket, past the bracket, colon
        // and space. If that mark is absent the entire line is kept, so it still shows up as a
        // mismatch instead of vanishing.
        size_t colon = line.find("): ");
        errors[file].push_back(colon == std::string::npos ? line : line.substr(colon + 3));
    }
    for (const DeclarationCase& c : cases) {
        std::vector<std::string> expected;
        if (!c.error.empty()) expected.push_back(c.error);
        // Indexing the map creates an empty list for a file without errors, which equals the empty
        // expectation of a case that must type-check.
        EXPECT_EQ(errors[c.file], expected) << c.file;
        // Taking each checked file out leaves only errors in files that no case names, for example
        // in the declarations themselves.
        errors.erase(c.file);
    }
    EXPECT_TRUE(errors.empty()) << output;
}

} // namespace
} // namespace velbo::test
