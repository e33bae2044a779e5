import { defineDictionary } from "../frame/i18n";

// Texts of the "agg." codes that previews carry inside a stage's error.
export const aggregationErrorTexts = defineDictionary({
  en: {
    "agg.writeStageSkipped": "$out/$merge are not run in the preview",
    "agg.previousStageError": "Fix the previous stages first",
  },
  es: {
    "agg.writeStageSkipped": "$out/$merge no se ejecutan en la vista previa",
    "agg.previousStageError": "Corrige primero las etapas anteriores",
  },
  pt: {
    "agg.writeStageSkipped": "$out/$merge não são executados na pré-visualização",
    "agg.previousStageError": "Corrija primeiro os estágios anteriores",
  },
  zh: {
    "agg.writeStageSkipped": "预览中不运行 $out/$merge",
    "agg.previousStageError": "请先修正前面的阶段",
  },
});
