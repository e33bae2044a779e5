import type { languages } from "monaco-editor/editor/editor.api";
import { CONSTRUCTORS, KEYWORDS } from "./words";

// The editor language of the shell syntax: highlighting, brackets, comments
// and what counts as a word. Pure data; registered by the editor set-up.

export const MONGO_LANGUAGE_ID = "mongo";

// Letters and digits as the reader takes them in bare words and keys: any script, not only
// ASCII, so `endereço`, `ña` and `名前` are single words. Used with the "u" flag.
const LETTER = String.raw`\p{Alphabetic}`;
const WORD = String.raw`[\p{Alphabetic}\p{N}_]`;
const START = String.raw`[${LETTER}_]`;
const u = (source: string) => new RegExp(source, "u");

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
  wordPattern: u(String.raw`\$?[\p{Alphabetic}\p{N}_.]+`),
};

// Rules of the root state are tried in order and the first match wins, so a
// quoted operator beats a quoted key and a constructor call beats a key.
export const mongoTokens: languages.IMonarchLanguage = {
  defaultToken: "",
  tokenPostfix: ".mongo",
  unicode: true,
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
      [u(`"\\$${WORD}+"|'\\$${WORD}+'`), "operator"],
      [u(`\\$${WORD}+`), "operator"],
      [u(`${START}${WORD}*(?=\\s*\\()`), { cases: { "@constructors": "type", "@default": "identifier" } }],
      [u(`${START}(?:${WORD}|\\.)*(?=\\s*:)`), "key"],
      [u(`${START}${WORD}*`), { cases: { "@keywords": "keyword", "@default": "identifier" } }],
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
