#pragma once

#include "Node.hpp"
#include "engine/base/JSONReader.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace velbo {

// One decoded frame description: its layers, bottom first.
struct Frame {
    struct Layer {
        std::string sceneId;
        Node root;

        static Layer decode(JSONValue json, const JSONPath& path);
        friend bool operator==(const Layer&, const Layer&) = default;
    };

    std::vector<Layer> layers;

    // All or nothing: the first missing or mistyped field fails the whole frame
    // with a RuzodiError naming the field's path.
    static Frame decodeText(std::string_view json);
    static Frame decode(JSONValue json, const JSONPath& path = {});
    friend bool operator==(const Frame&, const Frame&) = default;
};

} // namespace velbo
