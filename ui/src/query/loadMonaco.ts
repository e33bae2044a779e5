import { getLanguage, type LangCode } from "../frame/i18n/languages";
import { whenIdleAfterPaint } from "../frame/idle";

// The one way into the editor: a dynamic import, so the editor lands in its
// own chunk and loads after the frame has painted. The promise is shared.
//
// The editor words its menus, find box and messages when its modules are first
// evaluated, from a message table it reads from a global. So the table of the
// user's language is loaded first; the editor keeps that language for the
// page's life (a later change of language reaches it at the next start).

type MonacoModule = typeof import("./monaco");

const messagePacks: Record<Exclude<LangCode, "en">, () => Promise<unknown>> = {
  es: () => import("monaco-editor/nls/lang/es"),
  // The editor's own pt-br table is empty: ours covers what our editors show.
  pt: () => import("./ptEditorMessages").then((m) => m.installPtEditorMessages()),
  zh: () => import("monaco-editor/nls/lang/zh-cn"),
};

let loading: Promise<MonacoModule["monaco"]> | null = null;

export function loadMonaco(): Promise<MonacoModule["monaco"]> {
  if (!loading) {
    const lang = getLanguage();
    const pack = lang === "en" ? Promise.resolve() : messagePacks[lang]();
    loading = pack.then(() => import("./monaco")).then((mod) => mod.monaco);
    // A failed load may be retried by the next editor that mounts.
    loading.catch(() => {
      loading = null;
    });
  }
  return loading;
}

let preloading = false;

/**
 * Starts loading the editor once the next frame is painted and the page is idle, so the first
 * editor opens at once without holding up what is on screen. An editor that mounts earlier loads
 * it itself. Calls after the first do nothing.
 */
export function preloadMonacoWhenIdle(): void {
  if (preloading) return;
  preloading = true;
  whenIdleAfterPaint(() => void loadMonaco().catch(() => {}));
}
