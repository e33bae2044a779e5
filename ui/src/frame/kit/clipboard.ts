import { platform } from "../client/platform";

/** Copies through the desktop shell, else through the web view; fails only when both fail. */
export async function copyText(text: string): Promise<void> {
  try {
    await platform.writeClipboard(text);
  } catch {
    await navigator.clipboard.writeText(text);
  }
}

export async function readClipboardText(): Promise<string> {
  try {
    const text = await platform.readClipboard();
    if (typeof text === "string" && text !== "") return text;
  } catch {
    /* fall back to the web view */
  }
  return navigator.clipboard.readText();
}
