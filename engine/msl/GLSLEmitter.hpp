#pragma once

#include "engine/msl/MetalAST.hpp"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace velbo {

// One varying between the stages: written by the vertex function, read by the fragment's stage input.
struct GLSLVarying {
    int location = 0;
    MetalType type;
    std::string interpolation; // "flat", "noperspective" or empty
};

// Prints one stage of a checked program as GLSL 450: the functions reachable from the
// entry point (a copy per distinct set of buffers a function is handed), the resources
// they use in descriptor set 0, and a main() that feeds the entry point and stores its result.
class GLSLEmitter {
public:
    GLSLEmitter(const MetalProgram& program, const MetalFunction& entry, std::map<std::string, GLSLVarying> varyings);

    std::string emit();
    const std::vector<MetalBinding>& bindings() const { return bindings_; }
    std::uint32_t colourOutputs() const { return colourOutputs_; }

private:
    // Buffer parameters map to the buffer they stand for, or to null when passed a copy.
    using Substitution = std::map<const MetalVariable*, const MetalVariable*>;
    // What one copy of a function is made for: the buffers its buffer parameters stand for
    // (null: a copy of a value read from one) and how its sampler parameters read.
    struct Instance {
        std::vector<const MetalVariable*> buffers;
        std::vector<int> samplerModes; // 0 normalized, 1 texels nearest, 2 texels linear
    };

    std::string function(const MetalFunction& f, const Instance& instance, const MetalSourcePosition& at);
    void statement(const MetalStatement& s, int depth, std::string& out);
    std::string expression(const MetalExpression& e, int context = 0, bool asStored = false);
    std::string expressionText(const MetalExpression& e, int context);
    std::string base(const MetalExpression& e);
    std::string zero(const MetalType& type);
    std::string construct(const MetalExpression& e);
    std::string declaration(const MetalType& type, const std::string& name) const;
    std::string helper(const std::string& name, const MetalType& type, const MetalType& second, const MetalType& result);
    bool vertexStage() const { return entry_.stage == MetalFunction::Stage::vertex; }
    const MetalVariable* root(const MetalVariable* v) const;
    bool byValue(const MetalVariable* v) const;
    int samplerMode(const MetalExpression& sampler) const;
    std::string stored(const MetalExpression& e, int context = 2); // as stored: a packed vector stays an array
    static bool packedStorage(const MetalExpression& e);
    std::string repack(const MetalType& type, const std::string& text, bool constant, bool toStorage);
    std::string unpack(const MetalType& type, const std::string& text, bool constant);
    std::string pack(const MetalType& type, const std::string& text, bool constant);
    static std::string storageName(const MetalType& type, bool storage);
    std::string resource(const MetalVariable* v);
    std::string structText(const MetalStruct& s) const;
    static bool uniformBlock(const MetalVariable* v);
    std::string bufferBlock(const MetalVariable* v) const;
    std::string mainFunction();

    const MetalProgram& program_;
    const MetalFunction& entry_;
    std::map<std::string, GLSLVarying> varyings_;
    Substitution substitution_;
    std::map<const MetalVariable*, int> samplerModes_;
    std::map<std::string, std::string> instances_; // key → GLSL name
    std::map<std::string, int> instanceCounts_;
    std::vector<const MetalFunction*> stack_;
    std::string functions_;
    std::string helpers_;
    std::set<std::string> helperKeys_;
    std::set<const MetalVariable*> usedGlobals_;
    std::set<const MetalVariable*> usedResources_;
    std::vector<MetalBinding> bindings_;
    std::vector<MetalType> switchTypes_;
    std::uint32_t colourOutputs_ = 1;
    int depth_ = 0;
};

} // namespace velbo
