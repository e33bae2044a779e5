import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, within } from "./library";
import { explainInsights, summarizeExplain } from "../indexes/explainSummary";
import * as replies from "./fixtures/explainReplies";

vi.mock("../query", async (orig) => ({
  ...(await orig<typeof import("../query")>()),
  QueryEditor: ({ value }: { value: string }) => <pre data-testid="editor">{value}</pre>,
}));
const { ExplainView } = await import("../indexes/ExplainView");

afterEach(cleanup);

describe("explain summary", () => {
  it.each([
    ["find with an index", replies.findWithIndex, ["FETCH", "IXSCAN"], ["status_1"], [10, 0, 1000, 1000]],
    ["aggregation $cursor", replies.aggregateCursor, ["IXSCAN"], ["ts_-1"], [2, 5, 2, 2]],
    ["sharded: the first shard", replies.sharded, ["FETCH", "IXSCAN"], ["x_1"], [undefined, undefined, undefined, undefined]],
    ["queryPlan form, inputStages in order", replies.slotBased, ["OR", "IXSCAN", "IXSCAN"], ["a_1", "b_1"], [0, 2, 0, 0]],
    ["no plan", replies.noPlan, [], [], [undefined, undefined, undefined, undefined]],
    ["not an object", [1, 2], [], [], [undefined, undefined, undefined, undefined]],
  ])("%s", (_name, reply, stages, indexes, figures) => {
    const s = summarizeExplain(reply);
    expect(s.stages).toEqual(stages);
    expect(s.indexes).toEqual(indexes);
    expect([s.returned, s.timeMs, s.keysExamined, s.docsExamined]).toEqual(figures);
  });

  it("insights: index use and ratio, scan and sort, covered", () => {
    expect(explainInsights(summarizeExplain(replies.findWithIndex))).toEqual([
      { kind: "usesIndexes", names: ["status_1"] },
      { kind: "ratio", ratio: 100 },
    ]);
    expect(explainInsights(summarizeExplain(replies.collscanWithSort)).map((i) => i.kind)).toEqual(["collscan", "inMemorySort"]);
    expect(explainInsights(summarizeExplain(replies.coveredQuery)).map((i) => i.kind)).toEqual(["usesIndexes", "covered"]);
    // Nothing examined at all is not "covered".
    expect(explainInsights(summarizeExplain(replies.slotBased)).map((i) => i.kind)).toEqual(["usesIndexes"]);
  });
});

describe("explain view", () => {
  it("shows the cards, insights and the tree with its tones, keys and filters", () => {
    render(<ExplainView reply={replies.findWithIndex} />);
    expect(screen.getByText("Documents returned").parentElement).toHaveTextContent("10");
    expect(screen.getByText("Execution time").parentElement).toHaveTextContent("0 ms");
    const insights = screen.getAllByTestId("explain-insight").map((e) => e.textContent);
    expect(insights).toEqual([
      "Uses index: status_1",
      "100 documents examined per document returned — the filter is not very selective for the index used.",
    ]);
    const [fetch, ixscan] = screen.getAllByTestId("plan-node");
    expect(within(fetch).getAllByText(/filter:/)[0]).toHaveTextContent('filter: {"qty":{"$gt":5}}');
    expect(ixscan).toHaveTextContent("IXSCANstatus_1forward");
    expect(ixscan).toHaveTextContent('key: {"status":1}');
    expect(ixscan.style.marginLeft).toBe("20px");
  });

  it("without execution statistics every card shows a dash; without a plan the note shows", () => {
    render(<ExplainView reply={replies.noPlan} />);
    for (const label of ["Documents returned", "Execution time", "Index keys examined", "Documents examined"])
      expect(screen.getByText(label).parentElement).toHaveTextContent("—");
    expect(screen.getByText("Plan not available for this operation — see the raw JSON.")).toBeInTheDocument();
  });

  it("raw JSON prints the reply in the shell syntax", () => {
    render(<ExplainView reply={{ ok: 1, n: { $numberLong: "5" } }} />);
    fireEvent.click(screen.getByText("Raw JSON"));
    expect(screen.getByTestId("editor").textContent).toBe('{\n  ok: 1,\n  n: NumberLong("5")\n}');
  });
});
