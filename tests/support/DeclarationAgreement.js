// Checks that the public declarations (velbo.d.ts) agree with the script library's own
// TypeScript: the same values exported by each public module, and each of the
// library's values and types assignable to its declared counterpart, so that what an
// editor accepts by the declarations is what the library takes and returns.
//
// usage: node DeclarationAgreement.js <typescript module> <declarations> <folder>
// <folder> holds the library's modules as files named like their imports (velbo.ts,
// velbo/kit.ts, velbo/_scene2d.ts, ...). Prints one line per disagreement; nothing
// when they agree.
"use strict";
const [, , typescript, declarations, folder] = process.argv;
const ts = require(typescript);
const fs = require("fs");
const path = require("path");

const modules = ["velbo", "velbo/kit"];
const declared = (name) => "declared:" + name;

// The declarations under other module names, so that both sides live in one program.
let text = fs.readFileSync(declarations, "utf8");
for (const name of modules) text = text.split(`"${name}"`).join(`"${declared(name)}"`);
const declarationFile = path.join(folder, "declared.d.ts");
fs.writeFileSync(declarationFile, text);

// A class's private members make it nominal: two declarations of one class would never
// agree. The library's copies compare as public shapes, their private members made
// optional (the declarations do not list them).
const files = (dir) => fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
  e.isDirectory() ? files(path.join(dir, e.name)) : [path.join(dir, e.name)]);
const library = files(folder).filter((file) => file.endsWith(".ts"));
for (const file of library)
  fs.writeFileSync(file, fs.readFileSync(file, "utf8")
    .replace(/\bprivate (readonly )?(\w+)(?=\s*[:=(<])/g, "$1$2?").replace(/\bprivate (?=\w)/g, ""));

const probe = path.join(folder, "probe.ts");
fs.writeFileSync(probe, modules.map((name, i) =>
  `import * as library${i} from "${name}";\nimport * as declared${i} from "${declared(name)}";\nexport { library${i}, declared${i} };\n`).join(""));

const program = ts.createProgram([declarationFile, probe], {
  strict: true, noEmit: true, target: ts.ScriptTarget.ES2022, module: ts.ModuleKind.ESNext,
  moduleResolution: ts.ModuleResolutionKind.Bundler, lib: ["lib.es2022.d.ts"], types: [],
  baseUrl: folder, paths: { "velbo": ["velbo.ts"], "velbo/*": ["velbo/*"] },
});
const checker = program.getTypeChecker();
const source = program.getSourceFile(probe);
const faults = [];
// The declarations must type-check (an unknown name would make every comparison with
// it pass); the library is checked as it is compiled, elsewhere.
const mine = new Set([declarationFile, probe]);
for (const diagnostic of ts.getPreEmitDiagnostics(program)) {
  if (diagnostic.file && !mine.has(path.resolve(diagnostic.file.fileName))) continue;
  const file = diagnostic.file;
  const where = file ? `${path.relative(folder, file.fileName)}:${file.getLineAndCharacterOfPosition(diagnostic.start).line + 1}: ` : "";
  faults.push(where + ts.flattenDiagnosticMessageText(diagnostic.messageText, " "));
}
const shown = (type) => checker.typeToString(type, undefined, ts.TypeFormatFlags.NoTruncation);
const resolved = (symbol) => (symbol.flags & ts.SymbolFlags.Alias ? checker.getAliasedSymbol(symbol) : symbol);
const isValue = (symbol) => (resolved(symbol).flags & ts.SymbolFlags.Value) !== 0;
const isType = (symbol) => (resolved(symbol).flags & (ts.SymbolFlags.Type & ~ts.SymbolFlags.ValueModule)) !== 0;

function exportsOf(binding) {
  const statement = source.statements.find((s) => ts.isImportDeclaration(s) && s.importClause.namedBindings.name.text === binding);
  const module = checker.getSymbolAtLocation(statement.moduleSpecifier);
  return new Map(checker.getExportsOfModule(module).map((s) => [s.name, s]));
}

// Counts of parameters a signature names, or Infinity when it takes a rest.
function parameterCount(signature) {
  const last = signature.parameters[signature.parameters.length - 1];
  const rest = last && last.valueDeclaration && last.valueDeclaration.dotDotDotToken;
  return rest ? Infinity : signature.parameters.length;
}

function compare(module, what, name, library, declaredType) {
  if (!checker.isTypeAssignableTo(library, declaredType)) {
    faults.push(`${module}: ${what} ${name}: the library's ${shown(library)} is not assignable to the declared ${shown(declaredType)}`);
    return;
  }
  // A parameter the declarations add is one the library never reads.
  for (const kind of [ts.SignatureKind.Call, ts.SignatureKind.Construct]) {
    const ours = checker.getSignaturesOfType(library, kind);
    if (ours.length !== 1) continue;
    for (const signature of checker.getSignaturesOfType(declaredType, kind))
      if (parameterCount(signature) > parameterCount(ours[0]))
        faults.push(`${module}: ${what} ${name}: declared with ${signature.parameters.length} parameters, the library takes ${ours[0].parameters.length}`);
  }
}

modules.forEach((module, i) => {
  const library = exportsOf("library" + i), declaredNames = exportsOf("declared" + i);
  for (const [name, symbol] of library) {
    const other = declaredNames.get(name);
    if (isValue(symbol) && !(other && isValue(other))) faults.push(`${module}: ${name} is exported but not declared`);
    if (!other) continue;
    const ours = resolved(symbol), theirs = resolved(other);
    if (isValue(symbol) && isValue(other))
      compare(module, "value", name, checker.getTypeOfSymbol(ours), checker.getTypeOfSymbol(theirs));
    if (isType(symbol) && isType(other))
      compare(module, "type", name, checker.getDeclaredTypeOfSymbol(ours), checker.getDeclaredTypeOfSymbol(theirs));
  }
  // Types the library leaves unnamed may be named by the declarations alone.
  for (const [name, symbol] of declaredNames)
    if (isValue(symbol) && !(library.has(name) && isValue(library.get(name)))) faults.push(`${module}: ${name} is declared but not exported`);
});
if (faults.length) process.stdout.write(faults.join("\n") + "\n");
