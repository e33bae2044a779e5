// The editor, bundled with the front end and set up once. Import this module
// only dynamically (see loadMonaco): it is large, and the frame's first paint
// must not wait for it.
//
// Only the editor core and the contributions the editors use are imported;
// the package's main entry would bring every language and its workers.
import * as monaco from "monaco-editor/editor/editor.api";
import "monaco-editor/editor/browser/coreCommands";
import "monaco-editor/editor/browser/widget/codeEditor/codeEditorWidget";
import "monaco-editor/editor/common/standaloneStrings";
import "monaco-editor/features/codicon/register";
import "monaco-editor/editor/contrib/bracketMatching/browser/bracketMatching";
import "monaco-editor/editor/contrib/clipboard/browser/clipboard";
import "monaco-editor/editor/contrib/comment/browser/comment";
import "monaco-editor/editor/contrib/contextmenu/browser/contextmenu";
import "monaco-editor/editor/contrib/cursorUndo/browser/cursorUndo";
import "monaco-editor/editor/contrib/dnd/browser/dnd";
import "monaco-editor/editor/contrib/folding/browser/folding";
import "monaco-editor/editor/contrib/hover/browser/hoverContribution";
import "monaco-editor/editor/contrib/indentation/browser/indentation";
import "monaco-editor/editor/contrib/linesOperations/browser/linesOperations";
import "monaco-editor/editor/contrib/multicursor/browser/multicursor";
import "monaco-editor/editor/contrib/placeholderText/browser/placeholderText.contribution";
import "monaco-editor/editor/contrib/readOnlyMessage/browser/contribution";
import "monaco-editor/editor/contrib/smartSelect/browser/smartSelect";
import "monaco-editor/editor/contrib/snippet/browser/snippetController2";
import "monaco-editor/editor/contrib/suggest/browser/suggestController";
import "monaco-editor/editor/contrib/tokenization/browser/tokenization";
import "monaco-editor/editor/contrib/wordHighlighter/browser/wordHighlighter";
import "monaco-editor/editor/contrib/wordOperations/browser/wordOperations";
import "monaco-editor/editor/contrib/find/browser/findController";
// Emitted as its own file among the assets and started from there: the page's
// policy allows workers from 'self' only (no blob: URLs, no inline code).
import EditorWorker from "monaco-editor/editor/editor.worker?worker";
import { installFindWidgetTabOrder } from "./findWidgetTabOrder";
import { registerMongoLanguage } from "./register";

// Every language service of these editors runs in the generic editor worker.
self.MonacoEnvironment = {
  getWorker: () => new EditorWorker({ name: "editor" }),
};

registerMongoLanguage(monaco);
installFindWidgetTabOrder();

export { monaco };
