import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render, screen } from "./library";
import { FakeBackend, flush } from "./fakeBackend";

vi.mock("../indexes/ExplainView", () => ({ ExplainView: ({ reply }: { reply: unknown }) => <div>{JSON.stringify(reply)}</div> }));
const { ExplainDialog } = await import("../indexes/ExplainDialog");

describe("explain dialog", () => {
  let be: FakeBackend;
  afterEach(() => {
    be.dispose();
    cleanup();
  });
  const target = { connId: "c1", db: "d", coll: "c" };

  it("explains the find without a pipeline and the pipeline when given, never with a verbosity", async () => {
    be = new FakeBackend().on("explain_find", () => ({ ok: 1 })).on("explain_aggregate", () => ({ ok: 2 }));
    render(<ExplainDialog target={target} onClose={() => {}} />);
    await act(flush);
    expect(be.callsOf("explain_find")[0].args).toEqual({ ...target, query: {} });
    cleanup();
    render(<ExplainDialog target={target} pipeline="[]" onClose={() => {}} />);
    await act(flush);
    expect(be.callsOf("explain_aggregate")[0].args).toEqual({ ...target, pipeline: "[]" });
    expect(screen.getByText('{"ok":2}')).toBeInTheDocument();
  });

  it("a failure shows the formatted error", async () => {
    be = new FakeBackend().on("explain_aggregate", () => Promise.reject({ code: "conn.notConnected", params: {} }));
    render(<ExplainDialog target={target} pipeline="[]" onClose={() => {}} />);
    await act(flush);
    expect(screen.getByRole("alert")).toHaveTextContent("The connection was closed");
  });
});
