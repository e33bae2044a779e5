// What the explain view reads from an explain reply, whichever form the
// server answered in: find, aggregation ($cursor), sharded or queryPlan.

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : undefined);

export interface ExplainSummary {
  returned?: number;
  timeMs?: number;
  keysExamined?: number;
  docsExamined?: number;
  plan?: Obj;
  stages: string[];
  indexes: string[];
}

/** A plan node's children: its inputStage, then each object of inputStages. */
export function planChildren(node: Obj): Obj[] {
  const out: Obj[] = [];
  if (isObj(node.inputStage)) out.push(node.inputStage);
  if (Array.isArray(node.inputStages)) for (const c of node.inputStages) if (isObj(c)) out.push(c);
  return out;
}

export function summarizeExplain(reply: unknown): ExplainSummary {
  const root = isObj(reply) ? reply : {};
  let planner = isObj(root.queryPlanner) ? root.queryPlanner : undefined;
  let stats = isObj(root.executionStats) ? root.executionStats : undefined;
  if (!planner && Array.isArray(root.stages) && isObj(root.stages[0]) && isObj(root.stages[0].$cursor)) {
    const cursor = root.stages[0].$cursor;
    planner = isObj(cursor.queryPlanner) ? cursor.queryPlanner : undefined;
    stats = isObj(cursor.executionStats) ? cursor.executionStats : undefined;
  }
  let plan = planner && isObj(planner.winningPlan) ? planner.winningPlan : undefined;
  if (plan && Array.isArray(plan.shards) && plan.shards.length > 0) {
    const first = plan.shards[0];
    plan = isObj(first) && isObj(first.winningPlan) ? first.winningPlan : undefined;
  }
  if (plan && isObj(plan.queryPlan)) plan = plan.queryPlan;

  const stages: string[] = [];
  const indexes: string[] = [];
  const walk = (node: Obj) => {
    if (typeof node.stage === "string") stages.push(node.stage);
    if (typeof node.indexName === "string") indexes.push(node.indexName);
    planChildren(node).forEach(walk);
  };
  if (plan) walk(plan);

  return {
    returned: num(stats?.nReturned),
    timeMs: num(stats?.executionTimeMillis),
    keysExamined: num(stats?.totalKeysExamined),
    docsExamined: num(stats?.totalDocsExamined),
    plan,
    stages,
    indexes,
  };
}

export type Insight =
  | { kind: "collscan" }
  | { kind: "usesIndexes"; names: string[] }
  | { kind: "covered" }
  | { kind: "inMemorySort" }
  | { kind: "ratio"; ratio: number };

export function explainInsights(s: ExplainSummary): Insight[] {
  const out: Insight[] = [];
  if (s.stages.includes("COLLSCAN")) out.push({ kind: "collscan" });
  else if (s.indexes.length > 0) out.push({ kind: "usesIndexes", names: s.indexes });
  if (s.docsExamined === 0 && (s.keysExamined ?? 0) > 0) out.push({ kind: "covered" });
  if (s.stages.includes("SORT")) out.push({ kind: "inMemorySort" });
  if (s.returned && s.docsExamined && s.docsExamined / s.returned > 10)
    out.push({ kind: "ratio", ratio: s.docsExamined / s.returned });
  return out;
}
