import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render, screen, within } from "./library";
import { ClusterTab } from "../cluster/ClusterTab";
import { nextSort, sortDatabases, startPolling } from "../cluster/clusterModel";
import type { ClusterOverview, DbSize, ReplMember, ReplStatus } from "../cluster/types";
import { useAppStore } from "../frame/store";
import { FakeBackend, flush } from "./fakeBackend";

function dbSize(name: string, over: Partial<DbSize> = {}): DbSize {
  return { name, sizeOnDisk: 0, empty: false, dataSize: null, storageSize: null, indexSize: null, collections: null, objects: null, error: null, ...over };
}

describe("database table order", () => {
  const list = [dbSize("b", { objects: 5 }), dbSize("a"), dbSize("c", { objects: 5 }), dbSize("d", { objects: 9 }), dbSize("e", { storageSize: 10, indexSize: 5 })];
  const names = (l: DbSize[]) => l.map((d) => d.name).join("");

  it("puts missing values last and breaks ties by name ascending in both directions", () => {
    expect(names(sortDatabases(list, { key: "objects", desc: true }, "en"))).toBe("dbcae");
    expect(names(sortDatabases(list, { key: "objects", desc: false }, "en"))).toBe("aebcd");
  });

  it("sorts the size column by the effective size", () => {
    const withDisk = [...list, dbSize("f", { sizeOnDisk: 12 })];
    expect(names(sortDatabases(withDisk, { key: "sizeOnDisk", desc: true }, "en"))).toBe("efabcd");
  });

  it("a header click turns the sorted column round; another column starts descending, the name ascending", () => {
    expect(nextSort({ key: "sizeOnDisk", desc: true }, "sizeOnDisk")).toEqual({ key: "sizeOnDisk", desc: false });
    expect(nextSort({ key: "sizeOnDisk", desc: true }, "objects")).toEqual({ key: "objects", desc: true });
    expect(nextSort({ key: "sizeOnDisk", desc: true }, "name")).toEqual({ key: "name", desc: false });
  });
});

describe("replication polling", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("waits the interval after each answer, never overlaps, and drops the answer of a stopped chain", async () => {
    const pending: ((v: number) => void)[] = [];
    const results: unknown[] = [];
    const stop = startPolling(() => new Promise<number>((r) => pending.push(r)), 1000, (ok, v) => results.push([ok, v]));
    expect(pending).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(5000);
    expect(pending).toHaveLength(1);
    pending[0](1);
    await vi.advanceTimersByTimeAsync(999);
    expect(pending).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(pending).toHaveLength(2);
    stop();
    pending[1](2);
    await vi.advanceTimersByTimeAsync(5000);
    expect(results).toEqual([[true, 1]]);
    expect(pending).toHaveLength(2);
  });
});

function member(name: string, over: Partial<ReplMember> = {}): ReplMember {
  return {
    name, health: 1, stateStr: "SECONDARY", isSelf: false, uptimeSecs: 100, optimeTs: "Timestamp(1, 1)", optimeTerm: 3, optimeDateMs: 1_700_000_000_000,
    lagSecs: 0, lastHeartbeatMs: 1_700_000_000_000, pingMs: 1, syncSourceHost: null, configVersion: 1, configTerm: 3, electionDateMs: null,
    infoMessage: null, lastHeartbeatMessage: null, priority: 1, votes: 1, hidden: false, secondaryDelaySecs: null, ...over,
  };
}

function replicaSet(over: Partial<ReplStatus> = {}): ReplStatus {
  return {
    kind: "replicaSet", setName: "rs0", dateMs: 1_700_000_000_000, term: 3, majorityVoteCount: 2, writeMajorityCount: 2, lastElectionDateMs: null,
    lastElectionReason: null, primary: "a:27017", lagReference: "primary", maxLagSecs: 12,
    members: [member("a:27017", { stateStr: "PRIMARY", isSelf: true }), member("b:27017", { lagSecs: 12 }), member("c:27017", { lagSecs: 3600, secondaryDelaySecs: 3600, health: 0, lastHeartbeatMs: 1_700_000_005_000 })],
    shards: null, balancerMode: null, partialError: null, message: null, raw: { ok: 1 }, fetchedAtMs: 1_700_000_000_000, elapsedMs: 4, ...over,
  };
}

const overview: ClusterOverview = {
  server: {
    topology: "replicaSet", host: "a:27017", setName: "rs0", isWritablePrimary: true, isSecondary: false, version: "7.0.2", gitVersion: "0123456789abc",
    modules: [], process: "mongod", uptimeSecs: 90_060, storageEngine: "wiredTiger", connectionsCurrent: 5, connectionsAvailable: 100, connectionsActive: 2,
    residentMb: 100, os: "Linux", cpuCores: 4, memSizeMb: null, serverStatusError: null,
  },
  databases: [dbSize("big", { sizeOnDisk: 3000 }), dbSize("small", { sizeOnDisk: 1000 })],
  totals: { sizeOnDisk: 4000, dataSize: 0, storageSize: 0, indexSize: 0, collections: 0, objects: 0 },
  fsUsedSize: null, fsTotalSize: null, databasesPartial: false, fetchedAtMs: 1_700_000_000_000,
};

describe("cluster tab", () => {
  let backend: FakeBackend;
  const initial = useAppStore.getState();
  beforeEach(() => {
    useAppStore.setState(initial, true);
    backend = new FakeBackend();
  });
  afterEach(() => {
    cleanup();
    backend.dispose();
  });
  const tab = { id: "t", kind: "cluster" as const, connId: "c1", nonce: 0 };

  it("shows members with their state, health and lag colours, and the summary line", async () => {
    backend.on("cluster_repl_status", () => replicaSet()).on("cluster_overview", () => overview);
    render(<ClusterTab tab={tab} active />);
    await act(flush);
    await act(flush);
    expect(screen.getByTestId("cluster-summary").textContent).toBe("a:27017 · mongod 7.0.2 · replica set rs0 · primary");
    const rows = screen.getAllByTestId("member-row");
    expect(rows.map((r) => within(r).getByTestId("member-lag").textContent)).toEqual(["0s", "12s", "1h 0m"]);
    expect(within(rows[1]).getByTestId("member-lag").className).toContain("text-warn");
    // A delayed member whose lag is its delay is not late.
    expect(within(rows[2]).getByTestId("member-lag").className).not.toMatch(/text-(warn|danger)/);
    expect(rows[2].textContent).toContain("unreachable");
    expect(rows[2].textContent).toContain("0s ago");
    expect(screen.getByTestId("max-lag").textContent).toBe("max lag 12s");
    expect(screen.getAllByTestId("db-row").map((r) => r.textContent?.slice(0, 5))).toEqual(["big75", "small"]);
  });

  it("applies only the latest overview call: an earlier answer arriving late is dropped", async () => {
    const answers: ((v: unknown) => void)[] = [];
    backend.on("cluster_repl_status", () => replicaSet()).on("cluster_overview", () => new Promise((r) => answers.push(r)));
    render(<ClusterTab tab={tab} active />);
    await act(flush);
    // The sidebar's refresh of the connection, while the first call is still out.
    act(() => useAppStore.getState().refresh("c1"));
    await act(flush);
    expect(answers).toHaveLength(2);
    answers[1](overview);
    await act(flush);
    answers[0]({ ...overview, databases: [dbSize("stale", { sizeOnDisk: 1 })] });
    await act(flush);
    expect(screen.getAllByTestId("db-row").map((r) => r.textContent?.slice(0, 3))).toEqual(["big", "sma"]);
  });

  it("shows the standalone notice with the server's message and no raw toggle", async () => {
    backend
      .on("cluster_repl_status", () => replicaSet({ kind: "standalone", members: [], raw: null, message: "not running with --replSet" }))
      .on("cluster_overview", () => overview);
    render(<ClusterTab tab={tab} active />);
    await act(flush);
    await act(flush);
    const panel = screen.getByTestId("repl-panel");
    expect(panel.textContent).toContain("Standalone server, no replica set");
    expect(panel.textContent).toContain("not running with --replSet");
    expect(within(panel).queryByRole("button")).toBeNull();
  });
});
