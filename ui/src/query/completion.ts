import type * as Monaco from "monaco-editor/editor/editor.api";
import type { editor, languages, Position } from "monaco-editor/editor/editor.api";
import { activeCollection, listFields } from "./fieldRegistry";
import { ALL_OPERATORS, CONSTRUCTORS } from "./words";

// Completion of the query editor: operators, constructors and the fields of
// the collection in view (also as "$field" references after a "$").

type MonacoApi = typeof Monaco;

// As the reader takes a bare key: a letter of any script, "_" or "$", then letters, digits, "_" or "$".
const BARE_FIELD = /^[\p{Alphabetic}_$][\p{Alphabetic}\p{N}_$]*$/u;

/** A field path as the reader takes it as a key: bare when it can be, else double-quoted. */
export function fieldInsertText(path: string): string {
  return BARE_FIELD.test(path) ? path : JSON.stringify(path);
}

/** A path as the content of a string already opened with `quote`, escaped for that quote. */
function quotedContent(path: string, quote: string): string {
  const body = JSON.stringify(path).slice(1, -1);
  return quote === '"' ? body : body.replace(/\\"/g, '"').replace(/'/g, "\\'");
}

export function createMongoCompletionProvider(m: MonacoApi): languages.CompletionItemProvider {
  const { CompletionItemKind, CompletionItemInsertTextRule } = m.languages;
  return {
    triggerCharacters: ["$", '"', "'"],
    provideCompletionItems(model: editor.ITextModel, position: Position) {
      const word = model.getWordUntilPosition(position);
      const before = model.getLineContent(position.lineNumber).slice(0, word.startColumn - 1);
      const wordHasDollar = word.word.startsWith("$");
      const dollar = wordHasDollar || before.endsWith("$");
      // A "$" typed just before the word is replaced too, so "$" + "$match" never doubles it.
      const startColumn = dollar && !wordHasDollar ? word.startColumn - 1 : word.startColumn;
      const range = new m.Range(position.lineNumber, startColumn, position.lineNumber, word.endColumn);
      // Typed after an opening quote (the editor has usually closed it already), a field goes in
      // as the string's content: quoting it again would give ""a.b"".
      const quote = model.getLineContent(position.lineNumber)[startColumn - 2];
      const inQuotes = quote === '"' || quote === "'";
      const fieldText = (path: string) => (inQuotes ? quotedContent(path, quote) : fieldInsertText(path));

      const suggestions: languages.CompletionItem[] = [];
      for (const op of ALL_OPERATORS) {
        suggestions.push({ label: op, insertText: op, kind: CompletionItemKind.Operator, range });
      }
      for (const name of CONSTRUCTORS) {
        suggestions.push({
          label: name,
          insertText: `${name}($0)`,
          insertTextRules: CompletionItemInsertTextRule.InsertAsSnippet,
          kind: CompletionItemKind.Constructor,
          range,
        });
      }
      const fields = listFields(activeCollection());
      for (const path of fields) {
        suggestions.push({
          label: path,
          insertText: fieldText(path),
          kind: CompletionItemKind.Field,
          sortText: `0${path}`,
          range,
        });
      }
      if (dollar) {
        for (const path of fields) {
          const ref = `$${path}`;
          const insertText = inQuotes ? quotedContent(ref, quote) : ref;
          suggestions.push({ label: ref, insertText, kind: CompletionItemKind.Field, sortText: `0${path}`, range });
        }
      }
      return { suggestions };
    },
  };
}
