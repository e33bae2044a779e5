import { afterEach, describe, expect, it, vi } from "vitest";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { cwd } from "node:process";
import { ptEditorMessages } from "../query/ptEditorMessages";

// The editor words its menus and find box when its modules are evaluated, from a message table
// it reads from a global: the table of the user's language must be in place by then.
type Globals = { _VSCODE_NLS_LANGUAGE?: string; _VSCODE_NLS_MESSAGES?: (string | null)[] };
const g = globalThis as Globals;

afterEach(() => {
  delete g._VSCODE_NLS_LANGUAGE;
  delete g._VSCODE_NLS_MESSAGES;
  localStorage.clear();
});

describe("editor messages", () => {
  // Message 2 is the find box's "Match Case" toggle.
  it.each([
    { lang: "en", pack: undefined, matchCase: undefined },
    { lang: "es", pack: "es", matchCase: "Coincidir mayúsculas y minúsculas" },
    { lang: "pt", pack: "pt-br", matchCase: "Diferenciar maiúsculas de minúsculas" },
    { lang: "zh", pack: "zh-cn", matchCase: "区分大小写" },
  ])("$lang: the editor starts with the $pack messages", async ({ lang, pack, matchCase }) => {
    localStorage.setItem("qndx.lang", lang);
    vi.resetModules();
    // The stand-in for the editor records the table it found when it was evaluated.
    vi.doMock("../query/monaco", () => ({
      monaco: { language: g._VSCODE_NLS_LANGUAGE, matchCase: g._VSCODE_NLS_MESSAGES?.[2] },
    }));
    const { loadMonaco } = await import("../query/loadMonaco");
    const loaded = (await loadMonaco()) as unknown as { language?: string; matchCase?: string };
    expect(loaded).toEqual({ language: pack, matchCase });
    vi.doUnmock("../query/monaco");
  });

  it("each Portuguese message stands at the number that carries its English text", () => {
    // The editor's modules call localize(number, "English default"); read them all.
    const root = join(cwd(), "node_modules/monaco-editor/esm/vs");
    const english = new Map<number, Set<string>>();
    const call = /localize2?\((\d+), (?:"((?:[^"\\]|\\.)*)"|'((?:[^'\\]|\\.)*)')/g;
    const walk = (dir: string) => {
      for (const name of readdirSync(dir)) {
        const path = join(dir, name);
        if (statSync(path).isDirectory()) walk(path);
        else if (name.endsWith(".js")) {
          for (const m of readFileSync(path, "utf8").matchAll(call)) {
            const n = Number(m[1]);
            const text = (m[2] ?? m[3]).replace(/\\(.)/g, "$1");
            if (!english.has(n)) english.set(n, new Set());
            english.get(n)!.add(text);
          }
        }
      }
    };
    walk(root);
    const wrong = ptEditorMessages.filter(([n, en]) => !english.get(n)?.has(en)).map(([n, en]) => `${n}: ${en}`);
    expect(wrong).toEqual([]);
  });
});
