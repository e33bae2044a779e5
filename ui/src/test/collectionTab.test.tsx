import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, render, screen } from "./library";
import { CollectionTab } from "../documents/CollectionTab";
import type { Tab } from "../frame/store/tabs";
import { FakeBackend, flush } from "./fakeBackend";

const tab: Tab = { id: "t1", nonce: 0, kind: "collection", connId: "c1", db: "shop", coll: "orders" };
const stats = (count: number) => ({ count, size: 0, avgObjSize: 0, totalIndexSize: 0, nIndexes: 1, capped: false });

describe("collection tab", () => {
  let backend: FakeBackend;
  beforeEach(() => {
    backend = new FakeBackend().on("find_documents", () => ({ docs: [], elapsedMs: 1 })).on("count_documents", () => ({ count: 0, estimated: true }));
  });
  afterEach(() => {
    cleanup();
    backend.dispose();
  });

  it("offers no write control before the listing says the collection is writable, and none for a view", async () => {
    render(<CollectionTab tab={tab} active />);
    await act(flush);
    expect(screen.queryByTestId("add-data")).toBeNull();
    const listing = backend.callsOf("list_collections")[0];
    await act(async () => {
      backend.reply(listing.id, true, [{ name: "orders", kind: "view", readOnly: true }]);
      await flush();
    });
    expect(screen.queryByTestId("add-data")).toBeNull();
    expect(screen.getByText("view")).toBeInTheDocument();
  });

  it("shows the statistics of the newest load, whatever order the answers come in", async () => {
    backend.on("list_collections", () => [{ name: "orders", kind: "collection", readOnly: false }]);
    render(<CollectionTab tab={tab} active />);
    await act(flush);
    expect(screen.getByTestId("add-data")).toBeInTheDocument();
    // A refresh of the documents tab reloads the statistics while the first load is still out.
    await act(async () => {
      screen.getByTestId("refresh").click();
      await flush();
    });
    const [first, second] = backend.callsOf("collection_stats");
    await act(async () => {
      backend.reply(second.id, true, stats(7));
      await flush();
      backend.reply(first.id, true, stats(5));
      await flush();
    });
    expect(screen.getByTestId("collection-stats")).toHaveTextContent("7");
    expect(screen.getByTestId("collection-stats")).not.toHaveTextContent("5");
  });
});
