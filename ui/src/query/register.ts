import type * as Monaco from "monaco-editor/editor/editor.api";
import { createMongoCompletionProvider } from "./completion";
import { MONGO_LANGUAGE_ID, mongoLanguageConfiguration, mongoTokens } from "./mongoLanguage";
import { QNDX_DARK_THEME, qndxDarkTheme } from "./theme";

/** Registers the "mongo" language, its completion and the "qndx-dark" theme; a second call does nothing. */
export function registerMongoLanguage(m: typeof Monaco): void {
  if (m.languages.getLanguages().some((l) => l.id === MONGO_LANGUAGE_ID)) return;
  m.languages.register({ id: MONGO_LANGUAGE_ID });
  m.languages.setLanguageConfiguration(MONGO_LANGUAGE_ID, mongoLanguageConfiguration);
  m.languages.setMonarchTokensProvider(MONGO_LANGUAGE_ID, mongoTokens);
  m.languages.registerCompletionItemProvider(MONGO_LANGUAGE_ID, createMongoCompletionProvider(m));
  m.editor.defineTheme(QNDX_DARK_THEME, qndxDarkTheme);
}
