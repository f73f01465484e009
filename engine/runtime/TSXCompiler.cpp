/*
 * Turns TypeScript and JSX source into CommonJS code by running the TypeScript compiler inside a
 * script context of its own. The constructor loads the compiler and then a transform function that
 * uses it; module calls that function and copies its result into a Module. sharedModule does the
 * same through one process-wide instance behind a lock. Modules go to JSON and back for storage,
 * and identity gives a digest that changes with the compiler's version text or the transform.
 */
#include "TSXCompiler.hpp"

#include "engine/base/FileData.hpp"
#include "engine/base/ResourceBundle.hpp"
#include "engine/base/RuzodiError.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <mutex>

namespace velbo {

namespace {

// Hoists imports and re-exports above other statements, transpiles to CommonJS and
// records the top-level require specifiers and whether the module awaits at top level.
constexpr std::string_view transformText = R"JS((function (source, fileName) {
  let async = false;
  const imports = new Set();
  const hoistImports = () => (file) => {
    const first = [];
    const rest = [];
    for (const statement of file.statements) {
      if (ts.isImportDeclaration(statement) ||
          (ts.isExportDeclaration(statement) && statement.moduleSpecifier !== undefined)) {
        first.push(statement);
      } else {
        rest.push(statement);
      }
    }
    return ts.factory.updateSourceFile(file, first.concat(rest));
  };
  const scanTopLevel = () => (file) => {
    const visit = (node) => {
      if (ts.isFunctionLike(node)) return;
      if (ts.isAwaitExpression(node)) {
        async = true;
      } else if (ts.isCallExpression(node) && ts.isIdentifier(node.expression) &&
                 node.expression.text === "require" && node.arguments.length === 1 &&
                 ts.isStringLiteral(node.arguments[0])) {
        imports.add(node.arguments[0].text);
      }
      ts.forEachChild(node, visit);
    };
    ts.forEachChild(file, visit);
    return file;
  };
  const result = ts.transpileModule(source, {
    fileName,
    reportDiagnostics: true,
    transformers: { before: [hoistImports], after: [scanTopLevel] },
    compilerOptions: {
      target: ts.ScriptTarget.ES2022,
      module: ts.ModuleKind.CommonJS,
      jsx: ts.JsxEmit.React,
      jsxFactory: "__jsx",
      jsxFragmentFactory: "__Fragment",
      esModuleInterop: true,
      allowJs: true,
    },
  });
  const error = (result.diagnostics || []).find((d) => d.category === ts.DiagnosticCategory.Error);
  if (error) {
    let prefix = "";
    if (error.file) {
      const at = error.file.getLineAndCharacterOfPosition(error.start || 0);
      prefix = (at.line + 1) + ":" + (at.character + 1) + " ";
    }
    throw new Error(prefix + ts.flattenDiagnosticMessageText(error.messageText, "\n"));
  }
  return { code: result.outputText, imports: [...imports], async };
}))JS";

} // namespace

// Writes exactly the three fields that fromJSON requires, so both must change together.
nlohmann::json TSXCompiler::Module::json() const {
    return {{"code", code}, {"imports", imports}, {"async", async}};
}

// Strict about the fields it needs: a missing one, a wrong type or a single import that is not a
// string gives null. Other fields are ignored, which lets PrecompiledModules keep its "key" in the
// same object.
std::shared_ptr<TSXCompiler::Module> TSXCompiler::Module::fromJSON(const nlohmann::json& value) {
    if (!value.is_object() || !value.contains("code") || !value["code"].is_string() || !value.contains("imports") ||
        !value["imports"].is_array() || !value.contains("async") || !value["async"].is_boolean())
        return nullptr;
    auto module = std::make_shared<Module>();
    module->code = value["code"].get<std::string>();
    for (const auto& import : value["imports"]) {
        if (!import.is_string()) return nullptr;
        module->imports.push_back(import.get<std::string>());
    }
    module->async = value["async"].get<bool>();
    return module;
}

// Worked out once per process, and a failure is remembered too: without a readable version text it
// stays nullopt.
const std::optional<Digest>& TSXCompiler::identity() {
    static const std::optional<Digest> digest = []() -> std::optional<Digest> {
        auto url = ResourceBundle::engine().url("version", "", "TypeScript");
        if (!url) return std::nullopt;
        try {
            std::string text = FileData::read(*url);
            // The zero byte marks where the version ends, so moving characters between the version
            // and the transform cannot give the same input.
            text += '\0';
            text += transformText;
            return Sha256::digest(text);
        } catch (const RuzodiError&) {
            return std::nullopt;
        }
    }();
    return digest;
}

// Throws when the context, the compiler's file or either script fails, so a finished object can
// always transpile.
TSXCompiler::TSXCompiler() {
    const char* cannotLoad = "Cannot load the embedded TypeScript compiler";
    auto context = std::make_unique<JSContext>();
    if (!context->ref()) throw RuzodiError(cannotLoad);
    auto url = ResourceBundle::engine().url("typescript", "deflate", "TypeScript");
    if (!url) throw RuzodiError(cannotLoad);
    std::string compressed = FileData::read(*url);
    // Bad bytes become U+FFFD as the text enters the engine.
    std::string script = FileData::inflateRaw(compressed, url->string());
    // The compiler must run first: it defines the global ts that the transform refers to when
    // called.
    context->checked(context->evaluate(script), "typescript.js");
    transform_ = context->checked(context->evaluate(transformText), "transpileModule");
    js_ = std::move(context);
}

// The import list comes from the emitted code's top-level require calls. A specifier required
// twice is listed once, and a require inside a function is not listed. Syntax errors throw with a
// one-based position in front, so an error at the very start of the source reads "1:1 " and then
// the message.
std::shared_ptr<const TSXCompiler::Module> TSXCompiler::module(std::string_view source, std::string_view filename) {
    std::array<JSValue, 2> arguments{js_->string(source), js_->string(filename)};
    JSValue result = js_->checked(transform_.call(arguments), filename);

    auto cannot = [&] { return RuzodiError("Cannot transpile " + std::string(filename)); };
    JSValue code = result.property("code");
    JSValue imports = result.property("imports");
    js_->clearException();
    // The result is checked by type before anything is copied, so an unexpected shape ends in an
    // error instead of an empty module.
    if (!code.isString()) throw cannot();
    auto importList = imports.toStringArray();
    if (!importList) throw cannot();

    auto module = std::make_shared<Module>();
    module->code = code.toString().value_or("");
    module->imports = std::move(*importList);
    module->async = result.property("async").toBool();
    js_->clearException();
    return module;
}

std::shared_ptr<const TSXCompiler::Module> TSXCompiler::sharedModule(std::string_view source, std::string_view filename) {
    static std::mutex lock;
    // Never destroyed: the script engine is not torn down while the process exits.
    static TSXCompiler* compiler = nullptr;
    // The lock covers the transpiling as well as the creation, because all callers share one
    // script context; calls from several threads run one after another. If the constructor throws,
    // the pointer stays null and the next call tries again.
    std::lock_guard guard(lock);
    if (!compiler) compiler = new TSXCompiler();
    return compiler->module(source, filename);
}

// For callers that need only the code; the import list and the async flag are dropped.
std::string TSXCompiler::transpile(std::string_view source, std::string_view filename) {
    return module(source, filename)->code;
}

} // namespace velbo
