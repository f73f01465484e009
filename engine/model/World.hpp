#pragma once

#include "engine/base/JSONReader.hpp"

#include <memory>

namespace velbo {

// The 3D scene a "scene3d" command carries. The 3D renderer decodes its fields;
// until it reads them the object is kept whole and unchanged.
struct World {
    std::shared_ptr<const Json> json;

    static World decode(const Json& value, const JSONPath& path) {
        return {std::make_shared<const Json>(JSONReader::object(value, path))};
    }
    friend bool operator==(const World& a, const World& b) {
        return a.json == b.json || (a.json && b.json && *a.json == *b.json);
    }
};

} // namespace velbo
