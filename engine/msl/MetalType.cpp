/*
 * Names shader value types in Metal and GLSL and computes where they lie in a Metal buffer. Size,
 * alignment and member offsets call one another: a struct's size comes from its offsets, and those
 * come from the size and alignment of its members, down through nested records. Nothing is cached,
 * so each call walks the record again, and a record must outlive the types that point to it.
 */
#include "engine/msl/MetalType.hpp"

namespace velbo {

// Drops the outermost dimension, so [3][2] becomes [2]; a type that is no array comes back
// unchanged.
MetalType MetalType::element() const {
    MetalType e = *this;
    if (!e.dims.empty()) e.dims.erase(e.dims.begin());
    return e;
}

// The record is cleared because it belongs to the old base; rows, columns, dimensions and flags
// stay, so a float3 turns into an int3.
MetalType MetalType::withBase(Base b) const {
    MetalType t = *this;
    t.base = b;
    t.record = nullptr;
    return t;
}

MetalType MetalType::unpacked() const {
    MetalType t = *this;
    t.packed = false;
    return t;
}

// packed and narrow are left out, so packed_float3 equals float3 although the two are stored
// differently. Records compare by address, not by their members.
bool MetalType::operator==(const MetalType& other) const {
    return base == other.base && rows == other.rows && columns == other.columns && dims == other.dims &&
           record == other.record;
}

namespace {

const char* metalScalar(MetalType::Base base) {
    switch (base) {
    case MetalType::Base::voidType: return "void";
    case MetalType::Base::boolType: return "bool";
    case MetalType::Base::intType: return "int";
    case MetalType::Base::uintType: return "uint";
    case MetalType::Base::floatType: return "float";
    case MetalType::Base::texture: return "texture2d<float>";
    case MetalType::Base::sampler: return "sampler";
    case MetalType::Base::structType: return "struct";
    }
    return "";
}

std::string dimsText(const std::vector<int>& dims) {
    std::string s;
    for (int d : dims) s += "[" + std::to_string(d) + "]";
    return s;
}

} // namespace

std::string MetalType::metalName() const {
    std::string s;
    if (base == Base::structType && record) s = record->name;
    else s = std::string(packed ? "packed_" : "") + metalScalar(base);
    if (columns > 0) s += std::to_string(columns) + "x" + std::to_string(rows);
    else if (rows > 1) s += std::to_string(rows);
    return s + dimsText(dims);
}

std::string MetalType::glslName() const {
    switch (base) {
    case Base::voidType: return "void";
    case Base::texture: return "texture2D";
    case Base::sampler: return "sampler";
    case Base::structType: return record ? record->glslName : "void";
    default: break;
    }
    // Columns come first: 4 columns of 3 rows give mat4x3, while a square 3 by 3 is mat3.
    if (columns > 0) return columns == rows ? "mat" + std::to_string(columns) : "mat" + std::to_string(columns) + "x" + std::to_string(rows);
    if (rows == 1) return metalScalar(base);
    const char* prefix = base == Base::boolType ? "bvec" : base == Base::intType ? "ivec" : base == Base::uintType ? "uvec" : "vec";
    return prefix + std::to_string(rows);
}

std::string MetalType::glslDims() const { return dimsText(dims); }

std::uint32_t MetalType::metalAlignment() const {
    if (base == Base::structType && record) {
        std::uint32_t a = 1;
        for (const auto& m : record->members) a = std::max(a, m.type.metalAlignment());
        return a;
    }
    std::uint32_t scalarSize = base == Base::boolType ? 1 : 4;
    if (packed) return scalarSize;
    // Three-component vectors align like four-component ones: float3 gets 16, while packed_float3
    // has already returned 4.
    int vectorRows = rows == 3 ? 4 : rows;
    return scalarSize * static_cast<std::uint32_t>(vectorRows);
}

std::uint32_t MetalType::metalSize() const {
    std::uint32_t count = 1;
    for (int d : dims) count *= static_cast<std::uint32_t>(d);
    std::uint32_t one = 0;
    if (base == Base::structType && record) {
        std::uint32_t end = 0;
        auto offsets = record->metalOffsets();
        for (std::size_t i = 0; i < record->members.size(); ++i) end = offsets[i] + record->members[i].type.metalSize();
        std::uint32_t a = metalAlignment();
        // Rounds up so that array elements stay aligned: a float3 followed by a float ends at 20
        // and takes 32 bytes.
        one = (end + a - 1) / a * a;
    } else {
        MetalType columnType = *this;
        columnType.dims.clear();
        columnType.columns = 0;
        // A column takes up its alignment, padding included: float3x3 is 3 times 16, so 48 bytes.
        one = columnType.metalAlignment() * static_cast<std::uint32_t>(columns > 0 ? columns : 1);
        if (rows == 1 && columns == 0) one = base == Base::boolType ? 1 : 4;
        if (packed) one = 4 * static_cast<std::uint32_t>(rows);
    }
    return one * count;
}

std::uint32_t MetalType::std430Alignment() const {
    if (base == Base::structType && record) {
        // Starts at 4, as bool counts as a 4-byte scalar here, unlike in metalAlignment.
        std::uint32_t a = 4;
        for (const auto& m : record->members) a = std::max(a, m.type.std430Alignment());
        return a;
    }
    if (packed) return 4; // stored as an array of scalars
    return 4u * static_cast<std::uint32_t>(rows == 3 ? 4 : rows);
}

const MetalStructMember* MetalStruct::member(const std::string& n) const {
    int i = memberIndex(n);
    // Points into members, so it is valid only until that vector changes.
    return i < 0 ? nullptr : &members[static_cast<std::size_t>(i)];
}

int MetalStruct::memberIndex(const std::string& n) const {
    for (std::size_t i = 0; i < members.size(); ++i)
        if (members[i].name == n) return static_cast<int>(i);
    return -1;
}

std::vector<std::uint32_t> MetalStruct::metalOffsets() const {
    std::vector<std::uint32_t> offsets;
    std::uint32_t at = 0;
    for (const auto& m : members) {
        std::uint32_t a = m.type.metalAlignment();
        // Rounds up to the member's alignment: float, float3, float lie at 0, 16 and 32; with
        // packed_float3 in the middle, at 0, 4 and 16.
        at = (at + a - 1) / a * a;
        offsets.push_back(at);
        at += m.type.metalSize();
    }
    return offsets;
}

} // namespace velbo
