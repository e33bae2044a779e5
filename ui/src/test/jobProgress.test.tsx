import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, render, screen } from "./library";
import { JobProgressBar, useJobProgress } from "../frame/kit";
import { setLanguage } from "../frame/i18n";
import { FakeBackend, flush } from "./fakeBackend";

let be: FakeBackend;
beforeEach(() => {
  be = new FakeBackend().on("plugin:event|listen", () => 1).on("plugin:event|unlisten", () => null);
});
afterEach(() => {
  cleanup();
  be.dispose();
  setLanguage("en");
});

function Follower({ jobId }: { jobId: string }) {
  return <JobProgressBar progress={useJobProgress(jobId)} label="exported" />;
}
const progress = (payload: Record<string, unknown>) =>
  act(() => be.send({ kind: "event", event: "job-progress", payload }));

describe("job progress", () => {
  it("follows only its own job and shows count, total, percentage and failures", async () => {
    render(<Follower jobId="a" />);
    await act(flush);
    expect(screen.getByText("0 exported")).toBeInTheDocument();
    progress({ jobId: "b", processed: 5, total: 10, failed: 0 });
    expect(screen.getByText("0 exported")).toBeInTheDocument();
    progress({ jobId: "a", processed: 1000, total: 2500, failed: 3 });
    expect(screen.getByText("1,000 exported of 2,500 · 3 failed")).toBeInTheDocument();
    expect(screen.getByText("40%")).toBeInTheDocument();
    expect(screen.getByRole("progressbar")).toHaveAttribute("aria-valuenow", "40");
  });

  it("without a total (null or 0) shows no 'of', no percentage and a pulsing bar", async () => {
    render(<Follower jobId="a" />);
    await act(flush);
    for (const total of [null, 0]) {
      progress({ jobId: "a", processed: 7, total, failed: 0 });
      expect(screen.getByText("7 exported")).toBeInTheDocument();
      expect(screen.queryByText(/%$/)).toBeNull();
      expect(screen.getByRole("progressbar")).not.toHaveAttribute("aria-valuenow");
    }
  });

  it("listens anew when the id changes and stops when removed", async () => {
    const { rerender, unmount } = render(<Follower jobId="a" />);
    await act(flush);
    progress({ jobId: "a", processed: 2, total: 4, failed: 0 });
    rerender(<Follower jobId="b" />);
    await act(flush);
    expect(screen.getByText("0 exported")).toBeInTheDocument();
    progress({ jobId: "b", processed: 3, total: null, failed: 0 });
    expect(screen.getByText("3 exported")).toBeInTheDocument();
    unmount();
    await act(flush);
    expect(be.callsOf("plugin:event|unlisten").length).toBe(be.callsOf("plugin:event|listen").length);
  });
});
