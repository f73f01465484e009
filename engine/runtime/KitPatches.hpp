#pragma once

#include "JSValue.hpp"

#include <span>
#include <string>

namespace velbo {

class JSContext;
class Modules;

// Load-time fixes for a project's own script kit (modules in a folder ending in
// "_kit"): kits lag behind the engine, so right after such a module has run its
// exports are wired to the current script library and engine globals. The module
// id's ending picks the patch; marker texts in the source pick what it does.
class KitPatches {
public:
    // Patches `exports` of the module `id` whose source (before transpiling) is
    // `source`. Script-library modules and other ids are left alone. A patch that
    // throws fails with "<id>: <exception text>".
    static void apply(Modules& modules, const std::string& id, const std::string& source, const JSValue& exports);

    // The audio step alone: copies the audio library's exports (stage, voices, sfx,
    // foley, ducking, in that order) over the kit's own writable ones.
    static void patchAudio(JSContext& js, const std::string& id, const JSValue& api, std::span<const JSValue> libraries);
};

} // namespace velbo
