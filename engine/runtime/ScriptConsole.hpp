#pragma once

#include <functional>
#include <string_view>

namespace velbo {

class JSContext;

// The script's `console`: log, info, warn, error and debug (and dir and assert) format
// their arguments as a JavaScript runtime does (strings as they are, other values in
// an inspected form on one line, printf-style %s %d %i %f %j %o %O %c) and hand one
// entry per call to a sink. The engine's other console methods stay silent.
class ScriptConsole {
public:
    enum class Level { log, info, warn, error, debug };
    using Sink = std::function<void(Level, std::string_view text)>;

    // Installs the methods into the context's `console` (made when it has none).
    // Without a sink, entries go to standard error. Throws RuzodiError when the
    // console's own script fails.
    static void install(JSContext& js, Sink sink = {});

    // Writes the text and a line break to standard error in one piece, so that
    // other writers' lines (such as export progress) never cut into it.
    static void writeToStandardError(Level level, std::string_view text);
};

} // namespace velbo
