/*
 * Builds JSON for worlds and their parts, and decodes it with the engine's own reader. The
 * builders return a fresh value on each call, so a test can change or remove keys without
 * affecting another. `record` and `decode` turn the value into text and parse that again, which
 * takes a test through the same reading step as text from a script. Nothing is caught here, so an
 * exception from parsing or decoding reaches the test.
 */
#pragma once

#include "engine/base/JSONReader.hpp"
#include "engine/model/World.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace velbo::test {

// Small 3D worlds as a script writes them, to be changed key by key in a test.
struct WorldJSON {
    using json = nlohmann::json;

    // Every required key, nothing drawn: a camera 5 units back on +z.
    static json minimal() {
        // The last four numbers of `camWorld` hold the position, here 0, 0, 5.
        return json::parse(R"({"camWorld":[1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,5,1],"camFov":50,"camNear":0.1,
            "camFar":100,"envBlur":0,"envIntensity":1,"exposure":1,"time":0,"hasEnv":false,"transparent":false,
            "neutralTone":true,"envPreset":0,"draws":[],"lights":[],"textures":[],
            "grade":{"aberration":0,"vignette":0,"grain":0,"fade":0,"fadeColor":[0,0,0],"tint":[1,1,1]},
            "bloom":{"strength":0,"radius":0,"threshold":0}})");
    }
    static std::string minimalText() { return minimal().dump(); }

    static json identity() { return json::array({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}); }

    static json draw(const std::string& kind, int id = 1) {
        // nlohmann makes an object of a brace list whose items are all pairs starting with a
        // string; any other list becomes an array.
        return {{"id", id}, {"kind", kind}, {"renderOrder", 0}, {"world", identity()}};
    }
    static json shape(const std::string& kind, json params, json points = nullptr) {
        json s = {{"kind", kind}, {"params", std::move(params)}};
        // Without points the key is left out altogether, not written as null.
        if (!points.is_null()) s["points"] = std::move(points);
        return s;
    }
    static json light(const std::string& kind) {
        // The three position numbers differ, as do the three colour numbers, so a swapped
        // component shows up.
        return {{"kind", kind}, {"pos", {1, 2, 3}}, {"colorRGB", {1, 0.5, 0.25}}, {"intensity", 2}};
    }
    static json material(const std::string& kind) {
        json m = json::parse(R"({"id":3,"side":"front","blending":"normal","colorRGB":[1,1,1],
            "emissiveRGB":[0,0,0],"sheenRGB":[0,0,0],"roughness":0.5,"metalness":0,"clearcoat":0,
            "clearcoatRoughness":0,"opacity":1,"emissiveIntensity":1,"sheen":0,"sheenRoughness":1,"anisotropy":0,
            "alphaTest":0,"depthWrite":true,"depthTest":true,"transparent":false,"shadowCatcher":false,"mapId":0,
            "normalMapId":0,"roughnessMapId":0,"metalnessMapId":0,"emissiveMapId":0})");
        // Added after parsing, so the fixed text above serves every kind of material.
        m["kind"] = kind;
        return m;
    }

    // One record decoded alone, e.g. record<World::Material>(material("basic")).
    template <class Record>
    static Record record(const json& value) {
        auto document = JSONDocument::parse(value.dump());
        return Record::decode(document->root(), JSONPath{});
    }
    static World decode(const json& world) {
        auto document = JSONDocument::parse(world.dump());
        return World::decode(document->root(), JSONPath{});
    }
};

} // namespace velbo::test
