/*
 * Runs the whole path from Metal source to a pair of GLSL shaders. The pieces go through one
 * preprocessor and one parser into a single program, whose buffer structs are then checked and
 * padded. After that the two entry points are looked up and the vertex result is laid out as
 * varyings. Both emitters work from the same program and the same varyings, and their bindings are
 * merged into one list.
 */
#include "engine/msl/MetalTranslator.hpp"

#include "engine/msl/GLSLEmitter.hpp"
#include "engine/msl/MetalParser.hpp"
#include "engine/msl/MetalPreprocessor.hpp"

#include <algorithm>

namespace velbo {

namespace {

// Structs read from buffers get a pad word where std430 would pack a 4-byte member
// into a float3's fourth word, so both sides agree on every offset.
void padForBuffers(const MetalType& type) {
    if (type.base != MetalType::Base::structType || !type.record) return;
    // The marks are written to the shared struct itself, so they hold wherever the type is used.
    auto* s = const_cast<MetalStruct*>(type.record);
    if (s->padded) return;
    // Set before the members are visited, so a struct reached again by another path is not
    // processed twice.
    s->padded = true;
    for (std::size_t i = 0; i < s->members.size(); ++i) {
        auto& m = s->members[i];
        bool three = m.type.rows == 3 && m.type.columns == 0 && m.type.dims.empty() && !m.type.packed;
        // For a float3 followed by a float, std430 would put the float at offset 12, but Metal
        // gives the float3 16 bytes; the pad word moves the float to 16. A next member aligned to
        // 8 or 16 lands there without help.
        m.padAfter = three && i + 1 < s->members.size() && s->members[i + 1].type.std430Alignment() == 4;
        if (m.type.base == MetalType::Base::boolType) metalFail(m.position, "bool members of buffer structs are not supported");
        // GLSL holds them as 32-bit values, which would move every later member.
        if (m.type.narrow) metalFail(m.position, "buffers of 16-bit and 8-bit types are not supported");
        padForBuffers(m.type);
    }
}

const MetalFunction* findEntry(const MetalProgram& program, const std::string& name, MetalFunction::Stage stage,
                               const MetalSourcePosition& fallback) {
    for (const auto& f : program.functions) {
        // A declaration without a body is passed over. The first definition with the name decides,
        // and one of the wrong stage is an error.
        if (f.name != name || !f.body) continue;
        if (f.stage != stage)
            metalFail(f.position, "'" + name + "' is not a " + (stage == MetalFunction::Stage::vertex ? "vertex" : "fragment") + " function");
        return &f;
    }
    metalFail(fallback, std::string("no ") + (stage == MetalFunction::Stage::vertex ? "vertex" : "fragment") + " function named '" + name + "'");
}

} // namespace

MetalTranslation MetalTranslator::translate(const std::vector<MetalSourcePiece>& pieces, const std::string& vertexEntry,
                                            const std::string& fragmentEntry) {
    MetalPreprocessor preprocessor;
    for (const auto& piece : pieces) preprocessor.add(piece);
    MetalProgram program;
    MetalParser parser(preprocessor.finish(), program);
    parser.parse();

    // Covers helper functions as well as entry points. Structs that no buffer parameter reaches
    // keep their layout and may hold bool members.
    for (const auto& f : program.functions)
        for (const MetalVariable* p : f.parameters)
            if (p->passing == MetalVariable::Passing::buffer) padForBuffers(p->type);

    MetalSourcePosition fallback;
    // A missing entry point has no place of its own in the source, so it is reported at the start
    // of the program_source piece, or else of the first piece.
    for (const auto& piece : pieces)
        if (piece.name == "program_source" || !fallback.piece) fallback.piece = &piece.name;
    const MetalFunction* vertex = findEntry(program, vertexEntry, MetalFunction::Stage::vertex, fallback);
    const MetalFunction* fragment = findEntry(program, fragmentEntry, MetalFunction::Stage::fragment, fallback);

    std::map<std::string, GLSLVarying> varyings;
    if (vertex->result.isStruct()) {
        int location = 0;
        for (const auto& m : vertex->result.record->members) {
            // The position is not passed as a varying and uses up no location.
            if (m.attribute == "position") continue;
            GLSLVarying v;
            v.location = location;
            // For uv, a four-column matrix and a normal, in that order, the locations are 0, 1 and
            // 5.
            location += std::max(1, m.type.columns); // a matrix takes a location per column
            v.type = m.type;
            // GLSL does not interpolate integers, so types other than float must be flat even
            // without the attribute.
            if (m.attribute == "flat" || m.type.base != MetalType::Base::floatType) v.interpolation = "flat";
            else if (m.attribute == "center_no_perspective") v.interpolation = "noperspective";
            varyings[m.name] = v;
        }
    }

    MetalTranslation translation;
    GLSLEmitter vertexEmitter(program, *vertex, varyings);
    translation.vertexGLSL = vertexEmitter.emit();
    GLSLEmitter fragmentEmitter(program, *fragment, varyings);
    translation.fragmentGLSL = fragmentEmitter.emit();
    translation.colourOutputs = fragmentEmitter.colourOutputs();

    // One list for both stages, sorted by binding.
    std::vector<MetalBinding> all = vertexEmitter.bindings();
    for (const auto& b : fragmentEmitter.bindings()) {
        // A binding used by both stages keeps the vertex entry and only gains the fragment flag,
        // so each number is listed once.
        auto same = std::find_if(all.begin(), all.end(), [&](const MetalBinding& a) { return a.binding == b.binding; });
        if (same == all.end()) all.push_back(b);
        else same->fragment = true;
    }
    std::sort(all.begin(), all.end(), [](const MetalBinding& a, const MetalBinding& b) { return a.binding < b.binding; });
    translation.bindings = std::move(all);
    return translation;
}

} // namespace velbo
