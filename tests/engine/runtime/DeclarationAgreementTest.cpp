// The public declarations (velbo.d.ts) and the script library they describe agree:
// the same values exported, and each of the library's values and types assignable to
// the declared one, checked by the pinned TypeScript compiler. A declaration that
// drifts from the library fails here.
#include "engine/base/FileData.hpp"
#include "engine/base/ResourceBundle.hpp"
#include "engine/runtime/Modules.hpp"

#include "tests/support/RunVelbo.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace velbo::test {
namespace {

namespace fs = std::filesystem;

// The checker's disagreements, one a line; "" when the two agree.
std::string disagreements(const std::string& declarations) {
    TempDir dir;
    // Each module as the loader builds it from its pieces, named like its import.
    for (const auto& [id, pieces] : Modules::sdk()) dir.write("library/" + id + ".ts", Modules::sdkSource(pieces).first);
    fs::path file = dir.write("velbo.d.ts", declarations);
    fs::path source = VELBO_SOURCE_DIR;
    Result r = runProgram("/usr/bin/env", {"node", (source / "tests/support/DeclarationAgreement.js").string(),
                                           (source / "node_modules/typescript").string(), file.string(),
                                           (dir.path() / "library").string()});
    if (r.status != 0) return "checker failed: " + r.err;
    return r.out;
}

std::string shipped() { return FileData::readText(*ResourceBundle::engine().url("velbo", "d.ts", "Examples")); }

TEST(DeclarationAgreement, ShippedDeclarationsAgreeWithTheLibrary) { EXPECT_EQ(disagreements(shipped()), ""); }

// A declaration changed away from the library, and the line the checker gives for it.
struct Drift {
    std::string from;
    std::string to;
    std::string fault;
};

const Drift drifts[] = {
    {"export function lerp(a: number, b: number, t: number): number;", "export function lerp(a: string, b: number, t: number): number;",
     "velbo: value lerp: the library's (a: number, b: number, t: number) => number is not assignable to the declared (a: string, b: number, t: number) => number"},
    {"export function mix(from: Color, to: Color, t: number): Color;", "export function mix(from: Color, to: Color, t: number): number;",
     "velbo: value mix: the library's"},
    {"export function clamp(v: number, lo?: number, hi?: number): number;", "export function clamp(v: number, lo?: number, hi?: number, step?: number): number;",
     "velbo: value clamp: declared with 4 parameters, the library takes 3"},
    {"export function hsl(h: number, s: number, l: number, a?: number): Color;", "", "velbo: hsl is exported but not declared"},
    {"export function fadeIn(t: number, o?: MotionOptions): Motion;", "export function fadeIn(t: number, o?: MotionOptions): Motion;\n  export function fadeAway(t: number): Motion;",
     "velbo/kit: fadeAway is declared but not exported"},
    {"export function fadeOut(t: number, o?: MotionOptions): Motion;", "export function fadeOut(t: number, o: string): Motion;",
     "velbo/kit: value fadeOut: the library's"},
};

TEST(DeclarationAgreement, DriftedDeclarationsFail) {
    // All the drifts at once: one compiler run.
    std::string declarations = shipped();
    for (const Drift& d : drifts) {
        size_t at = declarations.find(d.from);
        ASSERT_NE(at, std::string::npos) << d.from;
        declarations.replace(at, d.from.size(), d.to);
    }
    std::string found = disagreements(declarations);
    for (const Drift& d : drifts) EXPECT_NE(found.find(d.fault), std::string::npos) << d.fault << "\n" << found;
}

} // namespace
} // namespace velbo::test
