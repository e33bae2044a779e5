// State of one aggregation builder: its stages, previews, text mode and runs.
// One store per builder, so two collection tabs never share a pipeline.
import { createStore } from "zustand/vanilla";
import { api, type CollectionTarget } from "../frame/client";
import type { AppError } from "../frame/errors";
import { liveText, makeTranslator, type LiveText } from "../frame/i18n";
import { mathChallenge } from "../frame/kit/challenges";
import { copyText } from "../frame/kit/clipboard";
import { requestConfirm, showToast } from "../frame/store/appStore";
import { errorText } from "../frame/store/errorText";
import { LatestOnly } from "../frame/latest";
import { reduceForContext } from "../documents/ejson";
import { rememberOrderedTexts } from "../documents/storedOrder";
import { aggregationDictionary } from "./aggregationDictionary";
import {
  changeOperator,
  loadStages,
  newStage,
  OneOperatorError,
  parsedWrites,
  pipelineText,
  runPipelineText,
  savePipeline,
  stagesFromParsed,
  stagesWrite,
  stageText,
  typedOrder,
  type ParsedStages,
  type SavedPipeline,
  type Stage,
} from "./stages";

export interface StagePreview {
  docs: unknown[];
  /** The documents an object reorders, again as text (see documents/storedOrder.ts). */
  orderedTexts?: [number, string][];
  error: AppError | null;
  skipped: boolean;
  elapsedMs: number;
}

export interface FindResult {
  docs: unknown[];
  orderedTexts?: [number, string][];
  elapsedMs: number;
  /** The run stopped at the cap and more documents exist. */
  capped?: boolean;
}

export const RUN_LIMIT = 1000;
export const PREVIEW_DELAY_MS = 600;
export const TEXT_COUNT_DELAY_MS = 300;
export const SAMPLE_SIZES = [5, 10, 20, 50];

export interface BuilderState {
  stages: Stage[];
  previews: Record<string, StagePreview>;
  inputDocs: unknown[] | null;
  autoPreview: boolean;
  sampleSize: number;
  previewing: boolean;
  textMode: boolean;
  text: string;
  textError: LiveText | null;
  /** How many stages the text holds when it last parsed (text mode only). */
  textStages: number | null;
  result: FindResult | null;
  runError: LiveText | null;
  running: boolean;
  explainPipeline: string | null;
  seq: number;

  updateStage: (id: string, patch: Partial<Pick<Stage, "body" | "enabled" | "collapsed">>) => void;
  setOperator: (id: string, operator: string) => void;
  moveStage: (id: string, by: -1 | 1) => void;
  removeStage: (id: string) => void;
  insertAfter: (id: string) => void;
  setAutoPreview: (on: boolean) => void;
  setSampleSize: (n: number) => void;
  setText: (text: string) => void;
  /** Counts the stages of the text; the newest count wins. */
  countTextStages: () => Promise<void>;
  /** Saves under a name what the builder holds (in text mode, the text); false when the text does not parse. */
  save: (name: string) => Promise<boolean>;
  preview: () => Promise<void>;
  enterTextMode: () => void;
  leaveTextMode: () => Promise<void>;
  /** The text that runs, copies, explains and exports. */
  currentPipeline: () => string;
  run: () => Promise<void>;
  backToPipeline: () => void;
  copy: () => Promise<void>;
  openExplain: () => void;
  closeExplain: () => void;
  loadSaved: (p: SavedPipeline) => void;
  /** Whether the pipeline that would run now writes; in text mode the text itself decides. */
  writes: () => Promise<boolean>;
}

const text = makeTranslator(aggregationDictionary);

export function createBuilderStore(target: CollectionTarget) {
  const counting = new LatestOnly();
  return createStore<BuilderState>()((set, get) => {
    const parseText = async () => typedOrder(await api.parseStages<ParsedStages>(get().text));
    const textToStages = async () => stagesFromParsed(await parseText(), text);
    const textErrorOf = (e: unknown): LiveText => () => (e instanceof OneOperatorError ? text("agg.oneOperator") : errorText(e));
    const mapStages = (fn: (stages: Stage[]) => Stage[]) => set((s) => ({ stages: fn(s.stages) }));
    const patchStage = (id: string, fn: (s: Stage) => Stage) => mapStages((list) => list.map((s) => (s.id === id ? fn(s) : s)));

    return {
      stages: [newStage(text)],
      previews: {},
      inputDocs: null,
      autoPreview: true,
      sampleSize: 10,
      previewing: false,
      textMode: false,
      text: "",
      textError: null,
      textStages: null,
      result: null,
      runError: null,
      running: false,
      explainPipeline: null,
      seq: 0,

      updateStage: (id, patch) => patchStage(id, (s) => ({ ...s, ...patch })),
      setOperator: (id, operator) => patchStage(id, (s) => changeOperator(s, operator, text)),
      moveStage: (id, by) =>
        mapStages((list) => {
          const i = list.findIndex((s) => s.id === id);
          const j = i + by;
          if (i < 0 || j < 0 || j >= list.length) return list;
          const next = [...list];
          [next[i], next[j]] = [next[j], next[i]];
          return next;
        }),
      removeStage: (id) =>
        mapStages((list) => {
          const rest = list.filter((s) => s.id !== id);
          return rest.length > 0 ? rest : [newStage(text)];
        }),
      insertAfter: (id) =>
        mapStages((list) => {
          const i = list.findIndex((s) => s.id === id);
          return [...list.slice(0, i + 1), newStage(text), ...list.slice(i + 1)];
        }),
      setAutoPreview: (on) => set({ autoPreview: on }),
      setSampleSize: (n) => set({ sampleSize: n }),
      setText: (t) => set({ text: t }),
      countTextStages: () =>
        counting.run(
          () => api.parseStages<ParsedStages>(get().text),
          (parsed) => set({ textStages: parsed.stages.length }),
          () => set({ textStages: null }),
        ),
      save: async (name) => {
        let stages = get().stages;
        if (get().textMode) {
          try {
            stages = await textToStages();
          } catch (e) {
            set({ textError: textErrorOf(e) });
            showToast("error", () => text("agg.notSaved"));
            return false;
          }
        }
        if (!savePipeline(target.db, target.coll, name, stages)) {
          showToast("error", () => text("agg.notStored"));
          return false;
        }
        showToast("success", () => text("agg.saved", { name }));
        return true;
      },

      preview: async () => {
        const seq = get().seq + 1;
        const { stages, sampleSize } = get();
        set({ seq, previewing: true });
        const ids = stages.map((s) => s.id);
        try {
          const [previews, input] = await Promise.all([
            api.previewStages<StagePreview[]>(target, stages.map((s) => (s.enabled ? stageText(s) : null)), sampleSize),
            api.aggregate<FindResult>(target, "[]", { previewLimit: sampleSize }),
          ]);
          if (get().seq !== seq) return;
          const live = new Set(get().stages.map((s) => s.id));
          const byId: Record<string, StagePreview> = {};
          ids.forEach((id, i) => {
            if (live.has(id) && previews[i]) byId[id] = previews[i];
            if (previews[i]) rememberOrderedTexts(previews[i].docs, previews[i].orderedTexts);
          });
          rememberOrderedTexts(input.docs, input.orderedTexts);
          set({ previews: byId, inputDocs: input.docs });
        } catch (e) {
          if (get().seq === seq) showToast("error", () => errorText(e));
        } finally {
          if (get().seq === seq) set({ previewing: false });
        }
      },

      enterTextMode: () =>
        set((s) => ({ text: pipelineText(s.stages), textError: null, textMode: true, textStages: s.stages.length })),
      leaveTextMode: async () => {
        try {
          set({ stages: await textToStages(), textMode: false, textError: null });
        } catch (e) {
          set({ textError: textErrorOf(e) });
        }
      },

      currentPipeline: () => (get().textMode ? get().text : runPipelineText(get().stages)),
      writes: async () => {
        if (!get().textMode) return stagesWrite(get().stages);
        return parsedWrites(await parseText());
      },

      run: async () => {
        if (get().running) return;
        const pipeline = get().currentPipeline();
        let writes: boolean;
        try {
          writes = await get().writes();
        } catch (e) {
          // The text does not parse: the run would fail the same way.
          set({ runError: () => errorText(e), result: null });
          return;
        }
        if (writes) {
          const ok = await requestConfirm({
            title: text("agg.writeTitle"),
            message: text("agg.writeMessage"),
            confirmText: text("agg.run"),
            danger: true,
            challenge: mathChallenge(),
          });
          if (!ok) return;
        }
        set({ running: true, runError: null });
        try {
          // One document past the cap tells whether more exist.
          const options = writes ? { allowDiskUse: true } : { allowDiskUse: true, previewLimit: RUN_LIMIT + 1 };
          const result = await api.aggregate<FindResult>(target, pipeline, options);
          rememberOrderedTexts(result.docs, result.orderedTexts);
          const capped = !writes && result.docs.length > RUN_LIMIT;
          set({ result: capped ? { ...result, docs: result.docs.slice(0, RUN_LIMIT), capped } : result, runError: null });
          if (writes) showToast("success", () => text("agg.executed"));
        } catch (e) {
          set({ runError: () => errorText(e), result: null });
        } finally {
          set({ running: false });
        }
      },
      backToPipeline: () => set({ result: null, runError: null }),

      copy: async () => {
        try {
          await copyText(get().currentPipeline());
          showToast("info", () => text("agg.copied"));
        } catch {
          /* a failed clipboard write shows nothing */
        }
      },
      openExplain: () => set({ explainPipeline: get().currentPipeline() }),
      closeExplain: () => set({ explainPipeline: null }),
      loadSaved: (p) => set({ stages: loadStages(p), textMode: false, textError: null }),
    };
  });
}

export type BuilderStore = ReturnType<typeof createBuilderStore>;

/** What the builder tells the assistant it shows. */
export function builderContext(s: Pick<BuilderState, "textMode" | "text" | "stages" | "previews" | "result" | "runError">) {
  return {
    mode: s.textMode ? "text" : "stages",
    ...(s.textMode
      ? { pipelineText: s.text }
      : {
          stages: s.stages.map((stage, i) => {
            const preview = s.previews[stage.id];
            return {
              index: i + 1,
              operator: stage.operator,
              body: stage.body,
              enabled: stage.enabled,
              ...(preview && !preview.skipped && { previewDocs: preview.docs.length }),
              ...(preview?.error && { previewError: preview.error }),
            };
          }),
        }),
    ...(s.result && {
      lastRun: {
        documents: s.result.docs.length,
        elapsedMs: Math.round(s.result.elapsedMs),
        firstDocuments: s.result.docs.slice(0, 10).map(reduceForContext),
      },
    }),
    ...(s.runError && { runError: liveText(s.runError) }),
  };
}
