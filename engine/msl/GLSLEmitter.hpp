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
    using Substitution = std::map<const MetalVariable*, const MetalVariable*>;

    std::string function(const MetalFunction& f, const std::vector<const MetalVariable*>& buffers, const MetalSourcePosition& at);
    void statement(const MetalStatement& s, int depth, std::string& out);
    std::string expression(const MetalExpression& e, int context = 0);
    std::string expressionText(const MetalExpression& e, int context);
    std::string base(const MetalExpression& e);
    std::string zero(const MetalType& type);
    std::string construct(const MetalExpression& e);
    std::string declaration(const MetalType& type, const std::string& name) const;
    std::string helper(const std::string& name, const MetalType& type, const MetalType& second, const MetalType& result);
    bool vertexStage() const { return entry_.stage == MetalFunction::Stage::vertex; }
    const MetalVariable* root(const MetalVariable* v) const;
    std::string resource(const MetalVariable* v);
    std::string structText(const MetalStruct& s) const;
    static bool uniformBlock(const MetalVariable* v);
    std::string bufferBlock(const MetalVariable* v) const;
    std::string mainFunction();

    const MetalProgram& program_;
    const MetalFunction& entry_;
    std::map<std::string, GLSLVarying> varyings_;
    Substitution substitution_;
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
