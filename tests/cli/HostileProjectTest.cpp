// End-to-end: projects written to exhaust memory, time or the stack end with a clear
// error and exit 1, under a memory limit (and a generous watch against hangs), leaving
// nothing beside the output.
#include "engine/base/FileData.hpp"
#include "engine/bindings/RuzodiProject.hpp"
#include "engine/gpu/GPUPixelBuffer.hpp"
#include "engine/model/ImageCodec.hpp"
#include "engine/output/RuzodiRenderer.hpp"
#include "tests/support/ProjectFiles.hpp"
#include "tests/support/ReferenceRaster.hpp"

#include <gtest/gtest.h>

#include <map>

#include <sys/stat.h>

namespace velbo::test {
namespace {

namespace fs = std::filesystem;

struct Hostile {
    const char* name;
    const char* command;  // render, check, export, score or listen
    std::string frame;    // the body of `frame: (t) => ...`, or a whole film when it starts with "export"
    std::string error;    // found in standard error
    double fps = 30;
    std::string setup;    // top-level script before the film
    std::string keys;     // more keys of the film (its sound, sfx, ...)
};

void PrintTo(const Hostile& h, std::ostream* out) { *out << h.name; }

std::string film(const Hostile& h) {
    return "import { defineRuzodi, canvas, gpu, readText } from 'velbo';\n" + h.setup +
           "\nexport default defineRuzodi({ title: 'H', width: 64, height: 36, fps: " + std::to_string(h.fps) +
           ", duration: 1,\n  scenes: [{ id: 'a', name: 'A', duration: 1 }],\n  " + (h.keys.empty() ? "" : h.keys + ",\n  ") +
           "frame: (t: number) => " + h.frame + " });\n";
}

const std::string nested = "{ let g = <rect x={0} y={0} w={4} h={4} fill='#fff' />; for (let i = 0; i < N; i++) g = <group>{g}</group>; return g; }";
std::string nest(int n) { return "{ const N = " + std::to_string(n) + "; " + nested.substr(2); }

// A shader program whose source is a macro doubling 40 times.
const std::string macroBomb =
    "{ const g = globalThis as any; const send = (k: string, id: number, v: unknown) => g.__velboGPUEncode(k, id, JSON.stringify(v));\n"
    "  let src = '#define M0 p.uv.x\\n'; for (let i = 1; i <= 40; i++) src += `#define M${i} M${i - 1} + M${i - 1}\\n`;\n"
    "  src += 'float4 shade(PassIn p, constant Uniforms& u) { return float4(M40); }';\n"
    "  send('target', 2, { width: 4, height: 4, pixelWidth: 4, pixelHeight: 4, format: 'unorm' });\n"
    "  send('program', 3, { fields: [], source: src, inputCount: 0, mesh: false });\n"
    "  send('draw', 2, { program: 3, uniforms: {}, inputs: [], blend: 'replace' });\n"
    "  return <rect x={0} y={0} w={4} h={4} fill='#fff' />; }";

std::string target(const std::string& size) { return "{ gpu.target(" + size + ", 8); return <group />; }"; }

const std::string import3d = "import { world3d, shape3d, Scene3D } from 'velbo';";
// A frame showing a world `w` with material `m` after `meshes` adds to it.
std::string world3d(const std::string& meshes) {
    return "{ const w = world3d({}); const m = w.material({});\n  " + meshes +
           "\n  return <Scene3D world={w} w={64} h={36} />; }";
}

const Hostile cases[] = {
    {"Nesting300", "render", nest(300), "Nodes nest deeper than 256 levels"},
    {"Nesting3000", "render", nest(3000), "nested deeper than 1024 levels"},
    {"Nesting100000", "render", nest(100000), "Maximum call stack size exceeded"},
    {"PolygonSides", "render", "<polygon x={0} y={0} w={20} h={20} sides={1e8} fill='#fff' />", "Expected at most 100000 polygon sides"},
    {"LongText", "render", "<text x={0} y={0} fill='#fff'>{s}</text>", "Text has more than 100000 characters", 30,
     "const s = 'a'.repeat(150000);"}, // one line: longer texts meet the bound of a whole text first
    {"MillionRects", "render",
     "{ const c = []; for (let i = 0; i < 1000000; i++) c.push(<rect x={i % 64} y={0} w={1} h={1} fill='#fff' />); return <group>{c}</group>; }",
     "Frame has more than 200000 nodes and canvas commands"},
    {"CheckAtBillionFPS", "check", "<group />", "Cannot check more than 1000000 frames", 1e9},
    {"FIFOAsImage", "render", "<image src='fifo.png' x={0} y={0} w={8} h={8} />", "not a regular file"},
    {"FIFOAsText", "render", "<text x={0} y={0} fill='#fff'>{readText('fifo.txt')}</text>", "not a regular file"},
    {"MacroBomb", "render", macroBomb, "macro expansion is too large"},
    {"TargetZero", "render", target("0"), "Invalid Metal target size"},
    {"TargetNegative", "render", target("-5"), "Invalid Metal target size"},
    {"TargetNaN", "render", target("NaN"), "Invalid Metal target size"},
    {"TargetInfinite", "render", target("Infinity"), "Invalid Metal target size"},
    {"TargetTooWide", "render", target("16385"), "Invalid Metal target size"},
    {"TargetBillion", "render", target("1e9"), "Invalid Metal target size"},
    // 3D worlds: the vertices of all their meshes together.
    {"Spheres3D", "render", world3d("for (let i = 0; i < 40; i++) w.mesh(shape3d.sphere(1 + i / 100, 2048, 2048), m);"),
     "3D world has 167936040 vertices, more than the 4000000 allowed", 30, import3d},
    {"BevelledOutline3D", "render",
     world3d("w.mesh(shape3d.extrude(Array.from({ length: 200000 }, (_, i) => [Math.cos(i / 31831), Math.sin(i / 31831)] as [number, number]), "
             "{ bevelSegments: 256, bevelSize: 0.01, bevelThickness: 0.01 }), m);"),
     "3D world has 616799988 vertices, more than the 4000000 allowed", 30, import3d},
    {"MillionInstances3D", "render", world3d("w.instances(shape3d.box(1, 1, 1), m, new Array(1e6).fill({}));"),
     "3D world has 1000000 instances, more than the 250000 allowed", 30, import3d},
    {"LongText3D", "render", world3d("w.mesh(shape3d.text('velbo '.repeat(16667).slice(0, 100000)), m);"),
     "3D text has more than 10000 characters", 30, import3d},
    // The script heap, and script-supplied names in one-line errors.
    {"BillionArray", "render", "{ const a = new Array(1e9).fill(0); return <group>{a.length}</group>; }", "RangeError: Out of memory"},
    {"BillionNodes", "render",
     "{ const c = []; for (let i = 0; i < 1e9; i++) c.push(<rect x={0} y={0} w={1} h={1} fill='#fff' />); return <group>{c}</group>; }",
     "RangeError: Out of memory"},
    {"MillionCharactersWrapped", "render", "<text x={32} y={18} w={60} fontSize={8} textWrap='wrap' fill='#fff'>{s}</text>",
     "Text has more than 200000 characters", 30, "const s = 'words '.repeat(166667);"},
    {"ImageSourceNewline", "render", "<image src={'a\\nb.png'} x={0} y={0} w={8} h={8} />", "/a\\nb.png: No such file or directory"},
    // 2D renderer: links to /dev/zero (the path guard refuses them first), curves far
    // larger than the frame, batches.
    {"DevZeroAsImage", "render", "<image src='zero.png' x={0} y={0} w={8} h={8} />", "Path escapes project: zero.png"},
    {"DevZeroAsText", "render", "<text x={0} y={0} fill='#fff'>{readText('zero.txt')}</text>", "Path escapes project: zero.txt"},
    {"HugeCurvesFilled", "render", "<path x={0} y={0} d={d} fill='#fff' />", "Path has more than 1000000 segments", 30,
     "const d = 'M0 0' + ' C1e9 1e9 -1e9 2e9 5e8 -1e9'.repeat(200);"},
    {"HugeCurvesStroked", "render", "<path x={0} y={0} d={d} stroke='#fff' lineWidth={2} />",
     "Path has more than 1000000 segments", 30, "const d = 'M0 0' + ' C1e9 1e9 -1e9 2e9 5e8 -1e9'.repeat(200);"},
    {"TenMillionDiscs", "render",
     "canvas(64, 36, (c) => c.shapes((s) => { for (let i = 0; i < 1e7; i++) s.disc(i % 64, 1, 1, '#fff'); }))",
     "Frame has more than 1000000 shapes in batches"},
    {"TwoMillionBatchedDiscs", "render",
     "{ const g = globalThis as any; for (let i = 0; i < 10; i++) g.__velboShapes(new Float32Array(12 * 200000).fill(1)); return <group />; }",
     "Frame has more than 1000000 shapes in batches"},
    // Sound: totals a script's numbers drive, and samples no file may hold.
    {"MillionClicks", "score", "<group />", "Film has 1000000 sound effects, more than the 20000 a film plays", 30,
     "import { sfx } from 'velbo';", "sfx: Array.from({ length: 1e6 }, (_, i) => sfx.click(i / 1e6))"},
    {"TypingMillion", "score", "<group />", "Film has 1000000 sound effects, more than the 20000 a film plays", 30,
     "import { typing } from 'velbo';", "sfx: typing(0, 'x'.repeat(1e6))"},
    {"EffectGainOverflow", "score", "<group />", "Invalid samples in mix", 30, "", "sfx: [{ kind: 'click', atSecs: 0, gain: 1e39 }]"},
    {"TenMillionNotes", "score", "<group />", "notes \"bass\": 10000000 notes, more than the 25000 a score plays", 30,
     "import { notes } from 'velbo';", "sound: { music: [notes('bass', new Array(1e7).fill([0, 'C3']))] }"},
    {"RepeatedNotes", "score", "<group />", "more than the 25000 a score plays", 30,
     "import { notes } from 'velbo';", "sound: { music: [notes('hat', 'C3', { step: 1e-6, repeat: 1e9 })] }"},
    {"NotesPastTheScore", "score", "<group />", "notes \"hat\": 25001 notes in the score, more than the 25000 a score plays", 30,
     "import { notes } from 'velbo';",
     "sound: { music: [notes('hat', 'C3 '.repeat(20000), { step: 1e-5 }), notes('hat', 'C3 '.repeat(5001), { step: 1e-5 })] }"},
    {"TenThousandHits", "score", "<group />", "sound.effects: 10000 hits, more than the 5000 a film plays", 30,
     "import { hit } from 'velbo';", "sound: { effects: new Array(10000).fill(hit('zap', 0)) }"},
    {"LongDelayLines", "score", "<group />", "bytes of delay lines exceed 268435456 byte limit", 30,
     "import { part } from 'velbo';",
     "sound: { music: [part({ length: 1, render: () => { const c = new OfflineAudioContext(2, 600 * 48000, 48000);"
     " for (let i = 0; i < 50; i++) c.createDelay(180); } })] }"},
    {"ManyBuffers", "score", "<group />", "bytes of audio buffers exceed 1073741824 byte limit", 30,
     "import { part } from 'velbo';",
     "sound: { music: [part({ length: 1, render: (ctx) => { for (let i = 0; i < 24; i++) ctx.createBuffer(1, 1e8, 48000); } })] }"},
    {"LongImpulses", "score", "<group />", "bytes of convolution impulses exceed 268435456 byte limit", 30,
     "import { part } from 'velbo';",
     "sound: { music: [part({ length: 1, render: () => { const c = new OfflineAudioContext(1, 600 * 48000, 48000);"
     " const n = c.createOscillator(); n.start(0);"
     " for (let i = 0; i < 3; i++) { const v = c.createConvolver(); v.buffer = c.createBuffer(1, 600 * 48000, 48000); n.connect(v).connect(c.destination); }"
     " return c.startRendering(); } })] }"},
};

class HostileProject : public testing::TestWithParam<Hostile> {};

TEST_P(HostileProject, EndsWithAClearErrorWithinLimits) {
    const Hostile& h = GetParam();
    TempDir dir;
    dir.write("p/project.tsx", film(h));
    ASSERT_EQ(::mkfifo((dir.path() / "p" / "fifo.png").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir.path() / "p" / "fifo.txt").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir.path() / "p" / "zero.png");
    fs::create_symlink("/dev/zero", dir.path() / "p" / "zero.txt");
    fs::path out = dir.path() / "out";
    fs::create_directory(out);
    std::vector<std::string> arguments{h.command, (dir.path() / "p").string()};
    // Each writing command writes into `out`, which must stay empty.
    static const std::map<std::string, std::string> outputs{
        {"render", "frame.png"}, {"export", "film.mp4"}, {"score", "mix.wav"}, {"listen", "chart.png"}};
    if (auto o = outputs.find(h.command); o != outputs.end())
        arguments.insert(arguments.end(), {"-o", (out / o->second).string()});
    Watch watch;
    watch.residentBytes = std::size_t(2) << 30;
    watch.seconds = 300;
    Result r = runVelbo(arguments, watch);
    EXPECT_FALSE(r.overLimit) << "peak " << (r.peakBytes >> 20) << " MB";
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(h.error), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err; // velbo's line only
    EXPECT_EQ(fileNames(out), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Table, HostileProject, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Hostile>& p) { return std::string(p.param.name); });

// Shapes far larger than any frame, turned, scaled and clipped: velbo (the CPU canvas on
// a software device) draws them within limits, leaving nothing beside the output, and
// what it draws is what a merely large shape draws; the GPU canvas ends too.
struct Huge {
    const char* name;
    const char* command; // render or export
    std::string frame;   // the body of `frame: (t) => ...`
    std::string same;    // the same picture with moderate numbers
};

void PrintTo(const Huge& h, std::ostream* out) { *out << h.name; }

const std::string hugeWindow = "<rect x={0} y={0} w={40} h={20} rotation={10} clip>";
const Huge hugeShapes[] = {
    {"WideCircle", "render", "<circle x={0} y={0} r={3e9} fill='#fff' />", "<circle x={0} y={0} r={1e4} fill='#fff' />"},
    {"WideRing", "render", "<circle x={0} y={0} r={3e9} stroke='#fff' lineWidth={4} />",
     "<circle x={0} y={0} r={1e4} stroke='#fff' lineWidth={4} />"},
    // Beside the frame, within their bounds: every row of the frame meets them billions
    // of pixels away.
    {"WideCircleBeside", "render", "<circle x={3e9} y={3e9} r={3e9} fill='#fff' />",
     "<circle x={1e4} y={1e4} r={1e4} fill='#fff' />"},
    {"ScaledCircleBeside", "render", "<circle x={3e9} y={3e9} r={50} scaleX={6e7} scaleY={6e7} fill='#fff' />",
     "<circle x={1e4} y={1e4} r={50} scaleX={200} scaleY={200} fill='#fff' />"},
    {"LongTurnedRectBeside", "render", "<rect x={3e9} y={0} w={1e10} h={8} rotation={45} fill='#fff' />",
     "<rect x={1e4} y={0} w={1e5} h={8} rotation={45} fill='#fff' />"},
    {"ScaledCircle", "render", "<circle x={0} y={0} r={10} scaleX={6e7} scaleY={6e7} fill='#fff' />",
     "<circle x={0} y={0} r={10} scaleX={1e3} scaleY={1e3} fill='#fff' />"},
    {"LongTurnedRect", "render", "<rect x={0} y={0} w={1e10} h={8} rotation={45} fill='#fff' />",
     "<rect x={0} y={0} w={1e4} h={8} rotation={45} fill='#fff' />"},
    {"LongWedge", "render", "<path x={0} y={0} d='M-30 -4 L1e10 1e10 L-30 4 Z' fill='#fff' />",
     "<path x={0} y={0} d='M-30 -4 L1e4 1e4 L-30 4 Z' fill='#fff' />"},
    {"ClippedWideCircle", "render", hugeWindow + "<circle x={0} y={0} r={3e9} fill='#fff' /></rect>",
     hugeWindow + "<circle x={0} y={0} r={1e4} fill='#fff' /></rect>"},
    {"ClippedScaledCircle", "render", hugeWindow + "<circle x={0} y={0} r={10} scaleX={6e7} scaleY={6e7} fill='#fff' /></rect>",
     hugeWindow + "<circle x={0} y={0} r={10} scaleX={1e3} scaleY={1e3} fill='#fff' /></rect>"},
    {"ClippedTurnedRect", "render", hugeWindow + "<rect x={0} y={0} w={1e10} h={8} rotation={45} fill='#fff' /></rect>",
     hugeWindow + "<rect x={0} y={0} w={1e4} h={8} rotation={45} fill='#fff' /></rect>"},
    {"ClippedWideCircleBeside", "render", hugeWindow + "<circle x={3e9} y={3e9} r={3e9} fill='#fff' /></rect>",
     hugeWindow + "<circle x={1e4} y={1e4} r={1e4} fill='#fff' /></rect>"},
    {"ClippedWideCircleFilm", "export", hugeWindow + "<circle x={0} y={0} r={3e9} fill='#fff' /></rect>", ""},
};

class HugeShape : public testing::TestWithParam<Huge> {};

TEST_P(HugeShape, IsDrawnWithinLimitsAsALargeOne) {
    const Huge& h = GetParam();
    TempDir dir;
    dir.write("p/project.tsx", film({h.name, h.command, h.frame, ""}));
    fs::path out = dir.path() / "out";
    fs::create_directory(out);
    std::string name = h.command == std::string("render") ? "frame.png" : "film.mp4";
    Watch watch;
    watch.residentBytes = std::size_t(2) << 30;
    watch.seconds = 300; // only a hang reaches this
    Result r = runVelbo({h.command, (dir.path() / "p").string(), "-o", (out / name).string()}, watch);
    EXPECT_FALSE(r.overLimit) << "peak " << (r.peakBytes >> 20) << " MB";
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fileNames(out), std::set<std::string>{name});
    if (h.same.empty()) return;
    auto drawn = ImageCodec::decodeRaster(FileData::read(out / name));
    ASSERT_TRUE(drawn);
    // The moderate twin on the GPU canvas is the picture to match; the huge frame on
    // the GPU canvas must end too.
    dir.write("q/project.tsx", film({h.name, h.command, h.same, ""}));
    RuzodiRenderer twin(std::make_shared<RuzodiProject>(dir.path() / "q", std::nullopt));
    twin.keepOnGPU();
    PixelBuffer reference = twin.render(0)->picture();
    auto differences = flatDifferences(reference, *drawn, 8);
    EXPECT_TRUE(differences.empty()) << describe(differences);
    EXPECT_LE(farPixels(reference, *drawn, 64), 8u);
    RuzodiRenderer gpu(std::make_shared<RuzodiProject>(dir.path() / "p", std::nullopt));
    gpu.keepOnGPU();
    PixelBuffer onGPU = gpu.render(0)->picture();
    auto gpuDifferences = flatDifferences(reference, onGPU, 8);
    EXPECT_TRUE(gpuDifferences.empty()) << "on the GPU canvas: " << describe(gpuDifferences);
}

INSTANTIATE_TEST_SUITE_P(Table, HugeShape, testing::ValuesIn(hugeShapes),
                         [](const testing::TestParamInfo<Huge>& p) { return std::string(p.param.name); });

// Frames near a limit are drawn, in bounded memory: a dash pattern far finer than a pixel
// (as a solid line), and a wrapped text of as many characters as a text may have (each
// glyph is a path of its own for the segment cap).
TEST(HostileProject, DrawnWithinLimits) {
    const Hostile drawn[] = {
        {"Dash", "render", "<rect x={0} y={0} w={30} h={30} stroke='#fff' lineWidth={2} lineDash={[1e-9, 1e-9]} />", ""},
        {"WrappedText", "render", "<text x={32} y={18} w={60} fontSize={8} textWrap='wrap' fill='#fff'>{s}</text>", "", 30,
         "const s = 'words '.repeat(33334).slice(0, 200000);"},
    };
    for (const Hostile& h : drawn) {
        TempDir dir;
        dir.write("p/project.tsx", film(h));
        Watch watch;
        watch.residentBytes = std::size_t(1) << 30;
        watch.seconds = 300;
        Result r = runVelbo({"render", (dir.path() / "p").string(), "-o", (dir.path() / "frame.png").string()}, watch);
        EXPECT_FALSE(r.overLimit) << h.name << ": peak " << (r.peakBytes >> 20) << " MB";
        EXPECT_EQ(r.status, 0) << h.name << ": " << r.err;
    }
}

// `velbo mcp` given a line longer than its cap answers the parse error, keeps no more
// than the cap meanwhile, and answers the request on the next line.
TEST(HostileProject, McpLineOverTheCap) {
    TempDir dir;
    std::string input(std::size_t(64) << 20, 'x');
    input += "x\n{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n";
    fs::path file = dir.write("input", input);
    input.clear();
    input.shrink_to_fit();
    Watch watch;
    watch.residentBytes = std::size_t(1) << 30;
    watch.seconds = 300; // only a hang reaches this
    Result r = runProgram("/bin/sh", {"-c", "exec \"$0\" mcp < \"$1\"", VELBO_EXE, file.string()}, watch);
    EXPECT_FALSE(r.overLimit) << "peak " << (r.peakBytes >> 20) << " MB";
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})");
    EXPECT_NE(r.out.substr(r.out.find('\n')).find(R"("id":2)"), std::string::npos) << r.out;
}

} // namespace
} // namespace velbo::test
