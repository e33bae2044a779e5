import { afterEach, describe, expect, it } from "vitest";
import { formatAppError, isAppError } from "../frame/errors";
import { errorText } from "../frame/store";
import { setLanguage, type LangCode } from "../frame/i18n";

afterEach(() => setLanguage("en"));

const err = (code: string, params: Record<string, string> = {}, detail: string | null = null) => ({ code, params, detail });

describe("isAppError", () => {
  it.each([
    [err("io"), true],
    [{ code: "io", params: {} }, true],
    [{ code: "io", params: null }, false],
    [{ code: 3, params: {} }, false],
    ["io", false],
    [null, false],
  ])("%o → %s", (v, want) => expect(isAppError(v)).toBe(want));
});

describe("formatAppError", () => {
  const cases: Array<{ lang: LangCode; e: ReturnType<typeof err>; want: string }> = [
    { lang: "en", e: err("other", {}, "boom"), want: "boom" },
    { lang: "en", e: err("other"), want: "" },
    { lang: "en", e: err("mongo.command", { codeName: "BadValue" }, "bad x"), want: "The command failed (BadValue): bad x" },
    { lang: "es", e: err("io", {}, "ENOENT"), want: "Error de archivo: ENOENT" },
    { lang: "pt", e: err("conn.notConnected"), want: "A conexão foi encerrada. Conecte novamente." },
    { lang: "zh", e: err("io", {}, "ENOENT"), want: "文件错误：ENOENT" },
    { lang: "zh", e: err("update.check", {}, "error sending request"), want: "无法检查是否有新版本：error sending request" },
    { lang: "en", e: err("update.check"), want: "Could not check for a new version" },
    // Position texts, function name and separators; "parse.x" has no text yet, so the code shows.
    { lang: "en", e: err("parse.x", { line: "3", col: "7" }), want: "parse.x (line 3, column 7)" },
    { lang: "zh", e: err("parse.x", { line: "3", col: "7" }, "d"), want: "parse.x（第 3 行，第 7 列）：d" },
    { lang: "en", e: err("parse.x", { func: "ObjectId", line: "1", col: "2" }), want: "ObjectId(): parse.x (line 1, column 2)" },
    { lang: "es", e: err("parse.x", { col: "2" }), want: "parse.x" },
    { lang: "pt", e: err("import.x", { line: "4" }), want: "import.x" },
    { lang: "pt", e: err("import.x", { line: "4", column: "age" }), want: "Linha 4, coluna 'age': import.x" },
    { lang: "zh", e: err("import.x", { line: "4", column: "age" }), want: "第 4 行，列 'age'：import.x" },
    { lang: "en", e: err("no.such.code", {}, "why"), want: "no.such.code: why" },
    { lang: "en", e: err("io", {}, ""), want: "File error" },
    { lang: "en", e: err("io", { detail: "ignored" }), want: "File error" },
  ];
  it.each(cases)("$lang $e.code $e.params", ({ lang, e, want }) => {
    setLanguage(lang);
    expect(formatAppError(e)).toBe(want);
  });
});

describe("errorText", () => {
  it.each([
    ["plain text", "plain text"],
    [err("json"), "Invalid JSON"],
    [new Error("script"), "script"],
    [{ code: "io", params: null }, '{"code":"io","params":null}'],
    [undefined, "undefined"],
  ])("%o", (v, want) => expect(errorText(v)).toBe(want));
});
