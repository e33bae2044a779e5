import { useEffect, useState } from "react";
import { ClipboardPaste, Copy, Scissors, TextSelect } from "lucide-react";
import { commonDictionary, useTranslator } from "../i18n";
import { ContextMenu, type ContextMenuItem } from "../kit/ContextMenu";
import { copyText, readClipboardText } from "../kit/clipboard";

// The page shows only its own context menus. A right click that no screen and no editor has
// answered shows nothing, except on a text field, which gets Cut, Copy, Paste and Select all.

type TextControl = HTMLInputElement | HTMLTextAreaElement;

// Input types that hold free text; the others (checkboxes, dates, ranges) get no text menu.
const TEXT_INPUT_TYPES = new Set(["text", "search", "url", "tel", "email", "password", "number"]);

interface Target {
  /** Numbers the openings, so that each one starts a fresh menu. */
  n: number;
  el: HTMLElement;
  x: number;
  y: number;
  /** The selection at the right click: offsets in a text control, a range elsewhere. */
  start: number | null;
  end: number | null;
  range: Range | null;
  readOnly: boolean;
  secret: boolean;
}

const isTextControl = (el: HTMLElement): el is TextControl =>
  el instanceof HTMLTextAreaElement || el instanceof HTMLInputElement;

/** The text field a right click landed in, or null. */
export function textFieldOf(node: EventTarget | null): HTMLElement | null {
  if (!(node instanceof Element)) return null;
  const el = node.closest("input, textarea, [contenteditable]");
  if (el instanceof HTMLTextAreaElement) return el;
  if (el instanceof HTMLInputElement) return TEXT_INPUT_TYPES.has(el.type) ? el : null;
  if (el instanceof HTMLElement && el.isContentEditable) return el;
  return null;
}

function selectionOffsets(el: TextControl): [number | null, number | null] {
  try {
    return [el.selectionStart, el.selectionEnd];
  } catch {
    return [null, null]; // types such as number have no text selection
  }
}

let openings = 0;

function snapshot(el: HTMLElement, x: number, y: number): Target {
  const n = ++openings;
  if (isTextControl(el)) {
    const [start, end] = selectionOffsets(el);
    const readOnly = el.readOnly || el.disabled;
    return { n, el, x, y, start, end, range: null, readOnly, secret: el.type === "password" };
  }
  const sel = window.getSelection();
  const range = sel && sel.rangeCount > 0 && el.contains(sel.anchorNode) ? sel.getRangeAt(0).cloneRange() : null;
  return { n, el, x, y, start: null, end: null, range, readOnly: false, secret: false };
}

function selectedText(t: Target): string {
  if (isTextControl(t.el)) return t.start !== null && t.end !== null ? t.el.value.slice(t.start, t.end) : "";
  return t.range?.toString() ?? "";
}

/** Gives the field its focus and selection back: opening the menu moved the focus into it. */
function restore(t: Target): void {
  t.el.focus({ preventScroll: true });
  if (isTextControl(t.el)) {
    if (t.start !== null && t.end !== null) {
      try {
        t.el.setSelectionRange(t.start, t.end);
      } catch {
        /* no text selection for this type */
      }
    }
  } else if (t.range) {
    const sel = window.getSelection();
    sel?.removeAllRanges();
    sel?.addRange(t.range);
  }
}

function exec(command: string, value?: string): boolean {
  try {
    return document.execCommand(command, false, value);
  } catch {
    return false;
  }
}

/** Replaces the field's selection with text as typing would, so undo and input events follow. */
function insert(t: Target, text: string): void {
  if (exec("insertText", text)) return;
  if (!isTextControl(t.el)) return;
  const [start, end] = selectionOffsets(t.el);
  if (start === null || end === null) return;
  t.el.setRangeText(text, start, end, "end");
  t.el.dispatchEvent(new Event("input", { bubbles: true }));
}

function cut(t: Target): void {
  restore(t);
  if (exec("cut")) return;
  const text = selectedText(t);
  copyText(text).then(
    () => {
      restore(t);
      insert(t, "");
    },
    () => {},
  );
}

function copy(t: Target): void {
  restore(t);
  if (!exec("copy")) copyText(selectedText(t)).catch(() => {});
}

function paste(t: Target): void {
  restore(t);
  if (exec("paste")) return;
  readClipboardText().then(
    (text) => {
      restore(t);
      insert(t, text);
    },
    () => {},
  );
}

function selectAll(t: Target): void {
  t.el.focus({ preventScroll: true });
  if (isTextControl(t.el)) t.el.select();
  else exec("selectAll");
}

/** Mounted once by the frame: answers every right click the page did not answer itself. */
export function TextFieldMenu() {
  const t = useTranslator(commonDictionary);
  const [target, setTarget] = useState<Target | null>(null);

  useEffect(() => {
    const onContextMenu = (e: MouseEvent) => {
      // An editor or a screen with a menu of its own has already answered.
      if (e.defaultPrevented) return;
      e.preventDefault();
      const el = textFieldOf(e.target);
      if (!el) return;
      let { clientX: x, clientY: y } = e;
      if (x === 0 && y === 0) {
        // Opened from the keyboard: place it under the field.
        const r = el.getBoundingClientRect();
        x = r.left;
        y = r.bottom;
      }
      setTarget(snapshot(el, x, y));
    };
    window.addEventListener("contextmenu", onContextMenu);
    return () => window.removeEventListener("contextmenu", onContextMenu);
  }, []);

  if (!target) return null;
  const selected = selectedText(target) !== "";
  const items: ContextMenuItem[] = [
    {
      label: t("common.cut"),
      icon: <Scissors size={14} />,
      disabled: target.readOnly || target.secret || !selected,
      onClick: () => cut(target),
    },
    {
      label: t("common.copy"),
      icon: <Copy size={14} />,
      disabled: target.secret || !selected,
      onClick: () => copy(target),
    },
    {
      label: t("common.paste"),
      icon: <ClipboardPaste size={14} />,
      disabled: target.readOnly,
      onClick: () => paste(target),
    },
    {
      label: t("common.selectAll"),
      icon: <TextSelect size={14} />,
      separator: true,
      onClick: () => selectAll(target),
    },
  ];
  return <ContextMenu key={target.n} x={target.x} y={target.y} items={items} onClose={() => setTarget(null)} />;
}
