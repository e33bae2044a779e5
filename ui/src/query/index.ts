// What the screens use of the query editor. Nothing here imports the editor
// itself; it is loaded on demand by QueryEditor (or loadMonaco).
export { QueryEditor } from "./QueryEditor";
export type { QueryEditorProps } from "./QueryEditor";
export { CodeViewer } from "./CodeViewer";
export { loadMonaco, preloadMonacoWhenIdle } from "./loadMonaco";
export { MONGO_LANGUAGE_ID } from "./mongoLanguage";
export { QNDX_DARK_THEME } from "./theme";
export { activeCollection, collectionKey, listFields, recordFields, setActiveCollection } from "./fieldRegistry";
export {
  AGGREGATION_STAGES,
  ALL_OPERATORS,
  CONSTRUCTORS,
  EXPRESSION_OPERATORS,
  KEYWORDS,
  QUERY_OPERATORS,
  UPDATE_OPERATORS,
} from "./words";
export { queryErrorTexts } from "./errorTexts";
