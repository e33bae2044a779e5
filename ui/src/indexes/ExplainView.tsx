import { useState } from "react";
import { CircleCheck, TriangleAlert } from "lucide-react";
import { useTranslator } from "../frame/i18n";
import { Badge, SegmentedControl, type BadgeTone } from "../frame/kit";
import { formatNumber } from "../frame/store/format";
import { QueryEditor } from "../query";
import { prettyPrint } from "../documents/ejson";
import { explainInsights, planChildren, summarizeExplain, type Insight } from "./explainSummary";
import { indexesDictionary } from "./indexesDictionary";

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);

const STAGE_TONES: Record<string, BadgeTone> = { COLLSCAN: "danger", IXSCAN: "accent", SORT: "warn" };

function StageNode({ node, depth }: { node: Obj; depth: number }) {
  const t = useTranslator(indexesDictionary);
  const stage = typeof node.stage === "string" ? node.stage : "?";
  return (
    // The margin is relative to the parent's block, so indentation grows with depth.
    <div style={{ marginLeft: 20 * depth }} data-testid="plan-node">
      <div className="mb-1 rounded border border-border bg-panel2 px-2 py-1">
        <div className="flex items-center gap-2" data-testid="plan-stage">
          <Badge tone={STAGE_TONES[stage] ?? "info"}>{stage}</Badge>
          {typeof node.indexName === "string" && <span className="font-mono text-[12px]">{node.indexName}</span>}
          {typeof node.direction === "string" && <span className="text-[12px] text-muted">{node.direction}</span>}
        </div>
        {isObj(node.keyPattern) && (
          <div className="font-mono text-[11.5px] text-muted">{t("explain.key", { value: JSON.stringify(node.keyPattern) })}</div>
        )}
        {isObj(node.filter) && (
          <div className="font-mono text-[11.5px] text-muted">{t("explain.filter", { value: JSON.stringify(node.filter) })}</div>
        )}
      </div>
      {planChildren(node).map((c, i) => (
        <StageNode key={i} node={c} depth={depth + 1} />
      ))}
    </div>
  );
}

function InsightLine({ insight }: { insight: Insight }) {
  const t = useTranslator(indexesDictionary);
  const warn = insight.kind === "collscan" || insight.kind === "inMemorySort" || insight.kind === "ratio";
  let message: string;
  switch (insight.kind) {
    case "collscan": message = t("explain.collscan"); break;
    case "usesIndexes": message = t("explain.usesIndexes", { n: insight.names.length, list: insight.names.join(", ") }); break;
    case "covered": message = t("explain.covered"); break;
    case "inMemorySort": message = t("explain.inMemorySort"); break;
    case "ratio": message = t("explain.ratio", { ratio: formatNumber(insight.ratio, 1) }); break;
  }
  return (
    <div className="flex items-start gap-2 text-[12.5px]" data-testid="explain-insight">
      {warn ? <TriangleAlert size={14} className="mt-[2px] shrink-0 text-warn" /> : <CircleCheck size={14} className="mt-[2px] shrink-0 text-accent" />}
      <span>{message}</span>
    </div>
  );
}

function Card({ label, value }: { label: string; value: string }) {
  return (
    <div className="flex-1 rounded border border-border bg-panel2 p-3">
      <div className="text-[10.5px] uppercase tracking-wider text-muted">{label}</div>
      <div className="text-[20px] font-semibold tabular-nums">{value}</div>
    </div>
  );
}

/** An explain reply as summary cards, insights and the winning plan's tree, or as raw JSON. */
export function ExplainView({ reply }: { reply: unknown }) {
  const t = useTranslator(indexesDictionary);
  const [mode, setMode] = useState<"visual" | "raw">("visual");
  const s = summarizeExplain(reply);
  return (
    <div className="flex flex-col gap-3">
      <div>
        <SegmentedControl
          value={mode}
          onChange={setMode}
          options={[
            { value: "visual", label: t("explain.visual") },
            { value: "raw", label: t("explain.raw") },
          ]}
        />
      </div>
      {mode === "raw" ? (
        <QueryEditor value={prettyPrint(reply)} readOnly height={520} />
      ) : (
        <>
          <div className="flex gap-2">
            <Card label={t("explain.returned")} value={formatNumber(s.returned)} />
            <Card label={t("explain.time")} value={s.timeMs === undefined ? "—" : `${s.timeMs} ms`} />
            <Card label={t("explain.keysExamined")} value={formatNumber(s.keysExamined)} />
            <Card label={t("explain.docsExamined")} value={formatNumber(s.docsExamined)} />
          </div>
          <div className="flex flex-col gap-1">
            {explainInsights(s).map((i) => (
              <InsightLine key={i.kind} insight={i} />
            ))}
          </div>
          {s.plan ? (
            <div>
              <div className="mb-2 text-[12px] font-semibold">{t("explain.winningPlan")}</div>
              <StageNode node={s.plan} depth={0} />
            </div>
          ) : (
            <div className="text-[12.5px] text-muted">{t("explain.noPlan")}</div>
          )}
        </>
      )}
    </div>
  );
}
