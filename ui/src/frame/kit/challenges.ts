import { defineDictionary, makeTranslator } from "../i18n";
import type { Challenge } from "../store/appStore";

export const challengeDictionary = defineDictionary({
  en: {
    "challenge.db": "Type the name of the database that will be deleted:",
    "challenge.coll": "Type the name of the collection that will be deleted:",
    "challenge.index": "Type the name of the index that will be deleted:",
    "challenge.count": "How many documents will be deleted? Type the exact number:",
    "challenge.math": "To confirm, what is {a} + {b}?",
  },
  es: {
    "challenge.db": "Escribe el nombre de la base de datos que se eliminará:",
    "challenge.coll": "Escribe el nombre de la colección que se eliminará:",
    "challenge.index": "Escribe el nombre del índice que se eliminará:",
    "challenge.count": "¿Cuántos documentos se eliminarán? Escribe el número exacto:",
    "challenge.math": "Para confirmar, ¿cuánto es {a} + {b}?",
  },
  pt: {
    "challenge.db": "Digite o nome do banco que será excluído:",
    "challenge.coll": "Digite o nome da collection que será excluída:",
    "challenge.index": "Digite o nome do índice que será excluído:",
    "challenge.count": "Quantos documentos serão excluídos? Digite o número exato:",
    "challenge.math": "Para confirmar, quanto é {a} + {b}?",
  },
  zh: {
    "challenge.db": "请输入将被删除的数据库名称：",
    "challenge.coll": "请输入将被删除的集合名称：",
    "challenge.index": "请输入将被删除的索引名称：",
    "challenge.count": "将删除多少个文档？请输入准确的数字：",
    "challenge.math": "请确认：{a} + {b} 等于多少？",
  },
});

const challengeText = makeTranslator(challengeDictionary);

export function nameChallenge(kind: "db" | "coll" | "index", name: string): Challenge {
  return { question: challengeText(`challenge.${kind}`), answer: name };
}

export function countChallenge(n: number): Challenge {
  return { question: challengeText("challenge.count"), answer: Math.trunc(n).toLocaleString("en-US", { useGrouping: false }) };
}

const between2and19 = () => 2 + Math.floor(Math.random() * 18);

export function mathChallenge(): Challenge {
  const a = between2and19();
  const b = between2and19();
  return { question: challengeText("challenge.math", { a, b }), answer: String(a + b) };
}

/** Whether the typed text answers the challenge; blanks at either end count on neither side. */
export function challengeMatches(typed: string, answer: string): boolean {
  return typed.trim() === answer.trim();
}
