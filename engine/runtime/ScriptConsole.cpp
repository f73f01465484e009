/*
 * Gives a script context console methods that format their text in JavaScript and deliver it
 * through C++. install wraps the sink in a native writer, evaluates the embedded script to a
 * function and calls it with that writer and the console object, on which the function puts its
 * methods. After that, a logging call is formatted inside the script, reaches the writer as a
 * level number and one finished string, and goes on to the sink. Both sides must agree on the
 * level numbers, which the script holds as plain integers and the C++ side as positions in an
 * array.
 */
#include "ScriptConsole.hpp"

#include "JSContext.hpp"

#include <array>
#include <cstdio>
#include <string>

namespace velbo {

namespace {

// Called with the native writer; fills `console` with methods that format their
// arguments the way a JavaScript runtime does. Getters are never run and every count
// is bounded (depth, items per container, string length, output size), so logging
// a huge or cyclic value stays cheap.
constexpr std::string_view consoleScript = R"JS((function (write, target) {
  "use strict";
  const maxDepth = 2, maxItems = 100, maxString = 10000, maxOutput = 1 << 20, maxValues = 100000;
  const builtinToString = new Set([Object, Array, Error, Date, RegExp, Function, Number, String, Boolean, Symbol]
    .map((c) => c.prototype.toString));
  const escapes = { "\b": "\\b", "\t": "\\t", "\n": "\\n", "\f": "\\f", "\r": "\\r", "\\": "\\\\" };
  const identifier = /^[A-Za-z_$][\w$]*$/;
  // What the engine puts on errors besides the name and message.
  const errorInternals = new Set(["line", "column", "sourceURL", "stack", "message"]);

  function quote(s) {
    let q = "'";
    if (s.includes("'")) {
      if (!s.includes('"')) q = '"';
      else if (!s.includes("`") && !s.includes("${")) q = "`";
    }
    let out = s.replace(/[\x00-\x1f\x7f\\]/g, (c) => escapes[c] || "\\x" + c.charCodeAt(0).toString(16).toUpperCase().padStart(2, "0"));
    if (q === "'") out = out.replace(/'/g, "\\'");
    return q + out + q;
  }

  const plural = (n, word) => n + " " + word + (n === 1 ? "" : "s");
  const number = (n) => (Object.is(n, -0) ? "-0" : String(n));
  const keyText = (k) => (typeof k === "symbol" ? "[" + String(k) + "]" : identifier.test(k) ? k : quote(k));

  // The name of the nearest constructor on the prototype chain; null for a null prototype.
  function constructorName(o) {
    for (let p = o; p !== null; p = Object.getPrototypeOf(p)) {
      const d = Object.getOwnPropertyDescriptor(p, "constructor");
      if (d && typeof d.value === "function" && typeof d.value.name === "string" && d.value.name !== "") return d.value.name;
    }
    return null;
  }

  function state(depth) {
    return { depth, seen: [], refs: new Map(), spent: 0, values: 0 };
  }
  const exhausted = (st) => st.spent > maxOutput || st.values > maxValues;

  function primitive(v, st) {
    let s;
    switch (typeof v) {
      case "string":
        s = v.length > maxString ? quote(v.slice(0, maxString)) + "... " + plural(v.length - maxString, "more character") : quote(v);
        break;
      case "number": s = number(v); break;
      case "bigint": s = String(v) + "n"; break;
      default: s = String(v);
    }
    st.spent += s.length;
    return s;
  }

  function value(v, depth, st) {
    st.values++;
    if (v === null || (typeof v !== "object" && typeof v !== "function")) return primitive(v, st);
    return object(v, depth, st);
  }

  // Own enumerable properties as "key: value" entries; accessors are shown, not run.
  function properties(o, depth, st, entries, skip) {
    const keys = [...Object.keys(o), ...Object.getOwnPropertySymbols(o).filter((s) => Object.prototype.propertyIsEnumerable.call(o, s))];
    for (const k of keys) {
      if (skip && skip(k)) continue;
      if (exhausted(st)) { entries.push("..."); return; }
      const d = Object.getOwnPropertyDescriptor(o, k);
      if (!d) continue;
      const text = d.get || d.set ? (d.get && d.set ? "[Getter/Setter]" : d.get ? "[Getter]" : "[Setter]") : value(d.value, depth + 1, st);
      entries.push(keyText(k) + ": " + text);
    }
  }

  function items(count, entries, st, each) {
    const shown = Math.min(count, maxItems);
    for (let i = 0; i < shown; i++) {
      if (exhausted(st)) { entries.push("..."); return; }
      each(i);
    }
    if (count > shown) entries.push("... " + plural(count - shown, "more item"));
  }

  const braces = (prefix, open, close, entries) =>
    entries.length === 0 ? prefix + open + close : prefix + open + " " + entries.join(", ") + " " + close;

  function object(o, depth, st) {
    if (st.seen.includes(o)) {
      if (!st.refs.has(o)) st.refs.set(o, st.refs.size + 1);
      return "[Circular *" + st.refs.get(o) + "]";
    }
    const name = constructorName(o);
    const prefix = name === null ? "[Object: null prototype] " : name === "Object" || name === "Array" ? "" : name + " ";
    const entries = [];
    let base = null;
    if (typeof o === "function") {
      const source = Function.prototype.toString.call(o);
      const label = source.startsWith("class") ? "class" : name === "Function" || name === null ? "Function" : name;
      base = o.name ? "[" + label + (label === "class" ? " " : ": ") + o.name + "]" : "[" + label + " (anonymous)]";
    } else if (o instanceof Error) {
      base = String(o);
      if (depth === 0 && typeof o.stack === "string" && o.stack !== "") {
        // Functions and modules only: line numbers would count the transpiled code's
        // lines, not the ones the author wrote.
        base += o.stack.split("\n").map((line) => {
          const at = line.lastIndexOf("@");
          const where = line.slice(at + 1).replace(/(:\d+)+$/, "");
          return "\n    at " + (at > 0 ? line.slice(0, at) + " (" + where + ")" : where);
        }).join("");
      } else {
        base = "[" + base + "]";
      }
    } else if (o instanceof Date) {
      base = Number.isNaN(o.getTime()) ? "Invalid Date" : o.toISOString();
    } else if (o instanceof RegExp) {
      base = String(o);
    } else if (o instanceof Number || o instanceof String || o instanceof Boolean) {
      const inner = o.valueOf();
      base = "[" + (typeof inner === "number" ? "Number" : typeof inner === "string" ? "String" : "Boolean") + ": " + primitive(inner, st) + "]";
    }
    if (base !== null) {
      if (depth > st.depth) return base;
      st.seen.push(o);
      properties(o, depth, st, entries, o instanceof Error ? (k) => errorInternals.has(k) : o instanceof String ? (k) => /^\d+$/.test(k) : null);
      st.seen.pop();
      return entries.length === 0 ? base : base + " { " + entries.join(", ") + " }";
    }
    if (depth > st.depth) {
      return Array.isArray(o) ? "[Array]" : "[" + (name === null ? "Object: null prototype" : name) + "]";
    }
    st.seen.push(o);
    let text;
    if (Array.isArray(o)) {
      let holes = 0;
      const flush = () => { if (holes > 0) { entries.push("<" + plural(holes, "empty item") + ">"); holes = 0; } };
      items(o.length, entries, st, (i) => {
        if (!(i in o)) { holes++; return; }
        flush();
        entries.push(value(o[i], depth + 1, st));
      });
      flush();
      text = braces(prefix, "[", "]", entries);
    } else if (ArrayBuffer.isView(o) && !(o instanceof DataView)) {
      items(o.length, entries, st, (i) => entries.push(primitive(o[i], st)));
      text = braces(name + "(" + o.length + ") ", "[", "]", entries);
    } else if (o instanceof Map || o instanceof Set) {
      const isMap = o instanceof Map;
      const iterator = o.entries();
      items(o.size, entries, st, () => {
        const [k, v] = iterator.next().value;
        entries.push(isMap ? value(k, depth + 1, st) + " => " + value(v, depth + 1, st) : value(v, depth + 1, st));
      });
      properties(o, depth, st, entries);
      text = braces(name + "(" + o.size + ") ", "{", "}", entries);
    } else if (o instanceof WeakMap || o instanceof WeakSet) {
      text = name + " { <items unknown> }";
    } else if (o instanceof ArrayBuffer) {
      text = "ArrayBuffer { byteLength: " + o.byteLength + " }";
    } else {
      properties(o, depth, st, entries);
      text = braces(prefix, "{", "}", entries);
    }
    st.seen.pop();
    return st.refs.has(o) ? "<ref *" + st.refs.get(o) + "> " + text : text;
  }

  const inspect = (v, depth = maxDepth) => value(v, 0, state(depth));

  function stringOf(v) {
    if (typeof v === "bigint") return String(v) + "n";
    if (typeof v === "number") return number(v);
    if (typeof v === "object" && v !== null && (typeof v.toString !== "function" || builtinToString.has(v.toString))) return inspect(v, 0);
    return String(v);
  }

  function json(v) {
    try {
      return String(JSON.stringify(v));
    } catch (error) {
      if (error instanceof TypeError && /cycl|circular/i.test(error.message)) return "[Circular]";
      throw error;
    }
  }

  // Node's rules: with more than one argument, a first string is a format; the rest
  // follow, separated by blanks, strings as they are and other values inspected.
  function format(args) {
    const parts = [];
    let a = 0;
    if (typeof args[0] === "string" && args.length > 1) {
      const f = args[0];
      let out = "", last = 0;
      a = 1;
      for (let i = 0; i < f.length - 1; i++) {
        if (f[i] !== "%") continue;
        const c = f[i + 1];
        let rep;
        if (c === "%") rep = "%";
        else if (a >= args.length) continue;
        else {
          const v = args[a];
          switch (c) {
            case "s": rep = stringOf(v); break;
            case "d": rep = typeof v === "bigint" ? String(v) + "n" : typeof v === "symbol" ? "NaN" : number(Number(v)); break;
            case "i": rep = typeof v === "bigint" ? String(v) + "n" : typeof v === "symbol" ? "NaN" : number(parseInt(v)); break;
            case "f": rep = typeof v === "symbol" ? "NaN" : number(parseFloat(v)); break;
            case "j": rep = json(v); break;
            case "o": rep = inspect(v, 4); break;
            case "O": rep = inspect(v); break;
            case "c": rep = ""; break;
            default: continue;
          }
          a++;
        }
        out += f.slice(last, i) + rep;
        last = i + 2;
        i++;
      }
      parts.push(out + f.slice(last));
    }
    for (; a < args.length; a++) parts.push(typeof args[a] === "string" ? args[a] : inspect(args[a]));
    return parts.join(" ");
  }

  const levels = { log: 0, info: 1, warn: 2, error: 3, debug: 4 };
  for (const [method, level] of Object.entries(levels)) {
    target[method] = function (...args) { write(level, format(args)); };
  }
  target.dir = function (v) { write(0, inspect(v)); };
  target.assert = function (condition, ...args) {
    if (condition) return;
    if (typeof args[0] === "string") args[0] = "Assertion failed: " + args[0];
    else args.unshift("Assertion failed");
    write(2, format(args));
  };
}))JS";

// The position is the number the script passes to write: 0 log, 1 info, 2 warn, 3 error, 4 debug.
// The script's dir also writes with 0 and its assert with 2. A new or moved level must change here
// and in the script's own table together, or entries arrive under the wrong level.
constexpr std::array<ScriptConsole::Level, 5> levels{ScriptConsole::Level::log, ScriptConsole::Level::info,
                                                     ScriptConsole::Level::warn, ScriptConsole::Level::error,
                                                     ScriptConsole::Level::debug};

} // namespace

// Has the shape of a Sink, so that install can use it as the default. The level is ignored: a
// warning and a plain log entry look the same on standard error.
void ScriptConsole::writeToStandardError(Level, std::string_view text) {
    // The line is built before the stream is locked. These are the steps that can throw, for lack
    // of memory, and an exception after flockfile would leave stderr locked for every other
    // thread.
    std::string line;
    // Room for the text and its line break, so "hello" reserves 6 bytes and the two appends need
    // no further allocation.
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    // One locked write of the whole line: stderr is unbuffered, so this is one piece
    // between other threads' stdio writes.
    flockfile(stderr);
    // The unlocked calls are valid only between flockfile and funlockfile. The length is passed
    // explicitly, so a zero byte in the text does not cut the line short. The result is not
    // checked: a failed or partial write is dropped without an error to the script.
    fwrite_unlocked(line.data(), 1, line.size(), stderr);
    // Matters when stderr has been given a buffer: the line then leaves it before another thread
    // gets the lock.
    fflush_unlocked(stderr);
    funlockfile(stderr);
}

// Calling it again on the same context replaces the methods, and entries then go to the new sink.
// The script's functions hold the writer and the writer holds the sink, so whatever the sink
// refers to must live as long as the script can still log.
void ScriptConsole::install(JSContext& js, Sink sink) {
    // Calling an empty std::function throws std::bad_function_call, so the default is filled in
    // before the writer captures it.
    if (!sink) sink = writeToStandardError;
    // The sink is moved into the function and lives with it. The context comes in as a parameter
    // on each call, so the lambda does not capture js.
    JSValue writer = js.function("write", [sink = std::move(sink)](JSContext& c, const JSValue&, std::span<const JSValue> args) {
        // The script passes both arguments on every write; the fallbacks for missing ones are
        // level 0 and an empty text.
        double level = args.empty() ? 0 : args[0].toNumber();
        std::string text = args.size() > 1 ? args[1].toString().value_or("") : "";
        // Clears an exception that a conversion may have left, so that it does not fail the
        // script's logging call.
        c.clearException();
        // The range is tested before the cast, since converting a negative, too large or NaN
        // double to size_t is undefined. NaN fails both comparisons, so it becomes log just like
        // -1 or 5, while 3 selects error. The sink gets a view of the local string, valid only
        // during the call; a sink that keeps the text must copy it.
        sink(level >= 0 && level < static_cast<double>(levels.size()) ? levels[static_cast<size_t>(level)] : Level::log, text);
        return c.undefined();
    });
    JSValue global = js.global();
    // An existing console object is extended rather than replaced, so methods that the script does
    // not assign stay as they were.
    JSValue target = global.property("console");
    // Reading the global can fail through a getter; the leftover exception is cleared and the
    // value is then judged by its type alone.
    js.clearException();
    if (!target.isObject()) {
        target = js.object();
        global.setProperty("console", target);
    }
    // Evaluating only yields the function; no console method changes until the call below. What
    // the methods will print: log("%d%%", 50) gives 50%, but log("100%%") stays as it is, since a
    // lone string is not a format. An object that contains itself under self prints as <ref *1> {
    // self: [Circular *1] }. Nesting stops below depth 2, so {a:{b:{c:{d:1}}}} prints as { a: { b:
    // { c: [Object] } } }.
    JSValue make = js.checked(js.evaluate(consoleScript, "velbo-console.js"), "console");
    // The order must match the script's parameters, write and then target. The writer is passed as
    // an argument and gets no global name of its own.
    std::array<JSValue, 2> arguments{writer, target};
    // This call assigns the methods. Its result is not needed, but it must be checked, or a
    // failure would leave a console with only some of them.
    js.checked(make.call(arguments), "console");
}

} // namespace velbo
