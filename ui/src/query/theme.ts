import type { editor } from "monaco-editor/editor/editor.api";

// The editor's dark theme; its colours match the palette of index.css.

export const QNDX_DARK_THEME = "qndx-dark";

/** The code font of every editor and of the light viewer. */
export const CODE_FONT_FAMILY = "'JetBrains Mono', 'Cascadia Code', Consolas, monospace";
export const CODE_FONT_SIZE = 12.5;

/** The dark theme's colours of brackets by nesting level, and of indentation guides. */
export const BRACKET_COLORS = ["#ffd700", "#da70d6", "#179fff"];
export const INDENT_GUIDE_COLOR = "#404040";

export const qndxDarkTheme: editor.IStandaloneThemeData = {
  base: "vs-dark",
  inherit: true,
  rules: [
    { token: "key", foreground: "9cdcfe" },
    { token: "operator", foreground: "00ed64" },
    { token: "type", foreground: "c792ea" },
    { token: "string", foreground: "a5d6a7" },
    { token: "number", foreground: "ffab70" },
    { token: "regexp", foreground: "f07178" },
    { token: "keyword", foreground: "f78c6c" },
    { token: "comment", foreground: "5c6b7a", fontStyle: "italic" },
  ],
  colors: {
    "editor.background": "#0e1318",
    "editor.lineHighlightBackground": "#141a21",
    "editorGutter.background": "#0e1318",
    "editorLineNumber.foreground": "#3d4b59",
    "editorWidget.background": "#141a21",
    "editor.selectionBackground": "#264f78",
  },
};
