/*
 * Decodes a frame as a list of layers, each a scene id with a root node, from JSON text or an
 * already parsed value.
 */
#include "Frame.hpp"

#include "NestingDepth.hpp"

namespace velbo {

Frame::Layer Frame::Layer::decode(JSONValue json, const JSONPath& path) {
    static const JSONKeys keys{"sceneId", "root"};
    JSONRecord r(json, path, keys);
    Layer layer;
    layer.sceneId = r.text(0);
    layer.root = r.record(1, Node::decode);
    return layer;
}

Frame Frame::decode(JSONValue json, const JSONPath& path) {
    static const JSONKeys keys{"layers"};
    JSONRecord r(json, path, keys);
    // Declared before the list is read, so that it stays alive while all the layers are decoded.
    NestingDepth::Frame budget;
    Frame frame;
    frame.layers = JSONReader::list(r.required(0), r.pathOf(0), Layer::decode);
    return frame;
}

Frame Frame::decodeText(std::string_view json) {
    auto document = JSONDocument::parse(json);
    return decode(document->root());
}

} // namespace velbo
