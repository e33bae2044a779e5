import { invoke } from "../bridge";

export interface FileFilter {
  name: string;
  extensions: string[];
}

/** The desktop shell's built-in operations that the page may call. */
export const platform = {
  version: () => invoke<string>("plugin:app|version"),
  writeClipboard: (text: string) => invoke<null>("plugin:clipboard|write_text", { text }),
  readClipboard: () => invoke<string>("plugin:clipboard|read_text"),
  openDialog: (opts: { multiple?: boolean; directory?: boolean; defaultPath?: string; filters?: FileFilter[] }) =>
    invoke<string | string[] | null>("plugin:dialog|open", opts),
  saveDialog: (opts: { defaultPath?: string; filters?: FileFilter[] }) =>
    invoke<string | null>("plugin:dialog|save", opts),
  message: (opts: { message: string; title?: string; kind?: "info" | "warning" | "error"; okCancel?: boolean }) =>
    invoke<boolean>("plugin:dialog|message", opts),
  openUrl: (url: string) => invoke<null>("plugin:opener|open_url", { url }),
};

export const getAppVersion = () => platform.version();
