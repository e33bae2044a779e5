import { useEffect, useRef, useState } from "react";
import { RotateCw } from "lucide-react";
import { Terminal, type ITheme } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import "@xterm/xterm/css/xterm.css";
import { shellClient } from "../frame/client";
import { useTranslator } from "../frame/i18n";
import { Button, copyText, readClipboardText } from "../frame/kit";
import { errorText } from "../frame/store";
import { closedLine, isWindows, noticeLine, type ShellEvent } from "./model";
import { shellDictionary } from "./shellDictionary";

const theme: ITheme = {
  background: "#0e1318",
  foreground: "#d5dde5",
  cursor: "#00ed64",
  cursorAccent: "#0e1318",
  selectionBackground: "#00ed6440",
  black: "#1a222b",
  red: "#ff6b6b",
  green: "#00ed64",
  yellow: "#ffc857",
  blue: "#4cc3ff",
  magenta: "#c792ea",
  cyan: "#89ddff",
  white: "#d5dde5",
  brightBlack: "#7f8c99",
  brightRed: "#ff8a8a",
  brightGreen: "#5dff9f",
  brightYellow: "#ffd98a",
  brightBlue: "#82aaff",
  brightMagenta: "#ddb3ff",
  brightCyan: "#a6e8ff",
  brightWhite: "#ffffff",
};

/** A terminal bound to one mongosh session, opened on mount and closed on unmount. The terminal
 *  is cleared whenever `clears` changes. Loaded with the first terminal shown (it carries xterm). */
export function ShellTerminal({ connId, db, active, clears, onReconnect }: { connId: string; db?: string; active: boolean; clears: number; onReconnect: () => void }) {
  const t = useTranslator(shellDictionary);
  const tRef = useRef(t);
  tRef.current = t;
  const boxRef = useRef<HTMLDivElement>(null);
  const termRef = useRef<{ term: Terminal; fit: FitAddon } | null>(null);
  const [ended, setEnded] = useState(false);

  useEffect(() => {
    if (clears > 0) termRef.current?.term.clear();
  }, [clears]);

  useEffect(() => {
    const box = boxRef.current!;
    const term = new Terminal({
      cursorBlink: true,
      cursorInactiveStyle: "block",
      fontFamily: '"Cascadia Mono", "JetBrains Mono", Consolas, monospace',
      fontSize: 13,
      scrollback: 10000,
      theme,
      ...(isWindows() ? { windowsPty: { backend: "conpty" as const } } : {}),
    });
    const fit = new FitAddon();
    term.loadAddon(fit);
    term.open(box);
    termRef.current = { term, fit };
    const visible = () => box.offsetParent !== null;
    const fitIfVisible = () => {
      if (!visible()) return;
      try {
        fit.fit();
      } catch {
        // A box without a size yet: fitted on its next change.
      }
    };
    fitIfVisible();

    let id: string | null = null;
    let closed = false;
    let disposed = false;
    const live = () => id !== null && !closed;

    shellClient
      .open<ShellEvent>(connId, db, term.cols, term.rows, (m) => {
        if (disposed) return;
        if (m.kind === "output") term.write(m.data);
        else if (m.kind === "notice") term.write(noticeLine(errorText(m.error)));
        else if (m.kind === "closed") {
          closed = true;
          term.write(closedLine(m.code, tRef.current));
          setEnded(true);
        }
      })
      .then(
        (sessionId) => {
          if (disposed) {
            void shellClient.close(sessionId).catch(() => {});
            return;
          }
          id = sessionId;
          if (!closed) void shellClient.resize(sessionId, term.cols, term.rows).catch(() => {});
        },
        (e) => {
          if (disposed) return;
          closed = true;
          term.write(`\x1b[31m${tRef.current("shell.openFailed", { error: errorText(e) })}\x1b[0m\r\n`);
          setEnded(true);
        },
      );

    const onData = term.onData((data) => {
      if (live()) void shellClient.write(id!, data).catch(() => {});
    });
    const onResize = term.onResize(({ cols, rows }) => {
      if (live()) void shellClient.resize(id!, cols, rows).catch(() => {});
    });
    const copySelection = () => {
      const text = term.getSelection();
      if (text) void copyText(text).catch(() => {});
    };
    const paste = async () => {
      const text = await readClipboardText().catch(() => "");
      if (text && !closed) term.paste(text);
      term.focus();
    };
    term.attachCustomKeyEventHandler((e) => {
      if (e.type !== "keydown" || !e.ctrlKey || !e.shiftKey) return true;
      if (e.code === "KeyC") {
        copySelection();
        e.preventDefault();
        return false;
      }
      if (e.code === "KeyV") {
        void paste();
        e.preventDefault();
        return false;
      }
      return true;
    });
    const onContextMenu = (e: MouseEvent) => {
      e.preventDefault();
      e.stopPropagation();
      if (term.hasSelection()) {
        copySelection();
        term.clearSelection();
      } else void paste();
    };
    box.addEventListener("contextmenu", onContextMenu, true);
    const observer = new ResizeObserver(fitIfVisible);
    observer.observe(box);

    return () => {
      disposed = true;
      observer.disconnect();
      box.removeEventListener("contextmenu", onContextMenu, true);
      onData.dispose();
      onResize.dispose();
      if (id !== null) void shellClient.close(id).catch(() => {});
      termRef.current = null;
      term.dispose();
    };
  }, [connId, db]);

  // Shown again: fit to the box and take the keyboard.
  useEffect(() => {
    if (!active) return;
    const frame = requestAnimationFrame(() => {
      const current = termRef.current;
      const box = boxRef.current;
      if (!current || !box || box.offsetParent === null) return;
      try {
        current.fit.fit();
      } catch {
        // not laid out yet
      }
      current.term.focus();
    });
    return () => cancelAnimationFrame(frame);
  }, [active]);

  return (
    <div className="relative min-h-0 flex-1 bg-[#0e1318]" data-testid="shell-terminal">
      <div ref={boxRef} className="absolute bottom-[4px] left-[8px] right-0 top-[4px]" />
      {ended && (
        <div className="absolute bottom-4 right-6">
          <Button size="sm" variant="primary" icon={<RotateCw size={13} />} onClick={onReconnect}>
            {t("shell.reconnect")}
          </Button>
        </div>
      )}
    </div>
  );
}
