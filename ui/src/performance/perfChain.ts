// Start and stop calls of one connection run one after the other, each after the previous one
// has settled, so a quick close-and-reopen cannot leave the monitor stopped.
const chains = new Map<string, Promise<void>>();

export function chained<T>(connId: string, call: () => Promise<T>): Promise<T> {
  const previous = chains.get(connId) ?? Promise.resolve();
  const run = previous.then(call);
  const link = run.then(
    () => undefined,
    () => undefined,
  );
  chains.set(connId, link);
  void link.then(() => {
    if (chains.get(connId) === link) chains.delete(connId);
  });
  return run;
}
