#pragma once

#include "engine/msl/MetalToken.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace velbo {

struct MetalStruct;

// A value type of the translated subset: scalars, vectors, matrices (columns of
// vectors), structs, textures and samplers, each possibly an array.
struct MetalType {
    enum class Base { voidType, boolType, intType, uintType, floatType, structType, texture, sampler };

    Base base = Base::voidType;
    int rows = 1;          // vector size, or a matrix's rows; 1 for scalars
    int columns = 0;       // matrix columns; 0 when not a matrix
    std::vector<int> dims; // array dimensions, outermost first
    const MetalStruct* record = nullptr;
    bool narrow = false;   // written as half, short, char…: no layout of its own in buffers
    // A packed vector (packed_float3…): as a value the plain vector, but stored in structs
    // and buffers without padding, aligned to its scalar. Locals drop the flag.
    bool packed = false;

    static MetalType scalar(Base base) { return MetalType{base, 1, 0, {}, nullptr, false, false}; }
    static MetalType vector(Base base, int rows) { return MetalType{base, rows, 0, {}, nullptr, false, false}; }
    static MetalType matrix(int columns, int rows) { return MetalType{Base::floatType, rows, columns, {}, nullptr, false, false}; }

    bool isVoid() const { return base == Base::voidType && dims.empty(); }
    bool isArray() const { return !dims.empty(); }
    bool isNumeric() const { return dims.empty() && (base == Base::boolType || base == Base::intType || base == Base::uintType || base == Base::floatType); }
    bool isScalar() const { return isNumeric() && rows == 1 && columns == 0; }
    bool isVector() const { return isNumeric() && rows > 1 && columns == 0; }
    bool isMatrix() const { return isNumeric() && columns > 0; }
    bool isInteger() const { return isNumeric() && columns == 0 && (base == Base::intType || base == Base::uintType); }
    bool isStruct() const { return dims.empty() && base == Base::structType; }
    bool isTexture() const { return dims.empty() && base == Base::texture; }
    bool isSampler() const { return dims.empty() && base == Base::sampler; }
    bool isOpaque() const { return base == Base::texture || base == Base::sampler; }

    MetalType element() const;  // the type without its outermost array dimension
    MetalType scalarType() const { return scalar(base); }
    MetalType withBase(Base b) const;
    MetalType unpacked() const; // the same type as a local holds it
    int components() const { return columns > 0 ? rows * columns : rows; }

    bool operator==(const MetalType& other) const;
    bool operator!=(const MetalType& other) const { return !(*this == other); }

    std::string metalName() const; // for messages
    std::string glslName() const;  // without array dimensions
    std::string glslDims() const;  // "[3][2]"

    // Metal's own layout of the type in a buffer, in bytes; std430 alignment for comparison.
    std::uint32_t metalSize() const;
    std::uint32_t metalAlignment() const;
    std::uint32_t std430Alignment() const;
};

struct MetalStructMember {
    std::string name;
    MetalSourcePosition position;
    MetalType type;
    std::string attribute; // "position", "color", "flat", "user"…; empty without one
    int attributeIndex = -1;
    bool padAfter = false; // a float3 followed by a 4-byte member: std430 needs a pad word
    std::string glslName;
};

struct MetalStruct {
    std::string name;
    std::string glslName;
    std::vector<MetalStructMember> members;
    bool padded = false; // carries pad members in GLSL so its buffer layout is Metal's

    const MetalStructMember* member(const std::string& n) const;
    int memberIndex(const std::string& n) const;
    std::vector<std::uint32_t> metalOffsets() const;
};

} // namespace velbo
