/*
 * Checks how project modules are located, loaded and cached, from the path guard and specifier
 * resolution up to whole projects being opened. The lower-level tests call Modules directly on a
 * sandbox with links leading in and out of the project. The others write a set of files to a
 * scratch folder, open it as a project and compare a script's result or the error text. The last
 * test covers the in-memory cache of compiled modules by itself.
 */
#include "engine/runtime/Modules.hpp"

#include "engine/runtime/CompiledCache.hpp"
#include "engine/bindings/RuzodiProject.hpp"
#include "tests/support/CompileAhead.hpp"
#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>

namespace velbo {
namespace {

namespace fs = std::filesystem;
using test::errorOf;
using test::Files;
using test::TempDir;

// A project folder inside a scratch folder, so that links can point next to it.
struct Sandbox {
    TempDir dir;
    // The root is canonical because the guard returns paths with links resolved, and a scratch
    // folder may itself lie behind a link. It is built from dir, so dir must stay declared before
    // it.
    fs::path root = fs::canonical(dir.path()) / "project";
    Sandbox() {
        fs::create_directories(root);
        fs::create_directories(dir.path() / "outside");
        dir.write("outside/secret.ts", "export const secret = 1;\n");
    }
    void write(const std::string& name, const std::string& bytes) const { dir.write("project/" + name, bytes); }
    // The target is stored as written, and a relative one is resolved from the folder holding the
    // link. From the project's top level, "../outside" is thus the sandbox's outside folder.
    void link(const std::string& name, const std::string& target) const { fs::create_symlink(target, root / name); }
};

TEST(Modules, FileGuardKeepsPathsInsideTheProject) {
    Sandbox s;
    s.write("src/a.ts", "");
    s.link("out", "../outside");                    // a folder link leading out
    s.link("secret.ts", "../outside/secret.ts");    // a file link leading out
    s.link("hop", "out");                           // a link to a link leading out
    s.link("inner", "src");                         // a link that stays inside
    struct Case {
        std::string path;
        std::string error; // "" when accepted
    };
    // Refusals name just the last part of the path, so "../outside/secret.ts" is reported as
    // secret.ts. The guard doesn't ask for the file to exist, as src/missing/tail.ts shows, and
    // the project folder itself is refused too.
    const Case cases[] = {
        {"src/a.ts", ""},
        {"src/../src/a.ts", ""},
        {"inner/a.ts", ""},
        {"src/missing/tail.ts", ""},
        {"../outside/secret.ts", "Path escapes project: secret.ts"},
        {"src/../../outside", "Path escapes project: outside"},
        {"out/secret.ts", "Path escapes project: secret.ts"},
        {"secret.ts", "Path escapes project: secret.ts"},
        {"hop/secret.ts", "Path escapes project: secret.ts"},
        {".", "Path escapes project: ."},
    };
    for (const Case& c : cases) {
        std::string error = errorOf([&] { Modules::file(s.root / c.path, s.root); });
        EXPECT_EQ(error, c.error) << c.path;
    }
    // The result is the path behind the link, not the one passed in, so a file reached by two
    // routes gets one path.
    EXPECT_EQ(Modules::file(s.root / "inner/a.ts", s.root), s.root / "src/a.ts");
    EXPECT_EQ(errorOf([&] { Modules::file("/etc/passwd", s.root); }), "Path escapes project: passwd");
    EXPECT_EQ(errorOf([&] { Modules::file(s.root, s.root); }), "Path escapes project: project");
}

TEST(Modules, ResolvesSpecifiersToModuleIds) {
    Sandbox s;
    s.write("both.tsx", "");
    s.write("both.ts", "");
    s.write("lib/index.ts", "");
    s.write("util.ts", "");
    s.write("scene.tsx", "");
    s.write("src/deep/x.ts", "");
    s.write("styles.css", "");
    s.link("leak.ts", "../outside/secret.ts");
    JSContext js;
    Modules modules(s.root, js);
    struct Case {
        std::string specifier;
        std::optional<std::string> importer;
        std::string expected; // the id, or the error
    };
    // Without an importer, a relative specifier starts at the project root; with one, it starts at
    // the importer's folder, so "../../util" from src/deep/x.ts climbs two folders to util.ts. A
    // .tsx file wins over a .ts file of the same name, "./util.js" finds util.ts, and a query is
    // dropped. The private module is open to velbo/kit and to a call with no importer, but not to
    // project.tsx. A stylesheet does resolve; it is loading it that fails, as a later test shows.
    const Case cases[] = {
        {"./both", std::nullopt, "both.tsx"},
        {"./lib", std::nullopt, "lib/index.ts"},
        {"./util.js", std::nullopt, "util.ts"},
        {"./scene?scene", std::nullopt, "scene.tsx"},
        {"../../util", std::string("src/deep/x.ts"), "util.ts"},
        {"./x", std::string("src/deep/x.ts"), "src/deep/x.ts"},
        {"./styles.css", std::nullopt, "styles.css"},
        {"zq:ruzodi", std::string("project.tsx"), "velbo"},
        {"zq:ruzodi/kit", std::string("project.tsx"), "velbo/kit"},
        {"velbo/kit", std::string("project.tsx"), "velbo/kit"},
        {"velbo/_gpu", std::nullopt, "velbo/_gpu"},
        {"velbo/_gpu", std::string("velbo/kit"), "velbo/_gpu"},
        {"velbo/_gpu", std::string("project.tsx"), "Private SDK module: velbo/_gpu"},
        {"lodash", std::nullopt, "Unsupported import: lodash"},
        {"/etc/passwd", std::nullopt, "Unsupported import: /etc/passwd"},
        {"../outside", std::nullopt, "Path escapes project: outside"},
        {"./leak", std::nullopt, "Path escapes project: leak.ts"},
        {"./nothing", std::nullopt, "Module not found: ./nothing"},
        {"./lib/missing.js", std::nullopt, "Module not found: ./lib/missing.js"},
    };
    for (const Case& c : cases) {
        // On failure got stays empty and the error text is compared instead, which lets one
        // expected column serve both outcomes.
        std::string got;
        std::string error = errorOf([&] { got = modules.resolve(c.specifier, c.importer); });
        EXPECT_EQ(error.empty() ? got : error, c.expected) << c.specifier;
    }
}

// Opens a project folder written from `files` and runs `script` in it afterwards.
std::string openAndRun(const Files& files, const std::string& script = "") {
    TempDir dir;
    test::writeFiles(dir, files);
    std::string result;
    // The project lives only inside this lambda, so it is gone before the scratch folder is
    // removed. Errors from opening and from the script are caught alike.
    std::string error = errorOf([&] {
        RuzodiProject project(dir.path(), std::nullopt);
        if (!script.empty()) {
            auto value = project.context().checked(project.context().evaluate(script), "test");
            result = value.toString().value_or("");
        }
    });
    // An error takes precedence over the result. With no script, a successful opening gives an
    // empty string.
    return error.empty() ? result : error;
}

TEST(Modules, LoadsModulesOnceInImportOrder) {
    // The project imports a, a imports b, and b imports a again, which closes the cycle. So b's
    // body runs first, while a has not yet set its export, and sawA becomes "undefined". Then a's
    // body runs, making the order "b,a", and a() returns "b:undefined". Both imports of the JSON
    // file give the same object, hence true, and its n is 7.
    const std::string film = test::rawFilm();
    // Cycles end; each body runs once; JSON is parsed once and shared.
    EXPECT_EQ(openAndRun({{"project.ts", "import { a } from './a';\nimport d from './data.json';\n"
                                         "import d2 from './data.json';\n"
                                         "(globalThis as any).out = [a(), (globalThis as any).order.join(','), d === d2, d.n].join(' ');\n" + film},
                          {"a.ts", "import { b } from './b';\n(globalThis as any).order = ((globalThis as any).order || []).concat('a');\n"
                                   "export const a = () => b();\n"},
                          {"b.ts", "import * as A from './a';\n(globalThis as any).order = ((globalThis as any).order || []).concat('b');\n"
                                   "export const sawA = typeof A.a;\nexport const b = () => 'b:' + sawA;\n"},
                          {"data.json", "{\"n\": 7}"}},
                         "out"),
              "b:undefined b,a true 7");
}

TEST(Modules, LoadFailuresNameTheModule) {
    const std::string film = test::rawFilm();
    struct Case {
        std::string name;
        Files files;
        std::string message;
    };
    // The syntax case has both entry files, and the error comes from project.tsx, so that one is
    // preferred to project.ts. Its position 1:17 is the semicolon after the opening bracket,
    // counting from 1.
    const Case cases[] = {
        {"unsupported source", {{"project.ts", "import './styles.css';\n" + film}, {"styles.css", "a{}"}}, "Unsupported source: styles.css"},
        {"private module", {{"project.ts", "import 'velbo/_gpu';\n" + film}}, "Private SDK module: velbo/_gpu"},
        {"bare import", {{"project.ts", "import 'lodash';\n" + film}}, "Unsupported import: lodash"},
        {"escape", {{"project.ts", "import '../outside';\n" + film}}, "Path escapes project: outside"},
        {"syntax", {{"project.ts", film}, {"project.tsx", "export default (;\n"}}, "project.tsx: Error: 1:17 Expression expected."},
        {"throws", {{"project.ts", "import './boom';\n" + film}, {"boom.ts", "throw new RangeError('no');\n"}}, "boom.ts: RangeError: no"},
        {"bad json", {{"project.ts", "import './d.json';\n" + film}, {"d.json", "{nope"}}, "d.json: SyntaxError: JSON Parse error: Expected '}'"},
        {"unresolved await", {{"project.ts", "await new Promise(() => {});\n" + film}}, "project.ts: Unresolved top-level await"},
        {"await then throw", {{"project.ts", "await Promise.resolve(1);\nthrow new Error('late');\n" + film}}, "project.ts: Error: late"},
        {"no entry", {{"main.ts", film}}, "No project.tsx or project.ts in "},
    };
    // The files of all cases are gathered first so that compileAhead gets them in a single call,
    // before any project opens.
    std::vector<Files> projects;
    for (const Case& c : cases) projects.push_back(c.files);
    test::compileAhead(projects);
    for (const Case& c : cases) {
        std::string got = openAndRun(c.files);
        // Only the start is compared, because some messages continue with text that varies, such
        // as what follows "No project.tsx or project.ts in ".
        EXPECT_EQ(got.substr(0, c.message.size()), c.message) << c.name << ": " << got;
    }
}

TEST(Modules, TopLevelAwaitOfSettledWorkCompletes) {
    // The module's own v isn't visible to the script, which reads the global one. That is set
    // after the await, so 42 shows that the rest of the body ran before opening finished.
    EXPECT_EQ(openAndRun({{"project.ts", "const v = await Promise.resolve(41);\n(globalThis as any).v = v + 1;\n" + test::rawFilm()}},
                         "String(v)"),
              "42");
}

TEST(Modules, RequireWorksOnlyWhileTheProjectOpens) {
    // The early call runs while the project's body is executing and gets 5. The late one is only
    // stored then, and the script calls it once the project is open, so the same require is
    // refused although a.ts is already loaded.
    EXPECT_EQ(openAndRun({{"project.ts", "(globalThis as any).late = () => require('./a');\n"
                                         "(globalThis as any).early = require('./a').x;\n" + test::rawFilm()},
                          {"a.ts", "export const x = 5;\n"}},
                         "let m; try { late(); m = 'no error' } catch (e) { m = e.message } early + ' ' + m"),
              "5 Only imports at project open are supported");
}

TEST(Modules, ReopeningAnUnchangedProjectNeedsNoCompiler) {
    TempDir dir;
    test::writeFiles(dir, {{"project.ts", "import './a';\n" + test::rawFilm()}, {"a.ts", "export const a = 1;\n"}});
    // The first project is still open when the second is created, so what was compiled is shared
    // between project objects. The first expectation needs sources that no earlier opening has
    // compiled, so reusing these exact texts in another test could break it.
    RuzodiProject first(dir.path(), std::nullopt);
    EXPECT_TRUE(first.compiledModules());
    RuzodiProject second(dir.path(), std::nullopt);
    EXPECT_FALSE(second.compiledModules());
    // Only a.ts changes, and one module that has to be compiled again is enough for
    // compiledModules to report true.
    dir.write("a.ts", "export const a = 2;\n"); // new content, new key
    RuzodiProject third(dir.path(), std::nullopt);
    EXPECT_TRUE(third.compiledModules());
}

TEST(CompiledCache, EvictsLeastRecentlyUsedBeyondItsCostLimit) {
    CompiledCache cache;
    auto module = [](size_t bytes) {
        auto m = std::make_shared<TSXCompiler::Module>();
        m->code.assign(bytes, 'x');
        return m;
    };
    Digest a{1}, b{2}, c{3};
    // Just over a third of the limit each, so two modules fit and three do not. With a limit of
    // 300, each would take 101 bytes of code: 202 for two, 303 for three.
    const size_t third = CompiledCache::costLimit / 3 + 1;
    cache.store(a, module(third));
    cache.store(b, module(third));
    ASSERT_TRUE(cache.find(a)); // a is now the most recent
    // Going over the limit has to evict one module. By order of storing that would be a, but the
    // lookup has moved it ahead of b, so b goes.
    cache.store(c, module(third));
    EXPECT_TRUE(cache.find(a));
    EXPECT_FALSE(cache.find(b));
    EXPECT_TRUE(cache.find(c));
    EXPECT_LE(cache.totalCost(), CompiledCache::costLimit);
}

} // namespace
} // namespace velbo
