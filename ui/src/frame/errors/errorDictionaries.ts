import type { Dictionary } from "../i18n";
import { mergeDictionaries } from "./mergeDictionaries";
import { coreErrorTexts } from "./coreErrorTexts";
import { queryErrorTexts } from "../../query/errorTexts";
import { connectionErrorTexts } from "../../connections/errorTexts";
import { documentErrorTexts } from "../../documents/errorTexts";
import { aggregationErrorTexts } from "../../aggregation/errorTexts";
import { analysisErrorTexts } from "../../analysis/errorTexts";
import { patternErrorTexts } from "../../patterns/errorTexts";
import { transferErrorTexts } from "../../tools/errorTexts";
import { aiErrorTexts } from "../../copilot/errorTexts";
import { clusterErrorDictionary } from "../../cluster/errorDictionary";
import { toolsErrorDictionary } from "../../tools/errorDictionary";
import { shellErrorDictionary } from "../../shell/errorDictionary";
import { vaultErrorDictionary } from "../../vault/errorDictionary";
import { updateErrorDictionary } from "../../update/updateErrorDictionary";

/** Generic, core and most subsystems' codes, plus the position texts "parse.at" and "import.at". */
export const errorDictionary: Dictionary = mergeDictionaries([
  coreErrorTexts,
  queryErrorTexts,
  connectionErrorTexts,
  documentErrorTexts,
  aggregationErrorTexts,
  analysisErrorTexts,
  patternErrorTexts,
  transferErrorTexts,
  aiErrorTexts,
]);

/** Searched in this order; the first whose Portuguese table holds a code owns it. */
export const errorDictionaries: readonly Dictionary[] = [
  errorDictionary,
  clusterErrorDictionary,
  toolsErrorDictionary,
  shellErrorDictionary,
  vaultErrorDictionary,
  updateErrorDictionary,
];
