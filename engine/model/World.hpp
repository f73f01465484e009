#pragma once

#include "engine/base/JSONReader.hpp"

#include <memory>
#include <string>

namespace velbo {

// The 3D scene a "scene3d" command carries. The 3D renderer decodes its fields;
// until it reads them the object is kept whole and unchanged, together with the
// document it lives in.
struct World {
    std::shared_ptr<const JSONDocument> document;
    JSONValue value;

    static World decode(JSONValue json, const JSONPath& path) {
        JSONReader::object(json, path);
        return {json.document()->shared_from_this(), json};
    }
    std::string text() const { return document->text(value); }
    friend bool operator==(const World& a, const World& b) {
        return (a.document == b.document && a.value.index() == b.value.index()) || a.text() == b.text();
    }
};

} // namespace velbo
