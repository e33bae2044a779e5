import { afterEach, describe, expect, it } from "vitest";
import { formatAppError } from "../frame/errors";
import { languages, setLanguage, type LangCode } from "../frame/i18n";
import { queryErrorTexts } from "../query/errorTexts";

afterEach(() => setLanguage("en"));

// Every code the query parser raises.
const codes = [
  "parse.expectedObject", "parse.stageNotObject", "parse.expectedPipeline", "parse.itemsNotObjects",
  "parse.expectedObjectOrArray", "parse.trailing", "parse.expectedChar", "parse.expectedCharEnd",
  "parse.valueEnd", "parse.unexpectedChar", "parse.expectedCommaOrBrace", "parse.objectNotClosed",
  "parse.expectedField", "parse.expectedFieldEnd", "parse.expectedCommaOrBracket", "parse.arrayNotClosed",
  "parse.stringNotClosed", "parse.badUnicodeEscape", "parse.regexNotClosed", "parse.badNumber", "parse.badHex",
  "parse.unknownIdentifier", "parse.expectedArgSeparator", "parse.badDate", "parse.fn.hexId", "parse.fn.hexArg",
  "parse.fn.dateArg", "parse.fn.intArg", "parse.fn.int32Arg", "parse.fn.numberArg", "parse.fn.badArg",
  "parse.fn.badDecimal", "parse.fn.badUuid", "parse.fn.stringArg", "parse.fn.badBase64", "parse.fn.binDataUsage",
  "parse.fn.timestampUsage", "parse.fn.regexpUsage", "parse.fn.unknown",
  "parse.tooDeep", "parse.keyHasNul", "parse.regexHasNul", "parse.badUtf8", "parse.tooLarge",
];

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe("query error texts", () => {
  it("has every parser code, and only those, in all four languages", () => {
    for (const { code: lang } of languages) {
      expect(Object.keys(queryErrorTexts[lang]).sort()).toEqual([...codes].sort());
      for (const code of codes) expect(queryErrorTexts[lang][code].trim(), `${lang} ${code}`).not.toBe("");
    }
  });

  it("keeps the English placeholders in each translation and leaves position and function to the formatter", () => {
    for (const code of codes) {
      const want = placeholders(queryErrorTexts.en[code]);
      expect(want.filter((p) => ["line", "col", "func"].includes(p)), code).toEqual([]);
      for (const { code: lang } of languages) expect(placeholders(queryErrorTexts[lang][code]), `${lang} ${code}`).toEqual(want);
    }
  });

  const err = (code: string, params: Record<string, string>) => ({ code, params, detail: null });
  it.each<{ lang: LangCode; e: ReturnType<typeof err>; want: string }>([
    { lang: "en", e: err("parse.fn.hexId", { func: "ObjectId", line: "1", col: "5" }), want: "ObjectId(): invalid 24-character hex (line 1, column 5)" },
    { lang: "zh", e: err("parse.fn.hexId", { func: "ObjectId", line: "1", col: "5" }), want: "ObjectId()：不是有效的 24 位十六进制字符串（第 1 行，第 5 列）" },
    { lang: "es", e: err("parse.expectedChar", { line: "2", col: "4", expected: ":", found: "1" }), want: "Se esperaba ':', se encontró '1' (línea 2, columna 4)" },
    { lang: "pt", e: err("parse.stageNotObject", { index: "1", found: "Int32" }), want: "O estágio 1 deve ser um objeto, encontrado Int32" },
    { lang: "en", e: err("parse.tooDeep", { line: "1", col: "201", max: "200" }), want: "Nested more than 200 levels deep (line 1, column 201)" },
  ])("$lang $e.code", ({ lang, e, want }) => {
    setLanguage(lang);
    expect(formatAppError(e)).toBe(want);
  });
});
