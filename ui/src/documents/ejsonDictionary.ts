import { defineDictionary } from "../frame/i18n";

// Texts of the Extended-JSON display helpers.
export const ejsonDictionary = defineDictionary({
  en: { "ejson.fields": "{{n} field}|{{n} fields}" },
  es: { "ejson.fields": "{{n} campo}|{{n} campos}" },
  pt: { "ejson.fields": "{{n} campo}|{{n} campos}" },
  zh: { "ejson.fields": "{{n} 个字段}|{{n} 个字段}" },
});
