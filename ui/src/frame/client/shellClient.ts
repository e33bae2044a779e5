import { Channel, invoke } from "../bridge";

/** The interactive shell (mongosh in a pseudo-terminal). */
export const shellClient = {
  findMongosh: <R = unknown>(customPath?: string | null) =>
    invoke<R | null>("shell_find_mongosh", { customPath: customPath ?? null }),
  downloadMongosh: <R = unknown>(jobId: string) => invoke<R>("shell_download_mongosh", { jobId }),
  open: <E = unknown>(
    connId: string,
    db: string | null | undefined,
    cols: number,
    rows: number,
    onMessage: (event: E) => void,
  ) => {
    const onEvent = new Channel<E>(onMessage);
    return invoke<string>("shell_open", { connId, db: db ?? null, cols, rows, onEvent });
  },
  write: (id: string, data: string) => invoke<null>("shell_write", { id, data }),
  resize: (id: string, cols: number, rows: number) => invoke<null>("shell_resize", { id, cols, rows }),
  close: (id: string) => invoke<null>("shell_close", { id }),
};
