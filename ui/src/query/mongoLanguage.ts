import type { languages } from "monaco-editor/editor/editor.api";
import { CONSTRUCTORS, KEYWORDS } from "./words";

// The editor language of the shell syntax: highlighting, brackets, comments
// and what counts as a word. Pure data; registered by the editor set-up.

export const MONGO_LANGUAGE_ID = "mongo";

export const mongoLanguageConfiguration: languages.LanguageConfiguration = {
  comments: { lineComment: "//", blockComment: ["/*", "*/"] },
  brackets: [
    ["{", "}"],
    ["[", "]"],
    ["(", ")"],
  ],
  autoClosingPairs: [
    { open: "{", close: "}" },
    { open: "[", close: "]" },
    { open: "(", close: ")" },
    { open: '"', close: '"', notIn: ["string"] },
    { open: "'", close: "'", notIn: ["string"] },
  ],
  surroundingPairs: [
    { open: "{", close: "}" },
    { open: "[", close: "]" },
    { open: '"', close: '"' },
    { open: "'", close: "'" },
  ],
  // `$match` and `address.city` are one word each.
  wordPattern: /\$?[\w.]+/,
};

// Rules of the root state are tried in order and the first match wins, so a
// quoted operator beats a quoted key and a constructor call beats a key.
export const mongoTokens: languages.IMonarchLanguage = {
  defaultToken: "",
  tokenPostfix: ".mongo",
  constructors: [...CONSTRUCTORS],
  keywords: [...KEYWORDS],
  brackets: [
    { open: "{", close: "}", token: "bracket" },
    { open: "[", close: "]", token: "bracket" },
    { open: "(", close: ")", token: "bracket" },
  ],
  tokenizer: {
    root: [
      [/\/\/.*$/, "comment"],
      [/\/\*/, "comment", "@comment"],
      [/"\$\w+"|'\$\w+'/, "operator"],
      [/\$\w+/, "operator"],
      [/[a-zA-Z_]\w*(?=\s*\()/, { cases: { "@constructors": "type", "@default": "identifier" } }],
      [/[a-zA-Z_][\w.]*(?=\s*:)/, "key"],
      [/[a-zA-Z_]\w*/, { cases: { "@keywords": "keyword", "@default": "identifier" } }],
      [/"(?:[^"\\]|\\.)*"(?=\s*:)/, "key"],
      [/'(?:[^'\\]|\\.)*'(?=\s*:)/, "key"],
      [/"(?:[^"\\]|\\.)*"/, "string"],
      [/'(?:[^'\\]|\\.)*'/, "string"],
      [/\/(?![/*])(?:[^/\\\n]|\\.)+\/[gimsux]*/, "regexp"],
      [/-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?/, "number"],
      [/[{}()[\]]/, "@brackets"],
    ],
    comment: [
      [/[^/*]+/, "comment"],
      [/\*\//, "comment", "@pop"],
      [/[/*]/, "comment"],
    ],
  },
};
