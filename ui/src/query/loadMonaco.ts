// The one way into the editor: a dynamic import, so the editor lands in its
// own chunk and loads after the frame has painted. The promise is shared.

type MonacoModule = typeof import("./monaco");

let loading: Promise<MonacoModule["monaco"]> | null = null;

export function loadMonaco(): Promise<MonacoModule["monaco"]> {
  if (!loading) {
    loading = import("./monaco").then((mod) => mod.monaco);
    // A failed load may be retried by the next editor that mounts.
    loading.catch(() => {
      loading = null;
    });
  }
  return loading;
}
