import { afterEach, describe, expect, it, vi } from "vitest";
import {
  commonDictionary,
  defineDictionary,
  detectLanguage,
  formatText,
  getLanguage,
  makeTranslator,
  setLanguage,
  subscribeLanguage,
} from "../frame/i18n";

afterEach(() => {
  setLanguage("en");
  localStorage.clear();
  vi.restoreAllMocks();
});

describe("detectLanguage", () => {
  const cases = [
    { stored: "fr", langs: ["fr-FR"], want: "en" },
    { stored: "es", langs: ["zh-CN"], want: "es" },
    { stored: null, langs: ["pt-PT"], want: "pt" },
    { stored: null, langs: ["zh-TW"], want: "zh" },
    { stored: null, langs: ["EN-gb"], want: "en" },
    { stored: null, langs: ["fr-FR", "es-ES"], want: "en" },
    { stored: "ES", langs: ["de"], want: "en" },
  ];
  it.each(cases)("stored $stored, browser $langs → $want", ({ stored, langs, want }) => {
    if (stored) localStorage.setItem("qndx.lang", stored);
    vi.spyOn(navigator, "languages", "get").mockReturnValue(langs);
    expect(detectLanguage()).toBe(want);
  });

  it("falls back to navigator.language, then to English, when storage throws", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(navigator, "languages", "get").mockReturnValue([]);
    vi.spyOn(navigator, "language", "get").mockReturnValue("es-MX");
    expect(detectLanguage()).toBe("es");
  });
});

describe("setLanguage", () => {
  it("stores the bare code, sets the locale attribute and calls listeners in order, once", () => {
    const calls: string[] = [];
    const un1 = subscribeLanguage(() => calls.push("a"));
    const un2 = subscribeLanguage(() => calls.push("b"));
    setLanguage("es");
    expect(localStorage.getItem("qndx.lang")).toBe("es");
    expect(document.documentElement.lang).toBe("es-ES");
    setLanguage("es");
    expect(calls).toEqual(["a", "b"]);
    un1();
    un2();
  });

  it("keeps the change when storage cannot be written", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("full");
    });
    setLanguage("zh");
    expect(getLanguage()).toBe("zh");
  });
});

describe("formatText", () => {
  const cases: Array<[string, Record<string, string | number> | undefined, string]> = [
    ["{n} item|{n} items", { n: 1 }, "1 item"],
    ["{n} item|{n} items", { n: 0 }, "0 items"],
    ["{n} item|{n} items", { n: 1.5 }, "1.5 items"],
    ["{n} item|{n} items", { n: "x" }, "x items"],
    ["{n} item|{n} items|extra", { n: 2 }, "2 items"],
    ["{{n} field}|{{n} fields}", { n: 3 }, "{3 fields}"],
    ["pipe (|)", undefined, "pipe (|)"],
    ["hi {name} {missing}", { name: "Ana" }, "hi Ana {missing}"],
    ["{a_1}{b}", { a_1: 0, b: "" }, "0"],
  ];
  it.each(cases)("%s with %o", (text, params, want) => expect(formatText(text, params)).toBe(want));
});

describe("translator", () => {
  const dict = defineDictionary({
    en: { only: "English only", both: "en", empty: "x" },
    es: { both: "es", empty: "" },
    pt: { both: "pt" },
    zh: { both: "zh" },
  } as never);

  it("answers in the current language, falls back to English, then to the key", () => {
    const t = makeTranslator(dict);
    setLanguage("es");
    expect([t("both"), t("only"), t("nowhere"), t("empty"), t("constructor")]).toEqual([
      "es",
      "English only",
      "nowhere",
      "",
      "constructor",
    ]);
  });

  it("counts: singular only for 1; Chinese has one form", () => {
    const t = makeTranslator(commonDictionary);
    const got = (["en", "es", "pt", "zh"] as const).map((l) => {
      setLanguage(l);
      return [0, 1, 2].map((n) => t("status.activeConnections", { n }));
    });
    expect(got).toEqual([
      ["0 active connections", "1 active connection", "2 active connections"],
      ["0 conexiones activas", "1 conexión activa", "2 conexiones activas"],
      ["0 conexões ativas", "1 conexão ativa", "2 conexões ativas"],
      ["0 个活动连接", "1 个活动连接", "2 个活动连接"],
    ]);
  });
});
