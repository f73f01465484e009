#pragma once

#include "engine/msl/MetalToken.hpp"
#include "engine/msl/MetalTranslator.hpp"
#include "engine/msl/MetalType.hpp"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace velbo {

struct MetalExpression;
struct MetalStatement;
struct MetalFunction;
using MetalExpressionRef = std::shared_ptr<MetalExpression>;
using MetalStatementRef = std::unique_ptr<MetalStatement>;

// A named value: a local, a parameter, a program-scope constant or a sampler.
struct MetalVariable {
    enum class Kind { local, parameter, global, sampler };
    // How a parameter is passed.
    enum class Passing { value, inout, buffer };

    Kind kind = Kind::local;
    std::string name;
    std::string glslName;
    MetalType type;
    MetalSourcePosition position;
    bool readOnly = false;
    Passing passing = Passing::value;
    bool pointer = false;      // a buffer parameter written T*: indexed as an array
    std::string addressSpace;  // of a buffer parameter: "constant" or "device"
    std::string attribute;     // of an entry point's parameter: "buffer", "texture", "vertex_id", "stage_in"…
    int attributeIndex = -1;
    MetalExpressionRef initialiser; // program-scope constants
    bool constantValue = false;     // its value is a constant expression
    MetalSamplerState sampler;      // Kind::sampler
    bool pixelCoordinates = false;  // a sampler read with coordinates in texels (coord::pixel)
    int samplerOrder = -1;
};

struct MetalExpression {
    enum class Kind {
        literal,     // text: the GLSL literal
        variable,    // variable
        member,      // args[0].member (memberIndex)
        swizzle,     // args[0].text
        index,       // args[0][args[1]]
        call,        // function(args)
        construct,   // type(args): vectors, matrices, structs (missing members are zero), arrays
        builtin,     // text(args), a built-in function of the translator's table
        texture,     // args[0] is the texture, text the method
        unary,       // text args[0]
        postfix,     // args[0] text
        binary,      // args[0] text args[1]
        assign,      // args[0] text args[1]
        conditional, // args[0] ? args[1] : args[2]
        convert,     // type(args[0])
        comma,       // args[0], args[1]
    };

    Kind kind = Kind::literal;
    MetalType type;
    MetalSourcePosition position;
    bool lvalue = false;
    bool constant = false; // a constant expression
    std::string text;
    const MetalVariable* variable = nullptr;
    const MetalFunction* function = nullptr;
    int memberIndex = -1;
    std::vector<MetalExpressionRef> args;
};

struct MetalStatement {
    enum class Kind { block, declare, expression, branch, forLoop, whileLoop, doLoop, switchBlock, caseLabel, defaultLabel,
                      breakJump, continueJump, returnJump, discard, empty };

    Kind kind = Kind::empty;
    MetalSourcePosition position;
    std::vector<MetalStatementRef> body;               // block, switch
    std::vector<std::pair<MetalVariable*, MetalExpressionRef>> declarations;
    MetalExpressionRef expression;                     // expression, condition, return value, case value
    MetalExpressionRef step;                           // for
    MetalStatementRef init, then, otherwise;           // for init; if branches; loop body in then
    bool constDeclaration = false;
};

struct MetalFunction {
    enum class Stage { none, vertex, fragment };

    std::string name;
    std::string glslName;
    MetalType result;
    std::vector<MetalVariable*> parameters;
    std::vector<MetalExpressionRef> defaults; // per parameter, null without a default
    Stage stage = Stage::none;
    bool earlyFragmentTests = false;          // [[early_fragment_tests]]: depth and stencil tests run first
    MetalStatementRef body;                    // null for a declaration without definition
    MetalSourcePosition position;
};

// The parsed and checked program: everything in source order.
struct MetalProgram {
    std::deque<MetalStruct> structs;
    std::deque<MetalVariable> variables; // owns every variable
    std::deque<MetalFunction> functions;
    std::vector<MetalVariable*> globals; // constants and samplers, in order
};

} // namespace velbo
